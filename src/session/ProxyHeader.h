#pragma once
// The PROXY protocol header (versions 1 and 2) that a load balancer in front
// of the listeners sends before its caller's first byte, telling who the
// caller is. Pure byte functions: the reader keeps what it has received and
// asks again after each read, until the answer is done or bad.
//
// Bounds: only the bytes given are read; a reader never needs to keep more
// than MaxHeader bytes, since a header that would be longer is refused as
// soon as its length is known. Whether the sender may send a header at all,
// and how long the reader waits for one, is the listener's business.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "config/IPAddress.h"

enum TProxyState : uint8_t {
  psNeedMore,  // the bytes so far are the start of a header that may still be good
  psDone,      // a whole header: the caller's own bytes start at Length
  psBad        // not a header, or not one we take: Reason says why
};

enum TProxyKind : uint8_t {
  pkProxied,  // Source is the caller, Destination the address he called
  pkUnknown,  // the proxy does not know (version 1 UNKNOWN, an unspecified or
              // local-socket family): the connection's own addresses stand
  pkLocal     // the proxy speaking for itself (a health check): likewise
};

struct TProxyEndpoint {
  TIPAddress Address;
  uint16_t Port = 0;
};

struct TProxyResult {
  TProxyState State = psNeedMore;
  int Version = 0;    // 1 or 2, once the signature shows it
  size_t Length = 0;  // done: the header's length in bytes
  TProxyKind Kind = pkUnknown;
  TProxyEndpoint Source;
  TProxyEndpoint Destination;
  std::string Reason;  // bad: in words, for the log
};

// Version 1 is one text line of at most 107 bytes with its CR LF.
constexpr size_t MaxProxyV1 = 107;
// Version 2 is a 16-byte head and a body whose length it gives. The body holds
// the addresses (at most 216 bytes, for local sockets) and optional TLVs; 2048
// bytes in all leaves room for every TLV a proxy sends in practice (TLS
// details, a unique id, a host name) and no more.
constexpr size_t MaxProxyV2 = 2048;
constexpr size_t MaxProxyHeader = MaxProxyV2;

// Reads the header at the start of the bytes received so far. EndOfStream: no
// more bytes will come, so a header still incomplete is truncated (bad).
TProxyResult ParseProxyHeader(const uint8_t* Data, size_t Length, bool EndOfStream = false);
TProxyResult ParseProxyHeader(std::string_view Data, bool EndOfStream = false);
