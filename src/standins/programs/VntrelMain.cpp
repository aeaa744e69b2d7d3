// VNTREL.EXE: the demo game.

#include <cstdio>

#include "standins/StandinProgram.h"
#include "standins/VantrelGame.h"

static const char* const Help =
    "VNTREL.EXE - stand-in for the Vantrel door game VNTREL.\n"
    "A small space trading game for the XARN game server: warp between sectors,\n"
    "trade goods at ports, buy a bigger ship.\n"
    "\n"
    "  VNTREL QV QdMWtK DATA=<dir> QVUSER=<name> [SYSOP]IP=<address>\n"
    "\n"
    "Values are percent-encoded.  DATA is the game directory (the current one\n"
    "when missing), QVUSER the trader's name (asked for when missing), SYSOP\n"
    "marks an operator, IP is the caller's address.  Started by the server it\n"
    "talks through its channel; otherwise through this terminal.\n";

int main(int argc, char** argv) {
  TProgramArgs Args = ReadProgramArgs(argc, argv);
  // A help request prints the usage to standard output and ends with 0 before any terminal is
  // opened.
  if (WantsHelp(Args)) {
    std::fputs(Help, stdout);
    return 0;
  }
  std::string Error;
  auto Terminal = OpenProgramTerminal(Error);
  // When OpenProgramTerminal fails it leaves its reason in Error, printed here with the program
  // name before exiting with 1.
  if (!Terminal) {
    std::fprintf(stderr, "VNTREL: %s\n", Error.c_str());
    return 1;
  }
  // Run gives 0 after a game and 1 when there was no game to play; that becomes the exit code.
  TVantrelGame Game(*Terminal, GameOptionsFromArgs(Args));
  return Game.Run();
}
