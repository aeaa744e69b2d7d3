#pragma once
// The wall clock and the local calendar: what the time-of-day scheduler needs
// to turn "4:00 am every day" into a wait.

#include <cstdint>

// A moment of the local calendar, as the time zone rules of the machine give it.
struct TLocalTime {
  int Year = 0;
  int Month = 0;  // 1..12
  int Day = 0;    // 1..31
  int Hour = 0;
  int Minute = 0;
  int Second = 0;
  int Millisecond = 0;
  int Weekday = 0;  // 0 Sunday .. 6 Saturday
};

// Milliseconds since 1 Jan 1970 UTC by the system's wall clock.
int64_t SystemClockMs();

// The local calendar at that moment.
TLocalTime LocalTimeOf(int64_t EpochMs);

// The moment a local calendar time stands for. A time that does not exist on
// the local clock (skipped when summer time begins) counts as the moment the
// clock shows it after the change; Weekday is not read.
int64_t EpochOfLocalTime(const TLocalTime& Local);
