/*
 * Exercises TPasswordGuard on a clock the tests move. An attempt is begun with BeginAttempt, which
 * is false for an address that is refused or already has MaxFailures attempts open. It is judged
 * with EndAttempt, which in these cases is true for the one failure that starts a refusal.
 * MaxFailures failures within WindowMs refuse the address for RefusalMs, after which it starts
 * afresh, while passes cost nothing. IPv6 callers are counted by their /64, and a flood of callers
 * neither grows the guard past MaxAddresses entries nor frees a refused one.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "session/PasswordGuard.h"

namespace {

// A guard on a clock the test moves.
struct TGuardFixture {
  // The guard's time, read through the lambda below whenever it asks, in the unit of WindowMs and
  // RefusalMs.
  int64_t Now = 1000000;
  // The lambda holds this, so the fixture is only used where it was built and is never copied.
  TPasswordGuard Guard{[this] { return Now; }};
  // One whole attempt: begun and judged. False when it could not begin.
  bool Try(const std::string& Address, bool Passed, bool* Refusing = nullptr) {
    if (!Guard.BeginAttempt(Address)) return false;
    // EndAttempt's result, true when this failure begins a refusal, goes to the caller's flag.
    bool Began = Guard.EndAttempt(Address, Passed);
    if (Refusing) *Refusing = Began;
    return true;
  }
};

}  // namespace

TEST(PasswordGuard, AnAddressThatKeepsFailingIsRefusedForAWhileAndNoOtherIs) {
  TGuardFixture F;
  bool Refusing = false;
  // MaxFailures - 1 failures, 1000 apart, stay below the limit.
  for (int Each = 1; Each < TPasswordGuard::MaxFailures; ++Each) {
    ASSERT_TRUE(F.Try("127.0.0.2", false, &Refusing));
    EXPECT_FALSE(Refusing);
    F.Now += 1000;
  }
  // The MaxFailures-th failure; the refusal runs from this Now.
  ASSERT_TRUE(F.Try("127.0.0.2", false, &Refusing));
  EXPECT_TRUE(Refusing) << "the failure that begins the refusal is the one to log";
  EXPECT_TRUE(F.Guard.Refused("127.0.0.2"));
  EXPECT_FALSE(F.Guard.BeginAttempt("127.0.0.2"));
  EXPECT_FALSE(F.Guard.Refused("127.0.0.3"));
  EXPECT_TRUE(F.Try("127.0.0.3", true));

  // The refusal lasts exactly RefusalMs: one unit before its end the address is still refused, and
  // at its end it is free.
  F.Now += TPasswordGuard::RefusalMs - 1;
  EXPECT_TRUE(F.Guard.Refused("127.0.0.2"));
  F.Now += 1;
  EXPECT_FALSE(F.Guard.Refused("127.0.0.2"));
  EXPECT_TRUE(F.Try("127.0.0.2", true)) << "after the refusal the address starts afresh";
}

TEST(PasswordGuard, OnlyFailuresWithinTheWindowCountAndPassingCostsNothing) {
  struct TCase {
    const char* What;
    int64_t Gap;  // between failures
    bool Refused;
  };
  // Spread is the floored quotient, so MaxFailures - 1 gaps of Spread + 1 add up to more than
  // WindowMs, and no window holds every failure.
  const int64_t Spread = TPasswordGuard::WindowMs / (TPasswordGuard::MaxFailures - 1);
  for (const TCase& Case : {TCase{"failures close together", 1000, true},
                            TCase{"failures spread wider than the window", Spread + 1, false}}) {
    SCOPED_TRACE(Case.What);
    TGuardFixture F;
    for (int Each = 0; Each < TPasswordGuard::MaxFailures; ++Each) {
      // Twenty passes before each failure neither reset the count nor add to it.
      for (int Right = 0; Right < 20; ++Right) ASSERT_TRUE(F.Try("10.0.0.1", true));
      ASSERT_TRUE(F.Try("10.0.0.1", false));
      F.Now += Case.Gap;
    }
    EXPECT_EQ(F.Guard.Refused("10.0.0.1"), Case.Refused);
  }
}

TEST(PasswordGuard, AttemptsOpenAtOnceGetNoMoreGuessesThanOneAfterAnother) {
  TGuardFixture F;
  // Open attempts alone fill the address's places: MaxFailures may be open together, and the next
  // is refused as busy.
  for (int Each = 0; Each < TPasswordGuard::MaxFailures; ++Each) ASSERT_TRUE(F.Guard.BeginAttempt("10.0.0.9"));
  EXPECT_FALSE(F.Guard.BeginAttempt("10.0.0.9"));
  EXPECT_FALSE(F.Guard.Refused("10.0.0.9")) << "not refused, only busy";
  // A caller who left before his answer was judged gave up nothing but his place.
  EXPECT_FALSE(F.Guard.EndAttempt("10.0.0.9", false, true));
  // The place the leaver gave up is free again, and only that one.
  EXPECT_TRUE(F.Guard.BeginAttempt("10.0.0.9"));
  EXPECT_FALSE(F.Guard.BeginAttempt("10.0.0.9"));
  // All of them fail: one refusal, begun once.
  int Began = 0;
  // Each bool adds as 0 or 1; exactly one of the MaxFailures failures reports beginning the
  // refusal.
  for (int Each = 0; Each < TPasswordGuard::MaxFailures; ++Each) Began += F.Guard.EndAttempt("10.0.0.9", false);
  EXPECT_EQ(Began, 1);
  EXPECT_TRUE(F.Guard.Refused("10.0.0.9"));
}

// After one address is refused, three times MaxAddresses distinct callers fail once each. The
// entries kept stay within MaxAddresses, and the refusal outlives the flood.
TEST(PasswordGuard, CallersFromMoreAddressesThanItKeepsDoNotGrowItNorFreeTheRefused) {
  struct TCase {
    const char* Flood;
    std::function<std::string(int)> Address;
  };
  // Hex digits without leading zeros, as IPv6 groups are written; Value stays below 65536 here, so
  // 8 bytes hold it.
  auto Hex = [](int Value) {
    char Text[8];
    std::snprintf(Text, sizeof Text, "%x", Value);
    return std::string(Text);
  };
  const std::vector<TCase> Cases = {
      {"IPv4",
       [](int Each) {
         // Each maps to 10.x.y.z, e.g. 65793 gives 10.1.1.1.
         return "10." + std::to_string(Each / 65536) + "." + std::to_string(Each / 256 % 256) + "." +
                std::to_string(Each % 256);
       }},
      // each in a network of its own, as a caller with many networks would be
      {"IPv6", [&](int Each) { return "2001:db8:" + Hex(Each / 65536) + ":" + Hex(Each % 65536) + "::1"; }},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Flood);
    TGuardFixture F;
    for (int Each = 0; Each < TPasswordGuard::MaxFailures; ++Each) ASSERT_TRUE(F.Try("127.0.0.2", false));
    ASSERT_TRUE(F.Guard.Refused("127.0.0.2"));
    for (int Each = 0; Each < 3 * static_cast<int>(TPasswordGuard::MaxAddresses); ++Each) {
      F.Try(Case.Address(Each), false);
      // Each flood caller fails at a time of its own.
      F.Now += 1;
    }
    EXPECT_LE(F.Guard.Remembered(), TPasswordGuard::MaxAddresses);
    EXPECT_TRUE(F.Guard.Refused("127.0.0.2"));
  }
}

// Addresses ::1 to ::MaxFailures of 2001:db8:1:2::/64 pile up failures as one caller, so any
// address of that network, even ffff::9, is refused. Try returns false because the attempt cannot
// begin.
TEST(PasswordGuard, AnIPv6CallerIsCountedByHisWholeNetwork) {
  TGuardFixture F;
  // Five guesses, each from another address of one /64.
  for (int Each = 1; Each <= TPasswordGuard::MaxFailures; ++Each)
    ASSERT_TRUE(F.Try("2001:db8:1:2::" + std::to_string(Each), false));
  EXPECT_TRUE(F.Guard.Refused("2001:db8:1:2:ffff::9"));
  EXPECT_FALSE(F.Try("2001:db8:1:2::77", true));
  // The next network, and IPv4 callers, are not his.
  EXPECT_FALSE(F.Guard.Refused("2001:db8:1:3::1"));
  EXPECT_TRUE(F.Try("2001:db8:1:3::1", true));
  EXPECT_TRUE(F.Try("10.0.0.1", true));
  EXPECT_EQ(F.Guard.Remembered(), 3u);
}
