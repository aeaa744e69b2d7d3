/*
 * Helpers for the new-game dialog and the command center: choosing source games, taking the title
 * out of a game-list line, wording the overwrite question, and copying or deleting data files in
 * the new game's directory for the chosen mode. Each path is resolved one piece at a time through
 * ResolveFileNoCase.
 */
#include "admin/MigrateGame.h"

#include "platform/Files.h"
#include "platform/SystemInfo.h"

std::vector<std::string> MigrationSources(const std::vector<std::string>& GameLines, int Creating) {
  std::vector<std::string> Sources;
  for (size_t Index = 0; Index < GameLines.size(); ++Index)
    if (static_cast<int>(Index) + 1 != Creating) Sources.push_back(GameLines[Index]);
  return Sources;
}

std::string TitleOfGameLine(const std::string& Line) {
  size_t Colon = Line.find(": ");
  return Colon == std::string::npos ? Line : Line.substr(Colon + 2);
}

bool SolvarKindsChosen(const TMigrateChoice& Choice) { return Choice.Aliens || Choice.Ships || Choice.Planets; }

std::string SolvarOverwriteQuestion(const TMigrateChoice& Choice) {
  int Count = int{Choice.Aliens} + int{Choice.Ships} + int{Choice.Planets};
  std::string List;
  // The separators depend on the count. All three kinds give " alien, ship, and planet ", aliens
  // with planets give " alien and planet ", and a single kind stands alone between blanks.
  if (Choice.Aliens) List += Count == 3 ? " alien, " : " alien ";
  if (Choice.Ships) {
    if (Count == 1)
      List += " ship ";
    else if (Count == 2)
      List += List.empty() ? " ship " : "and ship ";
    else
      List += "ship, ";
  }
  if (Choice.Planets) List += Count == 1 ? " planet " : "and planet ";
  return "The Solvar" + List + "description records in this directory will be\roverwritten by this operation!\r\r" +
         "Continue with UNIFORGE?";
}

void PrepareNewGameData(const TMigrateChoice& Choice, const std::string& Target, const std::string& Source) {
  // The folder is resolved first and then the name inside it; an empty Folder means the directory
  // itself.
  auto In = [](const std::string& Directory, const std::string& Folder, const std::string& Name) {
    std::string Place = Folder.empty() ? Directory : ResolveFileNoCase(Directory, Folder);
    return ResolveFileNoCase(Place, Name);
  };
  switch (Choice.Mode) {
    case mmMigrate: {
      if (Source.empty()) return;
      if (Choice.General) CopyFileReplacing(In(Source, "", "QVCFIG.DAT"), In(Target, "", "QVCFIG.DAT"));
      // QVCFIG.DAT is copied even when no Solvar kind is chosen, but the SOLVAR folder is created
      // only when some kind is.
      if (!SolvarKindsChosen(Choice)) return;
      std::string Solvar = ResolveFileNoCase(Target, "SOLVAR");
      ForceDirectories(Solvar);
      std::vector<std::string> Files;
      if (Choice.Aliens) Files.insert(Files.end(), {"XNOND.DAT", "XNON.DAT"});
      if (Choice.Ships) Files.push_back("SHIPD.DAT");
      if (Choice.Planets) Files.push_back("PLAND.DAT");
      for (const std::string& Name : Files) CopyFileReplacing(In(Source, "SOLVAR", Name), In(Target, "SOLVAR", Name));
      return;
    }
    case mmDefault:
      DeleteFile(In(Target, "", "QVCFIG.DAT"));
      DeleteFile(In(Target, "SOLVAR", "XNON.DAT"));
      return;
    case mmCurrent:
      return;
  }
}
