#include <gtest/gtest.h>

#include <set>

#include "config/IPAddress.h"

TEST(IPAddress, ParsesAndPrintsInCanonicalForm) {
  struct TCase {
    const char* Text;
    const char* Shown;  // nullptr: refused
    bool V4;
  };
  const std::vector<TCase> Cases = {
      {"203.0.113.7", "203.0.113.7", true},
      {"0.0.0.0", "0.0.0.0", true},
      {"255.255.255.255", "255.255.255.255", true},
      {"256.1.1.1", nullptr, false},
      {"1.2.3", nullptr, false},
      {"1.2.3.4.5", nullptr, false},
      {"01.2.3.4", nullptr, false},  // a leading zero reads as octal elsewhere
      {"1..2.3", nullptr, false},
      {" 1.2.3.4", nullptr, false},
      {"1.2.3.4 ", nullptr, false},
      {"1.2.3.+4", nullptr, false},
      {"", nullptr, false},
      {"host.example", nullptr, false},
      // IPv6 as RFC 5952 writes it
      {"2001:DB8:0:0:0:0:0:1", "2001:db8::1", false},
      {"2001:0db8::0001", "2001:db8::1", false},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1", false},     // the first of two equal runs
      {"1:0:0:2:0:0:0:3", "1:0:0:2::3", false},                 // the longest run
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1", false},  // one zero group stays
      {"::", "::", false},
      {"::1", "::1", false},
      {"1::", "1::", false},
      {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0", false},
      {"fe80::1:2:3:4", "fe80::1:2:3:4", false},
      {"::203.0.113.7", "::cb00:7107", false},
      {"64:ff9b::192.0.2.33", "64:ff9b::c000:221", false},
      {"1:2:3:4:5::1.2.3.4", "1:2:3:4:5:0:102:304", false},
      // a v4-mapped caller is the IPv4 caller
      {"::ffff:203.0.113.7", "203.0.113.7", true},
      {"::FFFF:cb00:7107", "203.0.113.7", true},
      {"0:0:0:0:0:ffff:7f00:1", "127.0.0.1", true},
      // refused IPv6 text
      {":::", nullptr, false},
      {":1::", nullptr, false},
      {"1::2:", nullptr, false},
      {"1:2:3:4:5:6:7", nullptr, false},
      {"1:2:3:4:5:6:7:8:9", nullptr, false},
      {"1:2:3:4:5:6:7:8::", nullptr, false},  // "::" must stand for a group
      {"1:2:3:4:5:6::1.2.3.4", nullptr, false},
      {"1::2::3", nullptr, false},
      {"12345::", nullptr, false},
      {"g::", nullptr, false},
      {"fe80::1%eth0", nullptr, false},
      {"[::1]", nullptr, false},
      {"::ffff:1.2.3", nullptr, false},
      {"::1.2.3.4:5", nullptr, false},
      {"0000:0000:0000:0000:0000:0000:0000:0000:0", nullptr, false},
  };
  for (const TCase& Case : Cases) {
    auto Address = TIPAddress::Parse(Case.Text);
    if (!Case.Shown) {
      EXPECT_FALSE(Address) << Case.Text;
      continue;
    }
    ASSERT_TRUE(Address) << Case.Text;
    EXPECT_EQ(Address->ToString(), Case.Shown) << Case.Text;
    EXPECT_EQ(Address->IsV4(), Case.V4) << Case.Text;
    EXPECT_EQ(TIPAddress::Parse(Address->ToString()), Address) << Case.Text;  // what is shown reads back
  }
}

TEST(IPAddress, MappedBytesBecomeTheIPv4AddressSoOneCallerIsOneKey) {
  std::array<uint8_t, 16> Mapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 203, 0, 113, 7};
  EXPECT_EQ(TIPAddress::FromV6(Mapped), TIPAddress::FromV4({203, 0, 113, 7}));
  std::set<TIPAddress> Seen{TIPAddress::FromV6(Mapped), *TIPAddress::Parse("203.0.113.7"),
                            *TIPAddress::Parse("::ffff:203.0.113.7"), *TIPAddress::Parse("::cb00:7107")};
  EXPECT_EQ(Seen.size(), 2u);  // only the IPv4-compatible form is another address
  EXPECT_TRUE(TIPAddress().Empty());
  EXPECT_EQ(TIPAddress().ToString(), "");
}

TEST(AddressPattern, WildcardsMatchAsTheListsAlwaysHave) {
  struct TCase {
    const char* Pattern;
    const char* Address;
    bool Matches;
  };
  const std::vector<TCase> Cases = {
      // the forms the dialog builds
      {"192.168.1.*", "192.168.1.40", true},
      {"192.168.1.*", "192.168.10.4", false},
      {"10.*.*.*", "10.200.3.4", true},
      {"10.*.*.*", "100.0.0.1", false},
      {"172.16.*.*", "172.16.0.1", true},
      {"172.16.*.*", "172.161.0.1", false},
      {"10.0.0.7", "10.0.0.7", true},
      {"10.0.0.7", "10.0.0.70", true},  // the plain prefix rule, as stored lists rely on it
      {"10.0.0.7", "10.0.0.8", false},
      // text that is no address is judged by the same rule
      {"10.*", "10.0.0", true},
      {"", "", true},
      {"192.168.1.*", "", false},
      // a dual-stack caller's mapped form is judged as the IPv4 address
      {"192.168.1.*", "::ffff:192.168.1.40", true},
      {"10.0.0.7", "::ffff:10.0.0.7", true},
      // wildcards are dotted patterns: they judge IPv4 callers only, but one
      // that names no part of an address takes every caller
      {"*", "1.2.3.4", true},
      {"*", "2001:db8::1", true},
      {"*.*.*.*", "::1", true},
      {"1.*", "2001:db8::1", false},
      {"2001:db8:*", "2001:db8:1::1", false},
  };
  for (const TCase& Case : Cases) {
    TAddressPattern Pattern = TAddressPattern::Parse(Case.Pattern);
    EXPECT_EQ(Pattern.Kind(), TAddressPattern::akWildcard) << Case.Pattern;
    EXPECT_EQ(Pattern.Matches(std::string_view(Case.Address)), Case.Matches) << Case.Pattern << " " << Case.Address;
    EXPECT_EQ(Pattern.ToString(), Case.Pattern);
  }
}

TEST(AddressPattern, PrefixesAndBareIPv6AddressesMatchByBits) {
  struct TCase {
    const char* Pattern;
    const char* Shown;
    const char* Address;
    bool Matches;
  };
  const std::vector<TCase> Cases = {
      {"203.0.113.0/24", "203.0.113.0/24", "203.0.113.255", true},
      {"203.0.113.0/24", "203.0.113.0/24", "203.0.114.0", false},
      {"203.0.113.77/24", "203.0.113.0/24", "203.0.113.1", true},  // host bits ignored
      {"203.0.113.7/32", "203.0.113.7/32", "203.0.113.70", false},
      {"0.0.0.0/0", "0.0.0.0/0", "198.51.100.1", true},
      {"0.0.0.0/0", "0.0.0.0/0", "2001:db8::1", false},
      {"203.0.113.0/24", "203.0.113.0/24", "::ffff:203.0.113.9", true},
      {"2001:db8::/32", "2001:db8::/32", "2001:db8:ffff::1", true},
      {"2001:DB8:0::/32", "2001:db8::/32", "2001:db9::1", false},
      {"2001:db8::/32", "2001:db8::/32", "32.1.13.184", false},  // its first bytes, but IPv4
      {"2001:db8:8000::/33", "2001:db8:8000::/33", "2001:db8:7fff::1", false},
      {"2001:db8:8000::/33", "2001:db8:8000::/33", "2001:db8:8000::1", true},
      {"::/0", "::/0", "fe80::1", true},
      {"::/0", "::/0", "10.0.0.1", false},  // every IPv6 address, not the IPv4 callers
      {"2001:db8::1", "2001:db8::1/128", "2001:db8::1", true},
      {"2001:db8::1", "2001:db8::1/128", "2001:db8::2", false},
      {"2001:db8::1", "2001:db8::1/128", "2001:db8::10", false},  // no plain prefix rule for IPv6
      // an IPv4 prefix written in its mapped form
      {"::ffff:10.1.2.3/104", "10.0.0.0/8", "10.9.9.9", true},
      {"::ffff:10.1.2.3", "10.1.2.3/32", "10.1.2.3", true},
      {"::ffff:0:0/96", "0.0.0.0/0", "192.0.2.1", true},
      {"::ffff:0:0/95", "::fffe:0:0/95", "192.0.2.1", false},
  };
  for (const TCase& Case : Cases) {
    TAddressPattern Pattern = TAddressPattern::Parse(Case.Pattern);
    EXPECT_EQ(Pattern.Kind(), TAddressPattern::akPrefix) << Case.Pattern;
    EXPECT_EQ(Pattern.ToString(), Case.Shown) << Case.Pattern;
    EXPECT_EQ(Pattern.Matches(std::string_view(Case.Address)), Case.Matches) << Case.Pattern << " " << Case.Address;
    EXPECT_EQ(TAddressPattern::Parse(Pattern.ToString()).ToString(), Case.Shown) << Case.Pattern;
  }
}

TEST(AddressPattern, TextThatIsNoPrefixStaysAWildcard) {
  // As wildcards they match no caller; old lists holding them behave as before.
  for (const char* Text : {"10.0.0.1/33", "10.0.0.1/", "10.0.0.1/08", "10.0.0/8", "2001:db8::/129", "2001:db8::/-1",
                           "2001:db8::/3 2", "/24", "fe80::1%eth0", "1::2::3"}) {
    TAddressPattern Pattern = TAddressPattern::Parse(Text);
    EXPECT_EQ(Pattern.Kind(), TAddressPattern::akWildcard) << Text;
    for (const char* Address : {"10.0.0.1", "2001:db8::1", "fe80::1"})
      EXPECT_FALSE(Pattern.Matches(std::string_view(Address))) << Text << " " << Address;
  }
}
