/*
 * Forks a child that switches to another account, binds a Unix socket of the given type at the
 * address built from Name (listening when it is a stream socket), writes one byte to a pipe, then
 * sleeps until the destructor kills and reaps it.
 */
#include "support/ForeignHolder.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/WireMessage.h"

TForeignHolder::TForeignHolder(const std::string& Name, int Type) {
  sockaddr_un Address;
  socklen_t Length = AbstractAddress(Name, Address);
  int Ready[2];
  if (::pipe(Ready) != 0) return;
  FPid = ::fork();
  if (FPid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    int Socket = ::socket(AF_UNIX, Type | SOCK_CLOEXEC, 0);
    if (::bind(Socket, reinterpret_cast<sockaddr*>(&Address), Length) != 0) ::_exit(3);
    if (Type == SOCK_STREAM && ::listen(Socket, 4) != 0) ::_exit(4);
    char Done = 1;
    if (::write(Ready[1], &Done, 1) != 1) ::_exit(5);
    ::pause();
    ::_exit(0);
  }
  ::close(Ready[1]);
  char Done = 0;
  // If the child exits before writing, its end of the pipe closes with it and read returns 0, so
  // Holding stays false.
  Holding = ::read(Ready[0], &Done, 1) == 1;
  ::close(Ready[0]);
}

TForeignHolder::~TForeignHolder() {
  if (FPid <= 0) return;
  ::kill(FPid, SIGKILL);
  ::waitpid(FPid, nullptr, 0);
}
