#include "platform/InstanceLock.h"

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "platform/WireMessage.h"

TInstanceLock::TInstanceLock(std::string Name) : FName("xarn.instance." + std::move(Name)) {}

TInstanceLock::~TInstanceLock() { Release(); }

bool TInstanceLock::Exists() const {
  if (FSocket >= 0) return true;
  int Probe = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (Probe < 0) return false;
  sockaddr_un Address;
  socklen_t Length = AbstractAddress(FName, Address);
  bool Found = ::connect(Probe, reinterpret_cast<sockaddr*>(&Address), Length) == 0;
  ::close(Probe);
  return Found;
}

bool TInstanceLock::Create() {
  if (FSocket >= 0) return true;
  int Socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (Socket < 0) return false;
  sockaddr_un Address;
  socklen_t Length = AbstractAddress(FName, Address);
  if (::bind(Socket, reinterpret_cast<sockaddr*>(&Address), Length) != 0) {
    ::close(Socket);
    return false;
  }
  FSocket = Socket;
  return true;
}

void TInstanceLock::Release() {
  if (FSocket >= 0) ::close(FSocket);
  FSocket = -1;
}

namespace {

// The inode of a bound abstract socket, from the kernel's table; 0 when absent.
unsigned long AbstractSocketInode(const std::string& Name) {
  std::ifstream Table("/proc/net/unix");
  std::string Line;
  std::getline(Table, Line);  // header
  const std::string Wanted = "@" + Name;
  while (std::getline(Table, Line)) {
    std::istringstream Fields(Line);
    std::string Num, RefCount, Protocol, Flags, Type, State, Inode, Path;
    Fields >> Num >> RefCount >> Protocol >> Flags >> Type >> State >> Inode >> Path;
    if (Path == Wanted) return std::stoul(Inode);
  }
  return 0;
}

// The process holding a socket of that inode; 0 when none is found.
pid_t SocketOwner(unsigned long Inode) {
  const std::string Link = "socket:[" + std::to_string(Inode) + "]";
  DIR* Processes = ::opendir("/proc");
  if (!Processes) return 0;
  pid_t Owner = 0;
  while (dirent* Entry = ::readdir(Processes)) {
    std::string Pid = Entry->d_name;
    if (Pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string FdDir = "/proc/" + Pid + "/fd";
    DIR* Fds = ::opendir(FdDir.c_str());
    if (!Fds) continue;
    while (dirent* Fd = ::readdir(Fds)) {
      char Target[64];
      ssize_t Length = ::readlinkat(::dirfd(Fds), Fd->d_name, Target, sizeof Target - 1);
      if (Length > 0 && std::string(Target, static_cast<size_t>(Length)) == Link) {
        Owner = static_cast<pid_t>(std::stol(Pid));
        break;
      }
    }
    ::closedir(Fds);
    if (Owner) break;
  }
  ::closedir(Processes);
  return Owner;
}

}  // namespace

bool TInstanceLock::WaitUntilReleased(int TimeoutMs) const {
  if (FSocket >= 0) return false;
  unsigned long Inode = AbstractSocketInode(FName);
  if (Inode == 0) return true;
  pid_t Owner = SocketOwner(Inode);
  int Handle = Owner ? static_cast<int>(::syscall(SYS_pidfd_open, Owner, 0)) : -1;
  if (Handle < 0) return !Exists();
  pollfd Wait{Handle, POLLIN, 0};
  int Ready;
  do Ready = ::poll(&Wait, 1, TimeoutMs);
  while (Ready < 0 && errno == EINTR);
  ::close(Handle);
  return !Exists();
}
