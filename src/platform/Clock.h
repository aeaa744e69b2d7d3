#pragma once
// The millisecond clock of the timer service, and the report of a change of the
// system clock.

#include <memory>

#include "platform/WinTypes.h"

// Milliseconds of a monotonic clock, truncated to 32 bits: wraps after about
// 49.7 days, so due times are compared by their signed 32-bit difference.
DWORD timeGetTime();

// Moves the clock so that it reads Now at this moment and runs on from there.
// Lets tests run the timers across the 32-bit wrap without waiting 49 days.
void SetClockReading(DWORD Now);

// Posts WM_TIMECHANGE (wParam 0, lParam 0) to a window whenever the system's
// wall clock is set. Main thread only; it watches from the main loop.
class TClockWatcher {
 public:
  explicit TClockWatcher(HWND Window);
  ~TClockWatcher();
  TClockWatcher(const TClockWatcher&) = delete;
  TClockWatcher& operator=(const TClockWatcher&) = delete;

  // False when the system offers no way to learn of clock changes.
  bool Active() const;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};
