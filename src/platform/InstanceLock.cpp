#include "platform/InstanceLock.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/WireMessage.h"

namespace {

// How long asking a holder may take: a holder that does not take the
// question in time is not a server of ours.
constexpr int AskTimeoutMs = 1000;

}  // namespace

TInstanceLock::TInstanceLock(std::string Name) : FName("xarn.instance." + std::move(Name)) {}

TInstanceLock::~TInstanceLock() { Release(); }

std::string TInstanceLock::OwnName() const { return FName + "." + std::to_string(::getuid()); }

std::string TInstanceLock::RootName() const { return FName + ".0"; }

TInstanceLock::THolder TInstanceLock::Holder(const std::string& Name) {
  THolder Found;
  int Probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (Probe < 0) return Found;
  timeval Limit{AskTimeoutMs / 1000, (AskTimeoutMs % 1000) * 1000};
  ::setsockopt(Probe, SOL_SOCKET, SO_SNDTIMEO, &Limit, sizeof Limit);
  sockaddr_un Address;
  socklen_t Length = AbstractAddress(Name, Address);
  int Result;
  do Result = ::connect(Probe, reinterpret_cast<sockaddr*>(&Address), Length);
  while (Result != 0 && errno == EINTR);
  // Refused (nothing listens there) or not answered in time: no server of ours.
  if (Result == 0) {
    // The credentials a listening socket was made with name its account.
    ucred Credentials{};
    socklen_t Size = sizeof Credentials;
    if (::getsockopt(Probe, SOL_SOCKET, SO_PEERCRED, &Credentials, &Size) == 0) {
      Found.Listening = true;
      Found.Trusted = Credentials.uid == ::getuid() || Credentials.uid == 0;
      Found.Pid = Credentials.pid;
      Found.Uid = Credentials.uid;
    }
  }
  ::close(Probe);
  return Found;
}

bool TInstanceLock::Exists() const {
  if (FSocket >= 0) return true;
  for (const std::string& Name : {FName, OwnName(), RootName()})
    if (Holder(Name).Trusted) return true;
  return false;
}

TInstanceLock::TAnyHolder TInstanceLock::AnyHolder() const {
  if (FSocket >= 0) return {::getpid(), ::getuid()};
  // The names aside carry an account's user id; the kernel lists every
  // abstract name in use, so none is missed whatever account took it.
  std::vector<std::string> Names{FName, OwnName(), RootName()};
  std::ifstream Table("/proc/net/unix");
  std::string Line, Aside = "@" + FName + ".";
  while (std::getline(Table, Line)) {
    std::istringstream Fields(Line);
    std::string Field, Path;
    while (Fields >> Field) Path = Field;
    if (Path.size() > Aside.size() && Path.compare(0, Aside.size(), Aside) == 0 &&
        Path.find_first_not_of("0123456789", Aside.size()) == std::string::npos)
      Names.push_back(Path.substr(1));
  }
  for (const std::string& Name : Names)
    if (THolder Found = Holder(Name); Found.Listening) return {Found.Pid, Found.Uid};
  return {};
}

bool TInstanceLock::Listen(const std::string& Name) {
  int Socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (Socket < 0) return false;
  sockaddr_un Address;
  socklen_t Length = AbstractAddress(Name, Address);
  if (::bind(Socket, reinterpret_cast<sockaddr*>(&Address), Length) != 0 || ::listen(Socket, SOMAXCONN) != 0) {
    ::close(Socket);
    return false;
  }
  FSocket = Socket;
  // Whoever asked has his answer with the connection; it is closed at once,
  // so that questions never fill the queue.
  if (QCoreApplication::instance()) {
    FNotifier = std::make_unique<QSocketNotifier>(Socket, QSocketNotifier::Read);
    QObject::connect(FNotifier.get(), &QSocketNotifier::activated, [Socket] {
      int Asker;
      while ((Asker = ::accept4(Socket, nullptr, nullptr, SOCK_CLOEXEC)) >= 0) ::close(Asker);
    });
  }
  return true;
}

TInstanceLock::TClaim TInstanceLock::Create() {
  if (FSocket >= 0) return icClaimed;
  if (Listen(FName)) return icClaimed;
  if (Holder(FName).Trusted || (::getuid() != 0 && Holder(RootName()).Trusted)) return icTaken;
  // Another account sits on the machine-wide name.
  if (Listen(OwnName())) return icClaimedAside;
  if (Holder(OwnName()).Trusted) return icTaken;
  return icUnguarded;
}

void TInstanceLock::Release() {
  FNotifier.reset();
  if (FSocket >= 0) ::close(FSocket);
  FSocket = -1;
}

bool TInstanceLock::WaitUntilReleased(int TimeoutMs) const {
  if (FSocket >= 0) return false;
  pid_t Owner = 0;
  for (const std::string& Name : {FName, OwnName(), RootName()}) {
    THolder Found = Holder(Name);
    if (Found.Trusted) {
      Owner = Found.Pid;
      break;
    }
  }
  if (Owner == 0) return !Exists();
  int Handle = static_cast<int>(::syscall(SYS_pidfd_open, Owner, 0));
  if (Handle < 0) return !Exists();
  pollfd Wait{Handle, POLLIN, 0};
  int Ready;
  do Ready = ::poll(&Wait, 1, TimeoutMs);
  while (Ready < 0 && errno == EINTR);
  ::close(Handle);
  return !Exists();
}
