#include "platform/InstanceLock.h"

#include <sys/socket.h>
#include <unistd.h>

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
