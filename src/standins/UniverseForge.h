#pragma once
// The universe creator behind UNIFORGE.EXE: makes a new game in a directory.
// Settings already in "QVCFIG.DAT" and race definitions already in
// "SOLVAR/XNON.DAT" are kept (that is how a game is migrated or re-created
// with its current data); missing ones start from the defaults.

#include <cstdint>
#include <functional>
#include <string>

#include "standins/GameData.h"

struct TForgeOptions {
  std::string Directory;    // DATA; the current directory when empty
  std::string Description;  // DESC: names the game when given
  int Sectors = 0;          // SECTORS; the game's own setting when 0
  bool HasSeed = false;     // SEED: the same seed makes the same universe
  uint32_t Seed = 0;
};

// A connected map of Sectors sectors with ports, planets and the ship classes.
TUniverse GenerateUniverse(int Sectors, uint32_t Seed);

class TUniverseForge {
 public:
  using TReport = std::function<void(const std::string&)>;
  TUniverseForge(TForgeOptions Options, TReport Report) : FOptions(std::move(Options)), FReport(std::move(Report)) {}
  // False, with the reason reported, when the game could not be written.
  bool Run();

 private:
  TForgeOptions FOptions;
  TReport FReport;
};
