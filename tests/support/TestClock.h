#pragma once
// The scheduler's wall clock, set by a test: it stands at the local time
// given and runs on from there as real time passes, so "4:00 am" or a week
// later is a moment away.

#include <chrono>

#include "timing/KXScheduler.h"

class TTestClock {
 public:
  TTestClock() = default;
  ~TTestClock() { SetSchedulerClock({}); }
  TTestClock(const TTestClock&) = delete;
  TTestClock& operator=(const TTestClock&) = delete;

  void Set(const TLocalTime& Local, int Millisecond = 0) {
    TLocalTime Exact = Local;
    Exact.Millisecond = Millisecond;
    int64_t Base = EpochOfLocalTime(Exact);
    auto Start = std::chrono::steady_clock::now();
    SetSchedulerClock([Base, Start] {
      return Base +
             std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - Start).count();
    });
  }
};

inline TLocalTime LocalAt(int Year, int Month, int Day, int Hour, int Minute, int Second = 0) {
  TLocalTime Local;
  Local.Year = Year;
  Local.Month = Month;
  Local.Day = Day;
  Local.Hour = Hour;
  Local.Minute = Minute;
  Local.Second = Second;
  return Local;
}
