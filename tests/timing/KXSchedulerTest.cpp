/*
 * Tests the date-time helpers and TScheduler against a test clock whose reading each test sets. A
 * scheduler is configured through Apply, enabled, and then checked by its NextTime or by the
 * callbacks it makes. TFirings collects those callbacks under a mutex, so the test thread can wait
 * for them while the scheduler thread runs. Times are compared through Text, so a failure prints
 * readable dates and equality holds to the millisecond rather than on raw doubles.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/TestClock.h"
#include "timing/KXScheduler.h"

namespace {

TLocalTime At(int Year, int Month, int Day, int Hour, int Minute, int Second = 0) {
  return LocalAt(Year, Month, Day, Hour, Minute, Second);
}

// Gives a fixed-width text down to milliseconds. Zero prints as "unset", which is how a disabled
// or cleared scheduler reports its NextTime (see the test that disables one).
std::string Text(TDateTime When) {
  if (When == 0) return "unset";
  TLocalTime Local = DecodeDateTime(When);
  // "YYYY-MM-DD hh:mm:ss.mmm" needs 23 characters plus the terminator, so 40 leaves room, and
  // snprintf truncates rather than overruns on wider fields.
  char Buffer[40];
  std::snprintf(Buffer, sizeof Buffer, "%04d-%02d-%02d %02d:%02d:%02d.%03d", Local.Year, Local.Month, Local.Day,
                Local.Hour, Local.Minute, Local.Second, Local.Millisecond);
  return Buffer;
}

std::string Text(const TLocalTime& Local) { return Text(EncodeDateTime(Local)); }

// The firings the callbacks saw, from the scheduler thread.
class TFirings {
 public:
  // Each firing appends the name together with the sender's NextTime as the callback sees it, and
  // then wakes any WaitFor. The lambda keeps `this`, so every test declares TFirings before its
  // schedulers, which destroys it after them.
  TScheduleEvent Recorder(const std::string& Name) {
    return [this, Name](TScheduler* Sender) {
      std::lock_guard<std::mutex> Guard(FLock);
      FNames.push_back(Name);
      FNextTimes.push_back(Sender->NextTime());
      // Sticky: once any callback has run on the test thread, SawTestThread stays true.
      FMainThread = FMainThread || std::this_thread::get_id() == FTestThread;
      FChanged.notify_all();
    };
  }
  // Returns false on timeout. The predicate also covers firings that came before the wait began,
  // and spurious wakeups.
  bool WaitFor(size_t Count, int TimeoutMs = 5000) {
    std::unique_lock<std::mutex> Guard(FLock);
    return FChanged.wait_for(Guard, std::chrono::milliseconds(TimeoutMs), [&] { return FNames.size() >= Count; });
  }
  std::vector<std::string> Names() {
    std::lock_guard<std::mutex> Guard(FLock);
    return FNames;
  }
  std::vector<TDateTime> NextTimes() {
    std::lock_guard<std::mutex> Guard(FLock);
    return FNextTimes;
  }
  bool SawTestThread() {
    std::lock_guard<std::mutex> Guard(FLock);
    return FMainThread;
  }

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  std::vector<std::string> FNames;
  std::vector<TDateTime> FNextTimes;
  bool FMainThread = false;
  // Taken when the object is constructed, so a TFirings must be made on the test thread for
  // SawTestThread to mean anything.
  std::thread::id FTestThread = std::this_thread::get_id();
};

// Hour is on the twelve-hour clock with PM as 0 or 1. For example, hour 2 with PM 1 is 14:00, and
// hour 0 with PM 0 is midnight, as the cases below show.
struct TSetting {
  TScheduleMode Mode;
  uint16_t Weekday, Hour, Minute, Second, PM;
};

void Apply(TScheduler& Scheduler, const TSetting& Setting) {
  Scheduler.SetMode(Setting.Mode);
  Scheduler.SetWeekday(Setting.Weekday);
  Scheduler.SetHour(Setting.Hour);
  Scheduler.SetMinute(Setting.Minute);
  Scheduler.SetSecond(Setting.Second);
  Scheduler.SetPM(Setting.PM);
}

}  // namespace

// Millisecond 999 checks that the fraction of a day survives the round trip. Day 0 is 1899-12-30,
// and 1970-01-01 at noon is 25569 days plus 0.5. Weekday 0 is Sunday and 6 is Saturday.
TEST(DateTime, DaysAndTimesGoBothWaysAcrossMonthsYearsAndLeapDays) {
  for (TLocalTime Local : {At(1899, 12, 30, 0, 0), At(1970, 1, 1, 0, 0), At(2024, 2, 29, 23, 59, 59),
                           At(2023, 12, 31, 12, 0), At(2038, 1, 19, 3, 14, 8)}) {
    Local.Millisecond = 999;
    TLocalTime Back = DecodeDateTime(EncodeDateTime(Local));
    EXPECT_EQ(Text(Back), Text(Local));
  }
  EXPECT_EQ(EncodeDateTime(At(1899, 12, 30, 0, 0)), 0.0);
  EXPECT_EQ(EncodeDateTime(At(1970, 1, 1, 12, 0)), 25569.5);
  EXPECT_EQ(DecodeDateTime(EncodeDateTime(At(2024, 2, 3, 14, 0))).Weekday, 6);  // a Saturday
  EXPECT_EQ(DecodeDateTime(EncodeDateTime(At(2024, 2, 4, 0, 0))).Weekday, 0);
}

// Hour 0 prints as 12 am, hour 12 as 12 pm, and hour 23 as 11 pm. Month and day are zero-padded.
TEST(DateTime, ScheduleTimeTextUsesTheTwelveHourClock) {
  struct Case {
    TLocalTime When;
    const char* Expected;
  };
  for (const Case& C : std::vector<Case>{{At(2003, 1, 2, 4, 0), "01/02/2003 at 4:00 am"},
                                         {At(2003, 1, 2, 0, 0), "01/02/2003 at 12:00 am"},
                                         {At(2003, 12, 31, 12, 30), "12/31/2003 at 12:30 pm"},
                                         {At(2010, 7, 9, 23, 30), "07/09/2010 at 11:30 pm"}})
    EXPECT_EQ(ScheduleTimeText(EncodeDateTime(C.When)), C.Expected);
}

TEST(TScheduler, FirstFiringFollowsTheModeFromTheTimeItIsEnabled) {
  struct Case {
    const char* Name;
    TLocalTime Now;
    TSetting Setting;
    TLocalTime Expected;
  };
  // A time that has already passed today moves to the next occurrence. For example, daily at 2:30
  // am seen at 14:00 gives 02:30 tomorrow. Weekly on the current weekday fires the same day only
  // while the hour is still ahead: Wednesday 10 am seen at 9 gives that day, and seen at 11 gives
  // a week later.
  const std::vector<Case> Cases = {
      {"daily 2:30 am at 14:00: tomorrow", At(2024, 6, 12, 14, 0), {smDaily, 0, 2, 30, 0, 0}, At(2024, 6, 13, 2, 30)},
      {"daily 2:30 pm at 14:00: today", At(2024, 6, 12, 14, 0), {smDaily, 0, 2, 30, 0, 1}, At(2024, 6, 12, 14, 30)},
      {"daily 12:00 midnight (hour 0, am)", At(2024, 6, 12, 3, 0), {smDaily, 0, 0, 0, 0, 0}, At(2024, 6, 13, 0, 0)},
      {"daily 11:30 pm on new year's eve, later",
       At(2023, 12, 31, 23, 45),
       {smDaily, 0, 11, 30, 0, 1},
       At(2024, 1, 1, 23, 30)},
      {"minutely :15 at second 20: next minute",
       At(2024, 6, 12, 10, 59, 20),
       {smMinutely, 0, 0, 0, 15, 0},
       At(2024, 6, 12, 11, 0, 15)},
      {"minutely :15 at second 10: this minute",
       At(2024, 6, 12, 10, 59, 10),
       {smMinutely, 0, 0, 0, 15, 0},
       At(2024, 6, 12, 10, 59, 15)},
      {"hourly :30 at 10:45: next hour", At(2024, 6, 12, 10, 45), {smHourly, 0, 0, 30, 0, 0}, At(2024, 6, 12, 11, 30)},
      {"hourly :30 at 23:45: past midnight",
       At(2024, 6, 30, 23, 45),
       {smHourly, 0, 0, 30, 0, 0},
       At(2024, 7, 1, 0, 30)},
      {"weekly Sunday on Saturday the 3rd: the 4th",
       At(2024, 2, 3, 14, 0),
       {smWeekly, 0, 0, 0, 0, 0},
       At(2024, 2, 4, 0, 0)},
      {"weekly Saturday on Wednesday the 31st: next month",
       At(2024, 1, 31, 9, 0),
       {smWeekly, 6, 4, 0, 0, 0},
       At(2024, 2, 3, 4, 0)},
      {"weekly Monday on Wednesday the 31st: a week on",
       At(2024, 1, 31, 9, 0),
       {smWeekly, 1, 4, 0, 0, 0},
       At(2024, 2, 5, 4, 0)},
      {"weekly Wednesday 10 am on that Wednesday at 9",
       At(2024, 1, 31, 9, 0),
       {smWeekly, 3, 10, 0, 0, 0},
       At(2024, 1, 31, 10, 0)},
      {"weekly Wednesday 10 am on that Wednesday at 11",
       At(2024, 1, 31, 11, 0),
       {smWeekly, 3, 10, 0, 0, 0},
       At(2024, 2, 7, 10, 0)},
      {"weekly Friday 11:50 pm in the last week of the year",
       At(2024, 12, 30, 8, 0),
       {smWeekly, 5, 11, 50, 0, 1},
       At(2025, 1, 3, 23, 50)},
  };
  TTestClock Clock;
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    Clock.Set(C.Now);
    // A fresh scheduler for each case, so no NextTime carries over. Enabling is what computes the
    // time from the clock.
    TScheduler Scheduler;
    Apply(Scheduler, C.Setting);
    Scheduler.SetEnabled(true);
    EXPECT_EQ(Text(Scheduler.NextTime()), Text(C.Expected));
  }
}

TEST(TScheduler, DisablingClearsTheTimeAndEnablingComputesItAgain) {
  TTestClock Clock;
  Clock.Set(At(2024, 6, 12, 14, 0));
  TScheduler Scheduler;
  Apply(Scheduler, {smDaily, 0, 4, 0, 0, 0});
  Scheduler.SetEnabled(true);
  EXPECT_EQ(Text(Scheduler.NextTime()), Text(At(2024, 6, 13, 4, 0)));
  // Enabling an already enabled scheduler keeps its time and does not recompute it.
  Scheduler.SetEnabled(true);  // as it is: nothing changes
  EXPECT_EQ(Text(Scheduler.NextTime()), Text(At(2024, 6, 13, 4, 0)));
  Scheduler.SetEnabled(false);
  EXPECT_EQ(Scheduler.NextTime(), 0.0);
  Clock.Set(At(2024, 6, 13, 3, 0));
  // After the clock moves to 3:00 on the 13th, re-enabling yields 4:00 that same day. This shows
  // the time is computed afresh from the clock, not restored.
  Scheduler.SetEnabled(true);
  EXPECT_EQ(Text(Scheduler.NextTime()), Text(At(2024, 6, 13, 4, 0)));
}

TEST(TScheduler, AOneShotTimeInThePastIsDroppedWithoutFiring) {
  TTestClock Clock;
  Clock.Set(At(2024, 6, 12, 14, 0));
  TFirings Firings;
  TScheduler Past, Soon;
  Past.SetNextTime(EncodeDateTime(At(2024, 6, 12, 13, 59, 59)));
  Past.SetOnTrigger(Firings.Recorder("past"));
  // MsPerDay turns 200 ms into a fraction of a day, so Soon is due 200 ms after the clock and Past
  // one second before it.
  Soon.SetNextTime(EncodeDateTime(At(2024, 6, 12, 14, 0, 0)) + 200.0 / MsPerDay);
  Soon.SetOnTrigger(Firings.Recorder("soon"));
  Past.SetEnabled(true);
  Soon.SetEnabled(true);
  ASSERT_TRUE(Firings.WaitFor(1));
  EXPECT_EQ(Firings.Names(), std::vector<std::string>{"soon"});
  // A fired one-shot stays enabled and is not queued again.
  EXPECT_TRUE(Soon.Enabled());
  EXPECT_TRUE(Past.Enabled());
}

TEST(TScheduler, FiresOnItsOwnThreadAtTheTimeAndMovesOnByOnePeriod) {
  TTestClock Clock;
  TFirings Firings;
  // A daily run at 4:00 am, with the clock 300 ms before it.
  Clock.Set(At(2024, 6, 12, 3, 59, 59), 700);
  TScheduler Upkeep;
  Apply(Upkeep, {smDaily, 0, 4, 0, 0, 0});
  Upkeep.SetOnTrigger(Firings.Recorder("upkeep"));
  auto Before = std::chrono::steady_clock::now();
  Upkeep.SetEnabled(true);
  EXPECT_EQ(Text(Upkeep.NextTime()), Text(At(2024, 6, 12, 4, 0)));
  ASSERT_TRUE(Firings.WaitFor(1));
  // The clock stands 300 ms before 4:00. The 250 ms lower bound shows the thread waited in real
  // time rather than firing at once, with 50 ms of slack.
  EXPECT_GE(std::chrono::steady_clock::now() - Before, std::chrono::milliseconds(250));
  EXPECT_FALSE(Firings.SawTestThread());
  // The callback already sees the next day's time.
  EXPECT_EQ(Text(Firings.NextTimes().at(0)), Text(At(2024, 6, 13, 4, 0)));
  EXPECT_EQ(Text(Upkeep.NextTime()), Text(At(2024, 6, 13, 4, 0)));
}

TEST(TScheduler, TwoSchedulersDueInTheSameSecondFireInTheOrderTheyWereMade) {
  TTestClock Clock;
  TFirings Firings;
  // The clock stands 200 ms before 10:30, when both hourly schedulers fall due.
  Clock.Set(At(2024, 6, 12, 10, 29, 59), 800);
  TScheduler Older, Newer;
  for (auto* Scheduler : {&Older, &Newer}) Apply(*Scheduler, {smHourly, 0, 0, 30, 0, 0});
  Older.SetOnTrigger(Firings.Recorder("older"));
  Newer.SetOnTrigger(Firings.Recorder("newer"));
  // IDs grow in creation order, and it is this order, not the enabling order, that settles who
  // fires first within the same second.
  EXPECT_LT(Older.ID(), Newer.ID());
  EXPECT_EQ(Older.IDText().size(), 10u);
  Newer.SetEnabled(true);  // queued first, still second in line
  Older.SetEnabled(true);
  ASSERT_TRUE(Firings.WaitFor(2));
  EXPECT_EQ(Firings.Names(), (std::vector<std::string>{"older", "newer"}));
}

TEST(TScheduler, OneFallenBehindByManyPeriodsFiresOnceAndThenAtTheNextRegularTime) {
  TTestClock Clock;
  TFirings Firings;
  Clock.Set(At(2024, 6, 12, 10, 0, 30));
  TScheduler Minutely;
  Apply(Minutely, {smMinutely, 0, 0, 0, 15, 0});
  Minutely.SetOnTrigger(Firings.Recorder("minutely"));
  Minutely.SetEnabled(true);
  // Seen at 10:00:30, second 15 of this minute has already passed, so the next firing is at
  // 10:01:15.
  EXPECT_EQ(Text(Minutely.NextTime()), Text(At(2024, 6, 12, 10, 1, 15)));
  // Time passes by a week while the thread sleeps (a suspended machine):
  // ten thousand periods are missed.
  Clock.Set(At(2024, 6, 19, 10, 0, 30));
  ASSERT_TRUE(Firings.WaitFor(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // no more may follow
  EXPECT_EQ(Firings.Names().size(), 1u);
  // The next time counts from the new clock (10:00:30 gives 10:01:15), not from the missed time a
  // week earlier.
  EXPECT_EQ(Text(Minutely.NextTime()), Text(At(2024, 6, 19, 10, 1, 15)));
}

TEST(TScheduler, AfterAClockChangeEachQueuedOneFiresAtTheFirstRegularTimeAfterTheNewClock) {
  TTestClock Clock;
  TFirings Firings;
  Clock.Set(At(2024, 6, 12, 14, 0));
  TScheduler Daily, Weekly, OneShot;
  Apply(Daily, {smDaily, 0, 4, 0, 0, 0});
  Apply(Weekly, {smWeekly, 1, 4, 0, 0, 0});  // Mondays
  OneShot.SetNextTime(EncodeDateTime(At(2024, 6, 20, 0, 0)));
  for (auto* Scheduler : {&Daily, &Weekly, &OneShot}) {
    Scheduler->SetOnTrigger(Firings.Recorder("fired"));
    Scheduler->SetEnabled(true);
  }
  EXPECT_EQ(Text(Daily.NextTime()), Text(At(2024, 6, 13, 4, 0)));
  EXPECT_EQ(Text(Weekly.NextTime()), Text(At(2024, 6, 17, 4, 0)));

  // Set back by three days: without the recompute the daily run would wait
  // until the 13th and miss three mornings.
  Clock.Set(At(2024, 6, 9, 14, 0));  // a Sunday
  // Recomputes every queued scheduler from the current clock reading. The Sunday the 9th gives
  // Monday the 10th for both the daily and the Monday schedule.
  RecomputeSchedules();
  EXPECT_EQ(Text(Daily.NextTime()), Text(At(2024, 6, 10, 4, 0)));
  EXPECT_EQ(Text(Weekly.NextTime()), Text(At(2024, 6, 10, 4, 0)));
  EXPECT_EQ(OneShot.NextTime(), 0.0);  // cleared, and not queued again

  // Set forward by two weeks: no burst of the missed runs, the next ones come.
  Clock.Set(At(2024, 6, 23, 14, 0));
  RecomputeSchedules();
  EXPECT_EQ(Text(Daily.NextTime()), Text(At(2024, 6, 24, 4, 0)));
  EXPECT_EQ(Text(Weekly.NextTime()), Text(At(2024, 6, 24, 4, 0)));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Neither the forward jump nor the recompute may fire anything. Everything is now due on the
  // 24th.
  EXPECT_TRUE(Firings.Names().empty());
}

TEST(TScheduler, AClockSetBackBeforeTheFiringMakesItWaitForTheTimeByTheNewClock) {
  TTestClock Clock;
  TFirings Firings;
  Clock.Set(At(2024, 6, 12, 3, 59, 59), 700);
  TScheduler Daily;
  Apply(Daily, {smDaily, 0, 4, 0, 0, 0});
  Daily.SetOnTrigger(Firings.Recorder("daily"));
  Daily.SetEnabled(true);
  // An hour back, before the change is reported: the thread wakes at its
  // time, finds it is not yet 4:00 and waits on.
  Clock.Set(At(2024, 6, 12, 2, 59, 59), 700);
  // Over 700 ms of real time the clock reaches only about 3:00:00.4, so the firing must not come.
  EXPECT_FALSE(Firings.WaitFor(1, 700));
  // Now 100 ms before 4:00, so the waiting thread fires once its time arrives by the new clock.
  Clock.Set(At(2024, 6, 12, 3, 59, 59), 900);
  EXPECT_TRUE(Firings.WaitFor(1));
}

TEST(TScheduler, AHandlerMayDisableOtherSchedulersAndDestroyingOneStopsIt) {
  TTestClock Clock;
  TFirings Firings;
  Clock.Set(At(2024, 6, 12, 10, 29, 59), 800);
  auto Second = std::make_unique<TScheduler>();
  TScheduler First;
  Apply(First, {smHourly, 0, 0, 30, 0, 0});
  // Second is due a minute after First, so First's handler runs while Second is still queued.
  Apply(*Second, {smHourly, 0, 0, 31, 0, 0});
  Second->SetOnTrigger(Firings.Recorder("second"));
  TScheduler* Other = Second.get();
  First.SetOnTrigger([&Firings, Other](TScheduler* Sender) {
    Other->SetEnabled(false);  // on the scheduler thread, under its lock
    // Records through a new recorder on each call. Because it runs after the disable, the check
    // below sees Second already disabled.
    Firings.Recorder("first")(Sender);
  });
  First.SetEnabled(true);
  Second->SetEnabled(true);
  ASSERT_TRUE(Firings.WaitFor(1));
  EXPECT_FALSE(Second->Enabled());
  Second->SetEnabled(true);
  Second.reset();  // destroyed while queued
  // 100 ms before Second's 10:31. After it is destroyed, no second firing may arrive within 500
  // ms.
  Clock.Set(At(2024, 6, 12, 10, 30, 59), 900);
  EXPECT_FALSE(Firings.WaitFor(2, 500));
}
