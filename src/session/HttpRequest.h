#pragma once
// The head of an HTTP request as the web listener reads it before it decides
// what the connection is: a WebSocket upgrade (handed to Qt's WebSocket
// server), a request for one of the page's files, or something to refuse.
// Pure byte functions, like the proxy header reader: the reader keeps what it
// has received and asks again after each read.
//
// Bounds: only the bytes given are read; a head longer than MaxHttpHead is
// refused as soon as that many bytes came without its end. How long the
// reader waits for the rest is the listener's business.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/IPAddress.h"

enum THttpState : uint8_t {
  hsNeedMore,  // no blank line yet, and the head may still be good
  hsDone,      // a whole head: Length bytes with its blank line
  hsBad        // not a request we take: Reason says why
};

struct THttpHead {
  THttpState State = hsNeedMore;
  size_t Length = 0;
  std::string Method;
  std::string Target;
  std::string Version;
  // Names in lower case, values without surrounding blanks, in their order.
  std::vector<std::pair<std::string, std::string>> Headers;
  std::string Reason;

  // The first header of that name (lower case), or empty text.
  std::string Header(std::string_view Name) const;
  // Every header of that name joined by ", " (repeated headers are one list).
  std::string JoinedHeader(std::string_view Name) const;
  // A GET asking for the WebSocket protocol (Upgrade: websocket, with
  // Connection naming Upgrade).
  bool IsWebSocketUpgrade() const;
};

// Enough for every browser's request head; anything longer is not a caller.
constexpr size_t MaxHttpHead = 8192;
// A request with more headers than this is refused whatever its length.
constexpr size_t MaxHttpHeaders = 64;

THttpHead ParseHttpHead(std::string_view Data);

// The address a proxy says it forwarded for: the last entry of the
// X-Forwarded-For list (the one the proxy itself appended; those before it
// come from the caller and prove nothing). No address when the list is empty
// or its last entry is no address.
TIPAddress ForwardedAddress(std::string_view HeaderValue);
