// UPKEEP.EXE: the daily maintenance.

#include <cstdio>
#include <cstdlib>

#include "standins/StandinProgram.h"
#include "standins/StreamTerminal.h"
#include "standins/Upkeep.h"

static const char* const Help =
    "UPKEEP.EXE - stand-in for the Vantrel maintenance program UPKEEP.\n"
    "Starts the game's next day: every trader gets his turns back, ports\n"
    "restock, GameStat.Lst is updated and QVGAME.LOG notes it.\n"
    "\n"
    "  UPKEEP [QV QdMWtK] DATA=<dir> [DESC=<title>] [PAUSE]\n"
    "\n"
    "Values are percent-encoded.  It asks nothing; with PAUSE it waits for\n"
    "Enter before it ends.  Exit code 0 when the upkeep was done.\n";

int main(int argc, char** argv) {
  TProgramArgs Args = ReadProgramArgs(argc, argv);
  if (WantsHelp(Args)) {
    std::fputs(Help, stdout);
    return 0;
  }
  // The options are built in place from DATA and DESC, in that order, and each progress line is
  // printed and flushed at once.
  TUpkeep Upkeep({Args.Value("DATA"), Args.Value("DESC")}, [](const std::string& Line) {
    std::fputs((Line + "\n").c_str(), stdout);
    std::fflush(stdout);
  });
  bool Ok = Upkeep.Run();
  // PAUSE waits for Enter even after a failed upkeep; the exit code is 0 only when Run succeeded.
  if (Args.Has("PAUSE")) WaitForEnter();
  return Ok ? 0 : 1;
}
