/*
 * Runs each admitted SSH connection's handshake on a thread of its own, and judges administrators'
 * credentials. StartCaller adds a caller entry under FLock and starts Serve on it. Serve runs the
 * key exchange and authentication within the grace deadline, copies the shell's user, terminal and
 * admin verdict into the caller's edge, then either opens the link with a leading zero byte and
 * character translators or fails it. At its end Serve drops the link and marks the entry ended;
 * the next StartCaller reaps ended entries, and StopAll aborts every link and joins all threads.
 */
#include "session/SshServer.h"

#include <chrono>
#include <thread>

#include "config/AuthorizedKey.h"
#include "config/RegCfig.h"
#include "session/PasswordGuard.h"
#include "session/Session.h"

// A key passes only when some AdminKeys line splits cleanly and its type and base64 body both
// equal the offered key's; lines that do not split are skipped. When LockAdmin is off, any method
// passes as a global gameop. Otherwise only a password is tried, and only when the guard lets this
// address make an attempt.
TSshAdminVerdict JudgeSshAdmin(const TSshAuth& Auth, const std::string& Address) {
  TSshAdminVerdict Verdict;
  if (Auth.Method == TSshAuth::amKey) {
    for (const std::string& Line : Config.AdminKeys) {
      TAuthorizedKey Key;
      if (!SplitAuthorizedKey(Line, Key) || Key.Type != Auth.KeyType || Key.Base64 != Auth.KeyBase64) continue;
      Verdict.Passed = Verdict.GlobalGameop = true;
      Verdict.Note = "key " + Auth.Fingerprint + (Key.Comment.empty() ? "" : " (" + Key.Comment + ")");
      return Verdict;
    }
    Verdict.Note = "unknown key " + Auth.Fingerprint;
    return Verdict;
  }
  if (!Config.LockAdmin) {
    // No admin password is set to be asked: as on the Telnet admin port.
    Verdict.Passed = Verdict.GlobalGameop = true;
    Verdict.Note = "no password required";
    return Verdict;
  }
  // With LockAdmin set, any method other than a key or a password is refused with an empty Note,
  // which Serve's judge then leaves out of the log.
  if (Auth.Method != TSshAuth::amPassword) return Verdict;
  if (!TPasswordGuard::Server().BeginAttempt(Address)) {
    Verdict.Note = "refused: too many password attempts";
    return Verdict;
  }
  // AdminPasswordAccess fills GlobalGameop and GameAccess along with the pass. A true from
  // EndAttempt selects the refusal note; the minutes use integer division, so a RefusalMs of 90000
  // would read as 1 minute.
  Verdict.Passed = AdminPasswordAccess(Auth.Password, Verdict.GlobalGameop, Verdict.GameAccess);
  if (TPasswordGuard::Server().EndAttempt(Address, Verdict.Passed))
    Verdict.Note = "wrong password; refusing administrative connections from " + Address + " for " +
                   std::to_string(TPasswordGuard::RefusalMs / 60000) + " minutes after " +
                   std::to_string(TPasswordGuard::MaxFailures) + " failed passwords";
  else
    Verdict.Note = Verdict.Passed ? "password" : "wrong password";
  // Each wrong guess costs the guesser time, as on Telnet.
  if (!Verdict.Passed) std::this_thread::sleep_for(std::chrono::milliseconds(TPasswordGuard::PauseMs));
  return Verdict;
}

TSshServer::~TSshServer() { StopAll(); }

bool TSshServer::LoadKeys(const std::string& Directory, std::string& Why) { return FKeys.Load(Directory, Why); }

void TSshServer::Log(const std::string& Text) {
  if (OnLog) OnLog(Text);
}

// The caller holds FLock. Erasing list entries leaves the other entries' addresses intact, and
// running threads hold those addresses as their Caller pointers.
void TSshServer::Reap() {
  // Threads that ended are joined here, under the lock, by whoever starts the next.
  for (auto It = FCallers.begin(); It != FCallers.end();) {
    if (It->Ended) {
      if (It->Thread.joinable()) It->Thread.join();
      It = FCallers.erase(It);
    } else {
      ++It;
    }
  }
}

// Entries that ended stay listed until the next StartCaller reaps them, so they are skipped here
// rather than counted by size.
int TSshServer::Running() {
  std::lock_guard<std::mutex> Guard(FLock);
  int Count = 0;
  for (const TCaller& Each : FCallers) Count += Each.Ended ? 0 : 1;
  return Count;
}

std::shared_ptr<TSshLink> TSshServer::Attach(SOCKET Socket) {
  auto Link = std::make_shared<TSshLink>(Socket);
  AttachTransport(Socket, Link);
  return Link;
}

void TSshServer::StartCaller(std::shared_ptr<TSshLink> Link, uint8_t Kind, std::shared_ptr<TCallerEdge> Edge,
                             int GraceSeconds) {
  std::lock_guard<std::mutex> Guard(FLock);
  // Reaping happens here and nowhere else, so ended threads wait to be joined until the next
  // connection arrives or StopAll runs.
  Reap();
  TCaller& Caller = FCallers.emplace_back();
  Caller.Link = std::move(Link);
  // The thread keeps a pointer to the list entry. The entry stays put until Reap sees it ended or
  // StopAll has joined its thread.
  Caller.Thread =
      std::thread([this, Caller = &Caller, Kind, Edge, GraceSeconds] { Serve(Caller, Kind, Edge, GraceSeconds); });
}

// Each link is aborted under the lock so its handshake stops waiting. The entries are moved out so
// the joins run without FLock, which every Serve takes at its end; joining while holding the lock
// would deadlock.
void TSshServer::StopAll() {
  std::list<TCaller> Ending;
  {
    std::lock_guard<std::mutex> Guard(FLock);
    for (TCaller& Each : FCallers)
      if (Each.Link) Each.Link->Abort();
    Ending.splice(Ending.end(), FCallers);
  }
  for (TCaller& Each : Ending)
    if (Each.Thread.joinable()) Each.Thread.join();
}

void TSshServer::Serve(TCaller* Caller, uint8_t Kind, std::shared_ptr<TCallerEdge> Edge, int GraceSeconds) {
  TSshLink& Link = *Caller->Link;
  const std::string& Address = Edge->Address;
  // The deadline is now plus the grace time in milliseconds: 120 seconds gives now + 120000. The
  // cast to int64_t comes before the multiplication, so it cannot overflow an int.
  Link.SetDeadline(SteadyMs() + static_cast<int64_t>(GraceSeconds) * 1000);
  std::string Why;
  TSshShell Shell;
  TSshAdminVerdict Admin;
  bool Opened = Link.KeyExchange(FKeys, Why);
  if (!Opened) {
    Log("SSH key exchange with " + Address + " failed: " + Why + ".");
  } else {
    // OpenShell calls this for each authentication attempt. A true return lets the caller in.
    auto Judge = [&](const TSshAuth& Auth) {
      // A player has no password: whatever he gives, or nothing, lets him in.
      if (Kind == skPlayer) return true;
      // A key offered without its signature yet is only asked about.
      if (Auth.Method == TSshAuth::amKey && !Auth.Signed) {
        TSshAdminVerdict Probe = JudgeSshAdmin(Auth, Address);
        if (!Probe.Passed)
          Log("SSH administrator " + Auth.User.substr(0, 60) + " from " + Address + ": " + Probe.Note + ".");
        return Probe.Passed;
      }
      // When LockAdmin is off, a none attempt falls through and JudgeSshAdmin passes it.
      if (Auth.Method == TSshAuth::amNone && Config.LockAdmin) return false;
      TSshAdminVerdict Verdict = JudgeSshAdmin(Auth, Address);
      if (!Verdict.Note.empty())
        Log("SSH administrator " + Auth.User.substr(0, 60) + " from " + Address + ": " + Verdict.Note + ".");
      // Admin keeps the verdict that let the caller in. The edge marks AdminPassed only for
      // skAdmin.
      if (Verdict.Passed) Admin = Verdict;
      return Verdict.Passed;
    };
    Opened = Link.OpenShell(Judge, Shell, Why);
    if (!Opened) Log("SSH login from " + Address + " ended: " + Why + ".");
  }
  if (Opened) {
    {
      // The edge's fields are written under its lock, which the window-change handler below also
      // takes.
      std::lock_guard<std::mutex> Guard(Edge->Lock);
      Edge->UserName = Shell.User;
      Edge->TermType = Shell.TermType.substr(0, MaxTermType);
      Edge->Columns = Shell.Columns;
      Edge->Rows = Shell.Rows;
      Edge->Charset = CharsetForTerminal({Shell.LcAll, Shell.LcCtype, Shell.Lang, Shell.TermType});
      Edge->AdminPassed = Kind == skAdmin && Admin.Passed;
      Edge->GlobalGameop = Admin.GlobalGameop;
      Edge->GameAccess = Admin.GameAccess;
    }
    Link.OnWindowChange = [Edge](int Columns, int Rows) {
      std::lock_guard<std::mutex> Guard(Edge->Lock);
      Edge->Columns = Columns;
      Edge->Rows = Rows;
    };
    // The session's road begins with a byte 0; it reads and writes the channel itself from then on.
    bool Utf8 = Edge->Charset == csUTF8;
    // One decoder serves every inbound call, so any state it keeps carries over from one read to
    // the next.
    auto Decoder = std::make_shared<TUtf8Decoder>();
    Link.Open(
        std::string(1, '\0'),
        [Utf8, Decoder](std::string_view In, std::string& Out) {
          if (Utf8)
            Decoder->Translate(In, Out);
          else
            Out.assign(In);
        },
        [Utf8](std::string_view In, std::string& Out) {
          if (Utf8)
            AppendCp437AsUtf8(Out, In);
          else
            Out.assign(In);
        });
  } else {
    // The session reads the end of its socket as a caller who hung up.
    Link.Fail();
  }
  // The thread's part ends here: the session holds the link through its socket.
  std::lock_guard<std::mutex> Guard(FLock);
  // The thread drops its reference to the link. Ended is set under FLock, so Reap joins this
  // thread only once it is leaving.
  Caller->Link.reset();
  Caller->Ended = true;
}
