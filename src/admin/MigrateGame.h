#pragma once
// What a new game starts from before the universe creator builds it: the
// data already in its directory, the universe creator's defaults, or data
// taken over from another configured game. The new-game dialog
// (TfMigrateForm) asks; the command center prepares the directory.

#include <string>
#include <vector>

enum TMigrateMode { mmMigrate = 0, mmDefault = 1, mmCurrent = 2 };

struct TMigrateChoice {
  TMigrateMode Mode = mmCurrent;
  bool General = false;  // "QVCFIG.DAT"
  bool Aliens = false;   // "SOLVAR/XNOND.DAT" and "SOLVAR/XNON.DAT"
  bool Ships = false;    // "SOLVAR/SHIPD.DAT"
  bool Planets = false;  // "SOLVAR/PLAND.DAT"
  std::string SourceTitle;
};

// The source games the dialog offers: every line of the command center's
// game list ("A: Title") except the game being created (1-based position).
std::vector<std::string> MigrationSources(const std::vector<std::string>& GameLines, int Creating);
// The title in such a line: everything after its first ": ".
std::string TitleOfGameLine(const std::string& Line);

// Whether a migration asks before overwriting the Solvar description records.
bool SolvarKindsChosen(const TMigrateChoice& Choice);
// The question asked before a migration overwrites them, naming the kinds chosen.
std::string SolvarOverwriteQuestion(const TMigrateChoice& Choice);
constexpr const char* SolvarOverwriteCaption = "About to overwrite Solvar description records!";

// Prepares the new game's directory for the mode: migrate copies the chosen
// files from the source game's directory (Source empty: nothing to copy),
// default data deletes "QVCFIG.DAT" and "SOLVAR/XNON.DAT", current data
// changes nothing. Failures of single copies and deletions are ignored.
void PrepareNewGameData(const TMigrateChoice& Choice, const std::string& Target, const std::string& Source);
