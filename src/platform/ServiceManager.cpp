/*
 * Reaches the service manager in four ways: a datagram on the socket named by NOTIFY_SOCKET,
 * environment variables the manager sets, a spawned systemctl whose standard output and errors are
 * collected, and the system log. The functions share no state and read the environment again on
 * every call, so a changed variable counts from the next call on. RunServiceManager is the only
 * one that blocks: it waits until both of the child's pipes reach their end and the child has been
 * reaped.
 */
#include "platform/ServiceManager.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stddef.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace {

// An unset variable and an empty one both come back as the empty string, so callers cannot tell
// them apart.
std::string Environment(const char* Name) {
  const char* Value = std::getenv(Name);
  return Value ? Value : "";
}

// Setting the slot to -1 after closing makes a second call on it do nothing; the cleanup paths
// below close every slot, whether or not it was ever opened.
void CloseIfOpen(int& Descriptor) {
  if (Descriptor >= 0) ::close(Descriptor);
  Descriptor = -1;
}

}  // namespace

int NotifyServiceManager(const std::string& State) {
  std::string Path = Environment("NOTIFY_SOCKET");
  if (Path.empty()) return 0;
  // A path, or "@" for a name in the abstract namespace.
  if (Path[0] != '/' && Path[0] != '@') return -EAFNOSUPPORT;
  sockaddr_un Address{};
  Address.sun_family = AF_UNIX;
  // A path of sizeof sun_path bytes or more is refused, so the name always fits with a byte to
  // spare.
  if (Path.size() >= sizeof Address.sun_path) return -E2BIG;
  std::memcpy(Address.sun_path, Path.data(), Path.size());
  // For an abstract name the leading '@' becomes a zero byte, and the name is everything after it.
  if (Path[0] == '@') Address.sun_path[0] = 0;
  // The length counts the name's bytes exactly, with no terminator; for an abstract name any extra
  // zero byte would become part of the name.
  socklen_t Length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + Path.size());
  int Socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (Socket < 0) return -errno;
  // The manager learns the sender from the kernel's credentials; the
  // datagram is the whole message.
  ssize_t Sent =
      ::sendto(Socket, State.data(), State.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&Address), Length);
  // errno is saved before close can overwrite it.
  int Error = errno;
  ::close(Socket);
  if (Sent < 0) return -Error;
  // A datagram goes out whole or not at all, so a short count is reported as EMSGSIZE.
  return Sent == static_cast<ssize_t>(State.size()) ? 1 : -EMSGSIZE;
}

bool ServiceNotifySocketPresent() { return !Environment("NOTIFY_SOCKET").empty(); }

std::string ServiceInvocationId() { return Environment("INVOCATION_ID"); }

TManagerResult RunServiceManager(const std::vector<std::string>& Arguments) {
  TManagerResult Result;
  // -1 marks a pipe end that is not open, so the failure path can close whichever of the four
  // exist.
  int Out[2] = {-1, -1}, Err[2] = {-1, -1};
  // O_CLOEXEC keeps these ends out of the child; only the dup2 copies made on stdout and stderr
  // reach it, and those do not carry the flag.
  if (::pipe2(Out, O_CLOEXEC) != 0 || ::pipe2(Err, O_CLOEXEC) != 0) {
    Result.SystemError = errno;
    for (int* Each : {&Out[0], &Out[1], &Err[0], &Err[1]}) CloseIfOpen(*Each);
    return Result;
  }
  posix_spawn_file_actions_t Actions;
  ::posix_spawn_file_actions_init(&Actions);
  ::posix_spawn_file_actions_adddup2(&Actions, Out[1], STDOUT_FILENO);
  ::posix_spawn_file_actions_adddup2(&Actions, Err[1], STDERR_FILENO);
  // The manager's tool starts with default signal handling and no signal held back.
  posix_spawnattr_t Attributes;
  ::posix_spawnattr_init(&Attributes);
  sigset_t None, All;
  ::sigemptyset(&None);
  ::sigfillset(&All);
  ::posix_spawnattr_setsigmask(&Attributes, &None);
  ::posix_spawnattr_setsigdefault(&Attributes, &All);
  ::posix_spawnattr_setflags(&Attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // argv[0] is the program name. Words owns the strings that Argv points into, so it must live
  // until the spawn returns.
  std::vector<std::string> Words{"systemctl"};
  Words.insert(Words.end(), Arguments.begin(), Arguments.end());
  std::vector<char*> Argv;
  for (std::string& Word : Words) Argv.push_back(Word.data());
  Argv.push_back(nullptr);
  pid_t Child = 0;
  int Spawned = ::posix_spawnp(&Child, "systemctl", &Actions, &Attributes, Argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&Actions);
  ::posix_spawnattr_destroy(&Attributes);
  // The parent's copies of the write ends must be closed here, or the reads below would never see
  // end of file.
  CloseIfOpen(Out[1]);
  CloseIfOpen(Err[1]);
  if (Spawned != 0) {
    // posix_spawnp returns the error number itself instead of setting errno.
    Result.SystemError = Spawned;
    CloseIfOpen(Out[0]);
    CloseIfOpen(Err[0]);
    return Result;
  }

  // Both pipes are read to their ends together, so a chatty tool never
  // blocks on a full pipe while we wait on the other.
  pollfd Watched[2] = {{Out[0], POLLIN, 0}, {Err[0], POLLIN, 0}};
  std::string* Into[2] = {&Result.Output, &Result.Errors};
  int Open = 2;
  while (Open > 0) {
    // A poll failure other than EINTR leaves the loop with pipes still open; the loop after it
    // closes them.
    if (::poll(Watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int Index = 0; Index < 2; ++Index) {
      // A pipe that has been closed has fd -1, which poll ignores. At end of file poll reports
      // POLLHUP, and the read then returns 0.
      if (Watched[Index].fd < 0 || Watched[Index].revents == 0) continue;
      char Buffer[4096];
      ssize_t Got = ::read(Watched[Index].fd, Buffer, sizeof Buffer);
      if (Got > 0) {
        Into[Index]->append(Buffer, static_cast<size_t>(Got));
      } else if (Got == 0 || errno != EINTR) {
        ::close(Watched[Index].fd);
        Watched[Index].fd = -1;
        --Open;
      }
    }
  }
  // Closes only what an early poll failure left open; the pipes already closed hold -1.
  for (pollfd& Each : Watched) CloseIfOpen(Each.fd);
  int Status = 0;
  // The child is always reaped, so no zombie is left behind; EINTR retries the wait.
  while (::waitpid(Child, &Status, 0) < 0) {
    if (errno != EINTR) {
      Result.SystemError = errno;
      return Result;
    }
  }
  if (WIFEXITED(Status)) {
    Result.ExitCode = WEXITSTATUS(Status);
  } else {
    // A death by signal is numbered as shells do: SIGTERM (15) gives 143.
    Result.ExitCode = 128 + (WIFSIGNALED(Status) ? WTERMSIG(Status) : 0);
  }
  return Result;
}

std::string ServiceUnitDirectory() {
  std::string Dir = Environment("XARN_UNIT_DIR");
  return Dir.empty() ? "/etc/systemd/system" : Dir;
}

std::string SystemErrorText(int Error) { return std::strerror(Error); }

void WriteEventLog(const std::string& Source, const std::vector<std::string>& Strings) {
  std::string Text;
  // Joins the strings with " - ": {"a","b","c"} gives "a - b - c". An empty leading string adds no
  // separator, so {"","b"} gives "b".
  for (const std::string& Each : Strings) Text += (Text.empty() ? "" : " - ") + Each;
  ::openlog(Source.c_str(), LOG_PID, LOG_DAEMON);
  ::syslog(LOG_ERR, "%s", Text.c_str());
  ::closelog();
}
