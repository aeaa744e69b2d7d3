#pragma once
// A caller's address, IPv4 or IPv6, and the patterns of the address lists
// (allowed, banned) that judge it. Pure text and bytes: no sockets here, so
// the lists, the proxy header and the per-address tables share one form.
//
// An IPv4 caller who reaches a dual-stack listener arrives as ::ffff:a.b.c.d;
// every way in turns that form into the IPv4 address, so he is judged, counted
// and shown as the IPv4 caller he is.

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class TIPAddress {
 public:
  // The longest text Parse takes (a full IPv6 address with a dotted tail).
  static constexpr size_t MaxText = 45;

  TIPAddress() = default;  // no address
  static TIPAddress FromV4(const std::array<uint8_t, 4>& Octets);
  // A v4-mapped address becomes its IPv4 address.
  static TIPAddress FromV6(const std::array<uint8_t, 16>& Bytes);
  // A dotted quad (four decimal numbers 0..255, no leading zeros) or IPv6
  // text (RFC 4291, a dotted tail allowed; no zone, no brackets).
  static std::optional<TIPAddress> Parse(std::string_view Text);

  bool Empty() const { return FFamily == afNone; }
  bool IsV4() const { return FFamily == afV4; }
  bool IsV6() const { return FFamily == afV6; }
  int Bits() const { return IsV4() ? 32 : IsV6() ? 128 : 0; }
  // The address in network order; an IPv4 address fills the first four.
  const std::array<uint8_t, 16>& Bytes() const { return FBytes; }
  // Dotted quad, or IPv6 as RFC 5952 writes it (lower case, no leading zeros,
  // the longest run of two or more zero groups as "::", the first on a tie).
  // Empty text for no address.
  std::string ToString() const;

  friend bool operator==(const TIPAddress&, const TIPAddress&) = default;
  friend auto operator<=>(const TIPAddress&, const TIPAddress&) = default;

 private:
  enum TFamily : uint8_t { afNone, afV4, afV6 };
  TFamily FFamily = afNone;
  std::array<uint8_t, 16> FBytes{};
};

// One entry of an address list. Three forms:
// - a prefix: "203.0.113.0/24" or "2001:db8::/32" (host bits past the prefix
//   are ignored); a prefix inside ::ffff:0:0/96 is the IPv4 prefix it maps;
// - a bare IPv6 address: that address alone;
// - anything else is a wildcard pattern as the lists have always held them
//   ("192.168.1.*", "10.0.0.7"): the text up to its first "*" (all of it
//   without one) equals the start of the caller's dotted address. The plain
//   prefix rule is kept as it is ("10.0.0.7" also takes 10.0.0.70), since
//   stored lists rely on it. Wildcards judge IPv4 callers only, except one
//   that begins with its star ("*", "*.*.*.*"): it takes every caller.
class TAddressPattern {
 public:
  enum TKind : uint8_t { akWildcard, akPrefix };

  // Every text is a pattern: at worst a wildcard that matches nothing.
  static TAddressPattern Parse(std::string_view Text);

  TKind Kind() const { return FKind; }
  bool Matches(const TIPAddress& Address) const;
  // The caller's address as text; text that is no address is judged by the
  // wildcard rule alone, as it always was.
  bool Matches(std::string_view Address) const;
  // A prefix as network/length (a bare address with its full length); a
  // wildcard as it was written.
  std::string ToString() const;

 private:
  TKind FKind = akWildcard;
  std::string FText;    // a wildcard as written
  TIPAddress FNetwork;  // a prefix, host bits cleared
  int FLength = 0;
};
