#pragma once
// Timers kept under names, so that an object can arm, re-arm, pause and cancel
// a time-out by its name without keeping timer objects. Names are compared
// without regard to letter case.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "timing/KXTimer2.h"

class TTimerSet {
 public:
  TTimerSet() = default;
  // Destroys every timer first: none of them fires afterwards.
  ~TTimerSet();
  TTimerSet(const TTimerSet&) = delete;
  TTimerSet& operator=(const TTimerSet&) = delete;

  // Creates the entry when the name is new; either way the timer is disarmed,
  // made a one-shot with this interval and handler, and armed again.
  void StartTimer(const std::string& Name, int32_t Interval, TTimerEvent Handler);
  TKXTimer2* FindTimer(const std::string& Name) const;
  void RemoveTimer(const std::string& Name);
  void DisableTimer(const std::string& Name);
  // Arms only a timer that is disabled; a fired one-shot is still enabled.
  void EnableTimer(const std::string& Name);
  void SetRepeating(const std::string& Name);
  void ClearTimers();

 private:
  using TEntry = std::pair<std::string, std::unique_ptr<TKXTimer2>>;
  std::vector<TEntry>::const_iterator Find(const std::string& Name) const;

  std::vector<TEntry> FTimers;  // sorted by name, case folded
};
