#include "timing/KXScheduler.h"

#include <QCoreApplication>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <optional>
#include <thread>
#include <vector>

namespace {

// Day 0 of TDateTime is 30 Dec 1899; 1 Jan 1970 is day 25569.
constexpr int64_t UnixEpochDay = 25569;

// Howard Hinnant's conversions between civil dates and days since 1 Jan 1970.
int64_t DaysFromCivil(int64_t Year, int Month, int Day) {
  Year -= Month <= 2;
  int64_t Era = (Year >= 0 ? Year : Year - 399) / 400;
  int64_t YearOfEra = Year - Era * 400;
  int64_t DayOfYear = (153 * (Month + (Month > 2 ? -3 : 9)) + 2) / 5 + Day - 1;
  int64_t DayOfEra = YearOfEra * 365 + YearOfEra / 4 - YearOfEra / 100 + DayOfYear;
  return Era * 146097 + DayOfEra - 719468;
}

void CivilFromDays(int64_t Days, int& Year, int& Month, int& Day) {
  Days += 719468;
  int64_t Era = (Days >= 0 ? Days : Days - 146096) / 146097;
  int64_t DayOfEra = Days - Era * 146097;
  int64_t YearOfEra = (DayOfEra - DayOfEra / 1460 + DayOfEra / 36524 - DayOfEra / 146096) / 365;
  int64_t DayOfYear = DayOfEra - (365 * YearOfEra + YearOfEra / 4 - YearOfEra / 100);
  int64_t MonthIndex = (5 * DayOfYear + 2) / 153;
  Day = static_cast<int>(DayOfYear - (153 * MonthIndex + 2) / 5 + 1);
  Month = static_cast<int>(MonthIndex < 10 ? MonthIndex + 3 : MonthIndex - 9);
  Year = static_cast<int>(YearOfEra + Era * 400 + (Month <= 2));
}

// An auto-reset event: a signal given while nobody waits stays pending, and a
// wait consumes it.
class TWakeEvent {
 public:
  void Set() {
    std::lock_guard<std::mutex> Guard(FLock);
    FSignalled = true;
    FChanged.notify_one();
  }
  void Wait() {
    std::unique_lock<std::mutex> Guard(FLock);
    FChanged.wait(Guard, [this] { return FSignalled; });
    FSignalled = false;
  }
  // True when the event ended the wait, false when the time ran out.
  bool WaitFor(int64_t Milliseconds) {
    std::unique_lock<std::mutex> Guard(FLock);
    if (!FChanged.wait_for(Guard, std::chrono::milliseconds(Milliseconds), [this] { return FSignalled; })) return false;
    FSignalled = false;
    return true;
  }

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  bool FSignalled = false;
};

// The scheduler lock outlives the service, so a scheduler can always take it.
std::recursive_mutex GLock;
TWallClock GClock;  // guarded by GLock
std::atomic<int32_t> GNextID{0};

std::string TenDigits(int32_t Value) {
  char Text[16];
  std::snprintf(Text, sizeof Text, "%010d", Value);
  return Text;
}

int64_t ClockMs() { return GClock ? GClock() : SystemClockMs(); }

// When a local date-time comes, on the wall clock.
int64_t EpochOf(TDateTime When) { return EpochOfLocalTime(DecodeDateTime(When)); }

}  // namespace

TDateTime EncodeDateTime(const TLocalTime& Local) {
  int64_t Day = DaysFromCivil(Local.Year, Local.Month, Local.Day) + UnixEpochDay;
  int32_t Ms = ((Local.Hour * 60 + Local.Minute) * 60 + Local.Second) * 1000 + Local.Millisecond;
  return JoinDateTime(Day, Ms);
}

void SplitDateTime(TDateTime When, int64_t& Day, int32_t& Ms) {
  Day = static_cast<int64_t>(std::floor(When));
  Ms = static_cast<int32_t>(std::llround((When - static_cast<double>(Day)) * MsPerDay));
  if (Ms >= MsPerDay) {
    ++Day;
    Ms -= MsPerDay;
  }
}

TDateTime JoinDateTime(int64_t Day, int32_t Ms) {
  Day += Ms / MsPerDay;
  Ms %= MsPerDay;
  return static_cast<double>(Day) + static_cast<double>(Ms) / MsPerDay;
}

TLocalTime DecodeDateTime(TDateTime When) {
  int64_t Day;
  int32_t Ms;
  SplitDateTime(When, Day, Ms);
  TLocalTime Local;
  int64_t UnixDay = Day - UnixEpochDay;
  CivilFromDays(UnixDay, Local.Year, Local.Month, Local.Day);
  Local.Weekday = static_cast<int>(((UnixDay % 7) + 7 + 4) % 7);  // 1 Jan 1970 was a Thursday
  Local.Hour = Ms / 3600000;
  Local.Minute = Ms / 60000 % 60;
  Local.Second = Ms / 1000 % 60;
  Local.Millisecond = Ms % 1000;
  return Local;
}

std::string ScheduleTimeText(TDateTime When) {
  TLocalTime Local = DecodeDateTime(When);
  int Hour = Local.Hour % 12 == 0 ? 12 : Local.Hour % 12;
  char Text[64];
  std::snprintf(Text, sizeof Text, "%02d/%02d/%04d at %d:%02d %s", Local.Month, Local.Day, Local.Year, Hour,
                Local.Minute, Local.Hour < 12 ? "am" : "pm");
  return Text;
}

// The one scheduler thread and the list it works from.
class TScheduleProcessor {
 public:
  TScheduleProcessor() {
    FThread = std::thread([this] { Run(); });
  }
  ~TScheduleProcessor() {
    FTerminated = true;
    Wake.Set();
    FThread.join();
  }

  // Under GLock.
  std::map<std::string, TScheduler*> List;
  TWakeEvent Wake;

  void Queue(TScheduler* Scheduler);
  void Unqueue(TScheduler* Scheduler);
  void Advance(TScheduler* Scheduler);

 private:
  void Run();
  void Fire();

  std::atomic<bool> FTerminated{false};
  std::thread FThread;
};

namespace {
TScheduleProcessor* GProcessor = nullptr;  // guarded by GLock

TScheduleProcessor* Processor() {
  if (!GProcessor) {
    GProcessor = new TScheduleProcessor;
    if (QCoreApplication::instance()) qAddPostRoutine(EndScheduleService);
  }
  return GProcessor;
}

// The next time after Time by the scheduler's period: a minute, an hour, a
// day or a week of the local calendar.
TDateTime NextPeriod(TDateTime Time, TScheduleMode Mode) {
  int64_t Day;
  int32_t Ms;
  SplitDateTime(Time, Day, Ms);
  switch (Mode) {
    case smMinutely:
      Ms += 60000;
      break;
    case smHourly:
      Ms += 3600000;
      break;
    case smDaily:
      Day += 1;
      break;
    case smWeekly:
      Day += 7;
      break;
    case smOneShot:
      break;
  }
  return JoinDateTime(Day, Ms);
}

// The first firing time from now, for a scheduler just enabled.
TDateTime FirstFiring(const TScheduler& Scheduler) {
  TLocalTime Now = LocalTimeOf(ClockMs());
  TLocalTime Today = Now;
  Today.Hour = Today.Minute = Today.Second = Today.Millisecond = 0;
  int64_t Day;
  int32_t Ms;
  SplitDateTime(EncodeDateTime(Today), Day, Ms);
  int32_t HalfDays = Scheduler.PM() * 12 * 3600000;
  switch (Scheduler.Mode()) {
    case smMinutely:
      Ms = (Now.Hour * 60 + Now.Minute) * 60000 + Scheduler.Second() * 1000;
      break;
    case smHourly:
      Ms = Now.Hour * 3600000 + Scheduler.Minute() * 60000;
      break;
    case smDaily:
      Ms = Scheduler.Hour() * 3600000 + Scheduler.Minute() * 60000 + HalfDays;
      break;
    case smWeekly:
      // The day of this Sunday-based week, which may lie before today or in
      // another month.
      Day += static_cast<int64_t>(Scheduler.Weekday()) - Now.Weekday;
      Ms = Scheduler.Hour() * 3600000 + Scheduler.Minute() * 60000 + HalfDays;
      break;
    case smOneShot:
      return Scheduler.NextTime();
  }
  return JoinDateTime(Day, Ms);
}

std::string ListKey(TDateTime Time, const std::string& IDText) {
  TLocalTime Local = DecodeDateTime(Time);
  char Text[32];
  std::snprintf(Text, sizeof Text, "%04d%02d%02d%02d%02d%02d", Local.Year, Local.Month, Local.Day, Local.Hour,
                Local.Minute, Local.Second);
  return Text + IDText;
}

}  // namespace

// A time already passed moves on by whole periods without firing (a one-shot
// one is dropped); a time to come goes into the list.
void TScheduleProcessor::Queue(TScheduler* Scheduler) {
  if (Scheduler->FNextTime == 0) return;
  int64_t Now = ClockMs();
  if (EpochOf(Scheduler->FNextTime) <= Now) {
    if (Scheduler->FMode == smOneShot) return;
    // One step at a time, as advancing does, but without a step per level of
    // the stack: a minutely schedule a week behind is ten thousand steps.
    do Scheduler->FNextTime = NextPeriod(Scheduler->FNextTime, Scheduler->FMode);
    while (EpochOf(Scheduler->FNextTime) <= Now);
  }
  Scheduler->FListKey = ListKey(Scheduler->FNextTime, Scheduler->FIDText);
  List.emplace(Scheduler->FListKey, Scheduler);
  Wake.Set();
}

void TScheduleProcessor::Unqueue(TScheduler* Scheduler) {
  if (Scheduler->FListKey.empty()) return;
  List.erase(Scheduler->FListKey);
  Wake.Set();
  Scheduler->FListKey.clear();
}

void TScheduleProcessor::Advance(TScheduler* Scheduler) {
  Unqueue(Scheduler);
  Scheduler->FNextTime = NextPeriod(Scheduler->FNextTime, Scheduler->FMode);
  if (Scheduler->FMode != smOneShot) Queue(Scheduler);
}

void TScheduleProcessor::Run() {
  while (!FTerminated) {
    std::optional<int64_t> Delay;
    bool DueNow = false;
    {
      std::lock_guard<std::recursive_mutex> Guard(GLock);
      if (!List.empty()) {
        int64_t Left = EpochOf(List.begin()->second->FNextTime) - ClockMs();
        if (Left > 0)
          Delay = Left;
        else
          DueNow = true;
      }
    }
    bool TimedOut = DueNow;
    if (!DueNow) {
      if (Delay)
        TimedOut = !Wake.WaitFor(*Delay);
      else
        Wake.Wait();
    }
    if (FTerminated) break;
    if (TimedOut) Fire();
  }
}

// Fires every scheduler due at exactly the earliest time, in list order.
void TScheduleProcessor::Fire() {
  std::lock_guard<std::recursive_mutex> Guard(GLock);
  if (List.empty()) return;
  TDateTime Due = List.begin()->second->FNextTime;
  // The clock may have been set back while the thread slept: then it is not
  // time yet, and the thread reckons its wait again.
  if (EpochOf(Due) > ClockMs()) return;
  while (!List.empty() && List.begin()->second->FNextTime == Due) List.begin()->second->Trigger();
}

TScheduler::TScheduler() : FID(GNextID++), FIDText(TenDigits(FID)) {
  std::lock_guard<std::recursive_mutex> Guard(GLock);
  Processor();
}

TScheduler::~TScheduler() { SetEnabled(false); }

bool TScheduler::Enabled() const {
  std::lock_guard<std::recursive_mutex> Guard(GLock);
  return FEnabled;
}

void TScheduler::SetEnabled(bool Value) {
  std::lock_guard<std::recursive_mutex> Guard(GLock);
  if (Value == FEnabled) return;
  FEnabled = Value;
  if (Value) {
    if (FNextTime == 0) FNextTime = FirstFiring(*this);
    Processor()->Queue(this);
  } else {
    if (GProcessor) GProcessor->Unqueue(this);
    FListKey.clear();
    FNextTime = 0;
  }
}

void TScheduler::Trigger() {
  std::lock_guard<std::recursive_mutex> Guard(GLock);
  Processor()->Advance(this);
  // A copy: the handler may change this scheduler's handler.
  if (TScheduleEvent Handler = FOnTrigger) Handler(this);
}

#define XARN_SCHEDULER_FIELD(Type, Name)                \
  Type TScheduler::Name() const {                       \
    std::lock_guard<std::recursive_mutex> Guard(GLock); \
    return F##Name;                                     \
  }                                                     \
  void TScheduler::Set##Name(Type Value) {              \
    std::lock_guard<std::recursive_mutex> Guard(GLock); \
    F##Name = std::move(Value);                         \
  }
XARN_SCHEDULER_FIELD(TScheduleMode, Mode)
XARN_SCHEDULER_FIELD(uint16_t, Weekday)
XARN_SCHEDULER_FIELD(uint16_t, Hour)
XARN_SCHEDULER_FIELD(uint16_t, Minute)
XARN_SCHEDULER_FIELD(uint16_t, Second)
XARN_SCHEDULER_FIELD(uint16_t, PM)
XARN_SCHEDULER_FIELD(TDateTime, NextTime)
XARN_SCHEDULER_FIELD(TScheduleEvent, OnTrigger)
XARN_SCHEDULER_FIELD(int32_t, Tag)
#undef XARN_SCHEDULER_FIELD

void RecomputeSchedules() {
  // Held throughout, so the thread cannot fire anything meanwhile.
  std::lock_guard<std::recursive_mutex> Guard(GLock);
  if (!GProcessor || GProcessor->List.empty()) return;
  std::vector<TScheduler*> Removed;
  while (!GProcessor->List.empty()) {
    TScheduler* First = GProcessor->List.begin()->second;
    First->SetEnabled(false);
    Removed.push_back(First);
  }
  for (auto It = Removed.rbegin(); It != Removed.rend(); ++It) (*It)->SetEnabled(true);
}

void SetSchedulerClock(TWallClock Clock) {
  std::lock_guard<std::recursive_mutex> Guard(GLock);
  GClock = std::move(Clock);
  if (GProcessor) GProcessor->Wake.Set();
}

int64_t SchedulerClockMs() {
  std::lock_guard<std::recursive_mutex> Guard(GLock);
  return ClockMs();
}

TDateTime SchedulerNow() { return EncodeDateTime(LocalTimeOf(SchedulerClockMs())); }

std::recursive_mutex& SchedulerLock() { return GLock; }

void EndScheduleService() {
  TScheduleProcessor* Ending;
  {
    std::lock_guard<std::recursive_mutex> Guard(GLock);
    Ending = GProcessor;
    if (!Ending) return;
    // Schedulers that outlive the service are no longer queued.
    for (auto& [Key, Scheduler] : Ending->List) Scheduler->FListKey.clear();
    Ending->List.clear();
    GProcessor = nullptr;
  }
  if (QCoreApplication::instance()) qRemovePostRoutine(EndScheduleService);
  delete Ending;  // outside the lock: the thread may be waiting for it
}
