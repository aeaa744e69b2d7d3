/*
 * Parses and prints IPv4 and IPv6 addresses and judges them against list patterns, working only on
 * bytes and strings. Parse treats any text with a colon as IPv6 and everything else as a dotted
 * quad. Both routes end in FromV4 or FromV6, and FromV6 folds a v4-mapped address into its IPv4
 * form, so one caller has one TIPAddress however he arrived. TAddressPattern::Parse turns text
 * with a colon or a valid "/length" into a masked prefix and leaves anything else a wildcard
 * keeping its text. Matches then compares masked bytes for a prefix, and the start of the dotted
 * text for a wildcard.
 */
#include "config/IPAddress.h"

#include <algorithm>

namespace {

bool IsDigit(char C) { return C >= '0' && C <= '9'; }

int HexValue(char C) {
  if (IsDigit(C)) return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

// A decimal number of 1..MaxDigits digits without a leading zero; -1 if not.
int ParseDecimal(std::string_view Text, size_t MaxDigits) {
  // Leading zeros are refused, so "010" never reads as ten. The digit limit keeps Value small:
  // "999" comes back as 999, and ParseV4 then rejects it as over 255.
  if (Text.empty() || Text.size() > MaxDigits || (Text.size() > 1 && Text[0] == '0')) return -1;
  int Value = 0;
  for (char C : Text) {
    if (!IsDigit(C)) return -1;
    Value = Value * 10 + (C - '0');
  }
  return Value;
}

bool ParseV4(std::string_view Text, uint8_t* Out) {
  for (int Part = 0; Part < 4; ++Part) {
    // The last part runs to the end of the text, so a fifth part fails there: for "1.2.3.4.5",
    // ParseDecimal sees "4.5" and stops at the dot.
    size_t End = Part < 3 ? Text.find('.') : Text.size();
    if (End == std::string_view::npos) return false;
    int Value = ParseDecimal(Text.substr(0, End), 3);
    if (Value < 0 || Value > 255) return false;
    Out[Part] = static_cast<uint8_t>(Value);
    Text.remove_prefix(Part < 3 ? End + 1 : End);
  }
  return Text.empty();
}

// IPv6 text to its 16 bytes, v4-mapped ones left as they are.
bool ParseV6(std::string_view Text, std::array<uint8_t, 16>& Out) {
  // At least two characters, the length of "::", and at most MaxText.
  if (Text.size() < 2 || Text.size() > TIPAddress::MaxText) return false;
  uint16_t Groups[8] = {};
  int Count = 0, Gap = -1;
  size_t At = 0;
  // A leading "::" opens the gap before any group; a single leading colon is malformed.
  if (Text.substr(0, 2) == "::") {
    Gap = 0;
    At = 2;
  } else if (Text[0] == ':') {
    return false;
  }
  while (At < Text.size()) {
    // End is the next colon or the end of the text, so Part is exactly one group's text.
    size_t End = std::min(Text.find(':', At), Text.size());
    std::string_view Part = Text.substr(At, End - At);
    if (Part.find('.') != std::string_view::npos) {
      // A dotted tail holds the last two groups.
      uint8_t Quad[4];
      // The dotted part must be last and needs room for two groups, so at most six groups may come
      // before it.
      if (End != Text.size() || Count > 6 || !ParseV4(Part, Quad)) return false;
      Groups[Count++] = static_cast<uint16_t>(Quad[0] << 8 | Quad[1]);
      Groups[Count++] = static_cast<uint16_t>(Quad[2] << 8 | Quad[3]);
      break;
    }
    if (Part.empty() || Part.size() > 4 || Count == 8) return false;
    int Value = 0;
    for (char C : Part) {
      int Digit = HexValue(C);
      if (Digit < 0) return false;
      Value = Value * 16 + Digit;
    }
    Groups[Count++] = static_cast<uint16_t>(Value);
    if (End == Text.size()) break;
    // Two colons in a row mark the gap, and Gap records how many groups came before it.
    if (End + 1 < Text.size() && Text[End + 1] == ':') {
      if (Gap >= 0) return false;  // "::" only once
      Gap = Count;
      At = End + 2;
    } else {
      At = End + 1;
      if (At == Text.size()) return false;  // a lone colon at the end
    }
  }
  // "::" stands for at least one group.
  if (Gap < 0 ? Count != 8 : Count > 7) return false;
  uint16_t Full[8] = {};
  // Groups after the gap move to the end of the eight. For "2001:db8::1": Count is 3, Gap is 2 and
  // Tail is 1, so Full[0..1] become 2001 and db8, Full[7] becomes 1, and the groups between stay
  // zero.
  int Tail = Gap < 0 ? 0 : Count - Gap;
  for (int I = 0; I < Count - Tail; ++I) Full[I] = Groups[I];
  for (int I = 0; I < Tail; ++I) Full[8 - Tail + I] = Groups[Count - Tail + I];
  for (int I = 0; I < 8; ++I) {
    // Each group goes out high byte first, in network order.
    Out[2 * I] = static_cast<uint8_t>(Full[I] >> 8);
    Out[2 * I + 1] = static_cast<uint8_t>(Full[I]);
  }
  return true;
}

// The ::ffff:0:0/96 form: ten zero bytes, then two 0xff bytes.
bool IsMapped(const std::array<uint8_t, 16>& Bytes) {
  return std::all_of(Bytes.begin(), Bytes.begin() + 10, [](uint8_t B) { return B == 0; }) && Bytes[10] == 0xff &&
         Bytes[11] == 0xff;
}

// Clears every bit past the first Length.
std::array<uint8_t, 16> Masked(std::array<uint8_t, 16> Bytes, int Length) {
  for (int I = 0; I < 16; ++I) {
    int Keep = std::clamp(Length - 8 * I, 0, 8);
    Bytes[I] &= static_cast<uint8_t>(0xff00 >> Keep);
  }
  return Bytes;
}

}  // namespace

TIPAddress TIPAddress::FromV4(const std::array<uint8_t, 4>& Octets) {
  TIPAddress Address;
  Address.FFamily = afV4;
  // Only the first four bytes are set and the other twelve stay zero, so equal IPv4 addresses
  // compare equal byte for byte.
  std::copy(Octets.begin(), Octets.end(), Address.FBytes.begin());
  return Address;
}

TIPAddress TIPAddress::FromV6(const std::array<uint8_t, 16>& Bytes) {
  // Folding here gives a mapped caller the same value as one that arrived as plain IPv4.
  if (IsMapped(Bytes)) return FromV4({Bytes[12], Bytes[13], Bytes[14], Bytes[15]});
  TIPAddress Address;
  Address.FFamily = afV6;
  Address.FBytes = Bytes;
  return Address;
}

std::optional<TIPAddress> TIPAddress::Parse(std::string_view Text) {
  // Any colon means IPv6, since a dotted quad has none.
  if (Text.find(':') != std::string_view::npos) {
    std::array<uint8_t, 16> Bytes{};
    if (!ParseV6(Text, Bytes)) return std::nullopt;
    return FromV6(Bytes);
  }
  std::array<uint8_t, 4> Octets{};
  if (Text.size() > 15 || !ParseV4(Text, Octets.data())) return std::nullopt;
  return FromV4(Octets);
}

std::string TIPAddress::ToString() const {
  static const char Hex[] = "0123456789abcdef";
  std::string Text;
  if (IsV4()) {
    for (int I = 0; I < 4; ++I) {
      if (I) Text += '.';
      Text += std::to_string(FBytes[I]);
    }
    return Text;
  }
  // An address with no family prints as empty text.
  if (!IsV6()) return Text;
  uint16_t Groups[8];
  for (int I = 0; I < 8; ++I) Groups[I] = static_cast<uint16_t>(FBytes[2 * I] << 8 | FBytes[2 * I + 1]);
  // The longest run of zero groups, the first of equal ones; one alone stays.
  int Best = -1, BestLength = 1;
  // Best starts at -1 with BestLength 1, so only runs of two or more zero groups are taken. The
  // strict > keeps the first of equal runs: for 2001:db8:0:0:1:0:0:1 the run at group 2 wins,
  // giving "2001:db8::1:0:0:1".
  for (int I = 0; I < 8;) {
    int Run = 0;
    while (I + Run < 8 && Groups[I + Run] == 0) ++Run;
    if (Run > BestLength) {
      Best = I;
      BestLength = Run;
    }
    // Steps past a whole zero run at once, or past one nonzero group.
    I += Run ? Run : 1;
  }
  for (int I = 0; I < 8; ++I) {
    if (I == Best) {
      Text += "::";
      I += BestLength - 1;
      continue;
    }
    // No separator before the first group or right after "::", since its second colon already
    // separates.
    if (I && I != Best + BestLength) Text += ':';
    bool Started = false;
    for (int Shift = 12; Shift >= 0; Shift -= 4) {
      int Digit = (Groups[I] >> Shift) & 0xf;
      // Leading zero digits are dropped, but the last digit always prints, so a zero group outside
      // the run shows as "0".
      if (Digit || Started || Shift == 0) {
        Text += Hex[Digit];
        Started = true;
      }
    }
  }
  return Text;
}

TAddressPattern TAddressPattern::Parse(std::string_view Text) {
  TAddressPattern Pattern;
  // The text is kept for every pattern, but only a wildcard uses it later.
  Pattern.FText = std::string(Text);
  size_t Slash = Text.find('/');
  std::string_view Network = Text.substr(0, Slash);
  int Length = Slash == std::string_view::npos ? -1 : ParseDecimal(Text.substr(Slash + 1), 3);
  if (Slash != std::string_view::npos && Length < 0) return Pattern;

  std::array<uint8_t, 16> Bytes{};
  if (Network.find(':') != std::string_view::npos) {
    if (!ParseV6(Network, Bytes)) return Pattern;
    // A bare IPv6 address becomes a /128 prefix.
    if (Length < 0) Length = 128;
    if (Length > 128) return Pattern;
    Bytes = Masked(Bytes, Length);
    if (Length >= 96 && IsMapped(Masked(Bytes, 96))) {
      // Written in its mapped form, it is the IPv4 prefix.
      Pattern.FNetwork = TIPAddress::FromV4({Bytes[12], Bytes[13], Bytes[14], Bytes[15]});
      Length -= 96;
    } else {
      Pattern.FNetwork = TIPAddress::FromV6(Bytes);
    }
  } else {
    // A dotted address without a length stays a wildcard (the plain prefix rule).
    if (Length < 0 || Length > 32 || Network.size() > 15 || !ParseV4(Network, Bytes.data())) return Pattern;
    Bytes = Masked(Bytes, Length);
    Pattern.FNetwork = TIPAddress::FromV4({Bytes[0], Bytes[1], Bytes[2], Bytes[3]});
  }
  Pattern.FKind = akPrefix;
  Pattern.FLength = Length;
  return Pattern;
}

bool TAddressPattern::Matches(const TIPAddress& Address) const {
  if (FKind == akWildcard) {
    // Start is the text before the first star, or all of it when there is none, since substr with
    // npos takes the rest.
    std::string_view Start = std::string_view(FText).substr(0, FText.find('*'));
    // A pattern that begins with its star names no part of any address: it
    // stands for every caller, or a "*" ban would let every IPv6 caller in.
    if (Start.empty() && !FText.empty()) return !Address.Empty();
    if (!Address.IsV4()) return false;
    // compare checks only the first Start.size() characters of the dotted text.
    return Address.ToString().compare(0, Start.size(), Start) == 0;
  }
  // The families must agree before the bytes are compared, because an IPv4 and an IPv6 address can
  // share leading bytes.
  return Address.IsV4() == FNetwork.IsV4() && Address.IsV6() == FNetwork.IsV6() &&
         Masked(Address.Bytes(), FLength) == FNetwork.Bytes();
}

bool TAddressPattern::Matches(std::string_view Address) const {
  // Text that parses is judged as an address. Only unparsable text falls back to a raw compare of
  // its start, and a prefix pattern never matches such text.
  if (auto Parsed = TIPAddress::Parse(Address)) return Matches(*Parsed);
  if (FKind != akWildcard) return false;
  std::string_view Start = std::string_view(FText).substr(0, FText.find('*'));
  return Address.substr(0, Start.size()) == Start;
}

std::string TAddressPattern::ToString() const {
  if (FKind == akWildcard) return FText;
  // A bare "2001:db8::1" prints as "2001:db8::1/128".
  return FNetwork.ToString() + "/" + std::to_string(FLength);
}
