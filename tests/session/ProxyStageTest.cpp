/*
 * Drives TProxyStage over real loopback sockets. Take is given an accepted socket and a callback.
 * For a peer that its trust function accepts, the stage reads a PROXY header off the socket before
 * calling back with a TArrival naming the caller. An untrusted peer is handed over at once with
 * nothing read. A bad, truncated or late header closes the connection and logs one line. Waiting
 * counts the connections still being read, and Clear closes them without a line.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "session/ProxyStage.h"
#include "support/LoopbackClient.h"
#include "support/TestSupport.h"

namespace {

// A version 2 header: PROXY (or LOCAL) over TCP4 or TCP6, addresses and ports.
std::string V2(bool Local, bool V6, const std::string& Addresses, size_t Padding = 0) {
  // The same 12-byte signature and 16-byte head as in the parser's tests. The length counts the
  // zero padding, so a large Padding makes a header too long.
  std::string Header("\r\n\r\n\0\r\nQUIT\n", 12);
  Header += static_cast<char>(Local ? 0x20 : 0x21);
  Header += static_cast<char>(V6 ? 0x21 : 0x11);
  size_t Length = Addresses.size() + Padding;
  Header += static_cast<char>(Length >> 8);
  Header += static_cast<char>(Length & 0xff);
  return Header + Addresses + std::string(Padding, '\0');
}

std::string V4Addresses() {  // 203.0.113.7:40000 -> 10.0.0.1:23
  // Ports high byte first: 9c 40 is 40000 and 00 17 is 23.
  return std::string("\xcb\x00\x71\x07\x0a\x00\x00\x01\x9c\x40\x00\x17", 12);
}

std::string V6Addresses() {  // [2001:db8::5]:40001 -> [2001:db8::1]:23
  std::string Source(16, '\0'), Destination(16, '\0');
  Source[0] = Destination[0] = 0x20;
  Source[1] = Destination[1] = 0x01;
  Source[2] = Destination[2] = 0x0d;
  Source[3] = Destination[3] = static_cast<char>(0xb8);
  Source[15] = 5;
  Destination[15] = 1;
  // 9c 41 is 40001.
  return Source + Destination + std::string("\x9c\x41\x00\x17", 4);
}

// A listener on a free loopback port and a stage that trusts 127.0.0.1 alone.
class ProxyStageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WSADATA Data;
    ASSERT_EQ(WSAStartup(0x0101, &Data), 0);
    Listener = CreateStreamSocket();
    ASSERT_EQ(BindSocket(Listener, TSockAddrIn{Port, {127, 0, 0, 1}}), 0);
    ASSERT_EQ(ListenSocket(Listener, 16), 0);
  }
  void TearDown() override {
    // Clear first closes what the stage still waits on; sockets already handed over are the test's
    // to close.
    Stage.Clear();
    for (const TArrival& Each : Arrivals) CloseSocket(Each.Socket);
    CloseSocket(Listener);
    WSACleanup();
  }
  // The client's connection, accepted and given to the stage.
  void TakeFrom(TLoopbackClient& Client) {
    TSockAddrIn Peer;
    SOCKET Socket = INVALID_SOCKET;
    // Retries the accept until the client's connection arrives.
    ASSERT_TRUE(PumpUntil([&] { return (Socket = AcceptSocket(Listener, &Peer)) != INVALID_SOCKET; }));
    ASSERT_TRUE(Client.Connected());
    // The 1 passed here comes back as the arrival's Kind.
    Stage.Take(Socket, 1, TIPAddress::FromV4(Peer.Address), Peer.Port,
               [this](const TArrival& Arrival) { Arrivals.push_back(Arrival); });
  }
  // What the arrival's socket holds for the session, once Count bytes are there.
  std::string Left(const TArrival& Arrival, size_t Count) {
    // Collects until Count bytes have come or PumpUntil gives up, and returns what it has either
    // way.
    std::string Got;
    PumpUntil([&] {
      char Buffer[256];
      int Read = RecvSocket(Arrival.Socket, Buffer, sizeof Buffer);
      if (Read > 0) Got.append(Buffer, static_cast<size_t>(Read));
      return Got.size() >= Count;
    });
    return Got;
  }

  // Members are built before SetUp runs, so Port is chosen first, and Stage's log callback
  // captures this to fill Logged.
  uint16_t Port = FreePort();
  SOCKET Listener = INVALID_SOCKET;
  std::vector<std::string> Logged;
  std::vector<TArrival> Arrivals;
  TProxyStage Stage{[](const TIPAddress& Peer) { return Peer.ToString() == "127.0.0.1"; },
                    [this](const std::string& Text) { Logged.push_back(Text); }};
};

}  // namespace

TEST_F(ProxyStageTest, AnUntrustedCallersHeaderIsHisOwnFirstInput) {
  TLoopbackClient Client(Port, "127.0.0.2");
  const std::string Spoof = "PROXY TCP4 10.9.9.9 10.0.0.1 1234 23\r\n";
  ASSERT_TRUE(Client.Send(Spoof));
  TakeFrom(Client);
  // Untrusted, the caller is handed over within Take under the peer's own address. The spoofed
  // header stays in the socket as his first input.
  ASSERT_EQ(Arrivals.size(), 1u);  // handed over inside Take, nothing read
  EXPECT_EQ(Arrivals[0].Caller.ToString(), "127.0.0.2");
  EXPECT_FALSE(Arrivals[0].Proxied);
  EXPECT_EQ(Arrivals[0].Kind, 1);
  EXPECT_EQ(Left(Arrivals[0], Spoof.size()), Spoof);
  EXPECT_EQ(Stage.Waiting(), 0u);
}

TEST_F(ProxyStageTest, ATrustedProxysHeaderNamesTheCallerAndLeavesHisBytesInTheSocket) {
  struct TCase {
    const char* Name;
    std::vector<std::string> Pieces;  // sent one by one, the stage reading between them
    const char* Caller;
    uint16_t Port;  // 0: the connection's own
    bool Proxied;
  };
  const std::string V1Four = "PROXY TCP4 203.0.113.7 10.0.0.1 40000 23\r\n";
  const std::string V2Four = V2(false, false, V4Addresses());
  const std::vector<TCase> Cases = {
      {"v1 TCP4", {V1Four}, "203.0.113.7", 40000, true},
      {"v1 TCP6", {"PROXY TCP6 2001:db8::5 2001:db8::1 40001 23\r\n"}, "2001:db8::5", 40001, true},
      {"v1 UNKNOWN", {"PROXY UNKNOWN\r\n"}, "127.0.0.1", 0, false},
      {"v1 split", {"PROX", "Y TCP4 203.0.113.7 10.0.0.1", " 40000 23\r", "\n"}, "203.0.113.7", 40000, true},
      {"v2 TCP4", {V2Four}, "203.0.113.7", 40000, true},
      {"v2 TCP6", {V2(false, true, V6Addresses())}, "2001:db8::5", 40001, true},
      {"v2 LOCAL", {V2(true, false, "")}, "127.0.0.1", 0, false},
      {"v2 split in its head",
       {V2Four.substr(0, 7), V2Four.substr(7, 8), V2Four.substr(15)},
       "203.0.113.7",
       40000,
       true},
      {"v2 with TLVs",
       {V2(false, false, V4Addresses() + std::string("\x04\x00\x02xy", 5))},
       "203.0.113.7",
       40000,
       true},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Arrivals.clear();
    TLoopbackClient Client(Port);
    TakeFrom(Client);
    for (size_t Piece = 0; Piece < Case.Pieces.size(); ++Piece) {
      // The caller's first bytes come with the header's last ones.
      ASSERT_TRUE(Client.Send(Case.Pieces[Piece] + (Piece + 1 == Case.Pieces.size() ? "hello" : "")));
      // Between pieces the stage must hold the connection: after 30 of pumping there is still no
      // arrival.
      if (Piece + 1 < Case.Pieces.size()) {
        PumpFor(30);
        EXPECT_TRUE(Arrivals.empty());
      }
    }
    // If the stage closed the connection instead, its last log line says why.
    ASSERT_TRUE(PumpUntil([&] { return !Arrivals.empty(); })) << (Logged.empty() ? "" : Logged.back());
    EXPECT_EQ(Arrivals[0].Caller.ToString(), Case.Caller);
    if (Case.Port) {
      EXPECT_EQ(Arrivals[0].Port, Case.Port);
    }
    EXPECT_EQ(Arrivals[0].Proxied, Case.Proxied);
    // The header is consumed exactly: the first five bytes left are the caller's "hello".
    EXPECT_EQ(Left(Arrivals[0], 5), "hello");
    CloseSocket(Arrivals[0].Socket);
    EXPECT_EQ(Stage.Waiting(), 0u);
  }
  // No good header logs anything.
  EXPECT_TRUE(Logged.empty());
}

TEST_F(ProxyStageTest, ABadHeaderCostsItsConnectionAndOneLogLine) {
  struct TCase {
    const char* Name;
    std::string Sent;
    bool HangUp;  // the proxy ends the stream after sending
    const char* Reason;
  };
  // A short wait, so the slow and silent cases end within 300; the logged reason names this limit.
  Stage.LimitMs = 300;
  // The unended v1 line is 40 characters and 80 blanks, 120 bytes with no CRLF. The long v2 header
  // carries a body of 12 + 4000 bytes.
  const std::vector<TCase> Cases = {
      {"garbage", "GET / HTTP/1.0\r\n\r\n", false, "bad signature"},
      {"malformed v1", "PROXY TCP4 203.0.113.7\r\n", false, "malformed version 1 header"},
      {"v1 without its end", "PROXY TCP4 203.0.113.7 10.0.0.1 40000 23" + std::string(80, ' '), false,
       "version 1 header too long"},
      {"v2 too long", V2(false, false, V4Addresses(), 4000), false, "version 2 header too long"},
      {"truncated", "PROXY TCP4 203.0.", true, "truncated header"},
      {"slow", "PROXY TCP4", false, "no PROXY header within 300 ms"},
      {"silent", "", false, "no PROXY header within 300 ms"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Logged.clear();
    TLoopbackClient Client(Port);
    TakeFrom(Client);
    if (!Case.Sent.empty()) Client.SendWhatFits(Case.Sent);
    // Ending the send side makes the partial header truncated rather than slow.
    if (Case.HangUp) Client.ShutdownSend();
    ASSERT_TRUE(PumpUntil([&] { return !Logged.empty(); }));
    EXPECT_TRUE(Client.WaitForEnd());
    // The client has seen its end, and 20 more of pumping would show any second line.
    PumpFor(20);
    ASSERT_EQ(Logged.size(), 1u);
    EXPECT_EQ(Logged[0].rfind("Closed a connection from proxy 127.0.0.1: ", 0), 0u) << Logged[0];
    EXPECT_NE(Logged[0].find(Case.Reason), std::string::npos) << Logged[0];
    EXPECT_TRUE(Arrivals.empty());
    EXPECT_EQ(Stage.Waiting(), 0u);
  }
}

// A partial header leaves the connection waiting; Clear closes it with no log line and no arrival.
TEST_F(ProxyStageTest, ClearClosesTheWaitingConnectionsWithoutALine) {
  TLoopbackClient Client(Port);
  TakeFrom(Client);
  ASSERT_TRUE(Client.Send("PROXY TCP4 "));
  PumpFor(30);
  EXPECT_EQ(Stage.Waiting(), 1u);
  Stage.Clear();
  EXPECT_TRUE(Client.WaitForEnd());
  EXPECT_EQ(Stage.Waiting(), 0u);
  EXPECT_TRUE(Logged.empty());
  EXPECT_TRUE(Arrivals.empty());
}
