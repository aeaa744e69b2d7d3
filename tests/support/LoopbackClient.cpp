/*
 * Implements the loopback TCP client and the port picker. Each Connect closes any earlier socket
 * and opens a new one. Every read waits in poll before a non-blocking recv, so a silent server
 * cannot hang a test. Close and Reset both leave FSocket at -1, which Connected and Receive check.
 */
#include "support/LoopbackClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <set>

namespace {
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

TLoopbackClient::~TLoopbackClient() { Close(); }

bool TLoopbackClient::Connect(uint16_t Port, const std::string& From, int ReceiveBuffer) {
  Close();
  // Any colon means IPv6, and then the client always calls [::1] without binding From.
  const bool IPv6 = From.find(':') != std::string::npos;
  FSocket = ::socket(IPv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Set before connect, because the window scale is agreed during the handshake.
  if (ReceiveBuffer > 0) ::setsockopt(FSocket, SOL_SOCKET, SO_RCVBUF, &ReceiveBuffer, sizeof ReceiveBuffer);
  if (IPv6) {
    sockaddr_in6 Address{};
    Address.sin6_family = AF_INET6;
    Address.sin6_port = htons(Port);
    Address.sin6_addr = in6addr_loopback;
    if (::connect(FSocket, reinterpret_cast<sockaddr*>(&Address), sizeof Address) != 0) {
      Close();
      return false;
    }
  } else if (!From.empty()) {
    sockaddr_in Source{};
    Source.sin_family = AF_INET;
    if (::inet_pton(AF_INET, From.c_str(), &Source.sin_addr) != 1 ||
        ::bind(FSocket, reinterpret_cast<sockaddr*>(&Source), sizeof Source) != 0) {
      Close();
      return false;
    }
  }
  if (!IPv6) {
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_port = htons(Port);
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(FSocket, reinterpret_cast<sockaddr*>(&Address), sizeof Address) != 0) {
      Close();
      return false;
    }
  }
  int On = 1;
  ::setsockopt(FSocket, IPPROTO_TCP, TCP_NODELAY, &On, sizeof On);
  return true;
}

bool TLoopbackClient::Send(const std::string& Bytes) {
  size_t Done = 0;
  while (Done < Bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE that
    // would kill the test.
    ssize_t Sent = ::send(FSocket, Bytes.data() + Done, Bytes.size() - Done, MSG_NOSIGNAL);
    if (Sent <= 0) return false;
    Done += static_cast<size_t>(Sent);
  }
  return true;
}

size_t TLoopbackClient::SendWhatFits(const std::string& Bytes) {
  size_t Done = 0;
  while (Done < Bytes.size()) {
    ssize_t Sent = ::send(FSocket, Bytes.data() + Done, Bytes.size() - Done, MSG_NOSIGNAL | MSG_DONTWAIT);
    // Stops at the first would-block or error, so the count shows how much the path to the server
    // could still take.
    if (Sent <= 0) break;
    Done += static_cast<size_t>(Sent);
  }
  return Done;
}

std::string TLoopbackClient::Receive(int TimeoutMs) {
  pollfd Wait{FSocket, POLLIN, 0};
  // Timeout, a closed socket, end of stream and errors all give the same empty string.
  if (FSocket < 0 || ::poll(&Wait, 1, TimeoutMs) <= 0) return "";
  char Buffer[8192];
  ssize_t Got = ::recv(FSocket, Buffer, sizeof Buffer, MSG_DONTWAIT);
  return Got > 0 ? std::string(Buffer, static_cast<size_t>(Got)) : "";
}

std::string TLoopbackClient::ReceiveUntil(const std::string& Text, int TimeoutMs) {
  std::string All;
  int64_t Deadline = NowMs() + TimeoutMs;
  while (All.find(Text) == std::string::npos) {
    int64_t Left = Deadline - NowMs();
    if (Left <= 0) break;
    pollfd Wait{FSocket, POLLIN, 0};
    // Waiting only for what is left keeps the whole call within TimeoutMs instead of TimeoutMs per
    // read.
    if (::poll(&Wait, 1, static_cast<int>(Left)) <= 0) break;
    char Buffer[8192];
    ssize_t Got = ::recv(FSocket, Buffer, sizeof Buffer, MSG_DONTWAIT);
    if (Got <= 0) break;
    All.append(Buffer, static_cast<size_t>(Got));
  }
  return All;
}

bool TLoopbackClient::WaitForEnd(std::string* Rest, int TimeoutMs) {
  int64_t Deadline = NowMs() + TimeoutMs;
  for (;;) {
    int64_t Left = Deadline - NowMs();
    if (Left <= 0) return false;
    pollfd Wait{FSocket, POLLIN, 0};
    if (::poll(&Wait, 1, static_cast<int>(Left)) <= 0) return false;
    char Buffer[8192];
    ssize_t Got = ::recv(FSocket, Buffer, sizeof Buffer, MSG_DONTWAIT);
    if (Got == 0) return true;
    // A reset from the server counts as an ending, just like an orderly close.
    if (Got < 0) return errno == ECONNRESET;
    if (Rest) Rest->append(Buffer, static_cast<size_t>(Got));
  }
}

void TLoopbackClient::ShutdownSend() { ::shutdown(FSocket, SHUT_WR); }

void TLoopbackClient::Close() {
  if (FSocket >= 0) ::close(FSocket);
  FSocket = -1;
}

void TLoopbackClient::Reset() {
  linger Abort{1, 0};
  ::setsockopt(FSocket, SOL_SOCKET, SO_LINGER, &Abort, sizeof Abort);
  Close();
}

uint16_t FreePort() {
  // Below the system's range of ports for outgoing connections, so that no
  // connection made meanwhile, by this test or one running beside it, takes
  // the port as its own end before the server binds it; and never a port this
  // process was given before, so that two ports asked for together differ.
  static std::mutex Lock;
  static std::set<uint16_t> Given;
  static std::mt19937 Random(std::random_device{}());
  std::lock_guard<std::mutex> Guard(Lock);
  int Lowest = 32768;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> Lowest;
  // Example: a range starting at 32768 gives ports 20768 to 32767; a low start such as 2000 gives
  // From 1024 and Count 976, so ports 1024 to 1999.
  const int From = std::max(1024, Lowest - 12000), Count = std::max(1, Lowest - From);
  for (;;) {
    const auto Port = static_cast<uint16_t>(From + static_cast<int>(Random() % static_cast<unsigned>(Count)));
    // A port handed out before is skipped even if it is free again, so callers never get the same
    // port twice.
    if (!Given.insert(Port).second) continue;
    int Probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_ANY);
    Address.sin_port = htons(Port);
    // Binding to INADDR_ANY fails if any address already holds the port, so success means the port
    // is free everywhere; the probe closes at once, so the result only holds for this moment.
    const bool Free = ::bind(Probe, reinterpret_cast<sockaddr*>(&Address), sizeof Address) == 0;
    ::close(Probe);
    if (Free) return Port;
  }
}
