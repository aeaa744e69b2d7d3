// Host names and the machine's own addresses, through the system's resolver,
// with failures as Winsock's error numbers.

#include "platform/HostNames.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/Winsock.h"

namespace {

// Turns a getaddrinfo or getnameinfo code into a Winsock number. An unknown name becomes
// WSAHOST_NOT_FOUND, a name without an address record WSANO_DATA, and a temporary failure
// WSATRY_AGAIN. Every other code becomes WSANO_RECOVERY. EAI_NODATA and EAI_ADDRFAMILY are not
// defined on every system, hence the guards.
int ResolverError(int Code) {
  switch (Code) {
    case EAI_NONAME:
      return WSAHOST_NOT_FOUND;
#ifdef EAI_NODATA
    case EAI_NODATA:
      return WSANO_DATA;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
      return WSANO_DATA;
#endif
    case EAI_AGAIN:
      return WSATRY_AGAIN;
    default:
      return WSANO_RECOVERY;
  }
}

}  // namespace

int GetHostName(std::string& Name) {
  char Buffer[261] = {};
  // One byte less than the buffer is passed, so the zeroed last byte stays a terminator even when
  // the name is cut short.
  if (::gethostname(Buffer, sizeof Buffer - 1) != 0) {
    WSASetLastError(WinsockError(errno));
    return SOCKET_ERROR;
  }
  Name = Buffer;
  return 0;
}

int GetHostByName(const std::string& Name, THostEntry& Entry) {
  addrinfo Hints{};
  // IPv4 only, because THostEntry holds four-byte addresses. The stream socket type yields one
  // entry per address instead of one per socket type. AI_CANONNAME puts the canonical name on the
  // first entry.
  Hints.ai_family = AF_INET;
  Hints.ai_socktype = SOCK_STREAM;
  Hints.ai_flags = AI_CANONNAME;
  addrinfo* Found = nullptr;
  int Result = ::getaddrinfo(Name.c_str(), nullptr, &Hints, &Found);
  if (Result != 0) {
    WSASetLastError(ResolverError(Result));
    // A failure returns the stored Winsock number itself, not SOCKET_ERROR as GetHostName does.
    return WSAGetLastError();
  }
  Entry = THostEntry{};
  Entry.Name = Found->ai_canonname ? Found->ai_canonname : Name;
  for (addrinfo* Each = Found; Each; Each = Each->ai_next) {
    std::array<uint8_t, 4> Octets;
    std::memcpy(Octets.data(), &reinterpret_cast<sockaddr_in*>(Each->ai_addr)->sin_addr, 4);
    // An address the resolver lists more than once is kept only once.
    if (std::find(Entry.Addresses.begin(), Entry.Addresses.end(), Octets) == Entry.Addresses.end())
      Entry.Addresses.push_back(Octets);
  }
  ::freeaddrinfo(Found);
  if (Entry.Addresses.empty()) {
    WSASetLastError(WSANO_DATA);
    return WSANO_DATA;
  }
  return 0;
}

int GetHostByAddr(const std::array<uint8_t, 4>& Address, THostEntry& Entry) {
  sockaddr_in Raw{};
  Raw.sin_family = AF_INET;
  std::memcpy(&Raw.sin_addr, Address.data(), 4);
  char Name[NI_MAXHOST];
  // With NI_NAMEREQD, an address that has no reverse record fails instead of coming back as its
  // own dotted text.
  int Result = ::getnameinfo(reinterpret_cast<sockaddr*>(&Raw), sizeof Raw, Name, sizeof Name, nullptr, 0, NI_NAMEREQD);
  if (Result != 0) {
    WSASetLastError(ResolverError(Result));
    return WSAGetLastError();
  }
  Entry = THostEntry{};
  Entry.Name = Name;
  Entry.Addresses.push_back(Address);
  return 0;
}

std::vector<std::string> LocalInterfaceAddresses() {
  std::vector<std::string> Addresses;
  ifaddrs* List = nullptr;
  // When the interfaces cannot be listed, the result is simply empty.
  if (::getifaddrs(&List) != 0) return Addresses;
  for (ifaddrs* Each = List; Each; Each = Each->ifa_next) {
    if (!Each->ifa_addr) continue;
    if (Each->ifa_addr->sa_family == AF_INET) {
      std::array<uint8_t, 4> Octets;
      std::memcpy(Octets.data(), &reinterpret_cast<sockaddr_in*>(Each->ifa_addr)->sin_addr, 4);
      Addresses.push_back(DottedAddress(Octets));
    } else if (Each->ifa_addr->sa_family == AF_INET6) {
      const auto* Six = reinterpret_cast<sockaddr_in6*>(Each->ifa_addr);
      if (IN6_IS_ADDR_LINKLOCAL(&Six->sin6_addr)) continue;
      std::array<uint8_t, 16> Bytes;
      std::memcpy(Bytes.data(), &Six->sin6_addr, 16);
      Addresses.push_back(IPv6Text(Bytes));
    }
  }
  ::freeifaddrs(List);
  return Addresses;
}
