/*
 * Starts programs and waits on them through Linux descriptors. TStopEvent is an eventfd that
 * becomes readable once set, and WaitForProcessOrStop polls it together with the process's pid
 * descriptor. ShellOpen makes the file's path absolute. It then runs an executable with the words
 * from SplitParameters, or hands any other file to xdg-open found by FindOnPath. Both routes go
 * through Spawn, which starts the child with posix_spawn and takes a pid descriptor for it.
 */
#include "platform/ProgramRun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>

extern char** environ;

TStopEvent::TStopEvent() : FDescriptor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

TStopEvent::~TStopEvent() {
  if (FDescriptor >= 0) ::close(FDescriptor);
}

void TStopEvent::Set() {
  uint64_t One = 1;
  // A counter that is never read back: once written it stays readable.
  if (FDescriptor < 0) return;
  [[maybe_unused]] ssize_t Written = ::write(FDescriptor, &One, sizeof One);
}

bool TStopEvent::IsSet() const {
  pollfd Look{FDescriptor, POLLIN, 0};
  return FDescriptor >= 0 && ::poll(&Look, 1, 0) > 0;
}

TRunWait WaitForProcessOrStop(const TProcessHandle& Process, DWORD TimeoutMs, const TStopEvent& Stop) {
  if (!Process.Valid()) return rwFailed;
  using TClock = std::chrono::steady_clock;
  const TClock::time_point Deadline = TClock::now() + std::chrono::milliseconds(TimeoutMs);
  for (;;) {
    int Slice = -1;
    if (TimeoutMs != INFINITE) {
      // The time left is worked out again on each pass, so a poll cut short by EINTR resumes with
      // what remains: for 1500 ms with 1200 ms gone, the next slice is 300 ms. INFINITE polls with
      // -1.
      auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - TClock::now()).count();
      if (Left < 0) Left = 0;
      Slice = Left > INT_MAX ? INT_MAX : static_cast<int>(Left);
    }
    pollfd Waits[2] = {{Process.Descriptor, POLLIN, 0}, {Stop.Descriptor(), POLLIN, 0}};
    // The stop descriptor is left out when eventfd failed, so then only the process is watched.
    int Ready = ::poll(Waits, Stop.Descriptor() >= 0 ? 2 : 1, Slice);
    if (Ready < 0 && errno != EINTR) return rwFailed;
    if (Ready > 0) {
      // Any event on the process, a hang-up included, counts as its end. It is checked first, so
      // it wins over a stop set at the same moment.
      if (Waits[0].revents & POLLNVAL) return rwFailed;
      if (Waits[0].revents) return rwEnded;
      return rwStopped;
    }
    if (Ready == 0 && TimeoutMs != INFINITE && TClock::now() >= Deadline) return rwTimedOut;
  }
}

// For a "b c" d the words are a, b c and d. A bare pair of quotes gives one empty word, because a
// quote alone marks a word as started.
std::vector<std::string> SplitParameters(const std::string& Parameters) {
  std::vector<std::string> Words;
  std::string Word;
  bool InWord = false, Quoted = false;
  for (char Each : Parameters) {
    if (Each == '"') {
      Quoted = !Quoted;
      InWord = true;
    } else if ((Each == ' ' || Each == '\t') && !Quoted) {
      if (InWord) Words.push_back(Word);
      Word.clear();
      InWord = false;
    } else {
      Word += Each;
      InWord = true;
    }
  }
  if (InWord) Words.push_back(Word);
  return Words;
}

namespace {

// The program of that name on the PATH; empty when there is none.
std::string FindOnPath(const std::string& Name) {
  const char* Path = std::getenv("PATH");
  std::string List = Path ? Path : "/usr/local/bin:/usr/bin:/bin";
  size_t At = 0;
  // At passes the end only after the last entry, so a final entry with no colon after it is still
  // tried. Empty entries are skipped.
  while (At <= List.size()) {
    size_t End = List.find(':', At);
    if (End == std::string::npos) End = List.size();
    std::string Dir = List.substr(At, End - At);
    if (!Dir.empty()) {
      std::string Candidate = Dir + "/" + Name;
      struct stat Info;
      if (::stat(Candidate.c_str(), &Info) == 0 && S_ISREG(Info.st_mode) && ::access(Candidate.c_str(), X_OK) == 0)
        return Candidate;
    }
    At = End + 1;
  }
  return {};
}

bool Spawn(const std::string& Program, std::vector<std::string> Words, const std::string& Directory,
           TProcessHandle& Process, int& Error) {
  std::vector<char*> Arguments;
  // The pointers point into Words, which is taken by value and lives until posix_spawn returns.
  for (std::string& Word : Words) Arguments.push_back(Word.data());
  Arguments.push_back(nullptr);

  posix_spawn_file_actions_t Actions;
  posix_spawnattr_t Attributes;
  ::posix_spawn_file_actions_init(&Actions);
  ::posix_spawnattr_init(&Attributes);
  if (!Directory.empty()) ::posix_spawn_file_actions_addchdir_np(&Actions, Directory.c_str());
  ::posix_spawn_file_actions_addopen(&Actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addclosefrom_np(&Actions, 3);
  // The child starts with no signal blocked and every signal at its default action, whatever mask
  // and ignored signals this process has.
  sigset_t Signals;
  sigemptyset(&Signals);
  ::posix_spawnattr_setsigmask(&Attributes, &Signals);
  sigfillset(&Signals);
  ::posix_spawnattr_setsigdefault(&Attributes, &Signals);
  ::posix_spawnattr_setflags(&Attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t Pid = 0;
  Error = ::posix_spawn(&Pid, Program.c_str(), &Actions, &Attributes, Arguments.data(), environ);
  ::posix_spawn_file_actions_destroy(&Actions);
  ::posix_spawnattr_destroy(&Attributes);
  if (Error != 0) return false;
  int Descriptor = static_cast<int>(::syscall(SYS_pidfd_open, Pid, 0));
  // Without a pid descriptor the child cannot be watched, so it is killed and reaped to leave no
  // zombie behind.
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

}  // namespace

bool ShellOpen(const std::string& File, const std::string& Parameters, const std::string& Directory,
               TProcessHandle& Process, std::string& Error) {
  Process = TProcessHandle();
  struct stat Info;
  if (File.empty() || ::stat(File.c_str(), &Info) != 0) {
    Error = File.empty() ? "no program given" : std::strerror(errno);
    return false;
  }
  // The child changes directory first, so a relative path must mean what it means here.
  std::string Path = File;
  if (Path[0] != '/') {
    char Here[PATH_MAX];
    if (::getcwd(Here, sizeof Here)) Path = std::string(Here) + "/" + Path;
  }
  int Code = 0;
  if (S_ISREG(Info.st_mode) && ::access(Path.c_str(), X_OK) == 0) {
    std::vector<std::string> Words = SplitParameters(Parameters);
    Words.insert(Words.begin(), Path);
    if (Spawn(Path, std::move(Words), Directory, Process, Code)) return true;
    Error = std::strerror(Code);
    return false;
  }
  bool Desktop = std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
  std::string Opener = Desktop ? FindOnPath("xdg-open") : std::string();
  if (Opener.empty()) {
    Error = "not an executable file, and no desktop to open it with";
    return false;
  }
  // The opener's own path becomes its argv[0], and the absolute file path is its only argument.
  if (Spawn(Opener, {Opener, Path}, Directory, Process, Code)) return true;
  Error = std::strerror(Code);
  return false;
}
