#pragma once
// The named object that tells whether the server already runs on this machine.
// It is an abstract Unix socket name, so it vanishes with its process: an
// instance that crashed never blocks the next start.
//
// Any local account can bind such a name. So the holder is asked who it is
// (the credentials of a listening socket): only a holder of this account or
// root counts as a running server. When another account sits on the name,
// the server takes a second name that carries its account's user id. (An
// abstract name is taken per kind of socket: only a listening one counts.)

#include <sys/types.h>

#include <memory>
#include <string>

class QSocketNotifier;

class TInstanceLock {
 public:
  enum TClaim {
    icTaken,         // a server of this account (or root) holds the name
    icClaimed,       // this process holds the name
    icClaimedAside,  // another account holds the name; this process holds its account's own
    icUnguarded,     // other accounts hold both names; this process holds none
  };

  explicit TInstanceLock(std::string Name);
  ~TInstanceLock();
  TInstanceLock(const TInstanceLock&) = delete;
  TInstanceLock& operator=(const TInstanceLock&) = delete;

  // A server of this account or of root holds the name now.
  bool Exists() const;
  // Whoever listens on the name or on an account's own name beside it, of
  // any account: a tool that must keep its hands off files a server uses
  // cannot go by its own account's servers alone. Pid 0: nobody.
  struct TAnyHolder {
    pid_t Pid = 0;
    uid_t Uid = 0;
  };
  TAnyHolder AnyHolder() const;
  // Takes the name for this process (on the main thread, which answers those
  // who ask the holder who it is).
  TClaim Create();
  void Release();
  // Waits until no server of this account or root holds the name any more;
  // false when the time ran out first. Waits on the holder's exit, it does not poll.
  bool WaitUntilReleased(int TimeoutMs) const;
  bool Held() const { return FSocket >= 0; }

 private:
  struct THolder {
    bool Listening = false;  // someone listens on the name
    bool Trusted = false;    // a server of this account or root listens on the name
    pid_t Pid = 0;
    uid_t Uid = 0;
  };
  static THolder Holder(const std::string& Name);
  // The names a server of this account or root may hold besides the machine-wide one.
  std::string OwnName() const;
  std::string RootName() const;
  bool Listen(const std::string& Name);

  std::string FName;
  int FSocket = -1;
  std::unique_ptr<QSocketNotifier> FNotifier;
};
