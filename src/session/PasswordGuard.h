#pragma once
// Keeps administrators' passwords from being guessed at machine speed. Every
// password attempt from an address counts against that address until it
// succeeds; an address with too many failures in a short time, or too many
// attempts open at once, is refused administrative connections for a while.
// An IPv6 caller counts by his /64: one machine is handed a whole such
// network, and trying each of its addresses in turn must gain him nothing.
// Any thread: sessions ask from their own.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class TPasswordGuard {
 public:
  // Milliseconds of a steady clock; tests set their own.
  using TClock = std::function<int64_t()>;

  // A failed password is answered this much later.
  static constexpr int PauseMs = 2000;
  // This many failures within the window refuse the address for the refusal time.
  static constexpr int MaxFailures = 5;
  static constexpr int64_t WindowMs = 10 * 60 * 1000;
  static constexpr int64_t RefusalMs = 15 * 60 * 1000;
  // Addresses remembered at most: many callers from many addresses cannot
  // make the table grow without bound.
  static constexpr size_t MaxAddresses = 4096;

  explicit TPasswordGuard(TClock Clock = {});

  // The address is refused administrative connections now.
  bool Refused(const std::string& Address);
  // An attempt from the address begins; false (nothing begun) when the
  // address is refused or already has as many attempts open as failures allowed.
  bool BeginAttempt(const std::string& Address);
  // The attempt ended: passed, failed, or given up (the caller left). True
  // when this failure begins a refusal of the address.
  bool EndAttempt(const std::string& Address, bool Passed, bool GaveUp = false);
  size_t Remembered();

  // The guard of the server process.
  static TPasswordGuard& Server();

 private:
  struct TEntry {
    std::vector<int64_t> Failures;  // times, oldest first, within the window
    int Open = 0;
    int64_t RefusedUntil = 0;
  };
  // What an address is counted under.
  static std::string Key(const std::string& Address);
  void Forget(TEntry& Entry, int64_t Now) const;
  TEntry& Find(const std::string& Address, int64_t Now);

  TClock FClock;
  std::mutex FLock;
  std::map<std::string, TEntry> FEntries;
};
