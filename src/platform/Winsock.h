#pragma once
// Sockets as the server uses them: TCP over IPv4 or IPv6 (a listener on the
// IPv6 wildcard takes IPv4 callers too), non-blocking, close-on-exec,
// readiness reported as window messages with Winsock's semantics
// (WSAAsyncSelect), failures as Winsock's error numbers (WSAGetLastError).
//
// Winsock semantics, not level-triggered ones: a read notice comes again only
// after the next receive; an accept notice after the next accept; a write
// notice once after registration and then only after a send failed with
// would-block and room came back; a close notice once, when the peer ended the
// stream or reset it.

#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/WinTypes.h"

using SOCKET = int;  // 0 and INVALID_SOCKET mean none
constexpr SOCKET INVALID_SOCKET = -1;
constexpr int SOCKET_ERROR = -1;

constexpr int WSAEINTR = 10004;
constexpr int WSAEBADF = 10009;
constexpr int WSAEACCES = 10013;
constexpr int WSAEFAULT = 10014;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEMFILE = 10024;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAEINPROGRESS = 10036;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAEMSGSIZE = 10040;
constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAEADDRNOTAVAIL = 10049;
constexpr int WSAENETDOWN = 10050;
constexpr int WSAENETUNREACH = 10051;
constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOBUFS = 10055;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAESHUTDOWN = 10058;
constexpr int WSAETIMEDOUT = 10060;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAEHOSTUNREACH = 10065;
constexpr int WSASYSNOTREADY = 10091;
constexpr int WSAHOST_NOT_FOUND = 11001;
constexpr int WSATRY_AGAIN = 11002;
constexpr int WSANO_RECOVERY = 11003;
constexpr int WSANO_DATA = 11004;

constexpr long FD_READ = 1;
constexpr long FD_WRITE = 2;
constexpr long FD_OOB = 4;
constexpr long FD_ACCEPT = 8;
constexpr long FD_CONNECT = 16;
constexpr long FD_CLOSE = 32;

constexpr int SD_RECEIVE = 0;
constexpr int SD_SEND = 1;
constexpr int SD_BOTH = 2;

inline int WSAGetSelectEvent(LPARAM lParam) { return static_cast<int>(lParam & 0xFFFF); }
inline int WSAGetSelectError(LPARAM lParam) { return static_cast<int>((lParam >> 16) & 0xFFFF); }

struct WSADATA {
  uint16_t wVersion = 0;
  uint16_t iMaxSockets = 0;  // the process's open-file limit, at most 65535
};

struct TSockAddrIn {
  uint16_t Port = 0;
  std::array<uint8_t, 4> Address{0, 0, 0, 0};  // 0.0.0.0: any local address
  // An IPv6 address instead: Address6 holds it (all zeros: any local
  // address). An IPv4 caller on a dual-stack listener is reported as IPv4,
  // never in his mapped form.
  bool IPv6 = false;
  std::array<uint8_t, 16> Address6{};
};

// The error of the calling thread's last failed call.
int WSAGetLastError();
void WSASetLastError(int Error);
// Maps an errno value to its Winsock number.
int WinsockError(int Errno);

int WSAStartup(uint16_t Version, WSADATA* Data);  // 0 on success
int WSACleanup();

// An IPv6 socket takes IPv4 callers too when bound to the IPv6 wildcard.
SOCKET CreateStreamSocket(bool IPv6 = false);
int BindSocket(SOCKET Socket, const TSockAddrIn& Address);
int ListenSocket(SOCKET Socket, int Backlog);
// With Peer given, the caller's address and port are written there.
SOCKET AcceptSocket(SOCKET Listener, TSockAddrIn* Peer);
int SendSocket(SOCKET Socket, const void* Data, int Length);
int RecvSocket(SOCKET Socket, void* Buffer, int Length, bool Peek = false);
int ShutdownSocket(SOCKET Socket, int How);
// Also ends the socket's notifications; notices still queued are dropped.
int CloseSocket(SOCKET Socket);
// The socket leaves this layer open, for an owner of its own (a Qt socket)
// that closes it: its notifications end as by CloseSocket.
void ReleaseSocket(SOCKET Socket);
int SetSocketBuffers(SOCKET Socket, int ReceiveBytes, int SendBytes);
// A connected pair of local stream sockets, non-blocking and close-on-exec: a
// caller relayed from another transport gets SessionEnd as his socket (with
// notices like any caller's); RelayEnd is a plain descriptor for its relay's
// own event loop to own. 0 on success.
int CreateSocketPair(SOCKET& SessionEnd, int& RelayEnd);
int SetLinger(SOCKET Socket, bool On, int Seconds);
// The peer as text: a dotted quad (also for an IPv4 caller on a dual-stack
// socket), or IPv6 in its shortest form.
bool GetPeerAddress(SOCKET Socket, std::string& Dotted);

// Events 0 ends the notifications. Notices arrive as Msg with the socket in
// wParam and the event (low word) and error (high word) in lParam.
int WSAAsyncSelect(SOCKET Socket, HWND Window, UINT Msg, long Events);

// Data or the end of the stream is waiting: a read would not block.
bool SocketHasInput(SOCKET Socket);
// Waits at most that long until a send would not block.
bool WaitSocketWritable(SOCKET Socket, int TimeoutMs);

// A connection whose bytes pass through a protocol of its own (SSH), on the
// caller's own socket. Once attached, SendSocket, RecvSocket, ShutdownSocket,
// CloseSocket, SocketHasInput, WaitSocketWritable and the socket's notices go
// through it, so a session reads and writes the caller's bytes as from any
// socket, with no relay between. Until it is announced open the socket reports
// nothing and reads nothing: its handshake runs elsewhere, on a descriptor of
// the transport's own.
//
// The calls may come from any thread (a session's, the main thread); the
// transport serialises them. It never calls back into this layer.
class TSocketTransport {
 public:
  virtual ~TSocketTransport() = default;
  // As send(2) and recv(2) on a non-blocking socket: a count, 0 at the end of
  // the stream (Recv), or -1 with errno (EAGAIN: nothing can be done now).
  virtual ssize_t Send(const void* Data, size_t Length) = 0;
  virtual ssize_t Recv(void* Buffer, size_t Length) = 0;
  // How as ShutdownSocket: the protocol's own goodbye, then the stream's.
  virtual void Shutdown(int How) = 0;
  // The socket is being closed: any wait of the handshake ends.
  virtual void Closed() = 0;
  // Writes what the protocol still holds (the socket has room again).
  virtual void Flush() = 0;
  // Any thread: a send would take at least one byte now (what the protocol
  // held is written first, the peer's word on room is read).
  virtual bool WouldSend() = 0;

  // A receive would not block: bytes taken off the connection wait, or the end.
  bool ReadReady() const { return FReadReady; }
  // What a send that would block waits for: POLLOUT (room in the socket) or
  // POLLIN (the peer's word that he takes more).
  int SendWaitsFor() const { return FSendWaitsFor; }
  // The protocol holds bytes the socket had no room for.
  bool OutputPending() const { return FOutputPending; }
  bool Opened() const { return FOpened; }

 protected:
  // The handshake ended, opened or not: from now on the socket reports its
  // readiness, and what the transport holds is announced. Any thread.
  void Announce();
  std::atomic<bool> FReadReady{false};
  std::atomic<int> FSendWaitsFor{0};
  std::atomic<bool> FOutputPending{false};
  std::atomic<bool> FOpened{false};

 private:
  friend void AttachTransport(SOCKET, const std::shared_ptr<TSocketTransport>&);
  SOCKET FWatched = 0;  // the socket it is attached to, and that registration's serial
  uint64_t FSerial = 0;
};

// Socket: an accepted connection, before anyone watches it.
void AttachTransport(SOCKET Socket, const std::shared_ptr<TSocketTransport>& Transport);

std::string DottedAddress(const std::array<uint8_t, 4>& Address);
// IPv6 text in its shortest form; a v4-mapped address as its dotted quad.
std::string IPv6Text(const std::array<uint8_t, 16>& Address);
