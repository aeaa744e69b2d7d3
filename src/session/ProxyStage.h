#pragma once
// The step between accepting a connection and admitting its caller: a
// connection from a trusted load balancer first sends a PROXY header (version
// 1 or 2) that names the caller it speaks for, and that caller is the one every
// later check and display sees. Any listener hands its accepted sockets here
// and gets each back, with the caller's address, as an arrival.
//
// Bounds and threading: main thread only. From an address that is not trusted
// nothing is read: the arrival is handed over at once, inside Take, and any
// header the caller sends is his own first input. From a trusted proxy the
// header is required; it is read as its bytes come, without blocking, taking
// no byte past its end, so the caller's first input stays in the socket for
// the session. A header that is malformed, too long, cut short by the end of
// the stream or not complete within LimitMs costs that connection alone: it is
// closed with one log line and never handed over. At most MaxProxyHeader bytes
// are kept per waiting connection.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "config/IPAddress.h"
#include "platform/Winsock.h"

class TKXTimer2;
class TWindow;

struct TArrival {
  SOCKET Socket = INVALID_SOCKET;
  uint8_t Kind = 0;      // the listener's kind, as Take was given it
  TIPAddress Caller;     // the header's source, or the connection's own peer
  uint16_t Port = 0;     // the caller's port, likewise
  bool Proxied = false;  // Caller came from a trusted proxy's header
};

class TProxyStage {
 public:
  // Whether a connection from this address must begin with a header.
  using TTrusted = std::function<bool(const TIPAddress& Peer)>;
  using TLog = std::function<void(const std::string& Text)>;
  // Takes the socket over: it is the receiver's to serve or to close.
  using THandOver = std::function<void(const TArrival& Arrival)>;

  // A proxy sends its header as it connects; a few seconds cover a slow link.
  static constexpr int DefaultLimitMs = 5000;

  // Main thread.
  TProxyStage(TTrusted Trusted, TLog Log);
  ~TProxyStage();  // closes every connection still waiting
  TProxyStage(const TProxyStage&) = delete;
  TProxyStage& operator=(const TProxyStage&) = delete;

  // Takes an accepted socket and the connection's own peer. The arrival goes
  // to HandOver now (not trusted) or once the header is read (trusted).
  // Optional: a trusted peer may also speak without a header (an HTTP
  // reverse proxy names its caller in the request instead); bytes that cannot
  // begin one are handed over untouched, as from a peer not trusted.
  void Take(SOCKET Socket, uint8_t Kind, const TIPAddress& Peer, uint16_t Port, THandOver HandOver,
            bool Optional = false);
  // Closes every connection still waiting for its header, without a log line
  // (the listeners are going off line).
  void Clear();
  size_t Waiting() const { return FWaiting.size(); }

  // How long a trusted proxy has for its header.
  int LimitMs = DefaultLimitMs;

 private:
  struct TWaiting {
    uint8_t Kind = 0;
    TIPAddress Peer;
    uint16_t Port = 0;
    THandOver HandOver;
    bool Optional = false;
    std::string Got;  // header bytes taken from the socket so far
    std::unique_ptr<TKXTimer2> Limit;
  };
  void OnNotice(SOCKET Socket, long Event);
  void Read(SOCKET Socket, bool Ended);
  void Drop(SOCKET Socket, const std::string& Why);

  TTrusted FTrusted;
  TLog FLog;
  std::unique_ptr<TWindow> FWindow;
  std::map<SOCKET, TWaiting> FWaiting;
};
