#pragma once
// Tells the main thread that a process has ended, without polling: the
// process's pid descriptor becomes readable when it ends. All watches share
// one wait in the event loop.

#include <cstdint>
#include <functional>
#include <memory>

class TProcessWatch {
 public:
  // Main thread only. Ended runs once, on the main thread, when the process
  // with that id has ended (at once if it has already). A process that cannot
  // be watched leaves the watch invalid and Ended never runs.
  TProcessWatch(uint32_t ProcessId, std::function<void()> Ended);
  ~TProcessWatch();
  TProcessWatch(const TProcessWatch&) = delete;
  TProcessWatch& operator=(const TProcessWatch&) = delete;

  bool Valid() const;
  // The process has ended, whether or not Ended has run yet (false for an
  // invalid watch). One system call that does not wait.
  bool Ended() const;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};
