/*
 * Tests ParseHttpHead, which reads an HTTP request head from the start of a byte buffer and
 * reports hsDone, hsNeedMore or hsBad, along with the THttpHead accessors and ForwardedAddress. A
 * finished head records its Length, so any bytes after it stay for the caller. Any proper prefix
 * of a good head asks for more. Malformed input is refused with a non-empty Reason as soon as its
 * bytes cannot start a request. Both the head's size and its header count are capped by
 * MaxHttpHead and MaxHttpHeaders.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session/HttpRequest.h"

namespace {

// A complete WebSocket upgrade request ending in its blank line; the tests below append bytes to
// it or cut it short.
const std::string Upgrade =
    "GET / HTTP/1.1\r\nHost: bbs.example\r\nUpgrade: websocket\r\nConnection: keep-alive, Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";

}  // namespace

TEST(HttpRequest, AWholeHeadIsReadWithItsHeadersAndWhatFollowsIsLeft) {
  // The three appended bytes stand for data that follows the head; Length must equal the head's
  // own size so the caller can pass the rest on.
  THttpHead Head = ParseHttpHead(Upgrade + "\x82\x01x");
  ASSERT_EQ(Head.State, hsDone) << Head.Reason;
  EXPECT_EQ(Head.Length, Upgrade.size());
  EXPECT_EQ(Head.Method, "GET");
  EXPECT_EQ(Head.Target, "/");
  // The lookup uses a lowercase name while the request spells it in mixed case, so header names
  // match without regard to case.
  EXPECT_EQ(Head.Header("sec-websocket-version"), "13");
  EXPECT_TRUE(Head.IsWebSocketUpgrade());
}

TEST(HttpRequest, EveryStartOfAGoodHeadAsksForMore) {
  // Length runs from zero up to one short of the whole, so the empty buffer and a head missing
  // only its final LF both count as incomplete, not bad.
  for (size_t Length = 0; Length < Upgrade.size(); ++Length)
    EXPECT_EQ(ParseHttpHead(Upgrade.substr(0, Length)).State, hsNeedMore) << Length;
}

TEST(HttpRequest, WhatIsAndIsNotAWebSocketUpgrade) {
  struct TCase {
    const char* Head;
    bool Upgrade;
  };
  // An upgrade needs the GET method, both headers, and "websocket" as a whole token in the Upgrade
  // list, in any case; Connection must list "upgrade".
  for (const TCase& Case : std::vector<TCase>{
           {"GET / HTTP/1.1\r\nUpgrade: WebSocket\r\nConnection: Upgrade\r\n\r\n", true},
           {"GET /x HTTP/1.1\r\nUpgrade: h2c, websocket\r\nConnection: upgrade\r\n\r\n", true},
           // Repeated headers are one list.
           {"GET / HTTP/1.1\r\nConnection: keep-alive\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\n", true},
           {"GET / HTTP/1.1\r\nUpgrade: websocket\r\n\r\n", false},
           {"GET / HTTP/1.1\r\nConnection: Upgrade\r\n\r\n", false},
           {"POST / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n", false},
           {"GET / HTTP/1.1\r\nUpgrade: websockets\r\nConnection: Upgrade\r\n\r\n", false},
       }) {
    THttpHead Head = ParseHttpHead(Case.Head);
    ASSERT_EQ(Head.State, hsDone) << Case.Head << Head.Reason;
    EXPECT_EQ(Head.IsWebSocketUpgrade(), Case.Upgrade) << Case.Head;
  }
}

TEST(HttpRequest, HeadsThatAreNoRequestAreRefusedAtOnce) {
  // The TLS record has no line end at all, yet it is still hsBad: the parser refuses on bytes that
  // cannot begin a request rather than waiting for the head's end.
  for (const std::string& Bad : std::vector<std::string>{
           "GET /\r\n\r\n",                                     // no version
           "GET  / HTTP/1.1\r\n\r\n",                           // an empty field
           "GET / HTTP/1.1 extra\r\n\r\n",                      // four fields
           "GET http://evil/ HTTP/1.1\r\n\r\n",                 // no path
           "GET / HTTP/2.0\r\n\r\n",                            // another version
           "G(T / HTTP/1.1\r\n\r\n",                            // no token
           "GET / HTTP/1.1\r\nNo colon here\r\n\r\n",           // no name and value
           "GET / HTTP/1.1\r\n folded: line\r\n\r\n",           // an obsolete fold
           "GET / HTTP/1.1\r\nX: a\rb\r\n\r\n",                 // a bare CR
           "GET / HTTP/1.1\r\nX: a\nb\r\n\r\n",                 // a bare LF
           std::string("GET / HTTP/1.1\r\nX: \0\r\n\r\n", 22),  // a zero byte
           "GET / HTTP/1.1\r\nX: \xff\r\n\r\n",                 // not text
           "\x16\x03\x01\x02\x00",                              // TLS on the plain listener: refused before its end
       }) {
    THttpHead Head = ParseHttpHead(Bad);
    EXPECT_EQ(Head.State, hsBad) << Bad;
    EXPECT_FALSE(Head.Reason.empty()) << Bad;
  }
}

TEST(HttpRequest, AHeadIsCappedInSizeAndInHeaders) {
  std::string Long = "GET / HTTP/1.1\r\nX: " + std::string(MaxHttpHead, 'a');
  // One byte short of MaxHttpHead still asks for more, while reaching MaxHttpHead bytes with no
  // end is bad, so a reader can stop buffering at MaxHttpHead.
  EXPECT_EQ(ParseHttpHead(Long.substr(0, MaxHttpHead - 1)).State, hsNeedMore);
  EXPECT_EQ(ParseHttpHead(Long.substr(0, MaxHttpHead)).State, hsBad);

  std::string Many = "GET / HTTP/1.1\r\n";
  // Exactly MaxHttpHeaders header lines are accepted; one more line makes the head bad.
  for (size_t Each = 0; Each < MaxHttpHeaders; ++Each) Many += "X: 1\r\n";
  EXPECT_EQ(ParseHttpHead(Many + "\r\n").State, hsDone);
  EXPECT_EQ(ParseHttpHead(Many + "X: 1\r\n\r\n").State, hsBad);
}

TEST(HttpRequest, TheForwardedAddressIsTheLastOneTheProxyAdded) {
  struct TCase {
    const char* Header;
    const char* Address;  // empty: none
  };
  // Only the list's last entry counts, with surrounding spaces trimmed and an IPv4-mapped IPv6
  // address returned as IPv4; a port, brackets, a word or an empty last entry gives no address,
  // which ToString renders as an empty string.
  for (const TCase& Case : std::vector<TCase>{
           {"203.0.113.7", "203.0.113.7"},
           {"10.0.0.1, 198.51.100.2", "198.51.100.2"},  // what the caller claims before it proves nothing
           {" 2001:db8::7 ", "2001:db8::7"},
           {"::ffff:203.0.113.9", "203.0.113.9"},
           {"198.51.100.2, unknown", ""},
           {"203.0.113.7:5000", ""},
           {"[2001:db8::7]", ""},
           {"", ""},
           {"1.2.3.4,", ""},
       }) {
    EXPECT_EQ(ForwardedAddress(Case.Header).ToString(), Case.Address) << Case.Header;
  }
}
