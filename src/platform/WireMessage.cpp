/*
 * Turns window messages into 12-byte datagrams on abstract Unix sockets and back, sends them, and
 * receives them one at a time or in batches. Each window is reached through a name built from its
 * handle, and only datagrams carrying credentials of root or of this process's user are accepted.
 * CheckWireWindow shares one lazily created probe socket under a mutex.
 */
#include "platform/WireMessage.h"

#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <mutex>

namespace {

// The socket CheckWireWindow connects, made once and kept: a datagram socket
// may be connected again to another address. Never closed, so that a check
// made while the process ends still finds it.
std::mutex GProbeLock;
int GProbe = -1;

}  // namespace

std::string WindowSocketName(HWND Window) { return "xarn.hwnd." + std::to_string(Window); }

socklen_t AbstractAddress(const std::string& Name, sockaddr_un& Address) {
  std::memset(&Address, 0, sizeof Address);
  Address.sun_family = AF_UNIX;
  // A name longer than sun_path less its leading zero byte is cut to fit.
  size_t Length = Name.size() < sizeof Address.sun_path - 1 ? Name.size() : sizeof Address.sun_path - 1;
  std::memcpy(Address.sun_path + 1, Name.data(), Length);
  // The length counts the family field, the leading zero and the name, with no terminator: for
  // "ab" it is offsetof(sun_path) + 1 + 2.
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + Length);
}

socklen_t WindowAddress(HWND Window, sockaddr_un& Address) {
  std::memset(&Address, 0, sizeof Address);
  Address.sun_family = AF_UNIX;
  static constexpr char Prefix[] = "xarn.hwnd.";
  // Written without a std::string, so this path allocates nothing.
  std::memcpy(Address.sun_path + 1, Prefix, sizeof Prefix - 1);
  char* End = Address.sun_path + 1 + (sizeof Prefix - 1);
  // The handle goes in decimal: for handle 42 the name is the 10-byte prefix followed by "42".
  End = std::to_chars(End, Address.sun_path + sizeof Address.sun_path, Window).ptr;
  return static_cast<socklen_t>(End - reinterpret_cast<char*>(&Address));
}

void EncodeWireMessage(const TWireMessage& Message, uint8_t (&Bytes)[WireMessageSize]) {
  // wParam and lParam keep only their low 32 bits.
  uint32_t Fields[3] = {Message.Msg, static_cast<uint32_t>(Message.wParam), static_cast<uint32_t>(Message.lParam)};
  for (int Field = 0; Field < 3; ++Field)
    for (int Byte = 0; Byte < 4; ++Byte) Bytes[Field * 4 + Byte] = static_cast<uint8_t>(Fields[Field] >> (8 * Byte));
}

TWireMessage DecodeWireMessage(const uint8_t (&Bytes)[WireMessageSize]) {
  uint32_t Fields[3] = {0, 0, 0};
  for (int Field = 0; Field < 3; ++Field)
    for (int Byte = 0; Byte < 4; ++Byte) Fields[Field] |= static_cast<uint32_t>(Bytes[Field * 4 + Byte]) << (8 * Byte);
  // lParam is sign-extended through int32_t (bytes FF FF FF FF give -1), while wParam is
  // zero-extended.
  return TWireMessage{Fields[0], Fields[1], static_cast<LPARAM>(static_cast<int32_t>(Fields[2]))};
}

int SendWireMessage(int Socket, HWND Window, const TWireMessage& Message, bool Blocking) {
  // A negative descriptor fails at once with EBADF, before any system call.
  if (Socket < 0) return EBADF;
  uint8_t Bytes[WireMessageSize];
  EncodeWireMessage(Message, Bytes);
  sockaddr_un Address;
  socklen_t Length = WindowAddress(Window, Address);
  for (;;) {
    // MSG_NOSIGNAL keeps a failed send from raising SIGPIPE.
    ssize_t Sent = ::sendto(Socket, Bytes, sizeof Bytes, (Blocking ? 0 : MSG_DONTWAIT) | MSG_NOSIGNAL,
                            reinterpret_cast<sockaddr*>(&Address), Length);
    if (Sent == static_cast<ssize_t>(sizeof Bytes)) return 0;
    if (Sent < 0 && errno == EINTR) continue;
    // A full queue in non-blocking mode reports EAGAIN.
    if (Sent < 0 && errno == EWOULDBLOCK) return EAGAIN;
    // A partial send with no errno is reported as EIO.
    return Sent < 0 ? errno : EIO;
  }
}

int ReceiveWireMessage(int Socket, TWireMessage& Message) {
  // The buffer is larger than a message, so a longer datagram reads as more than 12 bytes and is
  // dropped.
  uint8_t Bytes[64];
  alignas(cmsghdr) char Control[CMSG_SPACE(sizeof(ucred))];
  iovec Vector{Bytes, sizeof Bytes};
  msghdr Header{};
  Header.msg_iov = &Vector;
  Header.msg_iovlen = 1;
  Header.msg_control = Control;
  Header.msg_controllen = sizeof Control;
  ssize_t Received;
  do Received = ::recvmsg(Socket, &Header, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
  while (Received < 0 && errno == EINTR);
  // Any failure, an empty queue included, returns -1.
  if (Received < 0) return -1;
  // Only our own user and root may drive our windows.
  bool Trusted = false;
  for (cmsghdr* Item = CMSG_FIRSTHDR(&Header); Item; Item = CMSG_NXTHDR(&Header, Item)) {
    if (Item->cmsg_level == SOL_SOCKET && Item->cmsg_type == SCM_CREDENTIALS) {
      ucred Credentials;
      std::memcpy(&Credentials, CMSG_DATA(Item), sizeof Credentials);
      // A datagram with no SCM_CREDENTIALS item stays untrusted.
      Trusted = Credentials.uid == 0 || Credentials.uid == ::getuid();
    }
  }
  if (!Trusted || Received != static_cast<ssize_t>(WireMessageSize)) return 0;
  uint8_t Exact[WireMessageSize];
  std::memcpy(Exact, Bytes, WireMessageSize);
  Message = DecodeWireMessage(Exact);
  return 1;
}

int ReceiveWireMessages(int Socket, TWireMessage* Messages, int Max, int& Received) {
  constexpr int Batch = 32;
  // At most 32 datagrams per call.
  if (Max > Batch) Max = Batch;
  Received = 0;
  // A Max of zero or less returns 0 without reading.
  if (Max <= 0) return 0;
  uint8_t Bytes[Batch][64];
  alignas(cmsghdr) char Control[Batch][CMSG_SPACE(sizeof(ucred))];
  iovec Vectors[Batch];
  mmsghdr Headers[Batch];
  // Zeroing leaves msg_name null, so sender addresses are not collected.
  std::memset(Headers, 0, sizeof Headers);
  for (int Each = 0; Each < Max; ++Each) {
    Vectors[Each] = iovec{Bytes[Each], sizeof Bytes[Each]};
    Headers[Each].msg_hdr.msg_iov = &Vectors[Each];
    Headers[Each].msg_hdr.msg_iovlen = 1;
    Headers[Each].msg_hdr.msg_control = Control[Each];
    Headers[Each].msg_hdr.msg_controllen = sizeof Control[Each];
  }
  int Count;
  do Count = ::recvmmsg(Socket, Headers, static_cast<unsigned>(Max), MSG_DONTWAIT | MSG_CMSG_CLOEXEC, nullptr);
  while (Count < 0 && errno == EINTR);
  if (Count < 0) return -1;
  for (int Each = 0; Each < Count; ++Each) {
    bool Trusted = false;
    msghdr& Header = Headers[Each].msg_hdr;
    for (cmsghdr* Item = CMSG_FIRSTHDR(&Header); Item; Item = CMSG_NXTHDR(&Header, Item)) {
      if (Item->cmsg_level == SOL_SOCKET && Item->cmsg_type == SCM_CREDENTIALS) {
        ucred Credentials;
        std::memcpy(&Credentials, CMSG_DATA(Item), sizeof Credentials);
        Trusted = Credentials.uid == 0 || Credentials.uid == ::getuid();
      }
    }
    if (!Trusted || Headers[Each].msg_len != WireMessageSize) continue;
    uint8_t Exact[WireMessageSize];
    std::memcpy(Exact, Bytes[Each], WireMessageSize);
    Messages[Received++] = DecodeWireMessage(Exact);
  }
  // Count includes dropped datagrams, so it can exceed Received.
  return Count;
}

TWindowCheck CheckWireWindow(HWND Window) {
  // Handle 0 is treated as gone without a system call.
  if (Window == 0) return wcGone;
  // The lock serialises connect calls on the shared probe socket.
  std::lock_guard<std::mutex> Guard(GProbeLock);
  if (GProbe < 0) GProbe = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // A failed socket creation leaves GProbe negative, so the next check tries again.
  if (GProbe < 0) return wcUnknown;
  sockaddr_un Address;
  socklen_t Length = WindowAddress(Window, Address);
  if (::connect(GProbe, reinterpret_cast<sockaddr*>(&Address), Length) == 0) return wcExists;
  switch (errno) {
    case ECONNREFUSED:  // nothing bound under that name, or its socket is closing
    case ENOENT:
    case EPROTOTYPE:  // a socket of another kind: not a window
      return wcGone;
    case EPERM:  // bound, but connected to a peer of its own
      return wcExists;
    default:
      return wcUnknown;
  }
}

// Sets the process dumpable flag through prctl and reports whether the call succeeded.
bool AllowHandleDuplication() { return ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) == 0; }
