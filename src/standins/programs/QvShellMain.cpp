// QVShell.exe: the tools shell.

#include <unistd.h>

#include <climits>
#include <cstdio>

#include "standins/StandinProgram.h"
#include "standins/StreamTerminal.h"
#include "standins/ToolsShell.h"

static const char* const Help =
    "QVShell.exe - stand-in for the Vantrel tools shell QVShell.\n"
    "Starts one of the game programs for the XARN command center and upkeep run.\n"
    "\n"
    "  QVShell APP=<program> DIR=<dir> USER=<name> DATA=<dir> DESC=<title> SHELL=<flags> EXTRA=<words>\n"
    "\n"
    "Values are percent-encoded.  APP is UNIFORGE, VNTREL, QVEDIT or UPKEEP,\n"
    "found in DIR (this program's own directory when empty).  SHELL flags:\n"
    "CLOSE ends the shell with the program, HIDE runs the program unwatched\n"
    "(no messages, no input), SYSOP lets the operator play VNTREL as such.\n"
    "Without CLOSE or HIDE, in a terminal, the shell waits for Enter at the end.\n"
    "The exit code is the program's; 2: unknown APP, 3: program missing,\n"
    "4: program could not be started.\n";

// Gives the directory of the running executable, read through the /proc/self/exe link: "." when
// the link cannot be read or holds no slash, "/" when the program sits in the root.
static std::string OwnDirectory() {
  char Path[PATH_MAX];
  // readlink writes no terminating zero, so the string below is built from the returned length.
  ssize_t Length = ::readlink("/proc/self/exe", Path, sizeof Path - 1);
  if (Length <= 0) return ".";
  std::string Text(Path, static_cast<size_t>(Length));
  size_t Slash = Text.rfind('/');
  return Slash == std::string::npos ? "." : Slash == 0 ? "/" : Text.substr(0, Slash);
}

int main(int argc, char** argv) {
  TProgramArgs Args = ReadProgramArgs(argc, argv);
  // Without APP the usage goes to standard error and the exit code is ShellUnknownProgram; an
  // asked-for help goes to standard output with 0.
  if (WantsHelp(Args) || !Args.Has("APP")) {
    std::fputs(Help, WantsHelp(Args) ? stdout : stderr);
    return WantsHelp(Args) ? 0 : ShellUnknownProgram;
  }
  TShellRequest Request = ReadShellRequest(Args.Words);
  // Hide is copied out so the output lambda captures a plain flag.
  bool Hide = Request.Hide;
  TToolsShell Shell(
      Request, OwnDirectory(),
      [Hide](const std::string& Line) {
        // A hidden program's messages are dropped; the others are flushed line by line so they
        // show at once, while error lines reach standard error either way.
        if (Hide) return;
        std::fputs((Line + "\n").c_str(), stdout);
        std::fflush(stdout);
      },
      [](const std::string& Line) { std::fputs((Line + "\n").c_str(), stderr); });
  // The shell's exit code becomes this program's, returned after the optional wait for Enter.
  int Code = Shell.Run();
  // Someone at a terminal gets to read what the program left on the screen.
  if (!Request.Close && !Request.Hide && StandardInputIsTerminal()) WaitForEnter();
  return Code;
}
