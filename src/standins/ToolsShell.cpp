/*
 * Turns the key=value words of a shell request into a TShellRequest, picks the program file for
 * APP among four known names, builds the command line that program expects and, in
 * TToolsShell::Run, spawns it in the chosen directory and waits for it. The same line becomes both
 * the child's argument words and its XARN_CMDLINE variable, so the child sees one text in both
 * places. While the child runs, the shell ignores SIGINT and SIGQUIT itself and forwards SIGTERM
 * and SIGHUP to the child through RunningChild; its earlier handlers are restored afterwards. The
 * result is the child's exit code, 128 plus the signal number when a signal ended it, or one of
 * the shell's own codes.
 */
#include "standins/ToolsShell.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "kit/ChildKit.h"
#include "standins/GameFiles.h"

// The process environment, copied into the child's environment after filtering.
extern char** environ;

namespace {
// Starts every command line the shell builds; its text is passed on as it stands.
const char* const LaunchToken = "QV QdMWtK ";
// Where the game of a local player "calls from".
const char* const LocalAddress = "127.0.0.1";

// ASCII-only upper-casing: only a to z change, so comparisons with the known names and flags
// ignore case for those letters alone.
std::string Upper(std::string Text) {
  for (char& C : Text)
    if (C >= 'a' && C <= 'z') C = static_cast<char>(C - 32);
  return Text;
}

// EXTRA's words for the program; control bytes cannot be passed on.
std::string ExtraWords(const std::string& Extra) {
  std::string Clean;
  // Bytes below 32, such as tab or newline, are dropped before splitting; each word CommandWords
  // yields is then followed by one space, so the result can be appended directly after a command
  // line that ends in a space.
  for (char C : Extra)
    if (static_cast<unsigned char>(C) >= 32) Clean += C;
  std::string Result;
  for (const std::string& Word : CommandWords(Clean)) Result += Word + " ";
  return Result;
}

// Trims spaces only, not tabs; empty or all-space text gives an empty string.
std::string Trim(const std::string& Text) {
  size_t First = Text.find_first_not_of(' ');
  if (First == std::string::npos) return "";
  return Text.substr(First, Text.find_last_not_of(' ') - First + 1);
}

// The child being waited for, or 0; written by Run and read by the signal handler, hence volatile
// sig_atomic_t.
volatile sig_atomic_t RunningChild = 0;

// Passes the received signal on to the child; with no child running the signal is swallowed.
void ForwardSignal(int Signal) {
  if (RunningChild > 0) ::kill(RunningChild, Signal);
}
}  // namespace

// Keys absent from Words become empty strings. SHELL is upper-cased and split into flags, so "hide
// close" sets Hide and Close; unknown flags are ignored and repeats change nothing.
TShellRequest ReadShellRequest(const std::map<std::string, std::string>& Words) {
  auto Value = [&](const char* Key) {
    auto Found = Words.find(Key);
    return Found == Words.end() ? std::string() : Found->second;
  };
  TShellRequest Request;
  Request.App = Value("APP");
  Request.Dir = Value("DIR");
  Request.User = Value("USER");
  Request.Data = Value("DATA");
  Request.Desc = Value("DESC");
  Request.Shell = Value("SHELL");
  Request.Extra = Value("EXTRA");
  for (const std::string& Flag : CommandWords(Upper(Request.Shell))) {
    if (Flag == "CLOSE")
      Request.Close = true;
    else if (Flag == "HIDE")
      Request.Hide = true;
    else if (Flag == "SYSOP")
      Request.Sysop = true;
  }
  return Request;
}

// APP is trimmed and upper-cased first, so " vntrel " gives "VNTREL.EXE"; any other name gives an
// empty string, which Run reports as an unknown program.
std::string ShellProgramFile(const std::string& App) {
  std::string Name = Upper(Trim(App));
  for (const char* Known : {"UNIFORGE", "VNTREL", "QVEDIT", "UPKEEP"})
    if (Name == Known) return Name + ".EXE";
  return "";
}

// Each present value is percent-encoded and followed by a space, and the user name is cut to 40
// characters before encoding; IP is added even for an empty address. The keys are the ones
// GameOptionsFromArgs reads back.
std::string GameCommandLine(const std::string& Data, const std::string& User, bool Sysop, const std::string& Address) {
  std::string Line = LaunchToken;
  if (!Data.empty()) Line += "DATA=" + PercentEncode(Data) + " ";
  if (!User.empty()) Line += "QVUSER=" + PercentEncode(User.substr(0, 40)) + " ";
  if (Sysop) Line += " SYSOP";
  Line += "IP=" + PercentEncode(Address) + " ";
  return Line;
}

// The game and the editor get the game's form with the local address; every other program,
// UNIFORGE and UPKEEP here, gets DATA even when it is empty, and DESC only when DESC is not blank.
// EXTRA's words go last in every case.
std::string ShellCommandLine(const TShellRequest& Request) {
  std::string File = ShellProgramFile(Request.App);
  if (File == "VNTREL.EXE")
    return GameCommandLine(Request.Data, Request.User, Request.Sysop, LocalAddress) + ExtraWords(Request.Extra);
  // The editor is never started as an operator's game.
  if (File == "QVEDIT.EXE")
    return GameCommandLine(Request.Data, Request.User, false, LocalAddress) + ExtraWords(Request.Extra);
  std::string Line = LaunchToken;
  Line += "DATA=" + PercentEncode(Request.Data) + " ";
  if (!Trim(Request.Desc).empty()) Line += "DESC=" + PercentEncode(Trim(Request.Desc)) + " ";
  return Line + ExtraWords(Request.Extra);
}

// All checks come first, so a bad request returns before any signal handler is touched; the
// directory is DIR or, when DIR is empty, the shell's own.
int TToolsShell::Run() {
  std::string File = ShellProgramFile(FRequest.App);
  if (File.empty()) {
    FComplain("QVShell: \"" + FRequest.App +
              "\" is not a program the shell starts (UNIFORGE, VNTREL, QVEDIT or UPKEEP).");
    return ShellUnknownProgram;
  }
  std::string Directory = FRequest.Dir.empty() ? FOwnDirectory : FRequest.Dir;
  std::string Path = GamePath(Directory, File);
  // A plain file this process may execute is required; either failure is reported as a missing
  // program.
  if (!IsFile(Path) || ::access(Path.c_str(), X_OK) != 0) {
    FComplain("QVShell: the program " + Path + " is missing.");
    return ShellMissingProgram;
  }
  std::string Line = ShellCommandLine(FRequest);
  std::string Title = Trim(FRequest.Desc);
  FSay("QVShell: starting " + File + (Title.empty() ? "" : " for " + Title));

  // The program gets its command line as the server's children do, and never
  // a start-up record: it runs in this terminal, not on a channel.
  std::vector<std::string> Environment;
  // Copies the shell's environment without any inherited start-up record or command line, then
  // adds the command line just built.
  for (char** Entry = environ; *Entry; ++Entry)
    if (std::strncmp(*Entry, "XARN_STARTUPINFO=", 17) != 0 && std::strncmp(*Entry, "XARN_CMDLINE=", 13) != 0)
      Environment.push_back(*Entry);
  Environment.push_back("XARN_CMDLINE=" + Line);
  std::vector<std::string> Arguments = {Path};
  // argv[0] is the full path, followed by the words of the same line. Argv and Envp point into the
  // strings of Arguments and Environment, so those vectors must not change until the spawn is
  // done.
  for (const std::string& Word : CommandWords(Line)) Arguments.push_back(Word);
  std::vector<char*> Argv, Envp;
  for (std::string& Argument : Arguments) Argv.push_back(Argument.data());
  for (std::string& Variable : Environment) Envp.push_back(Variable.data());
  Argv.push_back(nullptr);
  Envp.push_back(nullptr);

  posix_spawn_file_actions_t Actions;
  posix_spawnattr_t Attributes;
  posix_spawn_file_actions_init(&Actions);
  posix_spawnattr_init(&Attributes);
  // The child starts in the program's directory, not in the shell's working directory.
  posix_spawn_file_actions_addchdir_np(&Actions, Directory.c_str());
  // A hidden program has nobody to type at it; it must never wait for input.
  if (FRequest.Hide) posix_spawn_file_actions_addopen(&Actions, 0, "/dev/null", O_RDONLY, 0);
  // Resets these signals to their default action in the child; without it the child would inherit
  // the SIG_IGN for SIGINT and SIGQUIT set below, and Ctrl-C could not stop it.
  sigset_t Defaults;
  sigemptyset(&Defaults);
  for (int Signal : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&Defaults, Signal);
  posix_spawnattr_setsigdefault(&Attributes, &Defaults);
  posix_spawnattr_setflags(&Attributes, POSIX_SPAWN_SETSIGDEF);

  // Ctrl-C in the terminal reaches the program itself; a stop request sent
  // to the shell is passed on to it.
  struct sigaction Forward {
  }, Ignore{}, OldTerm{}, OldHup{}, OldInt{}, OldQuit{};
  // The old handlers are saved here and put back after the wait, on both the success and the
  // failure path.
  Forward.sa_handler = ForwardSignal;
  Ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGTERM, &Forward, &OldTerm);
  ::sigaction(SIGHUP, &Forward, &OldHup);
  ::sigaction(SIGINT, &Ignore, &OldInt);
  ::sigaction(SIGQUIT, &Ignore, &OldQuit);

  pid_t Child = 0;
  int Error = posix_spawn(&Child, Path.c_str(), &Actions, &Attributes, Argv.data(), Envp.data());
  posix_spawn_file_actions_destroy(&Actions);
  posix_spawnattr_destroy(&Attributes);
  // Stays ShellStartFailed when the spawn fails, when waitpid fails, or when the status is neither
  // a normal exit nor a signal.
  int Result = ShellStartFailed;
  if (Error != 0) {
    FComplain("QVShell: unable to start " + Path + ": " + std::strerror(Error));
  } else {
    RunningChild = Child;
    int Status = 0;
    pid_t Done;
    // A forwarded SIGTERM or SIGHUP can interrupt waitpid with EINTR; the wait is then resumed.
    do Done = ::waitpid(Child, &Status, 0);
    while (Done < 0 && errno == EINTR);
    RunningChild = 0;
    // A program killed by a signal reports 128 plus its number, as shells do: SIGTERM (15) gives
    // 143.
    if (Done == Child && WIFEXITED(Status))
      Result = WEXITSTATUS(Status);
    else if (Done == Child && WIFSIGNALED(Status))
      Result = 128 + WTERMSIG(Status);
    FSay("QVShell: " + File + " ended with exit code " + std::to_string(Result) + ".");
  }
  ::sigaction(SIGTERM, &OldTerm, nullptr);
  ::sigaction(SIGHUP, &OldHup, nullptr);
  ::sigaction(SIGINT, &OldInt, nullptr);
  ::sigaction(SIGQUIT, &OldQuit, nullptr);
  return Result;
}
