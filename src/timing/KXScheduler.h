#pragma once
// Schedules by the wall clock: a callback every minute at a given second,
// every hour at a given minute, every day or every week at a given time. One
// scheduler thread serves the whole process: it keeps the enabled schedules
// in order of their next firing, sleeps until the earliest and fires it.
// Callbacks run on that thread, with the scheduler lock held, so they must
// never wait for the main thread (which may be waiting for the lock).

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "platform/LocalTime.h"

// A local date and time: days since 30 Dec 1899, the time of day as the
// fraction. 0 means unset.
using TDateTime = double;

constexpr int32_t MsPerDay = 86400000;

TDateTime EncodeDateTime(const TLocalTime& Local);
TLocalTime DecodeDateTime(TDateTime When);
// The whole days and the milliseconds since midnight (0 .. 86399999).
void SplitDateTime(TDateTime When, int64_t& Day, int32_t& Ms);
TDateTime JoinDateTime(int64_t Day, int32_t Ms);
// "mm/dd/yyyy at h:nn am", the hour on the 12-hour clock without a leading
// zero: how the operator is told when the upkeep runs next.
std::string ScheduleTimeText(TDateTime When);

enum TScheduleMode : uint8_t { smOneShot, smMinutely, smHourly, smDaily, smWeekly };

class TScheduler;
using TScheduleEvent = std::function<void(TScheduler* Sender)>;

class TScheduler {
 public:
  TScheduler();
  // Disables the scheduler first; it never fires afterwards.
  virtual ~TScheduler();
  TScheduler(const TScheduler&) = delete;
  TScheduler& operator=(const TScheduler&) = delete;

  // Enabling computes the first firing time from now (unless NextTime was
  // set) and queues the scheduler; a time already past today moves on by
  // whole periods without firing. Disabling takes it out and clears NextTime.
  // Mode and the time fields count when the scheduler is enabled.
  bool Enabled() const;
  void SetEnabled(bool Value);

  TScheduleMode Mode() const;
  void SetMode(TScheduleMode Value);
  uint16_t Weekday() const;  // 0 Sunday .. 6 Saturday, for smWeekly
  void SetWeekday(uint16_t Value);
  uint16_t Hour() const;  // smDaily, smWeekly
  void SetHour(uint16_t Value);
  uint16_t Minute() const;  // smHourly, smDaily, smWeekly
  void SetMinute(uint16_t Value);
  uint16_t Second() const;  // smMinutely
  void SetSecond(uint16_t Value);
  uint16_t PM() const;  // half days added to Hour:Minute
  void SetPM(uint16_t Value);
  // The next firing time; 0 when unset. A one-shot scheduler fires at the
  // time its owner sets here before enabling it.
  TDateTime NextTime() const;
  void SetNextTime(TDateTime Value);
  TScheduleEvent OnTrigger() const;
  void SetOnTrigger(TScheduleEvent Value);
  // Free for the owner.
  int32_t Tag() const;
  void SetTag(int32_t Value);

  // A process-wide sequence number from 0; among schedulers due in the same
  // second the older fires first.
  int32_t ID() const { return FID; }
  const std::string& IDText() const { return FIDText; }

 protected:
  // Fires the scheduler: moves it on by one period, then calls OnTrigger.
  // Called by the scheduler thread only, with the scheduler lock held.
  virtual void Trigger();

 private:
  friend class TScheduleProcessor;
  friend void RecomputeSchedules();
  friend void EndScheduleService();

  const int32_t FID;
  const std::string FIDText;
  std::string FListKey;
  TDateTime FNextTime = 0;
  bool FEnabled = false;
  TScheduleMode FMode = smOneShot;
  uint16_t FWeekday = 0, FHour = 0, FMinute = 0, FSecond = 0, FPM = 0;
  TScheduleEvent FOnTrigger;
  int32_t FTag = 0;
};

// Every queued scheduler computes its first firing time afresh from the
// clock as it is now; the main window calls it when the system clock was set.
void RecomputeSchedules();

// The wall clock the scheduler reads, in milliseconds since 1970 UTC: the
// system's own, unless a test sets a clock of its own to stand at any date
// and time. Setting one wakes the scheduler thread, which then reckons its
// wait by the new clock (as after the passing of time, not a clock change:
// that is RecomputeSchedules). Empty: the system's clock again.
using TWallClock = std::function<int64_t()>;
void SetSchedulerClock(TWallClock Clock);
// The scheduler's clock, read now: its milliseconds, and the local time.
int64_t SchedulerClockMs();
TDateTime SchedulerNow();

// The lock the scheduler thread holds while it fires. Re-entrant.
std::recursive_mutex& SchedulerLock();

// Stops the scheduler thread; schedulers made afterwards start it again.
// Runs by itself when the application ends.
void EndScheduleService();
