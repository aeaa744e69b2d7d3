/*
 * Test fixtures for driving programs through terminals, pipes and files. TScriptTerminal replays
 * scripted input chunks, one read each, and records every write. TScreenModel renders output
 * bytes, including a few CSI sequences, onto an 80 x 24 grid and logs each overflow. TChildProcess
 * spawns a program with pipes on its standard streams. Its WaitForOutput, Finish and EndsWithin
 * all loop on Pump, a single poll over the open pipes and a pidfd, against a deadline that LeftMs
 * recomputes on each pass. TTerminalProcess spawns a program on a pseudo-terminal and collects the
 * raw bytes it shows.
 */
#include "standins/StandinFixtures.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "standins/GameFiles.h"
#include "standins/UniverseForge.h"

// The inherited environment, which TChildProcess copies into the child after dropping the names it
// is told to remove.
extern char** environ;

// ---- Script terminal -----------------------------------------------------------

int TScriptTerminal::Read(char* Buffer, int Length, int TimeoutMs) {
  // Past the last chunk the input has ended, and that is reported as 0.
  if (FNext >= FChunks.size()) return 0;
  const std::string& Chunk = FChunks[FNext];
  // The Timeout() sentinel chunk is used up whole and reported as -2 without touching Buffer.
  if (Chunk == Timeout()) {
    ++FNext;
    return -2;
  }
  // Count never crosses a chunk boundary. With chunk "hello", FOffset 0 and Length 3, this read
  // returns "hel" and leaves FOffset at 3; the next read returns "lo" and moves on to the next
  // chunk.
  size_t Count = std::min(static_cast<size_t>(Length), Chunk.size() - FOffset);
  std::memcpy(Buffer, Chunk.data() + FOffset, Count);
  FOffset += Count;
  if (FOffset >= Chunk.size()) {
    ++FNext;
    FOffset = 0;
  }
  // For an empty chunk FNext has already advanced above, so the retry reads the chunk that
  // follows.
  if (Count == 0) return Read(Buffer, Length, TimeoutMs);  // an empty chunk is no read
  return static_cast<int>(Count);
}

bool TScriptTerminal::Write(const std::string& Bytes) {
  // Each call is kept as its own entry, so Writes() shows how output was split, while Output()
  // joins the entries.
  FWrites.push_back(Bytes);
  return true;
}

std::string TScriptTerminal::Output() const {
  std::string All;
  for (const std::string& Write : FWrites) All += Write;
  return All;
}

// ---- Screen model ----------------------------------------------------------------

TScreenModel::TScreenModel() : FCells(ScreenRows, std::string(ScreenColumns, ' ')) {}

// Puts one printable byte or a line feed at the cursor, recording faults rather than failing.
void TScreenModel::Put(char Byte) {
  // After exactly 80 bytes FColumn is 81. A CR resets it in Feed before this check, but a bare LF
  // or a further byte records the fault and wraps to the next row first.
  if (FColumn > ScreenColumns) {
    FFaults.push_back("text ran past column 80 on row " + std::to_string(FRow) + ": " + Row(FRow));
    FColumn = 1;
    Put('\n');
  }
  if (Byte == '\n') {
    // Moving below the last row scrolls: the top row is dropped, a blank one is added, and the
    // cursor stays on the last row.
    if (++FRow > ScreenRows) {
      FFaults.push_back("the screen scrolled below row 24");
      FCells.erase(FCells.begin());
      FCells.push_back(std::string(ScreenColumns, ' '));
      FRow = ScreenRows;
    }
    return;
  }
  // FRow and FColumn are 1-based, so one is subtracted from each to index the cells.
  FCells[static_cast<size_t>(FRow - 1)][static_cast<size_t>(FColumn - 1)] = Byte;
  ++FColumn;
}

// Bytes are handled as a terminal would handle them. CSI sequences move the cursor or clear, CR,
// LF and backspace move the cursor, other control bytes are dropped, and bytes 32 and up are
// printed, including those above 127.
void TScreenModel::Feed(const std::string& Bytes) {
  for (size_t Index = 0; Index < Bytes.size(); ++Index) {
    char Byte = Bytes[Index];
    if (Byte == 27) {
      // An ESC not followed by '[' is counted as stray and dropped on its own; the bytes after it
      // are then printed as text.
      if (Index + 1 >= Bytes.size() || Bytes[Index + 1] != '[') {
        ++FStrayEscapes;
        continue;
      }
      size_t End = Index + 2;
      while (End < Bytes.size() && (Bytes[End] < 0x40 || Bytes[End] > 0x7E)) ++End;
      // A sequence cut off at the end of Bytes is discarded along with the rest of this call;
      // nothing carries over to the next Feed.
      if (End >= Bytes.size()) return;
      std::string Parameters = Bytes.substr(Index + 2, End - Index - 2);
      std::vector<int> Numbers;
      // The <= keeps a trailing empty field: "12;" gives {12, 0}, and "" gives {0}.
      for (size_t From = 0; From <= Parameters.size();) {
        size_t Semi = Parameters.find(';', From);
        if (Semi == std::string::npos) Semi = Parameters.size();
        std::string Part = Parameters.substr(From, Semi - From);
        Numbers.push_back(Part.empty() ? 0 : std::atoi(Part.c_str()));
        From = Semi + 1;
      }
      // A missing or zero argument takes the default, so ESC[H and ESC[0;0H both go to row 1,
      // column 1.
      auto Arg = [&](size_t At, int Default) { return At < Numbers.size() && Numbers[At] ? Numbers[At] : Default; };
      switch (Bytes[End]) {
        case 'H':
        case 'f':
          FRow = Arg(0, 1);
          FColumn = Arg(1, 1);
          // An off-screen position is recorded together with its parameters and then clamped;
          // ESC[30;90H leaves the cursor at row 24, column 80.
          if (FRow > ScreenRows || FColumn > ScreenColumns) {
            FFaults.push_back("cursor sent off the screen to " + Parameters);
            FRow = std::min(FRow, ScreenRows);
            FColumn = std::min(FColumn, ScreenColumns);
          }
          break;
        case 'J':
          // Only the whole-screen clear (parameter 2) is modelled, and it leaves the cursor where
          // it was.
          if (Arg(0, 0) == 2) FCells.assign(ScreenRows, std::string(ScreenColumns, ' '));
          break;
        case 'K':
          // Erases from the cursor to the end of the row, skipped while the cursor sits past the
          // last column.
          if (FColumn <= ScreenColumns)
            std::fill(FCells[static_cast<size_t>(FRow - 1)].begin() + (FColumn - 1),
                      FCells[static_cast<size_t>(FRow - 1)].end(), ' ');
          break;
        default:
          break;  // colours and the rest do not move anything
      }
      // Index is left on the final byte, and the loop's ++Index steps past it.
      Index = End;
    } else if (Byte == '\r') {
      FColumn = 1;
    } else if (Byte == '\n') {
      Put('\n');
    } else if (Byte == '\b') {
      // Backspace only moves left; it never erases.
      if (FColumn > 1) --FColumn;
    } else if (static_cast<unsigned char>(Byte) >= 32) {
      Put(Byte);
    }
  }
}

std::string TScreenModel::Row(int Row) const {
  // An all-blank row comes back empty, because find_last_not_of gives npos and npos + 1 wraps to
  // 0.
  std::string Text = FCells[static_cast<size_t>(Row - 1)];
  Text.erase(Text.find_last_not_of(' ') + 1);
  return Text;
}

std::string TScreenModel::Text() const {
  std::string All;
  // Each row ends with a newline, so a search through Shows() for text spanning two rows has to
  // include that newline.
  for (int Index = 1; Index <= ScreenRows; ++Index) All += Row(Index) + "\n";
  return All;
}

// ---- Game directory ------------------------------------------------------------------

std::string ForgeGame(const std::string& Directory, int Sectors, unsigned Seed) {
  TForgeOptions Options;
  Options.Directory = Directory;
  Options.Sectors = Sectors;
  // HasSeed makes the forge use Seed; the empty callback throws away any progress text.
  Options.HasSeed = true;
  Options.Seed = Seed;
  TUniverseForge(Options, [](const std::string&) {}).Run();
  return Directory;
}

// XARN_GAME_DIR is a macro naming the directory that holds the built programs.
std::string GameProgram(const std::string& FileName) { return std::string(XARN_GAME_DIR) + "/" + FileName; }

std::vector<std::string> FileLines(const std::string& Path) {
  std::string Text;
  ReadGameFile(Path, Text);
  std::vector<std::string> Lines;
  // Splits on LF. A final newline adds no empty last line, and "a\n\nb" gives three lines, the
  // middle one empty.
  for (size_t Start = 0; Start < Text.size();) {
    size_t End = Text.find('\n', Start);
    if (End == std::string::npos) End = Text.size();
    Lines.push_back(Text.substr(Start, End - Start));
    Start = End + 1;
  }
  return Lines;
}

// ---- Child process -----------------------------------------------------------------

TChildProcess::TChildProcess(const std::string& Program, const TOptions& Options) {
  int In[2], Out[2], Err[2];
  // If a pipe cannot be made, no process is started and Started() stays false. O_CLOEXEC keeps the
  // parent's pipe ends out of the child, while the dup2 copies on 0, 1 and 2 do not carry the
  // flag.
  if (::pipe2(In, O_CLOEXEC) != 0 || ::pipe2(Out, O_CLOEXEC) != 0 || ::pipe2(Err, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_adddup2(&Actions, In[0], 0);
  posix_spawn_file_actions_adddup2(&Actions, Out[1], 1);
  posix_spawn_file_actions_adddup2(&Actions, Err[1], 2);
  // The child changes to Directory before exec; this action is a glibc extension.
  if (!Options.Directory.empty()) posix_spawn_file_actions_addchdir_np(&Actions, Options.Directory.c_str());

  std::vector<std::string> Environment;
  // A variable is dropped when its name, the text before the first '=', is listed in
  // RemoveEnvironment. Extras are appended afterwards.
  for (char** Entry = environ; *Entry; ++Entry) {
    std::string Variable = *Entry;
    std::string Name = Variable.substr(0, Variable.find('='));
    if (std::find(Options.RemoveEnvironment.begin(), Options.RemoveEnvironment.end(), Name) ==
        Options.RemoveEnvironment.end())
      Environment.push_back(Variable);
  }
  for (const std::string& Extra : Options.Environment) Environment.push_back(Extra);
  std::vector<std::string> Arguments = {Program};
  Arguments.insert(Arguments.end(), Options.Arguments.begin(), Options.Arguments.end());
  std::vector<char*> Argv, Envp;
  // Argv and Envp point into Arguments and Environment, which stay unchanged and alive until
  // posix_spawn has returned.
  for (std::string& Argument : Arguments) Argv.push_back(Argument.data());
  for (std::string& Variable : Environment) Envp.push_back(Variable.data());
  Argv.push_back(nullptr);
  Envp.push_back(nullptr);
  pid_t Pid;
  // Program is used as a path; posix_spawn, unlike posix_spawnp, does not search PATH.
  int Error = posix_spawn(&Pid, Program.c_str(), &Actions, nullptr, Argv.data(), Envp.data());
  posix_spawn_file_actions_destroy(&Actions);
  ::close(In[0]);
  ::close(Out[1]);
  ::close(Err[1]);
  // The parent's ends are stored even when spawning failed, so the destructor still closes them.
  FInput = In[1];
  FOut = Out[0];
  FErr = Err[0];
  if (Error != 0) return;
  FPid = Pid;
  // The pidfd becomes readable when the child ends, letting Pump wait for exit and output in one
  // poll. If pidfd_open fails it is -1, and Pump then waits on the pipes alone.
  FPidHandle = static_cast<int>(::syscall(SYS_pidfd_open, Pid, 0));
}

TChildProcess::~TChildProcess() {
  // Kill comes first so a still-running child is reaped before its pipes are closed.
  Kill();
  for (int Handle : {FInput, FOut, FErr, FPidHandle})
    if (Handle >= 0) ::close(Handle);
}

void TChildProcess::Send(const std::string& Bytes) {
  // Ignoring SIGPIPE makes a write to a child that closed its input return an error instead of
  // ending the test process. The setting is process-wide and stays after Send returns.
  signal(SIGPIPE, SIG_IGN);
  for (size_t Done = 0; FInput >= 0 && Done < Bytes.size();) {
    ssize_t Count = ::write(FInput, Bytes.data() + Done, Bytes.size() - Done);
    if (Count < 0 && errno == EINTR) continue;
    // On an error or a zero-byte write, the rest of Bytes is dropped without notice.
    if (Count <= 0) return;
    Done += static_cast<size_t>(Count);
  }
}

void TChildProcess::CloseInput() {
  // Closing our end gives the child end-of-file on its standard input.
  if (FInput >= 0) ::close(FInput);
  FInput = -1;
}

// Polls whichever of stdout, stderr and the pidfd are still open and handles each ready one once.
// It returns true if anything was ready; false means the time ran out or nothing is left to wait
// on.
bool TChildProcess::Pump(int TimeoutMs) {
  pollfd Waits[3];
  nfds_t Count = 0;
  if (FOut >= 0) Waits[Count++] = {FOut, POLLIN, 0};
  if (FErr >= 0) Waits[Count++] = {FErr, POLLIN, 0};
  // The pidfd leaves the set once the exit is seen, because it stays readable and would make every
  // later poll return at once.
  if (!FExited && FPidHandle >= 0) Waits[Count++] = {FPidHandle, POLLIN, 0};
  if (Count == 0) return false;
  int Ready;
  do Ready = ::poll(Waits, Count, TimeoutMs);
  while (Ready < 0 && errno == EINTR);
  // Zero means the timeout passed; a poll error other than EINTR is treated the same way.
  if (Ready <= 0) return false;
  for (nfds_t Index = 0; Index < Count; ++Index) {
    if (!Waits[Index].revents) continue;
    int Handle = Waits[Index].fd;
    if (Handle == FPidHandle) {
      int Status = 0;
      // Reaps the child and stores its exit status, or 128 plus the signal, so a SIGKILL gives
      // 137.
      if (::waitpid(FPid, &Status, 0) == FPid) {
        FExited = true;
        FExitCode = WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
      }
      continue;
    }
    char Buffer[65536];
    ssize_t Got = ::read(Handle, Buffer, sizeof Buffer);
    // End of file or a read error closes that pipe and sets its handle to -1, which drops it from
    // later polls.
    if (Got <= 0) {
      ::close(Handle);
      (Handle == FOut ? FOut : FErr) = -1;
    } else if (Handle == FOut) {
      FOutput.append(Buffer, static_cast<size_t>(Got));
      // The size of each read is kept so tests can see how standard output arrived in pieces.
      FReads.push_back(static_cast<size_t>(Got));
    } else {
      FErrors.append(Buffer, static_cast<size_t>(Got));
    }
  }
  return true;
}

namespace {
// Gives the milliseconds left until Deadline, never negative. A passed deadline gives 0, which
// makes poll return at once.
int LeftMs(std::chrono::steady_clock::time_point Deadline) {
  auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<int64_t>(Left.count(), 0));
}
}  // namespace

bool TChildProcess::WaitForOutput(const std::string& Text, int TimeoutMs) {
  auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  // The whole output so far is searched on each pass, so Text split across two reads is still
  // found.
  while (FOutput.find(Text) == std::string::npos)
    if (!Pump(LeftMs(Deadline))) return FOutput.find(Text) != std::string::npos;
  return true;
}

int TChildProcess::Finish(int TimeoutMs) {
  auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  // Waits for the exit and for end of file on both pipes, so output written just before the exit
  // is kept. An exit seen before the deadline counts even if a pipe is still open.
  while (!FExited || FOut >= 0 || FErr >= 0)
    if (!Pump(LeftMs(Deadline))) break;
  return FExited ? FExitCode : -1;
}

bool TChildProcess::EndsWithin(int TimeoutMs) {
  auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  // Only the exit matters here; output read along the way is still collected.
  while (!FExited)
    if (!Pump(LeftMs(Deadline))) break;
  return FExited;
}

void TChildProcess::Kill() {
  // Acts only on a started child whose exit has not been seen yet. Afterwards the exit code reads
  // as 128 + SIGKILL.
  if (FPid > 0 && !FExited) {
    ::kill(FPid, SIGKILL);
    int Status;
    ::waitpid(FPid, &Status, 0);
    FExited = true;
    FExitCode = 128 + SIGKILL;
  }
}

// ---- Program on a pseudo-terminal ------------------------------------------------

TTerminalProcess::TTerminalProcess(const std::string& Program, const std::vector<std::string>& Arguments,
                                   const std::vector<std::string>& Environment) {
  // posix_openpt makes the master side; grantpt and unlockpt must both succeed before the slave
  // named by ptsname can be opened.
  FMaster = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (FMaster < 0 || ::grantpt(FMaster) != 0 || ::unlockpt(FMaster) != 0) return;
  std::string Slave = ::ptsname(FMaster);
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  // Each of the child's standard handles opens the slave separately.
  for (int Handle : {0, 1, 2}) posix_spawn_file_actions_addopen(&Actions, Handle, Slave.c_str(), O_RDWR, 0);
  std::vector<std::string> Words = {Program};
  Words.insert(Words.end(), Arguments.begin(), Arguments.end());
  // The child gets only the given Environment plus TERM, not this process's environment.
  std::vector<std::string> Variables = Environment;
  Variables.push_back("TERM=ansi");
  std::vector<char*> Argv, Envp;
  for (std::string& Word : Words) Argv.push_back(Word.data());
  for (std::string& Variable : Variables) Envp.push_back(Variable.data());
  Argv.push_back(nullptr);
  Envp.push_back(nullptr);
  // A failed spawn leaves FPid at -1, so Ended never reports an end and the destructor kills
  // nothing.
  if (posix_spawn(&FPid, Program.c_str(), &Actions, nullptr, Argv.data(), Envp.data()) != 0) FPid = -1;
  posix_spawn_file_actions_destroy(&Actions);
  if (FPid > 0) FPidHandle = static_cast<int>(::syscall(SYS_pidfd_open, FPid, 0));
}

TTerminalProcess::~TTerminalProcess() {
  if (FPid > 0 && !FDone) {
    ::kill(FPid, SIGKILL);
    ::waitpid(FPid, nullptr, 0);
  }
  for (int Handle : {FMaster, FPidHandle})
    if (Handle >= 0) ::close(Handle);
}

bool TTerminalProcess::Shows(const std::string& Text, int TimeoutMs) {
  auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  // FScreen holds the raw bytes as read, escape sequences included, and Text is matched against
  // that stream rather than a rendered screen.
  while (FScreen.find(Text) == std::string::npos) {
    pollfd Wait{FMaster, POLLIN, 0};
    int Left = LeftMs(Deadline);
    // A passed deadline returns false without polling; a poll failure also counts as time up.
    if (Left <= 0 || ::poll(&Wait, 1, Left) <= 0) return false;
    char Buffer[4096];
    ssize_t Got = ::read(FMaster, Buffer, sizeof Buffer);
    // A read of 0 or an error, such as after the slave side has closed, ends the wait.
    if (Got <= 0) return false;
    FScreen.append(Buffer, static_cast<size_t>(Got));
  }
  return true;
}

// Keys go to the master as though typed at the terminal, and the result of write is discarded.
void TTerminalProcess::Type(const std::string& Keys) { (void)!::write(FMaster, Keys.data(), Keys.size()); }

// Polls the pidfd once. After the first success the child is reaped, and FDone keeps later calls
// from waiting again.
bool TTerminalProcess::Ended(int TimeoutMs) {
  if (FDone) return true;
  if (FPidHandle < 0) return false;
  pollfd Wait{FPidHandle, POLLIN, 0};
  if (::poll(&Wait, 1, TimeoutMs) != 1) return false;
  ::waitpid(FPid, nullptr, 0);
  FDone = true;
  return true;
}

// Reads the line settings through the master, which shares its termios with the slave.
bool TTerminalProcess::Settings(termios& Settings) const { return ::tcgetattr(FMaster, &Settings) == 0; }
