/*
 * Recognizes and parses a PROXY protocol header at the start of the bytes received so far.
 * ParseProxyHeader picks version 1 or 2 by the first byte, checks as much of the signature as has
 * arrived, and hands over to ParseV1 or ParseV2. Each returns psNeedMore (via NeedMore) while the
 * bytes are a possible start, and a psBad result from Bad as soon as they cannot be. ParseV1 finds
 * the CR LF and passes the line to ParseV1Line; ParseV2 reads the fixed head, then the addresses
 * and TLVs in the body.
 */
#include "session/ProxyHeader.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

constexpr char V1Signature[] = "PROXY ";
constexpr size_t V1SignatureLength = 6;
constexpr uint8_t V2Signature[12] = {0x0d, 0x0a, 0x0d, 0x0a, 0x00, 0x0d, 0x0a, 0x51, 0x55, 0x49, 0x54, 0x0a};
// Twelve signature bytes, then a version/command byte, a family byte and a two-byte body length.
constexpr size_t V2HeadLength = 16;

TProxyResult Bad(int Version, std::string Reason) {
  TProxyResult Result;
  Result.State = psBad;
  Result.Version = Version;
  Result.Reason = std::move(Reason);
  return Result;
}

TProxyResult NeedMore(int Version, bool EndOfStream) {
  // Incomplete bytes become bad only when no more can arrive.
  if (EndOfStream) return Bad(Version, "truncated header");
  TProxyResult Result;
  Result.Version = Version;
  return Result;
}

// Splits off the text up to the next single space; false when there is none
// or the word is empty.
bool NextWord(std::string_view& Line, std::string_view& Word) {
  size_t Space = Line.find(' ');
  // An empty word from two spaces in a row fails like a missing space.
  if (Space == 0 || Space == std::string_view::npos) return false;
  Word = Line.substr(0, Space);
  Line.remove_prefix(Space + 1);
  return true;
}

bool ParsePort(std::string_view Text, uint16_t& Port) {
  // Leading zeros are refused: "0" passes, "080" does not; "65536" has five digits and is stopped
  // by the range check below.
  if (Text.empty() || Text.size() > 5 || (Text.size() > 1 && Text[0] == '0')) return false;
  uint32_t Value = 0;
  for (char C : Text) {
    if (C < '0' || C > '9') return false;
    Value = Value * 10 + static_cast<uint32_t>(C - '0');
  }
  if (Value > 65535) return false;
  Port = static_cast<uint16_t>(Value);
  return true;
}

// "PROXY TCP4 src dst sport dport", "PROXY TCP6 ..." or "PROXY UNKNOWN[ ...]",
// without its CR LF.
TProxyResult ParseV1Line(std::string_view Line, size_t HeaderLength) {
  TProxyResult Result;
  Result.Version = 1;
  Result.Length = HeaderLength;
  Line.remove_prefix(V1SignatureLength);
  // Whatever follows "UNKNOWN " is not read.
  if (Line == "UNKNOWN" || Line.substr(0, 8) == "UNKNOWN ") {
    Result.State = psDone;
    Result.Kind = pkUnknown;
    return Result;
  }
  std::string_view Family, Source, Destination, SourcePort;
  if (!NextWord(Line, Family)) return Bad(1, "malformed version 1 header");
  bool V6 = Family == "TCP6";
  if (!V6 && Family != "TCP4") return Bad(1, "unsupported family in version 1 header");
  if (!NextWord(Line, Source) || !NextWord(Line, Destination) || !NextWord(Line, SourcePort))
    return Bad(1, "malformed version 1 header");
  // What is left is the destination port, alone.
  auto From = TIPAddress::Parse(Source), To = TIPAddress::Parse(Destination);
  // The family names the form of the text: a TCP6 line may carry a mapped
  // IPv4 address, a TCP4 line carries dotted quads only.
  auto FormFits = [V6](std::string_view Text) { return (Text.find(':') != std::string_view::npos) == V6; };
  bool FormsFit = From && To && FormFits(Source) && FormFits(Destination);
  if (!FormsFit) return Bad(1, "bad address in version 1 header");
  // The last NextWord leaves only the destination port in Line, so anything after it, a space
  // included, makes the port bad.
  if (!ParsePort(SourcePort, Result.Source.Port) || !ParsePort(Line, Result.Destination.Port))
    return Bad(1, "bad port in version 1 header");
  Result.State = psDone;
  Result.Kind = pkProxied;
  Result.Source.Address = *From;
  Result.Destination.Address = *To;
  return Result;
}

TProxyResult ParseV1(const uint8_t* Data, size_t Length, bool EndOfStream) {
  size_t Limit = std::min(Length, MaxProxyV1);
  for (size_t At = 0; At < Limit; ++At) {
    uint8_t C = Data[At];
    if (C == '\r') {
      // A CR as the last byte received may still be followed by its LF.
      if (At + 1 == Length) break;  // its LF may still come
      // A CR at index 106 would put the LF at 107, one byte past the limit: the line with its CR
      // LF must end within 107 bytes.
      if (At + 1 >= MaxProxyV1) return Bad(1, "version 1 header too long");
      if (Data[At + 1] != '\n') return Bad(1, "malformed version 1 header");
      return ParseV1Line(std::string_view(reinterpret_cast<const char*>(Data), At), At + 2);
    }
    if (C < 32 || C > 126) return Bad(1, "malformed version 1 header");
  }
  // No CR among the first 107 bytes means no valid version 1 header can follow.
  if (Length >= MaxProxyV1) return Bad(1, "version 1 header too long");
  return NeedMore(1, EndOfStream);
}

// Two bytes in network order: 0x01, 0x02 give 258.
uint16_t Word16(const uint8_t* At) { return static_cast<uint16_t>(At[0] << 8 | At[1]); }

TProxyResult ParseV2(const uint8_t* Data, size_t Length, bool EndOfStream) {
  if (Length < V2HeadLength) return NeedMore(2, EndOfStream);
  // The version is the high nibble and the command the low one.
  int Version = Data[12] >> 4, Command = Data[12] & 0x0f;
  if (Version != 2) return Bad(2, "unsupported version " + std::to_string(Version));
  if (Command > 1) return Bad(2, "unsupported command " + std::to_string(Command));
  // A body length of 12 gives a header of 28 bytes.
  size_t Total = V2HeadLength + Word16(Data + 14);
  if (Total > MaxProxyV2) return Bad(2, "version 2 header too long (" + std::to_string(Total) + " bytes)");
  uint8_t Family = Data[13];
  // Known before the body arrives, so the reader stops waiting at once.
  bool KnownFamily = Family == 0x00 || Family == 0x11 || Family == 0x21 || Family == 0x31;
  // A local command is taken whatever its family.
  if (Command == 1 && !KnownFamily) return Bad(2, "unsupported family");
  if (Length < Total) return NeedMore(2, EndOfStream);

  TProxyResult Result;
  Result.Version = 2;
  Result.Length = Total;
  Result.State = psDone;
  if (Command == 0) {
    // The proxy's own connection: whatever follows is skipped unread.
    Result.Kind = pkLocal;
    return Result;
  }
  const uint8_t* Body = Data + V2HeadLength;
  size_t BodyLength = Total - V2HeadLength, Addresses = 0;
  if (Family == 0x11) {
    // Two four-byte addresses and two two-byte ports: 12 bytes.
    Addresses = 12;
    if (BodyLength < Addresses) return Bad(2, "version 2 addresses cut short");
    Result.Kind = pkProxied;
    Result.Source.Address = TIPAddress::FromV4({Body[0], Body[1], Body[2], Body[3]});
    Result.Destination.Address = TIPAddress::FromV4({Body[4], Body[5], Body[6], Body[7]});
    Result.Source.Port = Word16(Body + 8);
    Result.Destination.Port = Word16(Body + 10);
  } else if (Family == 0x21) {
    // Two sixteen-byte addresses and two ports: 36 bytes.
    Addresses = 36;
    if (BodyLength < Addresses) return Bad(2, "version 2 addresses cut short");
    std::array<uint8_t, 16> From{}, To{};
    std::memcpy(From.data(), Body, 16);
    std::memcpy(To.data(), Body + 16, 16);
    Result.Kind = pkProxied;
    Result.Source.Address = TIPAddress::FromV6(From);
    Result.Destination.Address = TIPAddress::FromV6(To);
    Result.Source.Port = Word16(Body + 32);
    Result.Destination.Port = Word16(Body + 34);
  } else {
    // Unspecified, or local sockets: no caller address to take; the body is
    // not read, TLVs and all.
    Result.Kind = pkUnknown;
    return Result;
  }
  // TLVs after the addresses: none of them is needed, but each must fit.
  for (size_t At = Addresses; At < BodyLength;) {
    // Each TLV is a type byte and a two-byte length, then that many bytes. With 5 bytes left and a
    // length of 4, 3 + 4 exceeds 5 and the header is bad.
    if (BodyLength - At < 3) return Bad(2, "malformed TLV in version 2 header");
    size_t Size = Word16(Body + At + 1);
    if (BodyLength - At - 3 < Size) return Bad(2, "malformed TLV in version 2 header");
    At += 3 + Size;
  }
  return Result;
}

}  // namespace

TProxyResult ParseProxyHeader(const uint8_t* Data, size_t Length, bool EndOfStream) {
  if (Length == 0) return NeedMore(0, EndOfStream);
  // Only the bytes received so far are compared with the signature, so "PRO" waits for more while
  // "PRX" is bad at once.
  if (Data[0] == static_cast<uint8_t>(V1Signature[0])) {
    size_t Known = std::min(Length, V1SignatureLength);
    if (std::memcmp(Data, V1Signature, Known) != 0) return Bad(0, "bad signature");
    return ParseV1(Data, Length, EndOfStream);
  }
  size_t Known = std::min(Length, sizeof V2Signature);
  // Anything not starting like version 1 must be a version 2 signature; a correct prefix waits in
  // ParseV2 for the 16-byte head.
  if (std::memcmp(Data, V2Signature, Known) != 0) return Bad(0, "bad signature");
  return ParseV2(Data, Length, EndOfStream);
}

TProxyResult ParseProxyHeader(std::string_view Data, bool EndOfStream) {
  return ParseProxyHeader(reinterpret_cast<const uint8_t*>(Data.data()), Data.size(), EndOfStream);
}
