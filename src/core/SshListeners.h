#pragma once
// The controller's SSH listeners, beside its Telnet ones: opened once those
// listen, each connection admitted on its TCP connection as a Telnet caller
// is (so a caller who would be turned away costs no key exchange), given a
// node, and handed to the SSH server's thread for the handshake. A listener
// that cannot start, or host keys that cannot be used, leave the SSH side
// off; Telnet serves on. Everything here runs on the main thread.

#include <memory>

#include "platform/Winsock.h"

class TXARN;
class TSshServer;
struct TArrival;

class TSshListeners {
 public:
  explicit TSshListeners(TXARN& Server);
  ~TSshListeners();
  TSshListeners(const TSshListeners&) = delete;
  TSshListeners& operator=(const TSshListeners&) = delete;

  // Opens the listeners whose ports are set, making the host keys first
  // when they are missing; every failure is logged.
  void Open();
  // WM_SSH_ACCEPT / WM_ADMIN_SSH_ACCEPT for Listener; a listener closed
  // meanwhile is ignored.
  void Accept(SOCKET Listener, uint8_t Kind);
  // The listeners stop reporting connections (the stop has begun).
  void StopAccepting();
  // Closes the listeners and drops the connections still in their handshake.
  void Close(bool Log);
  // Forgets listeners of an earlier run without closing them.
  void Forget() { FPlayer = FAdmin = 0; }

 private:
  void Arrive(const TArrival& Arrival);  // after the proxy stage

  TXARN& FServer;
  SOCKET FPlayer = 0;
  SOCKET FAdmin = 0;
  std::unique_ptr<TSshServer> FSsh;
};
