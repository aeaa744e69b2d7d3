#pragma once
// The SSH transport of a caller's connection, glue over libssh's server API:
// the host keys, the key exchange and authentication on a connection the
// server accepted itself (so that admission was decided before any of it),
// the one shell channel, and the relay between that channel and a local
// socket that the session reads as it reads any caller's.
//
// The calls block; each connection runs them on a thread of its own, never on
// the main thread. Abort may be called from any thread and ends every wait.
// The algorithms are fixed to current ones: curve25519 or ECDH/large-group
// key exchange with SHA-2, AEAD or CTR ciphers, SHA-2 MACs, Ed25519 and RSA
// with SHA-2 signatures. No SHA-1 key exchange, no CBC, no DSA.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Winsock.h"

// The server's host keys, kept as files in one directory.
class TSshHostKeys {
 public:
  TSshHostKeys();
  ~TSshHostKeys();
  TSshHostKeys(const TSshHostKeys&) = delete;
  TSshHostKeys& operator=(const TSshHostKeys&) = delete;

  // Loads the Ed25519 and RSA host keys from Directory, making a key whose
  // file is missing (mode 0600). A present key is never made again: a file
  // that cannot be read or is not a key fails the load, with Why.
  bool Load(const std::string& Directory, std::string& Why);
  bool Loaded() const { return FBind != nullptr; }
  // "ED25519 SHA256:..." and "RSA SHA256:...", as OpenSSH shows them.
  const std::vector<std::string>& Fingerprints() const { return FFingerprints; }
  // Key files made by the last Load.
  const std::vector<std::string>& Made() const { return FMade; }

 private:
  friend class TSshLink;
  void* FBind = nullptr;  // ssh_bind holding the keys and the algorithm lists
  std::vector<std::string> FFingerprints;
  std::vector<std::string> FMade;
};

// One authentication attempt of a client.
struct TSshAuth {
  enum TMethod { amNone, amPassword, amKey };
  TMethod Method = amNone;
  std::string User;
  std::string Password;     // amPassword
  std::string KeyType;      // amKey: "ssh-ed25519", "ssh-rsa"...
  std::string KeyBase64;    // amKey: the public key's blob as authorized_keys holds it
  std::string Fingerprint;  // amKey: "SHA256:..."
  bool Signed = false;      // amKey: the client proved he holds the key
};

// What the client asked for with his shell.
struct TSshShell {
  std::string User;
  std::string TermType;
  int Columns = 80;
  int Rows = 24;
  std::string LcAll, LcCtype, Lang;
};

class TSshLink {
 public:
  // Takes over Socket, an accepted TCP connection; closes it when destroyed.
  explicit TSshLink(SOCKET Socket);
  ~TSshLink();
  TSshLink(const TSshLink&) = delete;
  TSshLink& operator=(const TSshLink&) = delete;

  // Every wait of the connection ends no later than the deadline (a steady
  // clock count in milliseconds, as SteadyMs gives); 0 lifts the limit.
  void SetDeadline(int64_t DeadlineMs) { FDeadlineMs = DeadlineMs; }
  // The key exchange with Keys; false when it failed, timed out or was aborted.
  bool KeyExchange(TSshHostKeys& Keys, std::string& Why);
  // Authentication and the channel's requests until a shell with a pty is
  // granted. Judge answers each attempt: true lets the client in (for a key
  // not yet signed: the key would do). A channel request other than a shell
  // with a pty, a second channel and any forwarding are refused.
  bool OpenShell(const std::function<bool(const TSshAuth&)>& Judge, TSshShell& Shell, std::string& Why);
  // Relays until either side ends: the channel's data to Local (through
  // FromCaller) and Local's to the channel (through ToCaller). The local
  // socket is closed at the end; the caller's connection is ended.
  void Relay(SOCKET Local, const std::function<void(std::string_view, std::string&)>& FromCaller,
             const std::function<void(std::string_view, std::string&)>& ToCaller);
  // Size changes from the client during the relay.
  std::function<void(int Columns, int Rows)> OnWindowChange;
  // From any thread: ends the connection's waits at once.
  void Abort();

 private:
  bool Expired(std::string& Why);
  void ApplyTimeout();
  SOCKET FSocket;
  void* FSession = nullptr;  // ssh_session
  void* FChannel = nullptr;  // ssh_channel
  int64_t FDeadlineMs = 0;
  std::atomic<bool> FAborted{false};
};

// A milliseconds count of the steady clock, for deadlines.
int64_t SteadyMs();

// A public key from an authorized_keys line: its type and base64 blob parse
// as a key of that type. Fingerprint is then "SHA256:...".
bool ParseSshPublicKey(const std::string& Type, const std::string& Base64, std::string& Fingerprint);
