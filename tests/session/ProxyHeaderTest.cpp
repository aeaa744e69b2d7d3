/*
 * Checks ParseProxyHeader, which reads a PROXY header, text version 1 or binary version 2, from
 * the first bytes of a connection and answers psNeedMore, psDone or psBad. On psDone it gives the
 * header's Length, with the version, kind and the two endpoints, so the caller's own bytes after
 * it can be left for the session. On psBad it gives a Reason and a Length of 0. The helpers build
 * headers byte by byte, and every parse runs on a heap buffer cut to the given length, so
 * AddressSanitizer catches a read past it.
 */
#include <gtest/gtest.h>

#include <memory>

#include "session/ProxyHeader.h"

namespace {

// Built with a length because the signature holds a zero byte, where a bare const char*
// constructor would stop.
const std::string V2Signature("\r\n\r\n\0\r\nQUIT\n", 12);

// A version 2 header: command and family bytes, then the body with its length.
std::string V2(uint8_t VersionCommand, uint8_t Family, const std::string& Body) {
  // Sixteen bytes come before the body. They are these 12, a version and command byte (0x21
  // proxied, 0x20 local), a family byte (0x11 for IPv4 and 0x21 for IPv6 in the cases below) and a
  // two-byte length.
  std::string Head = V2Signature;
  Head += static_cast<char>(VersionCommand);
  Head += static_cast<char>(Family);
  // High byte first, e.g. a 12-byte body gives 0x00 0x0C; the char cast keeps only the low 8 bits.
  Head += static_cast<char>(Body.size() >> 8);
  Head += static_cast<char>(Body.size() & 0xff);
  return Head + Body;
}

// Taking ints lets a table hold bytes over 0x7f without a cast on each one.
std::string Bytes(std::initializer_list<int> Values) {
  std::string Text;
  for (int Each : Values) Text += static_cast<char>(Each);
  return Text;
}

std::string Tlv(uint8_t Type, const std::string& Value) {
  // Type, big-endian value length, then the value: Tlv(0x01, "h2") is 01 00 02 'h' '2'.
  return Bytes({Type, static_cast<int>(Value.size() >> 8), static_cast<int>(Value.size() & 0xff)}) + Value;
}

// Source address, destination address, then the two ports high byte first: 0xdc04 = 220 × 256 + 4
// = 56324, and 0x0017 = 23.
const std::string Inet = Bytes({203, 0, 113, 7, 192, 0, 2, 1, 0xdc, 0x04, 0, 23});             // 56324 -> 23
// 16-byte source, 16-byte destination, then ports 0x0fa0 = 4000 and 0x0913 = 2323.
const std::string Inet6 = Bytes({0x20, 1,    0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7,   //
                                 0x20, 1,    0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1,   //
                                 0x0f, 0xa0, 0x09, 0x13});                                     // 4000 -> 2323
// IPv4-mapped IPv6 addresses; the expected results show them as plain IPv4 text.
const std::string Mapped6 = Bytes({0, 0,  0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 203, 0, 113, 7,  //
                                   0, 0,  0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 0, 2,   1,  //
                                   0, 80, 0, 23});
// The longest an IPv6 address can be written, 39 characters.
const std::string Full6 = "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff";

// Parses from a buffer of exactly the given size, so that AddressSanitizer
// catches a read past what was received.
TProxyResult Parse(const std::string& Received, size_t Length, bool EndOfStream = false) {
  std::unique_ptr<uint8_t[]> Buffer(new uint8_t[Length ? Length : 1]);
  // Only the first Length bytes are copied, so Received must hold at least that many.
  std::copy(Received.begin(), Received.begin() + static_cast<std::ptrdiff_t>(Length), Buffer.get());
  return ParseProxyHeader(Buffer.get(), Length, EndOfStream);
}

// The defaults, empty addresses and zero ports, are what a header without addresses is expected to
// leave.
struct TGood {
  const char* Name;
  std::string Header;
  int Version;
  TProxyKind Kind;
  const char* Source = "";
  uint16_t SourcePort = 0;
  const char* Destination = "";
  uint16_t DestinationPort = 0;
};

const std::vector<TGood>& GoodHeaders() {
  // Built once; later tests also read it by position.
  static const std::vector<TGood> Cases = {
      {"v1 TCP4", "PROXY TCP4 203.0.113.7 192.0.2.1 56324 23\r\n", 1, pkProxied, "203.0.113.7", 56324, "192.0.2.1", 23},
      {"v1 TCP6", "PROXY TCP6 2001:db8::7 2001:db8::1 4000 2323\r\n", 1, pkProxied, "2001:db8::7", 4000, "2001:db8::1",
       2323},
      {"v1 TCP6 mapped", "PROXY TCP6 ::ffff:203.0.113.7 ::ffff:192.0.2.1 0 65535\r\n", 1, pkProxied, "203.0.113.7", 0,
       "192.0.2.1", 65535},
      {"v1 UNKNOWN", "PROXY UNKNOWN\r\n", 1, pkUnknown},
      // the longest a version 1 header can be
      {"v1 UNKNOWN 107 bytes", "PROXY UNKNOWN " + Full6 + " " + Full6 + " 65535 65535\r\n", 1, pkUnknown},
      {"v2 INET", V2(0x21, 0x11, Inet), 2, pkProxied, "203.0.113.7", 56324, "192.0.2.1", 23},
      {"v2 INET6", V2(0x21, 0x21, Inet6), 2, pkProxied, "2001:db8::7", 4000, "2001:db8::1", 2323},
      {"v2 INET6 mapped", V2(0x21, 0x21, Mapped6), 2, pkProxied, "203.0.113.7", 80, "192.0.2.1", 23},
      {"v2 INET with TLVs", V2(0x21, 0x11, Inet + Tlv(0x01, "h2") + Tlv(0x02, "bbs.example") + Tlv(0x04, "")), 2,
       pkProxied, "203.0.113.7", 56324, "192.0.2.1", 23},
      {"v2 at the cap", V2(0x21, 0x11, Inet + Tlv(0x04, std::string(MaxProxyV2 - 16 - 12 - 3, 'x'))), 2, pkProxied,
       "203.0.113.7", 56324, "192.0.2.1", 23},
      {"v2 LOCAL", V2(0x20, 0x00, ""), 2, pkLocal},
      {"v2 LOCAL with a body", V2(0x20, 0x11, Inet), 2, pkLocal},
      {"v2 LOCAL of any family", V2(0x20, 0x77, "junk"), 2, pkLocal},
      {"v2 UNSPEC", V2(0x21, 0x00, ""), 2, pkUnknown},
      {"v2 UNIX", V2(0x21, 0x31, std::string(216, '\0')), 2, pkUnknown},
  };
  return Cases;
}

}  // namespace

TEST(ProxyHeader, ReadsEveryKindOfHeaderAndLeavesTheCallersBytes) {
  for (const TGood& Case : GoodHeaders()) {
    // A telnet negotiation and text follow the header, and Length must not count them.
    std::string Received = Case.Header + "\xff\xfb\x01hello";  // the caller's own bytes follow
    TProxyResult Result = Parse(Received, Received.size());
    ASSERT_EQ(Result.State, psDone) << Case.Name << ": " << Result.Reason;
    EXPECT_EQ(Result.Length, Case.Header.size()) << Case.Name;
    EXPECT_EQ(Result.Version, Case.Version) << Case.Name;
    EXPECT_EQ(Result.Kind, Case.Kind) << Case.Name;
    EXPECT_EQ(Result.Source.Address.ToString(), Case.Source) << Case.Name;
    EXPECT_EQ(Result.Source.Port, Case.SourcePort) << Case.Name;
    EXPECT_EQ(Result.Destination.Address.ToString(), Case.Destination) << Case.Name;
    EXPECT_EQ(Result.Destination.Port, Case.DestinationPort) << Case.Name;
  }
  // Case 4 is 14 + 39 + 1 + 39 + 12 + 2 = 107 bytes. Case 9 is a 16-byte head and 12 + 3 +
  // (MaxProxyV2 - 31) body bytes, together MaxProxyV2. Reordering GoodHeaders breaks these
  // indices.
  EXPECT_EQ(GoodHeaders()[4].Header.size(), MaxProxyV1);
  EXPECT_EQ(GoodHeaders()[9].Header.size(), MaxProxyV2);
}

// Every shorter prefix, the empty one too, must ask for more while the stream is open and be
// refused as truncated once it has ended. Only the whole header with the stream ended is done.
TEST(ProxyHeader, AHeaderSplitAcrossReadsWaitsAtEveryByteAndIsTruncatedAtTheEnd) {
  for (const TGood& Case : GoodHeaders()) {
    for (size_t Length = 0; Length < Case.Header.size(); ++Length) {
      TProxyResult Part = Parse(Case.Header, Length);
      ASSERT_EQ(Part.State, psNeedMore) << Case.Name << " at " << Length << ": " << Part.Reason;
      TProxyResult Ended = Parse(Case.Header, Length, true);
      ASSERT_EQ(Ended.State, psBad) << Case.Name << " at " << Length;
      EXPECT_EQ(Ended.Reason, "truncated header") << Case.Name << " at " << Length;
    }
    EXPECT_EQ(Parse(Case.Header, Case.Header.size(), true).State, psDone) << Case.Name;
  }
}

// A reader parses what has come so far, so no shorter prefix of a bad input may look done. The
// whole input must give the exact Reason with Length 0.
TEST(ProxyHeader, RefusesWhatIsNoHeaderOrNotOneWeTake) {
  struct TBad {
    const char* Name;
    std::string Received;
    const char* Reason;
  };
  // Version 1 is strict: an upper-case signature, one blank between fields, CRLF at the end, no
  // leading zero in a port and no blank before the CRLF. The one-byte-too-long line is 108 bytes.
  // The over-the-cap header is one byte longer than the case at the cap, which its reason shows as
  // 2049.
  const std::vector<TBad> Cases = {
      {"a caller's first bytes", "GET / HTTP/1.1\r\n", "bad signature"},
      {"telnet negotiation", "\xff\xfb\x01", "bad signature"},
      {"v1 signature misspelt", "PROXX TCP4", "bad signature"},
      {"v1 lower case", "proxy TCP4 1.2.3.4 5.6.7.8 1 2\r\n", "bad signature"},
      {"v2 signature misspelt", std::string("\r\n\r\n\0\r\nQUIX\n", 12), "bad signature"},
      {"v1 one byte too long", "PROXY UNKNOWN " + Full6 + " " + Full6 + " 65535 655350\r\n",
       "version 1 header too long"},
      {"v1 without an end", "PROXY UNKNOWN " + std::string(200, 'A'), "version 1 header too long"},
      {"v1 port missing", "PROXY TCP4 1.2.3.4 5.6.7.8 1\r\n", "malformed version 1 header"},
      {"v1 two spaces", "PROXY TCP4 1.2.3.4  5.6.7.8 1 2\r\n", "malformed version 1 header"},
      {"v1 nothing after PROXY", "PROXY \r\n", "malformed version 1 header"},
      {"v1 LF alone", "PROXY TCP4 1.2.3.4 5.6.7.8 1 2\n", "malformed version 1 header"},
      {"v1 CR without LF", "PROXY TCP4 1.2.3.4 5.6.7.8 1 2\rX", "malformed version 1 header"},
      {"v1 control byte", std::string("PROXY TCP4 1.2.3.4\0", 19), "malformed version 1 header"},
      {"v1 UDP", "PROXY UDP4 1.2.3.4 5.6.7.8 1 2\r\n", "unsupported family in version 1 header"},
      {"v1 TCP4 with IPv6", "PROXY TCP4 2001:db8::1 2001:db8::2 1 2\r\n", "bad address in version 1 header"},
      {"v1 TCP4 with mapped", "PROXY TCP4 ::ffff:1.2.3.4 5.6.7.8 1 2\r\n", "bad address in version 1 header"},
      {"v1 TCP6 with IPv4", "PROXY TCP6 1.2.3.4 5.6.7.8 1 2\r\n", "bad address in version 1 header"},
      {"v1 host name", "PROXY TCP4 host.example 5.6.7.8 1 2\r\n", "bad address in version 1 header"},
      {"v1 port too big", "PROXY TCP4 1.2.3.4 5.6.7.8 65536 2\r\n", "bad port in version 1 header"},
      {"v1 port with a zero first", "PROXY TCP4 1.2.3.4 5.6.7.8 1 023\r\n", "bad port in version 1 header"},
      {"v1 trailing space", "PROXY TCP4 1.2.3.4 5.6.7.8 1 2 \r\n", "bad port in version 1 header"},
      {"v2 version 1", V2(0x11, 0x11, Inet), "unsupported version 1"},
      {"v2 version 3", V2(0x31, 0x11, Inet), "unsupported version 3"},
      {"v2 command 2", V2(0x22, 0x11, Inet), "unsupported command 2"},
      {"v2 UDP", V2(0x21, 0x12, Inet), "unsupported family"},
      {"v2 family 4", V2(0x21, 0x41, Inet), "unsupported family"},
      {"v2 INET short", V2(0x21, 0x11, Inet.substr(0, 8)), "version 2 addresses cut short"},
      {"v2 INET6 short", V2(0x21, 0x21, Inet6.substr(0, 32)), "version 2 addresses cut short"},
      {"v2 TLV past the end", V2(0x21, 0x11, Inet + Bytes({0x01, 0, 5}) + "h2"), "malformed TLV in version 2 header"},
      {"v2 TLV head cut", V2(0x21, 0x11, Inet + Bytes({0x01, 0})), "malformed TLV in version 2 header"},
      {"v2 over the cap", V2(0x21, 0x11, Inet + Tlv(0x04, std::string(MaxProxyV2 - 16 - 12 - 2, 'x'))),
       "version 2 header too long (2049 bytes)"},
  };
  for (const TBad& Case : Cases) {
    for (size_t Length = 0; Length < Case.Received.size(); ++Length)
      ASSERT_NE(Parse(Case.Received, Length).State, psDone) << Case.Name << " at " << Length;
    TProxyResult Result = Parse(Case.Received, Case.Received.size());
    ASSERT_EQ(Result.State, psBad) << Case.Name;
    EXPECT_EQ(Result.Reason, Case.Reason) << Case.Name;
    EXPECT_EQ(Result.Length, 0u) << Case.Name;
  }
}

TEST(ProxyHeader, RefusesEarlyWhatCanNeverBecomeAGoodHeader) {
  // A reader need not wait for the rest, nor keep more than the cap.
  std::string OverCap = V2(0x21, 0x11, std::string(0xffff, 'x'));
  // Sixteen bytes are the whole version 2 head, enough to judge its length, family and version.
  EXPECT_EQ(Parse(OverCap, 16).State, psBad);
  EXPECT_EQ(Parse(V2(0x21, 0x12, Inet), 16).State, psBad);
  EXPECT_EQ(Parse(V2(0x41, 0x11, Inet), 16).State, psBad);
  // An LF before any CR can never end a version 1 header.
  EXPECT_EQ(Parse("PROXY TCP4 1.2.3.4\n", 19).State, psBad);
  // MaxProxyV1 bytes without a CRLF can no longer be a header; one fewer still could.
  EXPECT_EQ(Parse("PROXY " + std::string(200, 'A'), MaxProxyV1).State, psBad);
  EXPECT_EQ(Parse("PROXY " + std::string(200, 'A'), MaxProxyV1 - 1).State, psNeedMore);
  // No signature starts with X.
  EXPECT_EQ(Parse("X", 1).State, psBad);
}
