#pragma once
// The SSH transport of a caller's connection, glue over libssh's server API:
// the host keys, the key exchange and authentication on a connection the
// server accepted itself (so that admission was decided before any of it),
// the one shell channel, and the channel as the socket transport of the
// caller's own socket, which his session reads and writes as any caller's.
//
// The handshake's calls block; each connection runs them on a thread of its
// own, never on the main thread. Abort may be called from any thread and ends
// every wait. The transport's calls never block.
// The algorithms are fixed to current ones: curve25519 or ECDH/large-group
// key exchange with SHA-2, AEAD or CTR ciphers, SHA-2 MACs, Ed25519 and RSA
// with SHA-2 signatures. No SHA-1 key exchange, no CBC, no DSA.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Winsock.h"

struct ssh_session_struct;
struct ssh_channel_struct;
struct ssh_channel_callbacks_struct;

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

// One caller's connection: the handshake on a thread of its own (blocking,
// bounded by the deadline), then the socket transport through which the
// caller's session reads and writes the one channel itself, from whatever
// thread serves it, without blocking.
class TSshLink : public TSocketTransport {
 public:
  // Socket: an accepted TCP connection that stays the session's socket. The
  // link works on a descriptor of its own for it, closed when it is destroyed.
  explicit TSshLink(SOCKET Socket);
  ~TSshLink() override;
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
  // The shell is open: the session reads First, then the channel's data
  // through FromCaller; what it writes goes to the channel through ToCaller.
  // Announces the socket.
  void Open(const std::string& First, std::function<void(std::string_view, std::string&)> FromCaller,
            std::function<void(std::string_view, std::string&)> ToCaller);
  // The handshake failed: the session reads the end of the stream.
  void Fail();
  // Size changes from the client once the shell is open.
  std::function<void(int Columns, int Rows)> OnWindowChange;
  // From any thread: ends the handshake's waits at once.
  void Abort();

  // The transport, once open.
  ssize_t Send(const void* Data, size_t Length) override;
  ssize_t Recv(void* Buffer, size_t Length) override;
  void Shutdown(int How) override;
  void Closed() override;
  void Flush() override;
  bool WouldSend() override;

 private:
  bool Expired(std::string& Why);
  void ApplyTimeout();
  // Under FIo.
  static int TakeData(ssh_session_struct* Session, ssh_channel_struct* Channel, void* Data, uint32_t Length,
                      int IsStderr, void* Self);
  size_t Take(const char* Data, size_t Length, bool Always);
  void Pump();
  bool Room();
  void NotePending();
  // The end is announced until a receive has reported it, once.
  void NoteInput() { FReadReady = !FIn.empty() || (FEnded && !FEndTold); }

  SOCKET FSocket;
  void* FSession = nullptr;  // ssh_session
  void* FChannel = nullptr;  // ssh_channel
  int64_t FDeadlineMs = 0;
  std::atomic<bool> FAborted{false};
  std::mutex FIo;  // one libssh call at a time, once the session reads and writes
  std::unique_ptr<ssh_channel_callbacks_struct> FCallbacks;
  std::function<void(std::string_view, std::string&)> FFromCaller, FToCaller;
  std::string FIn;            // the caller's bytes, translated, not yet read
  std::string FOut;           // scratch for a send's translation
  bool FEnded = false;        // the channel or the connection ended
  bool FEndTold = false;      // a receive reported the end
  bool FSaidGoodbye = false;  // exit status, end and close sent
  bool FShutWanted = false;   // the stream ends once what is held is written
};

// A milliseconds count of the steady clock, for deadlines.
int64_t SteadyMs();

// A public key from an authorized_keys line: its type and base64 blob parse
// as a key of that type. Fingerprint is then "SHA256:...".
bool ParseSshPublicKey(const std::string& Type, const std::string& Base64, std::string& Fingerprint);
