/*
 * Tracks administrator password attempts per address in one map guarded by one mutex. Each public
 * call locks, reads the clock once, and goes through Find, which turns the address into its
 * counting key, drops failures older than the window and makes room when the table is full.
 * BeginAttempt and EndAttempt are meant to be paired for one address, since the open count they
 * raise and lower is what holds parallel guesses back. A refusal starts only inside EndAttempt, on
 * a failure that brings the recent count to MaxFailures.
 */
#include "session/PasswordGuard.h"

#include <algorithm>
#include <chrono>

#include "config/IPAddress.h"

TPasswordGuard::TPasswordGuard(TClock Clock) : FClock(std::move(Clock)) {
  // With no clock given, a steady clock in milliseconds is used, so refusal times do not move when
  // the wall clock is changed.
  if (!FClock)
    FClock = [] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count();
    };
}

TPasswordGuard& TPasswordGuard::Server() {
  // Never destroyed: a session thread may still end an attempt while the
  // process ends.
  static TPasswordGuard* Guard = new TPasswordGuard;
  return *Guard;
}

std::string TPasswordGuard::Key(const std::string& Address) {
  auto Parsed = TIPAddress::Parse(Address);
  // Text that does not parse is counted under itself, and IPv4 under its normalized form; every
  // IPv6 address sharing its first 64 bits gets the same key.
  if (!Parsed || !Parsed->IsV6()) return Parsed ? Parsed->ToString() : Address;
  return TAddressPattern::Parse(Parsed->ToString() + "/64").ToString();
}

void TPasswordGuard::Forget(TEntry& Entry, int64_t Now) const {
  // Failures are kept oldest first, so everything before the first recent one is old. With Now
  // 700000, a failure at 50000 (650000 ago) goes and one at 200000 (500000 ago) stays.
  auto Recent =
      std::find_if(Entry.Failures.begin(), Entry.Failures.end(), [&](int64_t Time) { return Now - Time < WindowMs; });
  Entry.Failures.erase(Entry.Failures.begin(), Recent);
}

TPasswordGuard::TEntry& TPasswordGuard::Find(const std::string& Caller, int64_t Now) {
  const std::string Address = Key(Caller);
  auto It = FEntries.find(Address);
  if (It != FEntries.end()) {
    Forget(It->second, Now);
    return It->second;
  }
  // Room is made only when a new address arrives and the table already holds MaxAddresses entries.
  if (FEntries.size() >= MaxAddresses) {
    // Drop what no longer matters first.
    auto Stale = [&](TEntry& Entry) {
      Forget(Entry, Now);
      return Entry.Failures.empty() && Entry.Open == 0 && Entry.RefusedUntil <= Now;
    };
    for (auto Each = FEntries.begin(); Each != FEntries.end();)
      Each = Stale(Each->second) ? FEntries.erase(Each) : std::next(Each);
    if (FEntries.size() >= MaxAddresses) {
      // A quarter at a time, those whose last failure is oldest; never one
      // that is refused or busy.
      std::vector<std::pair<int64_t, std::map<std::string, TEntry>::iterator>> Candidates;
      for (auto Each = FEntries.begin(); Each != FEntries.end(); ++Each)
        if (Each->second.Open == 0 && Each->second.RefusedUntil <= Now)
          Candidates.emplace_back(Each->second.Failures.back(), Each);
      // At most a quarter, 1024 entries, go per eviction; only the oldest last failures are moved
      // to the front and erased.
      size_t Dropped = std::min(Candidates.size(), MaxAddresses / 4);
      std::nth_element(Candidates.begin(), Candidates.begin() + static_cast<long>(Dropped), Candidates.end(),
                       [](const auto& A, const auto& B) { return A.first < B.first; });
      for (size_t Index = 0; Index < Dropped; ++Index) FEntries.erase(Candidates[Index].second);
    }
  }
  // A new address gets an empty entry, which counts as neither busy nor refused.
  return FEntries[Address];
}

bool TPasswordGuard::Refused(const std::string& Address) {
  std::lock_guard<std::mutex> Guard(FLock);
  auto It = FEntries.find(Key(Address));
  return It != FEntries.end() && It->second.RefusedUntil > FClock();
}

bool TPasswordGuard::BeginAttempt(const std::string& Address) {
  std::lock_guard<std::mutex> Guard(FLock);
  int64_t Now = FClock();
  TEntry& Entry = Find(Address, Now);
  if (Entry.RefusedUntil > Now) return false;
  // Attempts still open count as failures to come: many connections at once
  // get no more guesses than one after the other.
  if (static_cast<int>(Entry.Failures.size()) + Entry.Open >= MaxFailures) return false;
  ++Entry.Open;
  return true;
}

bool TPasswordGuard::EndAttempt(const std::string& Address, bool Passed, bool GaveUp) {
  std::lock_guard<std::mutex> Guard(FLock);
  int64_t Now = FClock();
  TEntry& Entry = Find(Address, Now);
  if (Entry.Open > 0) --Entry.Open;
  // A pass or a caller who left only releases the open slot and records no failure.
  if (Passed || GaveUp) return false;
  Entry.Failures.push_back(Now);
  // A failure while already refused neither extends the refusal nor starts another.
  if (static_cast<int>(Entry.Failures.size()) < MaxFailures || Entry.RefusedUntil > Now) return false;
  Entry.RefusedUntil = Now + RefusalMs;
  // The count starts from zero once the refusal ends.
  Entry.Failures.clear();
  return true;
}

size_t TPasswordGuard::Remembered() {
  std::lock_guard<std::mutex> Guard(FLock);
  return FEntries.size();
}
