// UNIFORGE.EXE: the universe creator.

#include <cstdio>
#include <cstdlib>

#include "standins/StandinProgram.h"
#include "standins/StreamTerminal.h"
#include "standins/UniverseForge.h"

static const char* const Help =
    "UNIFORGE.EXE - stand-in for the Vantrel universe creator UNIFORGE.\n"
    "Creates a new game in a directory: the seven data files, GameStat.Lst and\n"
    "SOLVAR/XNONS.LST with a few alien races.  Settings in an existing\n"
    "QVCFIG.DAT and races in SOLVAR/XNON.DAT are kept.\n"
    "\n"
    "  UNIFORGE [QV QdMWtK] DATA=<dir> [DESC=<title>] [SECTORS=<n>] [SEED=<n>] [PAUSE]\n"
    "\n"
    "Values are percent-encoded.  It asks nothing; with PAUSE it waits for\n"
    "Enter before it ends.  Exit code 0 when the game was created.\n";

int main(int argc, char** argv) {
  TProgramArgs Args = ReadProgramArgs(argc, argv);
  if (WantsHelp(Args)) {
    std::fputs(Help, stdout);
    return 0;
  }
  // Sectors and seed are set only when given, so TForgeOptions' own values stand otherwise.
  TForgeOptions Options;
  Options.Directory = Args.Value("DATA");
  Options.Description = Args.Value("DESC");
  std::string Sectors = Args.Value("SECTORS"), Seed = Args.Value("SEED");
  // atoi yields 0 for text that is not a number, and that 0 is still passed on as the sector
  // count.
  if (!Sectors.empty()) Options.Sectors = std::atoi(Sectors.c_str());
  if (!Seed.empty()) {
    // HasSeed records that a seed was given; strtoul reads decimal, so "SEED=42" gives 42, and the
    // result is cut to 32 bits.
    Options.HasSeed = true;
    Options.Seed = static_cast<uint32_t>(std::strtoul(Seed.c_str(), nullptr, 10));
  }
  // Each progress line from the forge is printed and flushed at once.
  TUniverseForge Forge(Options, [](const std::string& Line) {
    std::fputs((Line + "\n").c_str(), stdout);
    std::fflush(stdout);
  });
  bool Ok = Forge.Run();
  // PAUSE waits for Enter whether or not creation worked; only then does 0 or 1 come back.
  if (Args.Has("PAUSE")) WaitForEnter();
  return Ok ? 0 : 1;
}
