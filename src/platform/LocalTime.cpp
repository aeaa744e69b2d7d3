/*
 * Converts between milliseconds since the epoch and the machine's local calendar through
 * localtime_r and mktime, so time zone and summer time rules come from the system.
 */
#include "platform/LocalTime.h"

#include <chrono>
#include <ctime>

int64_t SystemClockMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TLocalTime LocalTimeOf(int64_t EpochMs) {
  // Division truncates toward zero, so before the epoch the remainder is negative and is carried
  // into the seconds: -1500 gives Seconds -1 and Millis -500, then Millis 500 and Seconds -2,
  // which is still -1.5 s.
  int64_t Seconds = EpochMs / 1000;
  int64_t Millis = EpochMs % 1000;
  if (Millis < 0) {
    Millis += 1000;
    --Seconds;
  }
  time_t When = static_cast<time_t>(Seconds);
  tm Parts{};
  ::localtime_r(&When, &Parts);
  TLocalTime Local;
  Local.Year = Parts.tm_year + 1900;
  Local.Month = Parts.tm_mon + 1;
  Local.Day = Parts.tm_mday;
  Local.Hour = Parts.tm_hour;
  Local.Minute = Parts.tm_min;
  Local.Second = Parts.tm_sec;
  Local.Millisecond = static_cast<int>(Millis);
  Local.Weekday = Parts.tm_wday;
  return Local;
}

int64_t EpochOfLocalTime(const TLocalTime& Local) {
  tm Parts{};
  Parts.tm_year = Local.Year - 1900;
  Parts.tm_mon = Local.Month - 1;
  Parts.tm_mday = Local.Day;
  Parts.tm_hour = Local.Hour;
  Parts.tm_min = Local.Minute;
  Parts.tm_sec = Local.Second;
  Parts.tm_isdst = -1;  // the zone's rules decide
  time_t When = ::mktime(&Parts);
  return static_cast<int64_t>(When) * 1000 + Local.Millisecond;
}
