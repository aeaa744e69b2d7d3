/*
 * Starts child processes and tracks each one through a pid file descriptor. StartProcess makes the
 * program path absolute and splits the command line at blanks into argv. It builds an environment
 * that carries the command line and the hex-encoded start-up record, then runs the child with
 * posix_spawn, or with fork and exec when the child must die with this process. The handle's
 * descriptor serves every later call: poll to wait, pidfd_send_signal to kill, and waitid with
 * WNOWAIT to read the exit status without reaping. A handle closed while its child still runs
 * passes the descriptor to one shared reaper thread, which reaps the child and, for
 * TerminateProcessLater, kills it at a deadline.
 */
#include "platform/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <mutex>
#include <thread>

extern char** environ;

namespace {

// StartProcess strips any inherited entry of either name before adding its own, so the child sees
// each name exactly once.
constexpr const char* CommandLineVariable = "XARN_CMDLINE";
constexpr const char* StartupVariable = "XARN_STARTUPINFO";

// Writes the Width low bytes of Value, lowest first (little-endian): 0x0102 at width 2 gives the
// bytes 02 01.
void PutField(uint8_t* Bytes, size_t Offset, uint32_t Value, int Width) {
  for (int Byte = 0; Byte < Width; ++Byte) Bytes[Offset + Byte] = static_cast<uint8_t>(Value >> (8 * Byte));
}

// The inverse of PutField: the bytes 02 01 at width 2 give 0x0102.
uint32_t GetField(const uint8_t* Bytes, size_t Offset, int Width) {
  uint32_t Value = 0;
  for (int Byte = 0; Byte < Width; ++Byte) Value |= static_cast<uint32_t>(Bytes[Offset + Byte]) << (8 * Byte);
  return Value;
}

// Field offsets and widths of the record, in order.
struct TFieldPlace {
  // Exactly one of the two member pointers is set; a null Field32 means a 16-bit field at Offset.
  uint32_t TStartupRecord::*Field32;
  uint16_t TStartupRecord::*Field16;
  size_t Offset;
};
// Encoder and decoder both walk this one table, so they stay in step. The two 16-bit fields share
// bytes 48 to 51, and the last field, at 64, ends at byte 68 = StartupRecordSize.
const TFieldPlace FieldPlaces[] = {
    {&TStartupRecord::Size, nullptr, 0},
    {&TStartupRecord::Reserved, nullptr, 4},
    {&TStartupRecord::Desktop, nullptr, 8},
    {&TStartupRecord::Title, nullptr, 12},
    {&TStartupRecord::X, nullptr, 16},
    {&TStartupRecord::Y, nullptr, 20},
    {&TStartupRecord::XSize, nullptr, 24},
    {&TStartupRecord::YSize, nullptr, 28},
    {&TStartupRecord::XCountChars, nullptr, 32},
    {&TStartupRecord::YCountChars, nullptr, 36},
    {&TStartupRecord::FillAttribute, nullptr, 40},
    {&TStartupRecord::Flags, nullptr, 44},
    {nullptr, &TStartupRecord::ShowWindow, 48},
    {nullptr, &TStartupRecord::Reserved2Size, 50},
    {&TStartupRecord::Reserved2, nullptr, 52},
    {&TStartupRecord::StdInput, nullptr, 56},
    {&TStartupRecord::StdOutput, nullptr, 60},
    {&TStartupRecord::StdError, nullptr, 64},
};

// -1 for any character that is not a hexadecimal digit, which makes DecodeStartupRecord fail.
int HexValue(char Digit) {
  if (Digit >= '0' && Digit <= '9') return Digit - '0';
  if (Digit >= 'A' && Digit <= 'F') return Digit - 'A' + 10;
  if (Digit >= 'a' && Digit <= 'f') return Digit - 'a' + 10;
  return -1;
}

int PidFdOpen(pid_t Pid) { return static_cast<int>(::syscall(SYS_pidfd_open, Pid, 0)); }

// waitid on a pid file descriptor. Options as for waitid; returns 1 when the
// process has ended (Info filled), 0 while it runs, -1 on failure.
int WaitId(int Descriptor, siginfo_t& Info, int Options) {
  // With WNOHANG and nothing ended, waitid succeeds without filling Info, so the zeroed si_pid is
  // what separates "still runs" (0) from "ended" (1).
  std::memset(&Info, 0, sizeof Info);
  int Result;
  do Result = ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(Descriptor), &Info, Options);
  while (Result < 0 && errno == EINTR);
  if (Result < 0) return -1;
  return Info.si_pid != 0 ? 1 : 0;
}

// Reaps the children whose handles were closed while they still ran. One
// thread, started at the first such close, sleeping until one of them ends
// or the time comes to kill one that was given a deadline.
class TReaper {
  using TClock = std::chrono::steady_clock;
  // Deadline false means KillAt is never read; such an orphan is only reaped.
  struct TOrphan {
    int Descriptor;
    bool Deadline;  // to be killed at KillAt if it still runs
    TClock::time_point KillAt;
  };

 public:
  // Stops the thread first, then closes the descriptors of orphans that had not ended, so the
  // thread never polls a closed descriptor.
  ~TReaper() {
    {
      std::lock_guard<std::mutex> Guard(FLock);
      FStopping = true;
    }
    Wake();
    if (FThread.joinable()) FThread.join();
    for (const TOrphan& Orphan : FOrphans) ::close(Orphan.Descriptor);
    if (FWake >= 0) ::close(FWake);
  }

  // The eventfd and the thread are made at the first adoption. Wake makes a running thread rebuild
  // its poll list so the new descriptor is watched. With INFINITE, KillAt is just now and goes
  // unused.
  void Adopt(int Descriptor, DWORD KillAfterMs = INFINITE) {
    std::lock_guard<std::mutex> Guard(FLock);
    if (FWake < 0) FWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (FWake < 0) {
      ::close(Descriptor);  // nothing to wait with; let the system have it
      return;
    }
    FOrphans.push_back({Descriptor, KillAfterMs != INFINITE,
                        TClock::now() + std::chrono::milliseconds(KillAfterMs == INFINITE ? 0 : KillAfterMs)});
    if (!FThread.joinable()) FThread = std::thread([this] { Run(); });
    Wake();
  }

 private:
  // Raises the eventfd counter; any nonzero count makes poll return, so a failed write is ignored.
  void Wake() {
    if (FWake < 0) return;
    uint64_t One = 1;
    ssize_t Ignored = ::write(FWake, &One, sizeof One);
    (void)Ignored;
  }

  // Each pass rebuilds the poll list under the lock: slot 0 is the eventfd, then one entry per
  // orphan. An orphan past its deadline is killed at once. The nearest deadline still ahead sets
  // the poll timeout.
  void Run() {
    std::vector<pollfd> Waits;
    for (;;) {
      int TimeoutMs = -1;
      {
        std::lock_guard<std::mutex> Guard(FLock);
        if (FStopping) return;
        Waits.assign(1, pollfd{FWake, POLLIN, 0});
        const TClock::time_point Now = TClock::now();
        for (TOrphan& Orphan : FOrphans) {
          Waits.push_back(pollfd{Orphan.Descriptor, POLLIN, 0});
          if (!Orphan.Deadline) continue;
          if (Orphan.KillAt <= Now) {
            ::syscall(SYS_pidfd_send_signal, Orphan.Descriptor, SIGKILL, nullptr, 0);
            Orphan.Deadline = false;  // its end is reaped as any other
            continue;
          }
          // Rounded up so poll does not wake just before the deadline: 2.3 ms left gives 3.
          auto Left = std::chrono::ceil<std::chrono::milliseconds>(Orphan.KillAt - Now).count();
          if (TimeoutMs < 0 || Left < TimeoutMs) TimeoutMs = static_cast<int>(std::min<int64_t>(Left, INT_MAX));
        }
      }
      // A failed poll (EINTR among others) only starts a fresh pass.
      if (::poll(Waits.data(), Waits.size(), TimeoutMs) < 0) continue;
      // Draining the counter lets the next poll block again.
      if (Waits[0].revents) {
        uint64_t Count;
        ssize_t Ignored = ::read(FWake, &Count, sizeof Count);
        (void)Ignored;
      }
      std::lock_guard<std::mutex> Guard(FLock);
      for (size_t Each = 1; Each < Waits.size(); ++Each) {
        if (!Waits[Each].revents) continue;
        siginfo_t Info;
        // A pidfd turns readable when its process ends; this reaps it. A failed wait (-1) also
        // drops the orphan.
        if (WaitId(Waits[Each].fd, Info, WEXITED | WNOHANG) == 0) continue;
        for (auto It = FOrphans.begin(); It != FOrphans.end(); ++It) {
          if (It->Descriptor != Waits[Each].fd) continue;
          ::close(It->Descriptor);
          FOrphans.erase(It);
          break;
        }
      }
    }
  }

  std::mutex FLock;
  std::vector<TOrphan> FOrphans;
  std::thread FThread;
  int FWake = -1;
  bool FStopping = false;
};

// Made on first use and destroyed at process exit, which stops the thread.
TReaper& Reaper() {
  static TReaper Instance;
  return Instance;
}

// Splits at single spaces only: "a  b" gives {"a", "b"}. There is no quoting, and tabs stay inside
// words.
std::vector<std::string> SplitAtBlanks(const std::string& Line) {
  std::vector<std::string> Words;
  size_t At = 0;
  while (At < Line.size()) {
    size_t End = Line.find(' ', At);
    if (End == std::string::npos) End = Line.size();
    if (End > At) Words.push_back(Line.substr(At, End - At));
    At = End + 1;
  }
  return Words;
}

bool IsVariable(const std::string& Entry, const char* Name) {
  size_t Length = std::strlen(Name);
  // "XARN_CMDLINE=x" matches the name XARN_CMDLINE; "XARN_CMDLINE2=x" does not, because the
  // character after the name must be '='.
  return Entry.size() > Length && Entry.compare(0, Length, Name) == 0 && Entry[Length] == '=';
}

// The ordinary start: posix_spawn. 0, or the error that kept the program from running.
int SpawnDetached(const std::string& Program, char* const* Arguments, char* const* Environment,
                  const std::string& Directory, pid_t& Pid) {
  posix_spawn_file_actions_t Actions;
  posix_spawnattr_t Attributes;
  ::posix_spawn_file_actions_init(&Actions);
  ::posix_spawnattr_init(&Attributes);
  if (!Directory.empty()) ::posix_spawn_file_actions_addchdir_np(&Actions, Directory.c_str());
  // Everything is opened close-on-exec already; this also catches what a
  // library opened without it.
  ::posix_spawn_file_actions_addclosefrom_np(&Actions, 3);
  // The child starts with no signal blocked and every signal at its default, whatever this process
  // blocks or ignores.
  sigset_t Signals;
  sigemptyset(&Signals);
  ::posix_spawnattr_setsigmask(&Attributes, &Signals);
  sigfillset(&Signals);
  ::posix_spawnattr_setsigdefault(&Attributes, &Signals);
  ::posix_spawnattr_setflags(&Attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // posix_spawn returns the error number itself rather than setting errno.
  int Error = ::posix_spawn(&Pid, Program.c_str(), &Actions, &Attributes, Arguments, Environment);
  ::posix_spawn_file_actions_destroy(&Actions);
  ::posix_spawnattr_destroy(&Attributes);
  return Error;
}

// fork and exec for a child that must not outlive this process: posix_spawn
// cannot ask for the parent-death signal. Between fork and exec the child
// makes only async-signal-safe calls; a failure comes back through a pipe.
// 0, or the error that kept the program from running.
int SpawnTied(const std::string& Program, char* const* Arguments, char* const* Environment,
              const std::string& Directory, pid_t& Pid) {
  // Both ends are close-on-exec. A successful exec closes the write end, so the parent reads
  // end-of-file; a failure writes its errno as an int.
  int Report[2];
  if (::pipe2(Report, O_CLOEXEC) != 0) return errno;
  // Taken before the fork so the child can check it. If the parent died before prctl ran, no death
  // signal would ever come, and getppid would differ.
  const pid_t Parent = ::getpid();
  Pid = ::fork();
  if (Pid < 0) {
    int Error = errno;
    ::close(Report[0]);
    ::close(Report[1]);
    return Error;
  }
  if (Pid == 0) {
    int Failure = 0;
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
      Failure = errno;
    else if (::getppid() != Parent)
      ::_exit(127);  // the parent is gone already: nobody wants this child
    else if (!Directory.empty() && ::chdir(Directory.c_str()) != 0)
      Failure = errno;
    if (Failure == 0) {
      struct sigaction Default = {};
      Default.sa_handler = SIG_DFL;
      sigemptyset(&Default.sa_mask);
      // Exec resets caught handlers by itself, but ignored signals would stay ignored; this puts
      // every signal back to its default.
      for (int Signal = 1; Signal < NSIG; ++Signal) ::sigaction(Signal, &Default, nullptr);
      sigset_t None;
      sigemptyset(&None);
      ::sigprocmask(SIG_SETMASK, &None, nullptr);
      // Whatever a library opened without close-on-exec goes at the exec.
      ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
      ::execve(Program.c_str(), Arguments, Environment);
      // Reached only when execve failed; the parent reads this value.
      Failure = errno;
    }
    ssize_t Ignored = ::write(Report[1], &Failure, sizeof Failure);
    (void)Ignored;
    ::_exit(127);
  }
  ::close(Report[1]);
  int Failure = 0;
  ssize_t Got;
  do Got = ::read(Report[0], &Failure, sizeof Failure);
  while (Got < 0 && errno == EINTR);
  ::close(Report[0]);
  // A full int means the child reported a failure.
  if (Got != static_cast<ssize_t>(sizeof Failure)) return 0;  // the exec closed the pipe: it runs
  int Status;
  // Reaps the failed child (it exited with 127) so no zombie stays behind.
  while (::waitpid(Pid, &Status, 0) < 0 && errno == EINTR) {
  }
  return Failure;
}

}  // namespace

// The fields go into 68 bytes through the table, then each byte becomes two upper-case digits,
// high nibble first. Size 68 = 0x44 makes the text start "44000000".
std::string EncodeStartupRecord(const TStartupRecord& Record) {
  uint8_t Bytes[StartupRecordSize] = {};
  for (const TFieldPlace& Place : FieldPlaces) {
    if (Place.Field32)
      PutField(Bytes, Place.Offset, Record.*Place.Field32, 4);
    else
      PutField(Bytes, Place.Offset, Record.*Place.Field16, 2);
  }
  static const char Digits[] = "0123456789ABCDEF";
  std::string Text;
  Text.reserve(2 * StartupRecordSize);
  for (uint8_t Byte : Bytes) {
    Text += Digits[Byte >> 4];
    Text += Digits[Byte & 15];
  }
  return Text;
}

bool DecodeStartupRecord(const std::string& Text, TStartupRecord& Record) {
  // Anything but exactly 136 characters is rejected before any byte is read.
  if (Text.size() != 2 * StartupRecordSize) return false;
  uint8_t Bytes[StartupRecordSize];
  for (size_t Each = 0; Each < StartupRecordSize; ++Each) {
    int High = HexValue(Text[2 * Each]), Low = HexValue(Text[2 * Each + 1]);
    if (High < 0 || Low < 0) return false;
    Bytes[Each] = static_cast<uint8_t>(High * 16 + Low);
  }
  for (const TFieldPlace& Place : FieldPlaces) {
    if (Place.Field32)
      Record.*Place.Field32 = GetField(Bytes, Place.Offset, 4);
    else
      Record.*Place.Field16 = static_cast<uint16_t>(GetField(Bytes, Place.Offset, 2));
  }
  return true;
}

bool StartProcess(const TProcessStart& Start, TProcessHandle& Process, int* ErrorOut) {
  int Ignored;
  // Error refers to the caller's variable, or to a local one when none was given.
  int& Error = ErrorOut ? *ErrorOut : Ignored;
  Process = TProcessHandle();
  Error = 0;
  if (Start.Program.empty()) {
    Error = ENOENT;
    return false;
  }
  // The child changes directory before it runs the program, so a relative
  // path must mean what it means here.
  std::string Program = Start.Program;
  // Program is not empty here. Example: "bin/tool" started from /home/u becomes /home/u/bin/tool.
  if (Program[0] != '/') {
    char Here[PATH_MAX];
    if (!::getcwd(Here, sizeof Here)) {
      Error = errno;
      return false;
    }
    Program = std::string(Here) + "/" + Program;
  }

  std::vector<std::string> Words = SplitAtBlanks(Start.CommandLine);
  // An empty or all-blank command line gives argv[0] = Start.Program as given, not the absolute
  // path.
  if (Words.empty()) Words.push_back(Start.Program);
  std::vector<std::string> Variables;
  if (Start.Environment) {
    Variables = *Start.Environment;
  } else {
    for (char** Entry = environ; Entry && *Entry; ++Entry) Variables.emplace_back(*Entry);
  }
  std::erase_if(Variables, [](const std::string& Entry) {
    return IsVariable(Entry, CommandLineVariable) || IsVariable(Entry, StartupVariable);
  });
  Variables.push_back(std::string(CommandLineVariable) + "=" + Start.CommandLine);
  Variables.push_back(std::string(StartupVariable) + "=" + EncodeStartupRecord(Start.Startup));

  // These hold pointers into Words and Variables, which must stay unchanged until the spawn
  // returns.
  std::vector<char*> Arguments, Environment;
  for (std::string& Word : Words) Arguments.push_back(Word.data());
  Arguments.push_back(nullptr);
  for (std::string& Entry : Variables) Environment.push_back(Entry.data());
  Environment.push_back(nullptr);

  pid_t Pid = 0;
  Error = Start.EndWithServer
              ? SpawnTied(Program, Arguments.data(), Environment.data(), Start.CurrentDirectory, Pid)
              : SpawnDetached(Program, Arguments.data(), Environment.data(), Start.CurrentDirectory, Pid);
  if (Error != 0) return false;

  // Our unreaped child cannot give its id away, so this names it for sure.
  int Descriptor = PidFdOpen(Pid);
  // Without a descriptor the child cannot be tracked, so it is killed and reaped, and the start
  // fails with pidfd_open's errno.
  if (Descriptor < 0) {
    Error = errno;
    ::kill(Pid, SIGKILL);
    int Status;
    while (::waitpid(Pid, &Status, 0) < 0 && errno == EINTR) {
    }
    return false;
  }
  Process.Descriptor = Descriptor;
  Process.ProcessId = static_cast<uint32_t>(Pid);
  return true;
}

// Polls the pidfd instead of calling waitid, so the process is not reaped and its exit code can
// still be read. After an EINTR the remaining time is worked out again.
TWaitResult WaitForProcess(const TProcessHandle& Process, DWORD TimeoutMs) {
  if (!Process.Valid()) return wrFailed;
  using TClock = std::chrono::steady_clock;
  const TClock::time_point Deadline = TClock::now() + std::chrono::milliseconds(TimeoutMs);
  for (;;) {
    int Slice = -1;
    if (TimeoutMs != INFINITE) {
      auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - TClock::now()).count();
      if (Left < 0) Left = 0;
      Slice = Left > INT_MAX ? INT_MAX : static_cast<int>(Left);
    }
    pollfd Wait{Process.Descriptor, POLLIN, 0};
    int Ready = ::poll(&Wait, 1, Slice);
    // POLLNVAL means the descriptor is not open.
    if (Ready > 0) return (Wait.revents & POLLNVAL) ? wrFailed : wrEnded;
    if (Ready < 0 && errno != EINTR) return wrFailed;
    if (Ready == 0 && TimeoutMs != INFINITE && TClock::now() >= Deadline) return wrTimedOut;
  }
}

bool TerminateProcess(const TProcessHandle& Process) {
  if (!Process.Valid()) return false;
  return ::syscall(SYS_pidfd_send_signal, Process.Descriptor, SIGKILL, nullptr, 0) == 0;
}

bool GetExitCodeProcess(const TProcessHandle& Process, int& ExitCode) {
  if (!Process.Valid()) return false;
  siginfo_t Info;
  // Only a look: the process is reaped when its handle is closed.
  if (WaitId(Process.Descriptor, Info, WEXITED | WNOHANG | WNOWAIT) != 1) return false;
  // exit(3) gives 3; a process killed by SIGKILL (9) gives 137.
  ExitCode = Info.si_code == CLD_EXITED ? Info.si_status : 128 + Info.si_status;
  return true;
}

uint32_t CurrentProcessId() { return static_cast<uint32_t>(::getpid()); }

void CloseProcessHandle(TProcessHandle& Process) {
  if (!Process.Valid()) return;
  siginfo_t Info;
  // Without WNOWAIT this reaps an ended process (1). A still-running one (0) passes to the reaper,
  // which then owns the descriptor.
  if (WaitId(Process.Descriptor, Info, WEXITED | WNOHANG) == 0)
    Reaper().Adopt(Process.Descriptor);
  else
    ::close(Process.Descriptor);  // reaped now, or not ours to reap
  Process = TProcessHandle();
}

void TerminateProcessLater(TProcessHandle& Process, DWORD DelayMs) {
  if (!Process.Valid()) return;
  siginfo_t Info;
  // WNOWAIT leaves an ended process for CloseProcessHandle to reap. A failed wait (-1) also takes
  // that path.
  if (WaitId(Process.Descriptor, Info, WEXITED | WNOWAIT | WNOHANG) != 0) {
    CloseProcessHandle(Process);  // it has ended already
    return;
  }
  // The reaper now owns the descriptor, so the handle is cleared and must not be closed again.
  Reaper().Adopt(Process.Descriptor, DelayMs);
  Process = TProcessHandle();
}
