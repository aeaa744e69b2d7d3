#pragma once
// The SSH side of the two SSH listeners: the host keys and the handshakes'
// threads. The controller accepts each TCP connection, admits it as it admits
// a Telnet caller and hands it here; the connection's SSH link becomes the
// transport of that socket, and a node's session is given the socket as any
// caller's. A thread of the connection's own runs the key exchange and
// authentication (within the grace time) and then ends: from then on the
// session reads and writes the SSH channel itself, through the link, which
// translates the caller's characters when his terminal wants UTF-8. The
// session sees the CP437 stream of any caller; the spy with it.

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/SshLink.h"
#include "platform/Winsock.h"
#include "session/CallerEdge.h"

class TSshServer {
 public:
  TSshServer() = default;
  ~TSshServer();  // ends every connection
  TSshServer(const TSshServer&) = delete;
  TSshServer& operator=(const TSshServer&) = delete;

  // The host keys beside the store (made when missing); false with Why when a
  // key file cannot be used.
  bool LoadKeys(const std::string& Directory, std::string& Why);
  bool Ready() const { return FKeys.Loaded(); }
  TSshHostKeys& Keys() { return FKeys; }

  // The link of an admitted connection, made the transport of Socket: before
  // anyone watches the socket.
  static std::shared_ptr<TSshLink> Attach(SOCKET Socket);
  // Runs Link's handshake. Kind: skPlayer or skAdmin.
  void StartCaller(std::shared_ptr<TSshLink> Link, uint8_t Kind, std::shared_ptr<TCallerEdge> Edge, int GraceSeconds);
  // Ends every handshake and waits for their threads.
  void StopAll();
  // Handshakes whose threads still run.
  int Running();

  // Log lines, from the connections' threads: the controller posts them to the main thread.
  std::function<void(const std::string&)> OnLog;

 private:
  struct TCaller {
    std::thread Thread;
    std::shared_ptr<TSshLink> Link;
    bool Ended = false;
  };
  void Serve(TCaller* Caller, uint8_t Kind, std::shared_ptr<TCallerEdge> Edge, int GraceSeconds);
  void Log(const std::string& Text);
  void Reap();

  TSshHostKeys FKeys;
  std::mutex FLock;
  std::list<TCaller> FCallers;
};

// Judges an administrator's SSH credentials against the settings: the admin
// password (or a game's, which opens that game's editor), or a public key of
// the operator's AdminKeys. The password guard counts every password.
struct TSshAdminVerdict {
  bool Passed = false;
  bool GlobalGameop = false;
  std::bitset<256> GameAccess;
  std::string Note;  // for the log: which key, or why refused; never a password
};
TSshAdminVerdict JudgeSshAdmin(const TSshAuth& Auth, const std::string& Address);
