#pragma once
// The system's requests to stop the program: SIGTERM (systemd, kill), SIGINT
// (Ctrl-C at the terminal) and SIGHUP (the terminal went away). They arrive as
// one window message on the main thread, so the server stops serving in order,
// as it does when another instance or a remote operator asks, instead of
// dying with callers, games and counters in mid-air.

#include <functional>
#include <memory>

#include "platform/WinTypes.h"

// Holds the three signals back for this thread and every thread it starts
// from now on; call before any other thread exists. Programs started as
// children get them back (they start with an empty signal mask).
void BlockStopSignals();
// Lets them through again on this thread (for a program that ends without
// serving, so that Ctrl-C still ends it).
void UnblockStopSignals();

// Posts Msg (wParam 0, lParam 0) to the window for each stop request that
// arrives, or calls the handler for it on the main thread. Main thread only;
// it watches from the main loop.
class TStopSignalWatcher {
 public:
  TStopSignalWatcher(HWND Window, UINT Msg);
  explicit TStopSignalWatcher(std::function<void()> OnStop);
  ~TStopSignalWatcher();
  // False (with the system's error number) when the requests cannot be watched.
  bool Active(int* Error = nullptr) const;
  TStopSignalWatcher(const TStopSignalWatcher&) = delete;
  TStopSignalWatcher& operator=(const TStopSignalWatcher&) = delete;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};
