#include "platform/Winsock.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/Messages.h"

namespace {

thread_local int GLastError = 0;

int Fail(int Error) {
  GLastError = Error;
  return SOCKET_ERROR;
}

int FailErrno() { return Fail(WinsockError(errno)); }

// What the process knows of each socket it made: its notification
// registration and which notices are armed.
struct TRegistration {
  uint64_t Serial = 0;  // tells notices for a reused descriptor number apart
  HWND Window = 0;
  UINT Msg = 0;
  long Events = 0;
  bool ReadArmed = true;
  bool AcceptArmed = true;
  bool WriteArmed = true;
  bool CloseReported = false;
  bool ReadPending = false;  // data came while the read notice was out
  bool InEpoll = false;
  uint32_t Interest = 0;                        // what the readiness set was last told
  bool Dead = false;                            // reset or fully closed: no more readiness to wait for
  std::shared_ptr<TSocketTransport> Transport;  // the bytes' own protocol, when it has one
};

// Never destroyed: a thread that refuses a caller may still close his socket
// while the process ends.
std::mutex& GLock = *new std::mutex;
std::unordered_map<int, TRegistration>& GSockets = *new std::unordered_map<int, TRegistration>;
uint64_t GNextSerial = 1;
int GEpoll = -1;
QSocketNotifier* GNotifier = nullptr;
int GSpareDescriptor = -1;  // given up to drain a connection when descriptors run out
int GStartups = 0;
// Sockets with a transport: while there are none, sends need no look-up.
std::atomic<int> GTransports{0};

struct TNotice {
  HWND Window;
  UINT Msg;
  int Socket;
  long Event;
  int Error;
  uint64_t Serial;
};

TRegistration& Register(int Socket) {
  auto [It, Added] = GSockets.try_emplace(Socket);
  if (Added) It->second.Serial = GNextSerial++;
  return It->second;
}

bool IsListener(const TRegistration& Registration) { return (Registration.Events & FD_ACCEPT) != 0; }

// The interest that follows the armed notices, so that a socket whose notice
// is out waits without waking the loop. A listener's is level-triggered and
// follows its accept notice. A connection's is edge-triggered: arriving data
// is reported once, and noted when its notice is out (the read that re-arms
// the notice then reports it), so the set is not told of every read notice.
// The set is told only of changes, unless Force: a new registration has
// whatever is pending now reported again.
void UpdateInterest(int Socket, TRegistration& Registration, bool Force = false) {
  if (GEpoll < 0) return;
  uint32_t Mask = 0;
  const TSocketTransport* Transport = Registration.Transport.get();
  // A transport still in its handshake owns the connection's bytes.
  bool Held = Transport && !Transport->Opened();
  if (!Registration.Dead && Registration.Window && !Held) {
    if (IsListener(Registration)) {
      if (Registration.AcceptArmed) Mask |= EPOLLIN;
    } else {
      if (Registration.Events & FD_READ) Mask |= EPOLLIN;
      // A transport's send may wait for the peer's word instead of room, and
      // what it holds is written when room comes, with or without a notice.
      bool WaitsForRoom = !Transport || Transport->SendWaitsFor() != POLLIN;
      if ((Registration.Events & FD_WRITE) && Registration.WriteArmed && WaitsForRoom) Mask |= EPOLLOUT;
      if (Transport && Transport->OutputPending()) Mask |= EPOLLOUT;
      if ((Registration.Events & FD_CLOSE) && !Registration.CloseReported) Mask |= EPOLLRDHUP;
      if (Mask != 0) Mask |= EPOLLET;
    }
  }
  if (Mask == 0) {
    if (Registration.InEpoll) ::epoll_ctl(GEpoll, EPOLL_CTL_DEL, Socket, nullptr);
    Registration.InEpoll = false;
    Registration.Interest = 0;
    return;
  }
  if (Registration.InEpoll && Mask == Registration.Interest && !Force) return;
  epoll_event Event{};
  Event.events = Mask;
  Event.data.fd = Socket;
  if (::epoll_ctl(GEpoll, Registration.InEpoll ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, Socket, &Event) == 0) {
    Registration.InEpoll = true;
    Registration.Interest = Mask;
  }
}

// Handled at once when the main loop found it and nothing waits before it.
void Post(const TNotice& Notice) {
  LPARAM lParam = static_cast<LPARAM>((Notice.Event & 0xFFFF) | ((Notice.Error & 0xFFFF) << 16));
  DeliverMessageIf(Notice.Window, Notice.Msg, static_cast<WPARAM>(Notice.Socket), lParam,
                   [Socket = Notice.Socket, Serial = Notice.Serial] {
                     std::lock_guard<std::mutex> Guard(GLock);
                     auto It = GSockets.find(Socket);
                     return It != GSockets.end() && It->second.Serial == Serial;
                   });
}

void Queue(std::vector<TNotice>& Notices, int Socket, const TRegistration& Registration, long Event, int Error = 0) {
  Notices.push_back({Registration.Window, Registration.Msg, Socket, Event, Error, Registration.Serial});
}

// 1: data waiting; 0: end of stream; -1: nothing yet; -2: an error (its
// errno in Error: reading it clears it from the socket).
int PeekState(int Socket, int* Error = nullptr) {
  char Byte;
  ssize_t Got = ::recv(Socket, &Byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (Got > 0) return 1;
  if (Got == 0) return 0;
  if (errno == EAGAIN || errno == EWOULDBLOCK) return -1;
  if (Error) *Error = errno;
  return -2;
}

// Main thread: turns the readiness the kernel reports into notices.
void HandleReadiness() {
  std::vector<TNotice> Notices;
  std::vector<std::pair<int, std::shared_ptr<TSocketTransport>>> Flushing;
  {
    std::lock_guard<std::mutex> Guard(GLock);
    epoll_event Events[64];
    int Count = ::epoll_wait(GEpoll, Events, 64, 0);
    for (int Index = 0; Index < Count; ++Index) {
      int Socket = Events[Index].data.fd;
      uint32_t Ready = Events[Index].events;
      auto It = GSockets.find(Socket);
      if (It == GSockets.end()) {
        ::epoll_ctl(GEpoll, EPOLL_CTL_DEL, Socket, nullptr);
        continue;
      }
      TRegistration& Registration = It->second;
      if (IsListener(Registration)) {
        if ((Ready & (EPOLLIN | EPOLLERR | EPOLLHUP)) && Registration.AcceptArmed) {
          Queue(Notices, Socket, Registration, FD_ACCEPT);
          Registration.AcceptArmed = false;
        }
        UpdateInterest(Socket, Registration);
        continue;
      }
      int PendingError = 0;
      socklen_t Length = sizeof PendingError;
      if (Ready & EPOLLERR) ::getsockopt(Socket, SOL_SOCKET, SO_ERROR, &PendingError, &Length);
      // Arriving data alone needs no look at the socket while the end is
      // watched for; an end or an error does (data may still wait before it),
      // and so does readiness once the end was reported.
      int State = -1;
      if ((Ready & (EPOLLRDHUP | EPOLLERR | EPOLLHUP)) || !(Registration.Interest & EPOLLRDHUP))
        State = PeekState(Socket, PendingError ? nullptr : &PendingError);
      else if (Ready & EPOLLIN)
        State = 1;
      bool Broken = (Ready & (EPOLLERR | EPOLLHUP)) != 0 || State == -2;
      bool Ended = Broken || State == 0 || (Ready & EPOLLRDHUP);
      if (State == 1 && (Registration.Events & FD_READ)) {
        if (Registration.ReadArmed) {
          Queue(Notices, Socket, Registration, FD_READ);
          Registration.ReadArmed = false;
          Registration.ReadPending = false;
        } else {
          Registration.ReadPending = true;
        }
      }
      if (State == 0 || State == -2) Registration.ReadArmed = false;  // at the end: no read notice until data
      TSocketTransport* Transport = Registration.Transport.get();
      if ((Ready & EPOLLOUT) && Transport && Transport->OutputPending())
        Flushing.emplace_back(Socket, Registration.Transport);
      // A send that waits for the peer's word is tried again when he speaks.
      bool WriteReady = Transport && Transport->SendWaitsFor() == POLLIN ? State == 1 || Ended : (Ready & EPOLLOUT);
      if (WriteReady && (Registration.Events & FD_WRITE) && Registration.WriteArmed) {
        Queue(Notices, Socket, Registration, FD_WRITE);
        Registration.WriteArmed = false;
      }
      if (Ended && (Registration.Events & FD_CLOSE) && !Registration.CloseReported) {
        Queue(Notices, Socket, Registration, FD_CLOSE, Broken && PendingError ? WinsockError(PendingError) : 0);
        Registration.CloseReported = true;
      }
      if (Broken) Registration.Dead = true;
      UpdateInterest(Socket, Registration);
    }
  }
  // Outside the lock: the transport serialises its own calls. Room is then
  // watched for only while it still holds bytes.
  for (const auto& [Socket, Transport] : Flushing) {
    Transport->Flush();
    std::lock_guard<std::mutex> Guard(GLock);
    auto It = GSockets.find(Socket);
    if (It != GSockets.end() && It->second.Transport == Transport) UpdateInterest(Socket, It->second);
  }
  for (const TNotice& Notice : Notices) Post(Notice);
}

std::shared_ptr<TSocketTransport> TransportOf(int Socket) {
  if (GTransports.load(std::memory_order_relaxed) == 0) return nullptr;
  std::lock_guard<std::mutex> Guard(GLock);
  auto It = GSockets.find(Socket);
  return It == GSockets.end() ? nullptr : It->second.Transport;
}

// The read notice for what an open transport already took off the
// connection, which no arrival will report; with Look, also for what may
// still wait on the connection itself.
void QueueTransportRead(int Socket, TRegistration& Registration, bool Look, std::vector<TNotice>& Notices) {
  const TSocketTransport* Transport = Registration.Transport.get();
  if (!Transport || !Transport->Opened() || !Registration.Window || !(Registration.Events & FD_READ) ||
      !Registration.ReadArmed)
    return;
  if (!Transport->ReadReady() && !(Look && PeekState(Socket) == 1)) return;
  Queue(Notices, Socket, Registration, FD_READ);
  Registration.ReadArmed = false;
  Registration.ReadPending = false;
}

// After a call of Socket's transport: Adjust updates the registration and
// says whether the connection may hold more than the transport took; then
// what the transport took is announced and the interest follows what it now
// waits for.
template <typename TAdjust>
void AfterTransportCall(int Socket, const TSocketTransport& Transport, TAdjust Adjust) {
  std::vector<TNotice> Notices;
  {
    std::lock_guard<std::mutex> Guard(GLock);
    auto It = GSockets.find(Socket);
    if (It == GSockets.end() || It->second.Transport.get() != &Transport) return;
    TRegistration& Registration = It->second;
    QueueTransportRead(Socket, Registration, Adjust(Registration), Notices);
    UpdateInterest(Socket, Registration);
  }
  for (const TNotice& Notice : Notices) Post(Notice);
}

// Needs the main thread: the notifier belongs to the event loop.
bool EnsureNotifier() {
  if (GNotifier) return true;
  if (!IsMainThread()) return false;
  if (GEpoll < 0) GEpoll = ::epoll_create1(EPOLL_CLOEXEC);
  if (GEpoll < 0) return false;
  GNotifier = new QSocketNotifier(GEpoll, QSocketNotifier::Read);
  QObject::connect(GNotifier, &QSocketNotifier::activated, [] { HandleReadiness(); });
  if (GSpareDescriptor < 0) GSpareDescriptor = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  return true;
}

// The address as the system takes it, and its length.
socklen_t ToSockAddr(const TSockAddrIn& Address, sockaddr_storage& Raw) {
  Raw = sockaddr_storage{};
  if (Address.IPv6) {
    auto* Six = reinterpret_cast<sockaddr_in6*>(&Raw);
    Six->sin6_family = AF_INET6;
    Six->sin6_port = htons(Address.Port);
    std::memcpy(&Six->sin6_addr, Address.Address6.data(), 16);
    return sizeof(sockaddr_in6);
  }
  auto* Four = reinterpret_cast<sockaddr_in*>(&Raw);
  Four->sin_family = AF_INET;
  Four->sin_port = htons(Address.Port);
  std::memcpy(&Four->sin_addr, Address.Address.data(), 4);
  return sizeof(sockaddr_in);
}

bool IsMapped(const uint8_t* Bytes) {
  static const uint8_t Prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(Bytes, Prefix, 12) == 0;
}

// What the system reported, with a mapped IPv4 caller as the IPv4 caller he is.
bool FromSockAddr(const sockaddr_storage& Raw, TSockAddrIn& Address) {
  Address = TSockAddrIn{};
  if (Raw.ss_family == AF_INET) {
    const auto* Four = reinterpret_cast<const sockaddr_in*>(&Raw);
    Address.Port = ntohs(Four->sin_port);
    std::memcpy(Address.Address.data(), &Four->sin_addr, 4);
    return true;
  }
  if (Raw.ss_family != AF_INET6) return false;
  const auto* Six = reinterpret_cast<const sockaddr_in6*>(&Raw);
  const auto* Bytes = reinterpret_cast<const uint8_t*>(&Six->sin6_addr);
  Address.Port = ntohs(Six->sin6_port);
  if (IsMapped(Bytes)) {
    std::memcpy(Address.Address.data(), Bytes + 12, 4);
  } else {
    Address.IPv6 = true;
    std::memcpy(Address.Address6.data(), Bytes, 16);
  }
  return true;
}

std::string AddressText(const TSockAddrIn& Address) {
  return Address.IPv6 ? IPv6Text(Address.Address6) : DottedAddress(Address.Address);
}

}  // namespace

int WSAGetLastError() { return GLastError; }

void WSASetLastError(int Error) { GLastError = Error; }

int WinsockError(int Errno) {
  switch (Errno) {
    case EINTR:
      return WSAEINTR;
    case EBADF:
      return WSAEBADF;
    case EACCES:
    case EPERM:
      return WSAEACCES;
    case EFAULT:
      return WSAEFAULT;
    case EINVAL:
      return WSAEINVAL;
    case EMFILE:
    case ENFILE:
      return WSAEMFILE;
    case EAGAIN:
      return WSAEWOULDBLOCK;
    case EINPROGRESS:
      return WSAEINPROGRESS;
    case ENOTSOCK:
      return WSAENOTSOCK;
    case EMSGSIZE:
      return WSAEMSGSIZE;
    case EADDRINUSE:
      return WSAEADDRINUSE;
    case EADDRNOTAVAIL:
      return WSAEADDRNOTAVAIL;
    case ENETDOWN:
      return WSAENETDOWN;
    case ENETUNREACH:
      return WSAENETUNREACH;
    case ECONNABORTED:
      return WSAECONNABORTED;
    case ECONNRESET:
    case EPIPE:
      return WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM:
      return WSAENOBUFS;
    case ENOTCONN:
      return WSAENOTCONN;
    case ESHUTDOWN:
      return WSAESHUTDOWN;
    case ETIMEDOUT:
      return WSAETIMEDOUT;
    case ECONNREFUSED:
      return WSAECONNREFUSED;
    case EHOSTUNREACH:
      return WSAEHOSTUNREACH;
    default:
      return Errno == 0 ? 0 : WSAEINVAL;
  }
}

int WSAStartup(uint16_t Version, WSADATA* Data) {
  std::lock_guard<std::mutex> Guard(GLock);
  if (!EnsureNotifier()) return WSASYSNOTREADY;
  ++GStartups;
  if (Data) {
    rlimit Limit{};
    ::getrlimit(RLIMIT_NOFILE, &Limit);
    Data->wVersion = Version == 0x0101 ? 0x0101 : Version;
    Data->iMaxSockets = static_cast<uint16_t>(std::min<rlim_t>(Limit.rlim_cur, 65535));
  }
  return 0;
}

int WSACleanup() {
  std::lock_guard<std::mutex> Guard(GLock);
  if (GStartups > 0) --GStartups;
  return 0;
}

SOCKET CreateStreamSocket(bool IPv6) {
  int Socket = ::socket(IPv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (Socket < 0) return FailErrno();
  // Dual stack whatever the system's default: IPv4 callers arrive mapped.
  int Off = 0;
  if (IPv6) ::setsockopt(Socket, IPPROTO_IPV6, IPV6_V6ONLY, &Off, sizeof Off);
  // A restarted server must be able to bind again while old connections linger.
  int On = 1;
  ::setsockopt(Socket, SOL_SOCKET, SO_REUSEADDR, &On, sizeof On);
  std::lock_guard<std::mutex> Guard(GLock);
  Register(Socket);
  return Socket;
}

int BindSocket(SOCKET Socket, const TSockAddrIn& Address) {
  sockaddr_storage Raw;
  socklen_t Length = ToSockAddr(Address, Raw);
  if (::bind(Socket, reinterpret_cast<sockaddr*>(&Raw), Length) != 0) return FailErrno();
  return 0;
}

int ListenSocket(SOCKET Socket, int Backlog) {
  if (::listen(Socket, Backlog) != 0) return FailErrno();
  return 0;
}

SOCKET AcceptSocket(SOCKET Listener, TSockAddrIn* Peer) {
  sockaddr_storage Raw{};
  socklen_t Length = sizeof Raw;
  int Socket = ::accept4(Listener, reinterpret_cast<sockaddr*>(&Raw), &Length, SOCK_NONBLOCK | SOCK_CLOEXEC);
  int Error = errno;
  std::lock_guard<std::mutex> Guard(GLock);
  if (Socket < 0 && (Error == EMFILE || Error == ENFILE) && GSpareDescriptor >= 0) {
    // Out of descriptors: take the waiting connection with the spare one and
    // drop it, or the listener would report it again and again.
    ::close(GSpareDescriptor);
    int Dropped = ::accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (Dropped >= 0) ::close(Dropped);
    GSpareDescriptor = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  }
  auto It = GSockets.find(Listener);
  if (It != GSockets.end()) {
    It->second.AcceptArmed = true;
    UpdateInterest(Listener, It->second);
  }
  if (Socket < 0) {
    GLastError = WinsockError(Error);
    return INVALID_SOCKET;
  }
  Register(Socket);
  if (Peer) FromSockAddr(Raw, *Peer);
  return Socket;
}

int SendSocket(SOCKET Socket, const void* Data, int Length) {
  if (Length < 0) return Fail(WSAEINVAL);
  if (auto Transport = TransportOf(Socket)) {
    ssize_t Sent = Transport->Send(Data, static_cast<size_t>(Length));
    int Error = errno;
    AfterTransportCall(Socket, *Transport, [&](TRegistration& Registration) {
      if (Sent < 0 && Error == EAGAIN) Registration.WriteArmed = true;
      return false;
    });
    if (Sent >= 0) return static_cast<int>(Sent);
    return Fail(WinsockError(Error));
  }
  ssize_t Sent = ::send(Socket, Data, static_cast<size_t>(Length), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (Sent >= 0) return static_cast<int>(Sent);
  int Error = errno;
  if (Error == EAGAIN || Error == EWOULDBLOCK) {
    std::lock_guard<std::mutex> Guard(GLock);
    auto It = GSockets.find(Socket);
    if (It != GSockets.end()) {
      It->second.WriteArmed = true;
      UpdateInterest(Socket, It->second);
    }
  }
  return Fail(WinsockError(Error));
}

int RecvSocket(SOCKET Socket, void* Buffer, int Length, bool Peek) {
  if (Length < 0) return Fail(WSAEINVAL);
  if (auto Transport = TransportOf(Socket)) {
    // Nobody peeks at a transport's bytes: the proxy header is read before it is attached.
    if (Peek) return Fail(WSAEINVAL);
    ssize_t Got = Transport->Recv(Buffer, static_cast<size_t>(Length));
    int Error = errno;
    AfterTransportCall(Socket, *Transport, [&](TRegistration& Registration) {
      // The read re-arms the notice, as on any socket; the connection is
      // looked at again when more may wait than the transport took.
      bool Look = Got > 0 || Registration.ReadPending || Registration.Dead;
      Registration.ReadArmed = true;
      Registration.ReadPending = false;
      return Look;
    });
    if (Got >= 0) return static_cast<int>(Got);
    return Fail(WinsockError(Error));
  }
  ssize_t Got = ::recv(Socket, Buffer, static_cast<size_t>(Length), MSG_DONTWAIT | (Peek ? MSG_PEEK : 0));
  int Error = errno;
  std::vector<TNotice> Notices;
  {
    std::lock_guard<std::mutex> Guard(GLock);
    auto It = GSockets.find(Socket);
    if (It != GSockets.end() && (It->second.Events & FD_READ)) {
      TRegistration& Registration = It->second;
      // The read re-arms the notice. Data that is still there is announced at
      // once: what was peeked, and what may follow a read that filled its
      // buffer, or that came while the notice was out (the readiness set
      // reports only arrivals). The socket left the set when it broke.
      Registration.ReadArmed = true;
      bool Look = Registration.Dead || Registration.ReadPending || (Got > 0 && Got == Length);
      Registration.ReadPending = false;
      if ((Peek && Got > 0) || (Look && PeekState(Socket) == 1)) {
        Queue(Notices, Socket, Registration, FD_READ);
        Registration.ReadArmed = false;
      }
    }
  }
  for (const TNotice& Notice : Notices) Post(Notice);
  if (Got >= 0) return static_cast<int>(Got);
  return Fail(WinsockError(Error));
}

int ShutdownSocket(SOCKET Socket, int How) {
  if (auto Transport = TransportOf(Socket)) {
    Transport->Shutdown(How);
    AfterTransportCall(Socket, *Transport, [](TRegistration&) { return false; });
    return 0;
  }
  int Mode = How == SD_RECEIVE ? SHUT_RD : How == SD_SEND ? SHUT_WR : SHUT_RDWR;
  if (::shutdown(Socket, Mode) != 0) return FailErrno();
  return 0;
}

// Takes the socket out of the registry; its transport is handed back, to be
// let go outside the lock.
std::shared_ptr<TSocketTransport> Unregister(int Socket) {
  std::shared_ptr<TSocketTransport> Transport;
  std::lock_guard<std::mutex> Guard(GLock);
  auto It = GSockets.find(Socket);
  if (It == GSockets.end()) return Transport;
  if (It->second.InEpoll) ::epoll_ctl(GEpoll, EPOLL_CTL_DEL, Socket, nullptr);
  Transport = std::move(It->second.Transport);
  if (Transport) GTransports.fetch_sub(1, std::memory_order_relaxed);
  GSockets.erase(It);
  return Transport;
}

int CloseSocket(SOCKET Socket) {
  std::shared_ptr<TSocketTransport> Transport = Unregister(Socket);
  if (Transport) Transport->Closed();
  if (::close(Socket) != 0) return FailErrno();
  return 0;
}

void ReleaseSocket(SOCKET Socket) {
  if (std::shared_ptr<TSocketTransport> Transport = Unregister(Socket)) Transport->Closed();
}

void AttachTransport(SOCKET Socket, const std::shared_ptr<TSocketTransport>& Transport) {
  std::lock_guard<std::mutex> Guard(GLock);
  TRegistration& Registration = Register(Socket);
  if (!Registration.Transport) GTransports.fetch_add(1, std::memory_order_relaxed);
  Registration.Transport = Transport;
  Transport->FWatched = Socket;
  Transport->FSerial = Registration.Serial;
  UpdateInterest(Socket, Registration);
}

void TSocketTransport::Announce() {
  FOpened = true;
  std::vector<TNotice> Notices;
  {
    std::lock_guard<std::mutex> Guard(GLock);
    auto It = GSockets.find(FWatched);
    // The socket may have been closed meanwhile, and its number given to another.
    if (It == GSockets.end() || It->second.Serial != FSerial || It->second.Transport.get() != this) return;
    TRegistration& Registration = It->second;
    UpdateInterest(FWatched, Registration, true);
    QueueTransportRead(FWatched, Registration, false, Notices);
  }
  for (const TNotice& Notice : Notices) Post(Notice);
}

int SetSocketBuffers(SOCKET Socket, int ReceiveBytes, int SendBytes) {
  if (::setsockopt(Socket, SOL_SOCKET, SO_RCVBUF, &ReceiveBytes, sizeof ReceiveBytes) != 0) return FailErrno();
  if (::setsockopt(Socket, SOL_SOCKET, SO_SNDBUF, &SendBytes, sizeof SendBytes) != 0) return FailErrno();
  return 0;
}

int CreateSocketPair(SOCKET& SessionEnd, int& RelayEnd) {
  int Ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, Ends) != 0) return FailErrno();
  SessionEnd = Ends[0];
  RelayEnd = Ends[1];
  std::lock_guard<std::mutex> Guard(GLock);
  Register(SessionEnd);
  return 0;
}

int SetLinger(SOCKET Socket, bool On, int Seconds) {
  linger Value{On ? 1 : 0, Seconds};
  if (::setsockopt(Socket, SOL_SOCKET, SO_LINGER, &Value, sizeof Value) != 0) return FailErrno();
  return 0;
}

bool GetPeerAddress(SOCKET Socket, std::string& Dotted) {
  sockaddr_storage Raw{};
  socklen_t Length = sizeof Raw;
  TSockAddrIn Peer;
  if (::getpeername(Socket, reinterpret_cast<sockaddr*>(&Raw), &Length) != 0 || !FromSockAddr(Raw, Peer)) {
    GLastError = WinsockError(errno);
    return false;
  }
  Dotted = AddressText(Peer);
  return true;
}

int WSAAsyncSelect(SOCKET Socket, HWND Window, UINT Msg, long Events) {
  std::vector<TNotice> Notices;
  {
    std::lock_guard<std::mutex> Guard(GLock);
    if (GEpoll < 0 || !GNotifier) return Fail(WSASYSNOTREADY);
    int Type = 0;
    socklen_t Length = sizeof Type;
    if (::getsockopt(Socket, SOL_SOCKET, SO_TYPE, &Type, &Length) != 0) return FailErrno();
    TRegistration& Registration = Register(Socket);
    Registration.Window = Events ? Window : 0;
    Registration.Msg = Msg;
    Registration.Events = Events;
    // A new registration reports again whatever is pending now.
    Registration.ReadArmed = Registration.AcceptArmed = Registration.WriteArmed = true;
    Registration.ReadPending = false;
    UpdateInterest(Socket, Registration, true);
    QueueTransportRead(Socket, Registration, false, Notices);
  }
  for (const TNotice& Notice : Notices) Post(Notice);
  return 0;
}

bool SocketHasInput(SOCKET Socket) {
  if (auto Transport = TransportOf(Socket)) {
    if (!Transport->Opened()) return false;
    if (Transport->ReadReady()) return true;
  }
  pollfd Wait{Socket, POLLIN | POLLRDHUP, 0};
  return ::poll(&Wait, 1, 0) > 0 && (Wait.revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR));
}

bool WaitSocketWritable(SOCKET Socket, int TimeoutMs) {
  if (auto Transport = TransportOf(Socket)) {
    auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    for (;;) {
      if (Transport->WouldSend()) return true;
      auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now());
      if (Left.count() <= 0) return false;
      pollfd Wait{Socket, static_cast<short>(Transport->SendWaitsFor() == POLLIN ? POLLIN : POLLOUT), 0};
      if (::poll(&Wait, 1, static_cast<int>(Left.count())) < 0 && errno != EINTR) return false;
      if (Wait.revents & (POLLERR | POLLHUP)) return false;
    }
  }
  pollfd Wait{Socket, POLLOUT, 0};
  int Ready;
  do Ready = ::poll(&Wait, 1, TimeoutMs);
  while (Ready < 0 && errno == EINTR);
  return Ready > 0 && (Wait.revents & POLLOUT) && !(Wait.revents & (POLLERR | POLLHUP));
}

std::string IPv6Text(const std::array<uint8_t, 16>& Address) {
  if (IsMapped(Address.data())) return DottedAddress({Address[12], Address[13], Address[14], Address[15]});
  // The system writes the shortest form (lower case, the longest zero run as "::").
  char Text[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET6, Address.data(), Text, sizeof Text);
  return Text;
}

std::string DottedAddress(const std::array<uint8_t, 4>& Address) {
  return std::to_string(Address[0]) + "." + std::to_string(Address[1]) + "." + std::to_string(Address[2]) + "." +
         std::to_string(Address[3]);
}
