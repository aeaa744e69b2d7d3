#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/Messages.h"
#include "support/TestSupport.h"
#include "timing/KXTimer2.h"

namespace {

// One firing as the callback saw it.
struct TFiring {
  std::string Name;
  uint32_t At;       // clock reading in the callback
  uint32_t DueTime;  // the timer's DueTime in the callback
  bool OnMainThread;
};

struct TLog {
  std::vector<TFiring> Firings;
  // A callback that records the timer's firing.
  TTimerEvent Recorder(const std::string& Name, TKXTimer2& Timer) {
    return [this, Name, &Timer] { Firings.push_back({Name, timeGetTime(), Timer.DueTime(), IsMainThread()}); };
  }
  size_t Count(const std::string& Name) const {
    size_t N = 0;
    for (const TFiring& Each : Firings) N += Each.Name == Name;
    return N;
  }
};

// Keeps the main thread busy (as a long message handler would) until the
// clock has passed a point.
void HoldMainThreadUntil(uint32_t Time) {
  while (DueDifference(timeGetTime(), Time) <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Sets the wall clock to the time it reads, which the system reports as a
// change to everyone watching; false without the right to set the clock.
bool TouchSystemClockForTest() {
  timespec Now{};
  if (::clock_gettime(CLOCK_REALTIME, &Now) != 0) return false;
  return ::clock_settime(CLOCK_REALTIME, &Now) == 0;
}

}  // namespace

TEST(KXTimer2, FiresOnTheMainThreadNoEarlierThanDueWhicheverThreadArmedIt) {
  for (bool FromWorker : {false, true}) {
    SCOPED_TRACE(FromWorker ? "armed on a worker" : "armed on the main thread");
    TLog Log;
    TKXTimer2 Timer;
    Timer.SetInterval(40);
    Timer.SetOnTrigger(Log.Recorder("T", Timer));
    if (FromWorker)
      std::thread([&] { Timer.SetEnabled(true); }).join();
    else
      Timer.SetEnabled(true);
    ASSERT_TRUE(PumpUntil([&] { return !Log.Firings.empty(); }));
    EXPECT_TRUE(Log.Firings[0].OnMainThread);
    EXPECT_GE(DueDifference(Log.Firings[0].At, Log.Firings[0].DueTime), 0);
    PumpFor(80);
    EXPECT_EQ(Log.Firings.size(), 1u) << "a one-shot timer fires once";
  }
}

TEST(KXTimer2, FiredOneShotStaysEnabledAndRearmsOnlyThroughDisable) {
  TLog Log;
  TKXTimer2 Timer;
  Timer.SetInterval(30);
  Timer.SetOnTrigger(Log.Recorder("T", Timer));
  Timer.SetEnabled(true);
  ASSERT_TRUE(PumpUntil([&] { return Log.Firings.size() == 1; }));
  EXPECT_TRUE(Timer.Enabled());

  Timer.SetEnabled(true);
  PumpFor(100);
  EXPECT_EQ(Log.Firings.size(), 1u) << "enabling an enabled timer must not re-arm it";

  Timer.SetEnabled(false);
  uint32_t Armed = timeGetTime();
  Timer.SetEnabled(true);
  EXPECT_GE(DueDifference(Timer.DueTime(), Armed), 30);
  ASSERT_TRUE(PumpUntil([&] { return Log.Firings.size() == 2; }));
  EXPECT_GE(DueDifference(Log.Firings[1].At, Armed), 30) << "a full interval after re-arming";
}

TEST(KXTimer2, ChangingTheIntervalKeepsThePendingFiring) {
  TLog Log;
  TKXTimer2 Timer;
  Timer.SetInterval(50);
  Timer.SetOnTrigger(Log.Recorder("T", Timer));
  Timer.SetEnabled(true);
  uint32_t FirstDue = Timer.DueTime();
  uint32_t Changed = timeGetTime();
  Timer.SetInterval(60000);
  EXPECT_GE(DueDifference(Timer.DueTime(), Changed), 60000);
  ASSERT_TRUE(PumpUntil([&] { return !Log.Firings.empty(); }, 10000)) << "the firing moved with the interval";
  EXPECT_GE(DueDifference(Log.Firings[0].At, FirstDue), 0);
}

// Timers due at exactly the earliest time fire in one pass; one due a
// millisecond later comes in the next pass, without a wait since it is overdue.
// A message posted by the first callback shows where one pass ends.
TEST(KXTimer2, OnlyTimersDueAtTheEarliestTimeFireInOnePass) {
  std::vector<std::string> Order;
  TWindow Marker("TMarker", [&](UINT, WPARAM, LPARAM) -> LRESULT {
    Order.push_back("end of pass");
    return 0;
  });
  TKXTimer2 A, B, C;
  A.SetOnTrigger([&] {
    Order.push_back("A");
    PostMessage(Marker.Handle(), WM_USER, 0, 0);
  });
  B.SetOnTrigger([&] { Order.push_back("B"); });
  C.SetOnTrigger([&] { Order.push_back("C"); });
  A.SetInterval(30);
  B.SetInterval(30);
  C.SetInterval(31);
  // The three must be armed within one millisecond of the clock.
  for (int Attempt = 0; Attempt < 100; ++Attempt) {
    A.SetEnabled(true);
    B.SetEnabled(true);
    C.SetEnabled(true);
    if (A.DueTime() == B.DueTime() && C.DueTime() == A.DueTime() + 1) break;
    A.SetEnabled(false);
    B.SetEnabled(false);
    C.SetEnabled(false);
  }
  ASSERT_EQ(A.DueTime(), B.DueTime());
  ASSERT_EQ(C.DueTime(), A.DueTime() + 1);
  HoldMainThreadUntil(C.DueTime() + 5);
  ASSERT_TRUE(PumpUntil([&] { return Order.size() == 4; }));
  std::vector<std::string> FirstPass{Order[0], Order[1]};
  std::sort(FirstPass.begin(), FirstPass.end());
  EXPECT_EQ(FirstPass, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(Order[2], "end of pass");
  EXPECT_EQ(Order[3], "C");
}

TEST(KXTimer2, LateRepeatingTimerCatchesUpBackToBackAndKeepsItsCadence) {
  constexpr int32_t Interval = 100;
  TLog Log;
  TKXTimer2 Timer;
  Timer.SetInterval(Interval);
  Timer.SetMode(tmRepeat);
  Timer.SetOnTrigger(Log.Recorder("T", Timer));
  Timer.SetEnabled(true);
  uint32_t First = Timer.DueTime();
  // Five due times pass while the main thread is busy.
  HoldMainThreadUntil(First + 4 * Interval + Interval / 2);
  ASSERT_TRUE(PumpUntil([&] { return Log.Firings.size() >= 6; }));
  Timer.SetEnabled(false);
  for (size_t K = 0; K < Log.Firings.size(); ++K) {
    // Each repeat counts from the previous due time, not from the late firing.
    EXPECT_EQ(Log.Firings[K].DueTime, First + static_cast<uint32_t>((K + 1) * Interval)) << K;
    EXPECT_GE(DueDifference(Log.Firings[K].At, First + static_cast<uint32_t>(K * Interval)), 0) << K;
  }
  EXPECT_LT(DueDifference(Log.Firings[4].At, Log.Firings[0].At), Interval) << "the missed firings came back-to-back";
}

TEST(KXTimer2, DueTimesAcrossTheClockWrapFireInOrder) {
  SetClockReading(0xFFFFFFFFu - 40);
  TLog Log;
  TKXTimer2 Early, Wrapping, Late;
  const std::vector<std::pair<TKXTimer2*, int32_t>> Arming{{&Late, 120}, {&Early, 20}, {&Wrapping, 70}};
  const char* Names[] = {"late", "early", "wrapping"};
  for (size_t I = 0; I < Arming.size(); ++I) {
    Arming[I].first->SetInterval(Arming[I].second);
    Arming[I].first->SetOnTrigger(Log.Recorder(Names[I], *Arming[I].first));
    Arming[I].first->SetEnabled(true);
  }
  ASSERT_LT(Wrapping.DueTime(), Early.DueTime()) << "the later due times lie past the wrap";
  ASSERT_TRUE(PumpUntil([&] { return Log.Firings.size() == 3; }));
  EXPECT_EQ(Log.Firings[0].Name, "early");
  EXPECT_EQ(Log.Firings[1].Name, "wrapping");
  EXPECT_EQ(Log.Firings[2].Name, "late");
  for (const TFiring& Each : Log.Firings) EXPECT_GE(DueDifference(Each.At, Each.DueTime), 0) << Each.Name;
}

TEST(KXTimer2, DestroyedTimersNeverFireAndACallbackMayDestroyItsOwnTimer) {
  TLog Log;
  // Destroyed while armed.
  auto Gone = std::make_unique<TKXTimer2>();
  Gone->SetInterval(20);
  Gone->SetOnTrigger([&] { Log.Firings.push_back({"gone", 0, 0, true}); });
  Gone->SetEnabled(true);
  Gone.reset();
  // A repeating timer whose callback destroys it, and a second one due at the
  // same time that the first callback destroys as well.
  auto Self = std::make_unique<TKXTimer2>();
  auto Other = std::make_unique<TKXTimer2>();
  Self->SetMode(tmRepeat);
  Other->SetMode(tmRepeat);
  Self->SetInterval(30);
  Other->SetInterval(30);
  Self->SetOnTrigger([&] {
    Log.Firings.push_back({"self", 0, 0, true});
    Self.reset();
    Other.reset();
  });
  Other->SetOnTrigger([&] {
    Log.Firings.push_back({"other", 0, 0, true});
    Self.reset();
    Other.reset();
  });
  Self->SetEnabled(true);
  Other->SetEnabled(true);
  ASSERT_TRUE(PumpUntil([&] { return !Log.Firings.empty(); }));
  PumpFor(120);
  ASSERT_EQ(Log.Firings.size(), 1u);
  EXPECT_NE(Log.Firings[0].Name, "gone");
}

TEST(KXTimer2, RearmAllTimersRestartsEveryFullIntervalFromNow) {
  TLog Log;
  TKXTimer2 Short, Long, Idle;
  Short.SetInterval(200);
  Long.SetInterval(400);
  Idle.SetInterval(50);  // never armed: stays disarmed
  Short.SetOnTrigger(Log.Recorder("short", Short));
  Long.SetOnTrigger(Log.Recorder("long", Long));
  Idle.SetOnTrigger(Log.Recorder("idle", Idle));
  Short.SetEnabled(true);
  Long.SetEnabled(true);
  PumpFor(100);
  uint32_t Rearmed = timeGetTime();
  RearmAllTimers();
  EXPECT_FALSE(Idle.Enabled());
  ASSERT_TRUE(PumpUntil([&] { return Log.Firings.size() == 2; }));
  EXPECT_EQ(Log.Firings[0].Name, "short");
  EXPECT_GE(DueDifference(Log.Firings[0].At, Rearmed), 200);
  EXPECT_EQ(Log.Firings[1].Name, "long");
  EXPECT_GE(DueDifference(Log.Firings[1].At, Rearmed), 400);
}

// A change of the system clock reaches the main window as WM_TIMECHANGE, which
// re-arms the timers. Setting the clock (to the time it reads) needs the right
// to do so.
TEST(KXTimer2, SystemClockChangeReachesTheWindowThatRearmsTheTimers) {
  std::atomic<int> Changes{0};
  TWindow Main("TXARN", [&](UINT Msg, WPARAM, LPARAM) -> LRESULT {
    if (Msg == WM_TIMECHANGE) {
      ++Changes;
      RearmAllTimers();
    }
    return 0;
  });
  TClockWatcher Watcher(Main.Handle());
  ASSERT_TRUE(Watcher.Active());
  TLog Log;
  TKXTimer2 Timer;
  Timer.SetInterval(300);
  Timer.SetOnTrigger(Log.Recorder("T", Timer));
  Timer.SetEnabled(true);
  uint32_t FirstDue = Timer.DueTime();
  PumpFor(100);
  if (!TouchSystemClockForTest()) GTEST_SKIP() << "no right to set the system clock";
  ASSERT_TRUE(PumpUntil([&] { return Changes > 0; }, 2000));
  EXPECT_GT(DueDifference(Timer.DueTime(), FirstDue), 50) << "re-armed from the moment of the change";
  ASSERT_TRUE(PumpUntil([&] { return !Log.Firings.empty(); }));
  EXPECT_GE(DueDifference(Log.Firings[0].At, Log.Firings[0].DueTime), 0);
}

// Ending the service stops the timer thread; armed timers never fire, and may
// still be changed and destroyed. A timer made afterwards starts it afresh.
TEST(KXTimer2, AfterTheServiceEndsNothingFires) {
  TLog Log;
  auto Armed = std::make_unique<TKXTimer2>();
  Armed->SetInterval(30);
  Armed->SetMode(tmRepeat);
  Armed->SetOnTrigger(Log.Recorder("armed", *Armed));
  Armed->SetEnabled(true);
  EndTimerService();
  PumpFor(120);
  EXPECT_TRUE(Log.Firings.empty());
  Armed->SetEnabled(false);
  Armed.reset();

  TKXTimer2 Fresh;
  Fresh.SetInterval(20);
  Fresh.SetOnTrigger(Log.Recorder("fresh", Fresh));
  Fresh.SetEnabled(true);
  ASSERT_TRUE(PumpUntil([&] { return !Log.Firings.empty(); }));
  EXPECT_EQ(Log.Firings[0].Name, "fresh");
}
