// QVEDIT.EXE: the demo game's editor.

#include <cstdio>

#include "standins/GameEditor.h"
#include "standins/StandinProgram.h"

static const char* const Help =
    "QVEDIT.EXE - stand-in for the Vantrel game editor QVEDIT.\n"
    "Edits a few settings of QVCFIG.DAT and the alien races of SOLVAR/XNONS.LST.\n"
    "\n"
    "  QVEDIT QV QdMWtK DATA=<dir> QVUSER=<name> IP=<address> [NOPASS]\n"
    "\n"
    "Values are percent-encoded.  DATA is the game directory (the current one\n"
    "when missing).  Started by the server it talks through its channel;\n"
    "otherwise through this terminal.\n";

int main(int argc, char** argv) {
  TProgramArgs Args = ReadProgramArgs(argc, argv);
  // A help request prints the usage text to standard output and ends with 0 before any terminal is
  // opened.
  if (WantsHelp(Args)) {
    std::fputs(Help, stdout);
    return 0;
  }
  std::string Error;
  auto Terminal = OpenProgramTerminal(Error);
  // When no terminal can be had, OpenProgramTerminal's reason goes to standard error and the exit
  // code is 1.
  if (!Terminal) {
    std::fprintf(stderr, "QVEDIT: %s\n", Error.c_str());
    return 1;
  }
  // The editor reads the same options as the game; its Run result becomes the exit code.
  TGameEditor Editor(*Terminal, GameOptionsFromArgs(Args));
  return Editor.Run();
}
