#pragma once
// The tools shell behind QVShell.exe: reads the seven key=value pairs the
// command center and the upkeep run give it (APP, DIR, USER, DATA, DESC,
// SHELL, EXTRA), starts the program APP from the game programs' directory
// with the command line that program expects, waits for it and passes on its
// exit code.

#include <functional>
#include <map>
#include <string>

struct TShellRequest {
  std::string App, Dir, User, Data, Desc, Shell, Extra;  // decoded values
  bool Close = false;                                    // SHELL has CLOSE: end as soon as the program ends
  bool Hide = false;                                     // SHELL has HIDE: nobody watches (no messages, no input)
  bool Sysop = false;                                    // SHELL has SYSOP: the operator plays the game
};

TShellRequest ReadShellRequest(const std::map<std::string, std::string>& Words);
// The file that APP names ("VNTREL.EXE"); empty when the shell does not start it.
std::string ShellProgramFile(const std::string& App);
// The command line the program of the request receives.
std::string ShellCommandLine(const TShellRequest& Request);
// The game's and the editor's command line, built as the server builds it
// for a caller.
std::string GameCommandLine(const std::string& Data, const std::string& User, bool Sysop, const std::string& Address);

// Exit codes of the shell itself.
constexpr int ShellUnknownProgram = 2;
constexpr int ShellMissingProgram = 3;
constexpr int ShellStartFailed = 4;

class TToolsShell {
 public:
  using TReport = std::function<void(const std::string&)>;
  // Own directory: where the shell's file is; the programs are looked for
  // there when DIR is empty. Say shows progress (not under HIDE), Complain failures.
  TToolsShell(TShellRequest Request, std::string OwnDirectory, TReport Say, TReport Complain)
      : FRequest(std::move(Request)),
        FOwnDirectory(std::move(OwnDirectory)),
        FSay(std::move(Say)),
        FComplain(std::move(Complain)) {}
  // Starts the program, waits for it; the program's exit code, or one of the shell's own.
  int Run();

 private:
  TShellRequest FRequest;
  std::string FOwnDirectory;
  TReport FSay;
  TReport FComplain;
};
