/*
 * Serves one SSH connection with libssh. TSshHostKeys loads or creates the host keys into a shared
 * bind, and each TSshLink copies that bind's keys into its own session. A link runs KeyExchange,
 * then OpenShell, which answers authentication and channel messages one at a time on a blocking
 * session until a shell is granted. Open then turns the session non-blocking and makes the channel
 * a byte stream for Send and Recv. Incoming data collects in FIn through the TakeData callback or
 * Pump, and outgoing data is limited by the client's window; FIo guards the stream state and
 * GAbortLock the descriptor.
 */
#include "platform/SshLink.h"

#include <fcntl.h>
#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

// The message API is the library's documented way to answer requests one by
// one on a blocking session; the deprecation only points to callbacks.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

// Allow-lists handed to the bind in Load; if the library refuses any one of them, the whole Load
// fails.
const char* const KeyExchanges =
    "curve25519-sha256,curve25519-sha256@libssh.org,ecdh-sha2-nistp256,ecdh-sha2-nistp384,ecdh-sha2-nistp521,"
    "diffie-hellman-group18-sha512,diffie-hellman-group16-sha512,diffie-hellman-group14-sha256";
const char* const Ciphers =
    "chacha20-poly1305@openssh.com,aes256-gcm@openssh.com,aes128-gcm@openssh.com,aes256-ctr,aes192-ctr,aes128-ctr";
const char* const Macs = "hmac-sha2-256-etm@openssh.com,hmac-sha2-512-etm@openssh.com,hmac-sha2-256,hmac-sha2-512";
const char* const HostKeyAlgorithms = "ssh-ed25519,rsa-sha2-512,rsa-sha2-256";
const char* const ClientKeyTypes =
    "ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,rsa-sha2-512,rsa-sha2-256";

// A session's keys are copied from the shared bind; one copy at a time.
std::mutex GBindLock;
// Descriptors are closed and aborted under one lock, so an abort never hits a
// descriptor number the system has since given to someone else.
std::mutex GAbortLock;

// The SHA256 fingerprint as the library formats it, or an empty string on any failure, which
// callers treat as unusable.
std::string Fingerprint(ssh_key Key) {
  unsigned char* Hash = nullptr;
  size_t Length = 0;
  if (ssh_get_publickey_hash(Key, SSH_PUBLICKEY_HASH_SHA256, &Hash, &Length) != SSH_OK) return "";
  char* Text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, Hash, Length);
  ssh_clean_pubkey_hash(&Hash);
  std::string Result = Text ? Text : "";
  ssh_string_free_char(Text);
  return Result;
}

// Writes the private key to a new file that only its owner may read.
bool WriteKeyFile(ssh_key Key, const std::string& Path, std::string& Why) {
  // The key is exported without a passphrase, so Load can read it back without one.
  char* Text = nullptr;
  if (ssh_pki_export_privkey_base64(Key, nullptr, nullptr, nullptr, &Text) != SSH_OK) {
    Why = "Cannot encode host key " + Path;
    return false;
  }
  std::string Body = Text;
  ssh_string_free_char(Text);
  // O_EXCL refuses a file that appeared since the lstat in Load, so an existing file is never
  // overwritten.
  int File = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (File < 0) {
    Why = "Cannot create host key " + Path + " (" + std::to_string(errno) + ")";
    return false;
  }
  bool Written = ::write(File, Body.data(), Body.size()) == static_cast<ssize_t>(Body.size());
  // close can report a late write failure, so it counts toward success. A file that failed is
  // removed, so the next Load makes the key again.
  if (::close(File) != 0) Written = false;
  if (!Written) {
    ::unlink(Path.c_str());
    Why = "Cannot write host key " + Path;
  }
  return Written;
}

bool Usable(ssh_bind Bind, ssh_bind_options_e Option, const void* Value) {
  return ssh_bind_options_set(Bind, Option, Value) == SSH_OK;
}

}  // namespace

// Milliseconds on the monotonic clock, which changes to the wall clock do not move; every deadline
// here is compared against it.
int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// True only when the type name is known and not DSS, the text decodes to a key of that same type,
// and a fingerprint could be made; Print receives the fingerprint.
bool ParseSshPublicKey(const std::string& Type, const std::string& Base64, std::string& Print) {
  ssh_keytypes_e KeyType = ssh_key_type_from_name(Type.c_str());
  if (KeyType == SSH_KEYTYPE_UNKNOWN || KeyType == SSH_KEYTYPE_DSS) return false;
  ssh_key Key = nullptr;
  if (ssh_pki_import_pubkey_base64(Base64.c_str(), KeyType, &Key) != SSH_OK || !Key) return false;
  bool Same = ssh_key_type(Key) == KeyType;
  Print = Fingerprint(Key);
  ssh_key_free(Key);
  return Same && !Print.empty();
}

// ---- Host keys ------------------------------------------------------------

TSshHostKeys::TSshHostKeys() {
  // ssh_init runs once per process, when the first host-key set is built.
  static std::once_flag Once;
  std::call_once(Once, [] { ssh_init(); });
}

TSshHostKeys::~TSshHostKeys() {
  if (FBind) ssh_bind_free(static_cast<ssh_bind>(FBind));
}

// Each Load starts over and drops any earlier bind first. A failed Load therefore leaves no bind,
// and KeyExchange then refuses every link.
bool TSshHostKeys::Load(const std::string& Directory, std::string& Why) {
  if (FBind) ssh_bind_free(static_cast<ssh_bind>(FBind));
  FBind = nullptr;
  FFingerprints.clear();
  FMade.clear();
  ssh_bind Bind = ssh_bind_new();
  if (!Bind) {
    Why = "Cannot set up SSH";
    return false;
  }
  bool No = false;
  int Quiet = SSH_LOG_NOLOG;
  // The machine's own SSH server settings are not ours.
  if (!Usable(Bind, SSH_BIND_OPTIONS_PROCESS_CONFIG, &No) || !Usable(Bind, SSH_BIND_OPTIONS_LOG_VERBOSITY, &Quiet) ||
      !Usable(Bind, SSH_BIND_OPTIONS_KEY_EXCHANGE, KeyExchanges) ||
      !Usable(Bind, SSH_BIND_OPTIONS_CIPHERS_C_S, Ciphers) || !Usable(Bind, SSH_BIND_OPTIONS_CIPHERS_S_C, Ciphers) ||
      !Usable(Bind, SSH_BIND_OPTIONS_HMAC_C_S, Macs) || !Usable(Bind, SSH_BIND_OPTIONS_HMAC_S_C, Macs) ||
      !Usable(Bind, SSH_BIND_OPTIONS_HOSTKEY_ALGORITHMS, HostKeyAlgorithms) ||
      !Usable(Bind, SSH_BIND_OPTIONS_PUBKEY_ACCEPTED_KEY_TYPES, ClientKeyTypes)) {
    Why = std::string("Cannot set the SSH algorithms: ") + ssh_get_error(Bind);
    ssh_bind_free(Bind);
    return false;
  }
  // One entry per host key, ED25519 first; RSA keys are generated with 3072 bits.
  struct TKind {
    const char* File;
    const char* Name;
    ssh_keytypes_e Type;
    int Bits;
  };
  for (const TKind& Kind : {TKind{"ssh_host_ed25519_key", "ED25519", SSH_KEYTYPE_ED25519, 0},
                            TKind{"ssh_host_rsa_key", "RSA", SSH_KEYTYPE_RSA, 3072}}) {
    std::string Path = Directory + "/" + Kind.File;
    ssh_key Key = nullptr;
    struct stat Info;
    // Only a missing file is generated. Any other lstat failure, or an existing file, goes to the
    // import, and an unusable file fails there with the message below.
    if (::lstat(Path.c_str(), &Info) != 0 && errno == ENOENT) {
      if (ssh_pki_generate(Kind.Type, Kind.Bits, &Key) != SSH_OK || !WriteKeyFile(Key, Path, Why)) {
        if (Why.empty()) Why = "Cannot make host key " + Path;
        ssh_key_free(Key);
        ssh_bind_free(Bind);
        return false;
      }
      // FMade lists the key files this Load created.
      FMade.push_back(Path);
    } else if (ssh_pki_import_privkey_file(Path.c_str(), nullptr, nullptr, nullptr, &Key) != SSH_OK || !Key ||
               ssh_key_type(Key) != Kind.Type) {
      Why = "Host key " + Path + " is unreadable or not a " + Kind.Name + " key";
      ssh_key_free(Key);
      ssh_bind_free(Bind);
      return false;
    }
    // Each entry is the kind's name, a space and the fingerprint.
    FFingerprints.push_back(std::string(Kind.Name) + " " + Fingerprint(Key));
    // The bind keeps the key from here on.
    if (ssh_bind_options_set(Bind, SSH_BIND_OPTIONS_IMPORT_KEY, Key) != SSH_OK) {
      Why = "Cannot use host key " + Path + ": " + ssh_get_error(Bind);
      // The bind did not take the key over, so it is still ours to free.
      ssh_key_free(Key);
      ssh_bind_free(Bind);
      return false;
    }
  }
  FBind = Bind;
  return true;
}

// ---- One connection -------------------------------------------------------

TSshLink::TSshLink(SOCKET Socket) {
  // A descriptor of the link's own for the same connection: libssh closes it
  // when the session ends, the session closes his.
  FSocket = ::fcntl(Socket, F_DUPFD_CLOEXEC, 0);
}

// This runs under GAbortLock so that a concurrent Abort cannot shut down the descriptor number
// after it has been closed and handed to someone else.
TSshLink::~TSshLink() {
  std::lock_guard<std::mutex> Guard(GAbortLock);
  if (FSession) {
    ssh_free(static_cast<ssh_session>(FSession));  // closes the channel and the descriptor
  } else if (FSocket >= 0) {
    ::close(FSocket);
  }
  FSocket = -1;
  FSession = nullptr;
}

// The shutdown wakes any read or write blocked on the connection, and Expired then reports the end
// as coming from the server.
void TSshLink::Abort() {
  FAborted = true;
  std::lock_guard<std::mutex> Guard(GAbortLock);
  if (FSocket >= 0) ::shutdown(FSocket, SHUT_RDWR);
}

bool TSshLink::Expired(std::string& Why) {
  if (FAborted) {
    Why = "ended by the server";
    return true;
  }
  // A deadline of 0 means there is none; Open sets it to 0 once the shell runs.
  if (FDeadlineMs != 0 && SteadyMs() >= FDeadlineMs) {
    Why = "grace time ran out";
    return true;
  }
  return false;
}

void TSshLink::ApplyTimeout() {
  if (!FSession) return;
  // The library's timeout follows the deadline: 2500 ms left gives 2 s plus 500000 µs. No deadline
  // gives 60 s, and a deadline already past gives 1 ms, so the call returns almost at once.
  int64_t Left = FDeadlineMs == 0 ? 60000 : FDeadlineMs - SteadyMs();
  if (Left < 1) Left = 1;
  long Seconds = static_cast<long>(Left / 1000);
  long Micro = static_cast<long>((Left % 1000) * 1000);
  ssh_options_set(static_cast<ssh_session>(FSession), SSH_OPTIONS_TIMEOUT, &Seconds);
  ssh_options_set(static_cast<ssh_session>(FSession), SSH_OPTIONS_TIMEOUT_USEC, &Micro);
}

bool TSshLink::KeyExchange(TSshHostKeys& Keys, std::string& Why) {
  // A link needs both its duplicated descriptor and a loaded bind.
  if (FSocket < 0 || !Keys.FBind) {
    Why = "no connection";
    return false;
  }
  ssh_session Session = ssh_new();
  if (!Session) {
    Why = "out of memory";
    return false;
  }
  int Quiet = SSH_LOG_NOLOG;
  ssh_options_set(Session, SSH_OPTIONS_LOG_VERBOSITY, &Quiet);
  {
    std::lock_guard<std::mutex> Guard(GBindLock);
    // The bind is shared by all links, so copying its keys and settings into this session is done
    // under GBindLock.
    if (ssh_bind_accept_fd(static_cast<ssh_bind>(Keys.FBind), Session, FSocket) != SSH_OK) {
      Why = ssh_get_error(Keys.FBind);
      ssh_free(Session);
      return false;
    }
  }
  {
    std::lock_guard<std::mutex> Guard(GAbortLock);
    // The session is published under GAbortLock, because from here on the destructor frees it, and
    // freeing it closes FSocket.
    FSession = Session;
  }
  // Catches an Abort that arrived before FSession was set.
  if (Expired(Why)) return false;
  ApplyTimeout();
  if (ssh_handle_key_exchange(Session) != SSH_OK) {
    // A failure caused by Abort or by the deadline is reported as such, not with the library's
    // message.
    if (!Expired(Why)) Why = ssh_get_error(Session);
    return false;
  }
  return true;
}

bool TSshLink::OpenShell(const std::function<bool(const TSshAuth&)>& Judge, TSshShell& Shell, std::string& Why) {
  auto Session = static_cast<ssh_session>(FSession);
  if (!Session) {
    Why = "no connection";
    return false;
  }
  bool Authenticated = false;
  bool HavePty = false;
  int Attempts = 0;
  constexpr int MostAttempts = 10;  // offered keys and passwords, as OpenSSH's server allows at most
  for (;;) {
    if (Expired(Why)) return false;
    ApplyTimeout();
    // Blocks, since the session is still blocking, until a request arrives or the timeout set just
    // above runs out.
    ssh_message Message = ssh_message_get(Session);
    if (!Message) {
      if (!Expired(Why)) Why = ssh_get_error(Session);
      if (Why.empty()) Why = "the client left";
      return false;
    }
    int Type = ssh_message_type(Message);
    int Subtype = ssh_message_subtype(Message);
    bool Answered = false;
    bool Done = false;
    // Authentication requests after a success fall through to the default reply.
    if (Type == SSH_REQUEST_AUTH && !Authenticated) {
      TSshAuth Auth;
      const char* User = ssh_message_auth_user(Message);
      Auth.User = User ? User : "";
      bool Judged = false;
      // "none" is judged as well, so the Judge can let a user in without credentials; it does not
      // count as an attempt.
      if (Subtype == SSH_AUTH_METHOD_NONE) {
        Auth.Method = TSshAuth::amNone;
        Judged = true;
      } else if (Subtype == SSH_AUTH_METHOD_PASSWORD) {
        Auth.Method = TSshAuth::amPassword;
        const char* Password = ssh_message_auth_password(Message);
        Auth.Password = Password ? Password : "";
        Judged = true;
        ++Attempts;
      } else if (Subtype == SSH_AUTH_METHOD_PUBLICKEY) {
        Auth.Method = TSshAuth::amKey;
        ssh_key Key = ssh_message_auth_pubkey(Message);
        ssh_publickey_state_e State = ssh_message_auth_publickey_state(Message);
        char* Blob = nullptr;
        // Only a key that is not yet signed (a query) or carries a valid signature is judged. Any
        // other state leaves Judged false, so the key is refused.
        if (Key && (State == SSH_PUBLICKEY_STATE_NONE || State == SSH_PUBLICKEY_STATE_VALID) &&
            ssh_pki_export_pubkey_base64(Key, &Blob) == SSH_OK) {
          const char* TypeName = ssh_key_type_to_char(ssh_key_type(Key));
          Auth.KeyType = TypeName ? TypeName : "";
          Auth.KeyBase64 = Blob;
          Auth.Fingerprint = Fingerprint(Key);
          Auth.Signed = State == SSH_PUBLICKEY_STATE_VALID;
          Judged = true;
          ++Attempts;
        }
        ssh_string_free_char(Blob);
      }
      // A refusal names password and public key as the methods to try next; the default reply
      // below then sends the failure.
      if (Judged && Judge(Auth)) {
        // An accepted key that is not yet signed only gets PK_OK, which asks the client to sign.
        // Success comes with the signed retry.
        if (Auth.Method == TSshAuth::amKey && !Auth.Signed) {
          ssh_message_auth_reply_pk_ok_simple(Message);
        } else {
          ssh_message_auth_reply_success(Message, 0);
          Authenticated = true;
          Shell.User = Auth.User;
        }
        Answered = true;
      } else {
        ssh_message_auth_set_methods(Message, SSH_AUTH_METHOD_PASSWORD | SSH_AUTH_METHOD_PUBLICKEY);
      }
    } else if (Type == SSH_REQUEST_CHANNEL_OPEN && Authenticated && Subtype == SSH_CHANNEL_SESSION && !FChannel) {
      // Only one session channel is accepted, and only after authentication; Answered stays false
      // if accepting fails, so the default reply goes out.
      FChannel = ssh_message_channel_request_open_reply_accept(Message);
      Answered = FChannel != nullptr;
    } else if (Type == SSH_REQUEST_CHANNEL && FChannel && ssh_message_channel_request_channel(Message) == FChannel) {
      // Only requests on the accepted channel are handled; requests on any other channel get the
      // default reply.
      if (Subtype == SSH_CHANNEL_REQUEST_PTY) {
        const char* Term = ssh_message_channel_request_pty_term(Message);
        Shell.TermType = Term ? Term : "";
        Shell.Columns = ssh_message_channel_request_pty_width(Message);
        Shell.Rows = ssh_message_channel_request_pty_height(Message);
        HavePty = true;
        Answered = ssh_message_channel_request_reply_success(Message) == SSH_OK;
      } else if (Subtype == SSH_CHANNEL_REQUEST_ENV) {
        const char* Name = ssh_message_channel_request_env_name(Message);
        const char* Value = ssh_message_channel_request_env_value(Message);
        std::string Key = Name ? Name : "";
        // Only LANG, LC_ALL and LC_CTYPE are kept; every other variable is refused.
        std::string* Into = Key == "LANG"       ? &Shell.Lang
                            : Key == "LC_ALL"   ? &Shell.LcAll
                            : Key == "LC_CTYPE" ? &Shell.LcCtype
                                                : nullptr;
        if (Into) {
          *Into = Value ? Value : "";
          Answered = ssh_message_channel_request_reply_success(Message) == SSH_OK;
        }
      } else if (Subtype == SSH_CHANNEL_REQUEST_WINDOW_CHANGE) {
        Shell.Columns = ssh_message_channel_request_pty_width(Message);
        Shell.Rows = ssh_message_channel_request_pty_height(Message);
        // Marked as answered so that no default reply is sent; the new size is simply kept.
        Answered = true;
      } else if (Subtype == SSH_CHANNEL_REQUEST_SHELL && HavePty) {
        // A shell is granted only after a pty; a shell request without one gets the default
        // refusal.
        Answered = ssh_message_channel_request_reply_success(Message) == SSH_OK;
        Done = Answered;
      }
    }
    if (!Answered) ssh_message_reply_default(Message);
    ssh_message_free(Message);
    if (Done) return true;
    // The limit is checked after the reply, so the attempt that reaches it is still answered
    // before the link gives up.
    if (Attempts >= MostAttempts) {
      Why = "too many authentication attempts";
      return false;
    }
  }
}

namespace {

// Requests after the shell began: a new window size is taken, everything else
// (a second channel, exec, forwarding, agents) refused.
int LateMessage(ssh_session, ssh_message Message, void* Data) {
  // Returning 0 marks the message as handled; returning 1 leaves it to the library, which refuses
  // it.
  auto* Link = static_cast<TSshLink*>(Data);
  if (ssh_message_type(Message) == SSH_REQUEST_CHANNEL &&
      ssh_message_subtype(Message) == SSH_CHANNEL_REQUEST_WINDOW_CHANGE) {
    if (Link->OnWindowChange)
      Link->OnWindowChange(ssh_message_channel_request_pty_width(Message),
                           ssh_message_channel_request_pty_height(Message));
    return 0;
  }
  return 1;
}

}  // namespace

// ---- The open channel as the session's transport --------------------------

void TSshLink::Open(const std::string& First, std::function<void(std::string_view, std::string&)> FromCaller,
                    std::function<void(std::string_view, std::string&)> ToCaller) {
  {
    // Everything is installed under FIo, so no Send or Recv sees the transport half set up.
    std::lock_guard<std::mutex> Guard(FIo);
    auto Session = static_cast<ssh_session>(FSession);
    auto Channel = static_cast<ssh_channel>(FChannel);
    FFromCaller = std::move(FromCaller);
    FToCaller = std::move(ToCaller);
    // FIn starts with First, so Recv returns those bytes before any channel data.
    FIn = First;
    if (Session && Channel) {
      ssh_set_message_callback(Session, LateMessage, this);
      // The caller's data is taken as it is decoded, by whichever call decodes it.
      FCallbacks = std::make_unique<ssh_channel_callbacks_struct>();
      *FCallbacks = {};
      // The struct is zeroed first, so every callback slot left unset is null; ssh_callbacks_init
      // then fills in the size field the library checks.
      FCallbacks->userdata = this;
      FCallbacks->channel_data_function = &TSshLink::TakeData;
      ssh_callbacks_init(FCallbacks.get());
      ssh_set_channel_callbacks(Channel, FCallbacks.get());
      // From here on, library calls no longer wait; Send, Recv and Room report EAGAIN instead.
      ssh_set_blocking(Session, 0);
      // The handshake deadline no longer applies to the open stream.
      FDeadlineMs = 0;
      // An interactive session, as OpenSSH's server sets one: each key and
      // its echo go out at once, not held back for the last one's ACK.
      int On = 1;
      ::setsockopt(FSocket, IPPROTO_TCP, TCP_NODELAY, &On, sizeof On);
    } else {
      // Without a session and a channel, the stream reports its end straight away.
      FEnded = true;
    }
    NoteInput();
  }
  Announce();
}

void TSshLink::Fail() {
  {
    std::lock_guard<std::mutex> Guard(FIo);
    FEnded = true;
    NoteInput();
  }
  Announce();
}

int TSshLink::TakeData(ssh_session_struct*, ssh_channel_struct*, void* Data, uint32_t Length, int IsStderr,
                       void* Self) {
  // Returning Length tells the library the stderr bytes were consumed, so they are dropped.
  if (IsStderr) return static_cast<int>(Length);  // a client has no business there
  return static_cast<int>(static_cast<TSshLink*>(Self)->Take(static_cast<const char*>(Data), Length, false));
}

size_t TSshLink::Take(const char* Data, size_t Length, bool Always) {
  // Beyond this the bytes stay with the library, whose window then stops the client.
  constexpr size_t MostHeld = 64 * 1024;
  // Returning 0 tells the library nothing was consumed. Pump passes Always, because bytes it has
  // already read out must never be lost.
  if (!Always && FIn.size() >= MostHeld) return 0;
  std::string Translated;
  // Each chunk is translated as it is decoded. The full Length counts as consumed, whatever size
  // the translation comes to.
  if (FFromCaller)
    FFromCaller(std::string_view(Data, Length), Translated);
  else
    Translated.assign(Data, Length);
  FIn += Translated;
  NoteInput();
  return Length;
}

void TSshLink::Pump() {
  auto Channel = static_cast<ssh_channel>(FChannel);
  if (!Channel || FEnded) return;
  char Raw[4096];
  // Decodes what the connection has (the data callback takes it) and hands
  // back what the library kept while the session's buffer was full.
  int Got = ssh_channel_read_nonblocking(Channel, Raw, sizeof Raw, 0);
  // Got 0 on an open channel just means nothing is waiting at the moment.
  if (Got > 0)
    Take(Raw, static_cast<size_t>(Got), true);
  else if (Got == SSH_EOF || Got == SSH_ERROR || ssh_channel_is_closed(Channel))
    FEnded = true;
  NoteInput();
}

void TSshLink::NotePending() {
  auto Session = static_cast<ssh_session>(FSession);
  // Writes what it can without waiting; costs nothing when nothing is held.
  FOutputPending = Session && ssh_blocking_flush(Session, 0) == SSH_AGAIN;
  // A half-close requested by Shutdown waits until the library holds no more output, so the client
  // gets all the data before the stream ends.
  if (!FOutputPending && FShutWanted) {
    FShutWanted = false;
    ::shutdown(FSocket, SHUT_WR);
  }
}

bool TSshLink::Room() {
  auto Channel = static_cast<ssh_channel>(FChannel);
  NotePending();
  if (FOutputPending) {
    FSendWaitsFor = POLLOUT;
    return false;
  }
  if (ssh_channel_window_size(Channel) < 4) {
    // The client's word that he takes more comes as data of its own.
    int Polled = ssh_channel_poll(Channel, 0);
    // This poll can also process a window adjust; end or error on it ends the stream.
    if (Polled == SSH_EOF || Polled == SSH_ERROR) FEnded = true;
    NoteInput();
    // Still below 4 bytes of window after the poll, the send waits for more from the client.
    if (FEnded || ssh_channel_window_size(Channel) < 4) {
      // FSendWaitsFor tells the caller what to wait for: POLLOUT while output is held, POLLIN for
      // a window adjust.
      FSendWaitsFor = POLLIN;
      return false;
    }
  }
  FSendWaitsFor = 0;
  return true;
}

ssize_t TSshLink::Send(const void* Data, size_t Length) {
  // Before the transport is open, sends report EAGAIN, so callers retry instead of failing.
  if (!FOpened) {
    errno = EAGAIN;
    return -1;
  }
  std::lock_guard<std::mutex> Guard(FIo);
  auto Channel = static_cast<ssh_channel>(FChannel);
  // After an end, after the goodbye in Shutdown, or with no channel, every send fails with EPIPE.
  if (FEnded || FSaidGoodbye || !Channel) {
    errno = EPIPE;
    return -1;
  }
  if (!Room()) {
    // Room can find the end of the stream, which then turns a would-block into EPIPE.
    errno = FEnded ? EPIPE : EAGAIN;
    return -1;
  }
  // No more than the client's window takes: the write then never waits.
  size_t Window = ssh_channel_window_size(Channel);
  size_t Taken = Length;
  std::string_view Bytes(static_cast<const char*>(Data), Length);
  FOut.clear();
  if (FToCaller)
    FToCaller(Bytes, FOut);
  else
    FOut.assign(Bytes);
  // When the translation kept the size, exactly Window bytes are taken. Otherwise, with Window 300
  // and 150 input bytes translated to 450, 100 input bytes are taken, which translate to at most
  // 300.
  if (FOut.size() > Window) {
    // A character takes at most three bytes once translated.
    Taken = FOut.size() == Length ? Window : Window / 3;
    FOut.clear();
    if (FToCaller)
      FToCaller(Bytes.substr(0, Taken), FOut);
    else
      FOut.assign(Bytes.substr(0, Taken));
  }
  if (!FOut.empty()) {
    int Written = ssh_channel_write(Channel, FOut.data(), static_cast<uint32_t>(FOut.size()));
    if (Written == SSH_ERROR) {
      FEnded = true;
      NoteInput();
      errno = ECONNRESET;
      return -1;
    }
    if (Written == 0) {
      // The connection is busy with a new key exchange: the client speaks next.
      FSendWaitsFor = POLLIN;
      errno = EAGAIN;
      return -1;
    }
  }
  NotePending();
  // Returns the input bytes taken, not the bytes written, so the caller sends the rest again.
  return static_cast<ssize_t>(Taken);
}

ssize_t TSshLink::Recv(void* Buffer, size_t Length) {
  if (!FOpened) {
    errno = EAGAIN;
    return -1;
  }
  std::lock_guard<std::mutex> Guard(FIo);
  // Pump runs only when nothing is buffered, so bytes already held are delivered first.
  if (FIn.empty()) Pump();
  ssize_t Result;
  if (!FIn.empty()) {
    size_t Count = std::min(Length, FIn.size());
    std::memcpy(Buffer, FIn.data(), Count);
    FIn.erase(0, Count);
    Result = static_cast<ssize_t>(Count);
  } else if (FEnded) {
    // The end is reported only once FIn is drained; FEndTold records that 0 has been returned.
    Result = 0;
    FEndTold = true;
  } else {
    errno = EAGAIN;
    Result = -1;
  }
  NoteInput();
  return Result;
}

void TSshLink::Shutdown(int How) {
  std::lock_guard<std::mutex> Guard(FIo);
  auto Channel = static_cast<ssh_channel>(FChannel);
  if (FOpened && Channel && !FEnded && !FSaidGoodbye) {
    // The session ended the call: the client is told it ended well.
    ssh_channel_request_send_exit_status(Channel, 0);
    // The exit status, EOF and close go out only once; later calls only shut the socket down.
    ssh_channel_send_eof(Channel);
    ssh_channel_close(Channel);
    FSaidGoodbye = true;
  }
  if (How == SD_SEND && FOpened) {
    // The stream ends after what the library still holds.
    FShutWanted = true;
    // Once the stream is open, a send shutdown waits in NotePending for the held output instead of
    // cutting it off.
    NotePending();
    return;
  }
  // Every other case shuts the socket down at once, under GAbortLock like every other use of the
  // descriptor.
  std::lock_guard<std::mutex> Aborting(GAbortLock);
  if (FSocket >= 0) ::shutdown(FSocket, How == SD_RECEIVE ? SHUT_RD : How == SD_SEND ? SHUT_WR : SHUT_RDWR);
}

void TSshLink::Closed() {
  // A handshake still running ends at once; an open channel goes with the link.
  if (!FOpened) Abort();
}

void TSshLink::Flush() {
  std::lock_guard<std::mutex> Guard(FIo);
  // Only pushes out held output; it never reads or sends new data.
  if (!FOpened || !FSession) return;
  NotePending();
}

bool TSshLink::WouldSend() {
  if (!FOpened) return false;
  std::lock_guard<std::mutex> Guard(FIo);
  if (FEnded || FSaidGoodbye || !FChannel) return true;  // the send fails at once: nothing to wait for
  // Room also sets FSendWaitsFor for the caller.
  return Room();
}
