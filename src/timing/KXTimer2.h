#pragma once
// Millisecond timers whose callbacks always run on the main thread, whichever
// thread armed them. One timer thread serves the whole process: it sleeps until
// the earliest due time and then has the main thread fire what is due.

#include <cstdint>
#include <functional>
#include <mutex>

#include "timing/Priority2.h"

enum TTimerMode : uint8_t { tmOneShot, tmRepeat };

using TTimerEvent = std::function<void()>;

class TKXTimer2 {
 public:
  // The first timer of the process sets up the timer thread and its delivery
  // window, so it must be made on the main thread (with the main loop's
  // application in place). Later ones may be made anywhere.
  TKXTimer2();
  virtual ~TKXTimer2();
  TKXTimer2(const TKXTimer2&) = delete;
  TKXTimer2& operator=(const TKXTimer2&) = delete;

  // Enabling arms the timer for Interval ms from now; disabling disarms it.
  // Setting the value it already has does nothing, so a one-shot timer that has
  // fired (still enabled) is armed again only by disabling and enabling it.
  bool Enabled() const;
  void SetEnabled(bool Value);

  // Changing the interval of an armed timer leaves its pending firing where it
  // was; only the repeat after it counts from the new interval.
  int32_t Interval() const;
  void SetInterval(int32_t Value);

  TTimerMode Mode() const;
  void SetMode(TTimerMode Value);

  // Runs on the main thread. It may disarm, re-arm or destroy this timer.
  TTimerEvent OnTrigger() const;
  void SetOnTrigger(TTimerEvent Value);

  // Due time of the current or last arming, on the clock of timeGetTime.
  uint32_t DueTime() const;

 protected:
  // Fires the timer; called by the timer service on the main thread only.
  virtual void Trigger();

 private:
  friend class TTimerProcessor;
  friend void RearmAllTimers();
  friend void EndTimerService();

  TPriorityNode* FNode = nullptr;
  uint32_t FDueTime = 0;
  int32_t FInterval = 1000;
  bool FEnabled = false;
  TTimerMode FMode = tmOneShot;
  TTimerEvent FOnTrigger;
};

// The lock every timer operation and every callback runs under. Code that
// guards its timers with a lock of its own takes this one first, so the two
// are always taken in the same order.
std::recursive_mutex& TimerServiceLock();

// Restarts every armed timer's full interval from now; the main window calls it
// when the system clock was set.
void RearmAllTimers();

// Stops the timer thread and disarms every timer, so nothing fires afterwards.
// Main thread. Runs by itself when the application ends; a timer made later on
// the main thread starts the service afresh.
void EndTimerService();
