#pragma once
// The named object that tells whether the server already runs on this machine.
// It is an abstract Unix socket name, so it vanishes with its process: an
// instance that crashed never blocks the next start.

#include <string>

class TInstanceLock {
 public:
  explicit TInstanceLock(std::string Name);
  ~TInstanceLock();
  TInstanceLock(const TInstanceLock&) = delete;
  TInstanceLock& operator=(const TInstanceLock&) = delete;

  // Some process holds the name now.
  bool Exists() const;
  // Takes the name for this process; false when another process holds it.
  bool Create();
  void Release();
  // Waits until no process holds the name any more; false when the time ran
  // out first. Waits on the holder's exit, it does not poll.
  bool WaitUntilReleased(int TimeoutMs) const;
  bool Held() const { return FSocket >= 0; }

 private:
  std::string FName;
  int FSocket = -1;
};
