/*
 * Keeps named one-shot timers in a vector sorted by name, ignoring case, and finds them by binary
 * search. The set owns each timer through its entry. StartTimer makes a timer the first time a
 * name is seen and re-arms that same timer on later calls.
 */
#include "timing/TimerSet.h"

#include <algorithm>

namespace {

// Timer names are ASCII literals; folding those letters is all the case
// blindness they need.
int CompareNames(const std::string& A, const std::string& B) {
  // Only a to z are folded, so "poll" and "POLL" match, but other bytes compare by their raw
  // value.
  auto Fold = [](unsigned char C) { return C >= 'a' && C <= 'z' ? C - 'a' + 'A' : C; };
  size_t Length = std::min(A.size(), B.size());
  for (size_t I = 0; I < Length; ++I) {
    int Difference = Fold(static_cast<unsigned char>(A[I])) - Fold(static_cast<unsigned char>(B[I]));
    if (Difference != 0) return Difference;
  }
  // When one name is a prefix of the other, the shorter sorts first: "Poll" comes before
  // "Polling".
  return A.size() < B.size() ? -1 : A.size() > B.size() ? 1 : 0;
}

}  // namespace

TTimerSet::~TTimerSet() { ClearTimers(); }

std::vector<TTimerSet::TEntry>::const_iterator TTimerSet::Find(const std::string& Name) const {
  // Binary search holds only because StartTimer inserts each new entry at its lower_bound under
  // this same ordering.
  auto It = std::lower_bound(FTimers.begin(), FTimers.end(), Name, [](const TEntry& Entry, const std::string& Key) {
    return CompareNames(Entry.first, Key) < 0;
  });
  if (It != FTimers.end() && CompareNames(It->first, Name) == 0) return It;
  return FTimers.end();
}

void TTimerSet::StartTimer(const std::string& Name, int32_t Interval, TTimerEvent Handler) {
  auto It = Find(Name);
  TKXTimer2* Timer;
  if (It != FTimers.end()) {
    Timer = It->second.get();
  } else {
    auto Where = std::lower_bound(
        FTimers.begin(), FTimers.end(), Name,
        [](const TEntry& Entry, const std::string& Key) { return CompareNames(Entry.first, Key) < 0; });
    Timer = FTimers.insert(Where, TEntry(Name, std::make_unique<TKXTimer2>()))->second.get();
  }
  // Disabling first makes the final enable arm a fresh Interval from now, even for a one-shot that
  // fired and is still enabled. It also turns the timer back to one-shot, so SetRepeating must
  // come after StartTimer.
  Timer->SetEnabled(false);
  Timer->SetInterval(Interval);
  Timer->SetMode(tmOneShot);
  Timer->SetOnTrigger(std::move(Handler));
  Timer->SetEnabled(true);
}

TKXTimer2* TTimerSet::FindTimer(const std::string& Name) const {
  auto It = Find(Name);
  return It == FTimers.end() ? nullptr : It->second.get();
}

void TTimerSet::RemoveTimer(const std::string& Name) {
  auto It = Find(Name);
  if (It == FTimers.end()) return;
  // Out of the list before it is destroyed, so the list is whole at every step.
  std::unique_ptr<TKXTimer2> Timer = std::move(FTimers[static_cast<size_t>(It - FTimers.cbegin())].second);
  FTimers.erase(It);
  Timer->SetEnabled(false);
}

void TTimerSet::DisableTimer(const std::string& Name) {
  if (TKXTimer2* Timer = FindTimer(Name)) Timer->SetEnabled(false);
}

void TTimerSet::EnableTimer(const std::string& Name) {
  if (TKXTimer2* Timer = FindTimer(Name)) Timer->SetEnabled(true);
}

void TTimerSet::SetRepeating(const std::string& Name) {
  if (TKXTimer2* Timer = FindTimer(Name)) Timer->SetMode(tmRepeat);
}

void TTimerSet::ClearTimers() {
  // The move leaves FTimers valid but unspecified, so clear makes it empty before any timer is
  // destroyed.
  std::vector<TEntry> Timers = std::move(FTimers);
  FTimers.clear();
  Timers.clear();  // each timer disarms itself as it is destroyed
}
