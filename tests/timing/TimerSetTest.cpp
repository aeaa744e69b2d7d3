/*
 * Tests a set of named timers with handlers, driven by advancing time through the PumpFor and
 * PumpUntil helpers. It covers case-insensitive names, restarts that replace an entry, one-shot
 * versus repeating behaviour, disabling and removing, handlers that change their own timer,
 * unknown names, and destroying a set while timers are armed.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "support/TestSupport.h"
#include "timing/TimerSet.h"

namespace {

// Records which handler ran and when, so a test can tell which of two starts took effect.
struct TCall {
  std::string Handler;
  uint32_t At;
};

}  // namespace

// The same name in other letter case is the same entry: the second start
// replaces interval and handler and counts from its own moment.
TEST(TimerSet, NamesDifferingOnlyInCaseShareOneEntry) {
  std::vector<TCall> Calls;
  TTimerSet Set;
  Set.StartTimer("timeout", 300, [&] { Calls.push_back({"A", timeGetTime()}); });
  TKXTimer2* First = Set.FindTimer("Timeout");
  PumpFor(100);
  // The moment is taken before the restart, so the final check shows the 300 counts from the
  // restart rather than the first start.
  uint32_t Restart = timeGetTime();
  Set.StartTimer("TIMEOUT", 300, [&] { Calls.push_back({"B", timeGetTime()}); });
  EXPECT_EQ(Set.FindTimer("tImEoUt"), First);
  ASSERT_TRUE(PumpUntil([&] { return !Calls.empty(); }));
  // The extra 100 ms after the first call shows the replaced handler never fires as well.
  PumpFor(100);
  ASSERT_EQ(Calls.size(), 1u);
  EXPECT_EQ(Calls[0].Handler, "B");
  // DueDifference keeps the comparison right if timeGetTime wraps between the two readings.
  EXPECT_GE(DueDifference(Calls[0].At, Restart), 300);
}

TEST(TimerSet, FiredOneShotIsArmedAgainByStartTimerNotByEnableTimer) {
  int Calls = 0;
  TTimerSet Set;
  Set.StartTimer("FailedSpawn", 20, [&] { ++Calls; });
  ASSERT_TRUE(PumpUntil([&] { return Calls == 1; }));
  // Enabling a fired one-shot does not arm it: 80 ms passes on a 20 ms interval with no call.
  Set.EnableTimer("FailedSpawn");
  PumpFor(80);
  EXPECT_EQ(Calls, 1);
  Set.StartTimer("FailedSpawn", 20, [&] { ++Calls; });
  ASSERT_TRUE(PumpUntil([&] { return Calls == 2; }));
}

TEST(TimerSet, RepeatingTimerFiresUntilDisabledOrRemoved) {
  for (bool Remove : {false, true}) {
    SCOPED_TRACE(Remove ? "removed" : "disabled");
    int Calls = 0;
    TTimerSet Set;
    Set.StartTimer("DrawAnsi", 30, [&] { ++Calls; });
    Set.SetRepeating("DrawAnsi");
    // Three calls show the timer rearms itself rather than firing once.
    ASSERT_TRUE(PumpUntil([&] { return Calls >= 3; }));
    if (Remove)
      Set.RemoveTimer("DrawAnsi");
    else
      Set.DisableTimer("DrawAnsi");
    int Stopped = Calls;
    PumpFor(100);
    EXPECT_EQ(Calls, Stopped);
    // Removing drops the entry, while disabling leaves it findable.
    EXPECT_EQ(Set.FindTimer("DrawAnsi") == nullptr, Remove);
  }
}

// The countdown of a delayed shutdown removes and starts its own timer from its
// handler at every step.
TEST(TimerSet, HandlerMayRemoveOrRestartItsOwnTimer) {
  TTimerSet Set;
  int Steps = 0;
  // A std::function lets the handler pass itself to StartTimer. It captures Step by reference, so
  // Step must outlive the pumping.
  std::function<void()> Step = [&] {
    ++Steps;
    Set.RemoveTimer("ShutdownTimer");
    if (Steps < 3) Set.StartTimer("ShutdownTimer", 20, Step);
  };
  Set.StartTimer("ShutdownTimer", 20, Step);
  ASSERT_TRUE(PumpUntil([&] { return Steps == 3; }));
  PumpFor(80);
  EXPECT_EQ(Steps, 3);
  EXPECT_EQ(Set.FindTimer("ShutdownTimer"), nullptr);

  int Restarts = 0;
  Set.StartTimer("CycleServer", 20, [&] {
    // The restart under a lowercase name replaces the running entry; its handler brings Restarts
    // from 1 to 2.
    if (++Restarts < 3) Set.StartTimer("cycleserver", 20, [&] { ++Restarts; });
  });
  ASSERT_TRUE(PumpUntil([&] { return Restarts == 2; }));
}

TEST(TimerSet, UnknownNamesAreIgnored) {
  TTimerSet Set;
  Set.StartTimer("Timeout", 60000, [] {});
  // These names include the empty name and a prefix of a real name, and neither may match it.
  for (const char* Name : {"Timeout2", "", "Time"}) {
    Set.RemoveTimer(Name);
    Set.DisableTimer(Name);
    Set.EnableTimer(Name);
    Set.SetRepeating(Name);
    EXPECT_EQ(Set.FindTimer(Name), nullptr);
  }
  ASSERT_NE(Set.FindTimer("Timeout"), nullptr);
  // The calls on unknown names left the real timer enabled and one-shot.
  EXPECT_TRUE(Set.FindTimer("Timeout")->Enabled());
  EXPECT_EQ(Set.FindTimer("Timeout")->Mode(), tmOneShot);
}

TEST(TimerSet, DestroyingASetWithArmedTimersMeansNoneFires) {
  int Calls = 0;
  auto Set = std::make_unique<TTimerSet>();
  Set->StartTimer("Timeout", 20, [&] { ++Calls; });
  Set->StartTimer("ProtocolDetect", 20, [&] { ++Calls; });
  Set->SetRepeating("ProtocolDetect");
  // The set is destroyed with a one-shot and a repeating timer both armed.
  Set.reset();
  PumpFor(100);
  EXPECT_EQ(Calls, 0);
}
