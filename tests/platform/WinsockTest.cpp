/*
 * Exercises the Winsock emulation's asynchronous notices against real loopback connections. A
 * fixture opens a listener on a free loopback port and registers it for accept notices on a test
 * window. The window's callback appends every WM_SOCKET message to a list, which tests count by
 * socket and event after pumping the message loop with PumpUntil or PumpFor. The checks show that
 * accept, read, write and close notices come once per re-enabling call and do not repeat. A second
 * fixture attaches a small byte-protocol transport to the accepted socket, so notices follow what
 * the transport reports rather than the raw descriptor. SetUp starts Winsock before any socket
 * call, and TearDown closes accepted sockets, then the listener, then cleans up.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/HostNames.h"
#include "platform/Messages.h"
#include "platform/Winsock.h"
#include "support/LoopbackClient.h"
#include "support/TestSupport.h"

namespace {

// Message number the window callback filters on; every registration in this file uses it.
constexpr UINT WM_SOCKET = WM_USER + 500;

// One recorded notice: the socket from wParam, with event and error split out of lParam.
struct TNotice {
  SOCKET Socket;
  int Event;
  int Error;
};

// A window that records socket notices, and a listener on a free port.
class WinsockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WSADATA Data;
    ASSERT_EQ(WSAStartup(0x0101, &Data), 0);
    Listener = CreateStreamSocket();
    ASSERT_NE(Listener, INVALID_SOCKET);
    // Picked once per test; tests connect to Port, and ErrorsCarryWinsockNumbers relies on
    // Listener holding it.
    Port = FreePort();
    ASSERT_EQ(BindSocket(Listener, TSockAddrIn{Port, {127, 0, 0, 1}}), 0);
    ASSERT_EQ(ListenSocket(Listener, 5), 0);
    ASSERT_EQ(WSAAsyncSelect(Listener, Window.Handle(), WM_SOCKET, FD_ACCEPT), 0);
  }
  void TearDown() override {
    for (SOCKET Each : Accepted) CloseSocket(Each);
    CloseSocket(Listener);
    WSACleanup();
  }
  // Adds one per matching notice, so repeats each count; two FD_READ notices for Socket give 2.
  int Count(SOCKET Socket, int Event) const {
    int Found = 0;
    for (const TNotice& Each : Notices) Found += Each.Socket == Socket && Each.Event == Event;
    return Found;
  }
  // Accepts one waiting caller and registers it for every notice.
  SOCKET AcceptOne() {
    // AcceptsSeen stops a notice from being used twice: the first call waits for one FD_ACCEPT and
    // sets it to 1, and the second call waits until a second notice has arrived.
    if (!PumpUntil([&] { return Count(Listener, FD_ACCEPT) > AcceptsSeen; })) return INVALID_SOCKET;
    ++AcceptsSeen;
    SOCKET Socket = AcceptSocket(Listener, nullptr);
    if (Socket != INVALID_SOCKET) {
      Accepted.push_back(Socket);
      // Registration replaces the accepted socket's event set; the tests below expect one write
      // notice soon after this call.
      WSAAsyncSelect(Socket, Window.Handle(), WM_SOCKET, FD_READ | FD_WRITE | FD_CLOSE);
    }
    return Socket;
  }

  std::vector<TNotice> Notices;
  // Declared after Notices so the vector exists before the window can call back; other messages
  // are answered with 0 and not recorded.
  TWindow Window{"TSocketTest", [this](UINT Msg, WPARAM w, LPARAM l) {
                   if (Msg == WM_SOCKET)
                     Notices.push_back({static_cast<SOCKET>(w), WSAGetSelectEvent(l), WSAGetSelectError(l)});
                   return LRESULT{0};
                 }};
  SOCKET Listener = INVALID_SOCKET;
  uint16_t Port = 0;
  int AcceptsSeen = 0;
  // TearDown closes every handle listed here, so a test that closes one itself must remove it
  // first.
  std::vector<SOCKET> Accepted;
};

}  // namespace

TEST_F(WinsockTest, OneAcceptNoticePerAccept) {
  // Both clients connect before any accept, so two callers wait in the backlog.
  TLoopbackClient First(Port), Second(Port);
  ASSERT_TRUE(PumpUntil([&] { return Count(Listener, FD_ACCEPT) == 1; }));
  // Gives an early second notice time to arrive, so the count of 1 means something.
  PumpFor(50);
  EXPECT_EQ(Count(Listener, FD_ACCEPT), 1);  // a second caller waits for the next accept
  TSockAddrIn Peer;
  SOCKET Socket = AcceptSocket(Listener, &Peer);
  ASSERT_NE(Socket, INVALID_SOCKET);
  Accepted.push_back(Socket);
  EXPECT_EQ(Peer.Address, (std::array<uint8_t, 4>{127, 0, 0, 1}));
  // Accepting the first caller re-enables the notice, and the second caller still waiting yields
  // exactly one more.
  EXPECT_TRUE(PumpUntil([&] { return Count(Listener, FD_ACCEPT) == 2; }));
}

TEST_F(WinsockTest, AReadNoticeComesAgainOnlyAfterAReceive) {
  TLoopbackClient Client(Port);
  SOCKET Socket = AcceptOne();
  ASSERT_NE(Socket, INVALID_SOCKET);
  EXPECT_TRUE(PumpUntil([&] { return Count(Socket, FD_WRITE) == 1; }));  // writable once after registration
  Client.Send("hello");
  ASSERT_TRUE(PumpUntil([&] { return Count(Socket, FD_READ) == 1; }));
  // A send while the first read notice is unanswered must add none; 'hello' plus 'more' leaves 9
  // bytes queued.
  Client.Send("more");
  PumpFor(50);
  EXPECT_EQ(Count(Socket, FD_READ), 1);
  char Buffer[4];
  // Only 3 of the 9 bytes are taken, so 6 remain for the receive below.
  EXPECT_EQ(RecvSocket(Socket, Buffer, 3), 3);  // data remains: another notice
  ASSERT_TRUE(PumpUntil([&] { return Count(Socket, FD_READ) == 2; }));
  char Rest[64];
  EXPECT_EQ(RecvSocket(Socket, Rest, sizeof Rest), 6);
  // With the queue empty the receive fails, and no further read notice may follow.
  EXPECT_EQ(RecvSocket(Socket, Rest, sizeof Rest), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  PumpFor(50);
  EXPECT_EQ(Count(Socket, FD_READ), 2);
  // Nothing was written, so only the write notice from registration exists.
  EXPECT_EQ(Count(Socket, FD_WRITE), 1);
}

TEST_F(WinsockTest, AWriteNoticeFollowsAWouldBlockOnceRoomComesBack) {
  TLoopbackClient Client(Port);
  SOCKET Socket = AcceptOne();
  ASSERT_NE(Socket, INVALID_SOCKET);
  // Small buffers let a few 4096-byte sends fill the socket.
  SetSocketBuffers(Socket, 256, 2048);
  ASSERT_TRUE(PumpUntil([&] { return Count(Socket, FD_WRITE) == 1; }));
  std::string Block(4096, 'x');
  size_t Queued = 0;
  // On a busy machine data still on its way to the peer can make room by
  // itself, and that notice is due; fill again until the socket stays full.
  int Seen = 1;
  // Each round sends until WSAEWOULDBLOCK, counting full blocks in Queued, then pumps 30 ms. If
  // the write count stayed at Seen, the socket is full and quiet; otherwise the new count becomes
  // Seen and the socket is filled again, for at most 20 rounds.
  for (int Round = 0; Round < 20; ++Round) {
    while (SendSocket(Socket, Block.data(), static_cast<int>(Block.size())) > 0) Queued += Block.size();
    ASSERT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    PumpFor(30);
    if (Count(Socket, FD_WRITE) == Seen) break;
    Seen = Count(Socket, FD_WRITE);
  }
  EXPECT_EQ(Count(Socket, FD_WRITE), Seen) << "no notice while the socket stays full";
  std::string Drained;
  // Keeps reading on the client until a new write notice shows up, bounded by all queued bytes
  // plus one block so the loop ends even without a notice.
  while (Count(Socket, FD_WRITE) <= Seen && Drained.size() <= Queued + Block.size()) {
    Drained += Client.Receive(100);
    PumpFor(1);
  }
  // Exactly Seen + 1: one notice, not one per drained chunk.
  EXPECT_EQ(Count(Socket, FD_WRITE), Seen + 1) << "one notice once the peer made room";
}

TEST_F(WinsockTest, TheEndOfTheStreamIsReportedOnceWithoutSpinning) {
  TLoopbackClient Client(Port);
  SOCKET Socket = AcceptOne();
  ASSERT_NE(Socket, INVALID_SOCKET);
  // 10 bytes of data, sent before the client closes.
  Client.Send("last words");
  Client.Close();
  ASSERT_TRUE(PumpUntil([&] { return Count(Socket, FD_CLOSE) == 1; }));
  EXPECT_EQ(Count(Socket, FD_READ), 1);  // the data before the end is still announced
  char Buffer[64];
  EXPECT_EQ(RecvSocket(Socket, Buffer, sizeof Buffer), 10);
  // The receive returns 0 once the 10 data bytes are gone: the end of the stream.
  EXPECT_EQ(RecvSocket(Socket, Buffer, sizeof Buffer), 0);
  // A notice of any socket in the next 100 ms would show the end being announced again.
  size_t Before = Notices.size();
  PumpFor(100);
  EXPECT_EQ(Notices.size(), Before);
  EXPECT_EQ(Count(Socket, FD_CLOSE), 1);
}

TEST_F(WinsockTest, AResetIsAClosedNoticeWithItsError) {
  TLoopbackClient Client(Port);
  SOCKET Socket = AcceptOne();
  ASSERT_NE(Socket, INVALID_SOCKET);
  Client.Reset();
  ASSERT_TRUE(PumpUntil([&] { return Count(Socket, FD_CLOSE) == 1; }));
  // Every close notice for this socket must carry the reset error in its error half.
  for (const TNotice& Each : Notices) {
    if (Each.Socket == Socket && Each.Event == FD_CLOSE) {
      EXPECT_EQ(Each.Error, WSAECONNRESET);
    }
  }
  PumpFor(50);
  EXPECT_EQ(Count(Socket, FD_CLOSE), 1);
}

TEST_F(WinsockTest, NoticesOfAClosedSocketAreDropped) {
  TLoopbackClient Client(Port);
  SOCKET Socket = AcceptOne();
  ASSERT_NE(Socket, INVALID_SOCKET);
  ASSERT_TRUE(PumpUntil([&] { return Count(Socket, FD_WRITE) == 1; }));
  Client.Send("x");
  // Let the read notice be queued, then close before the loop delivers it.
  PumpUntil([&] { return SocketHasInput(Socket); });
  CloseSocket(Socket);
  // Cleared so TearDown does not close the handle a second time.
  Accepted.clear();
  PumpFor(50);
  // Counts by handle value, so a read notice delivered after the close would show here.
  EXPECT_EQ(Count(Socket, FD_READ), 0);
}

TEST_F(WinsockTest, ErrorsCarryWinsockNumbers) {
  SOCKET Second = CreateStreamSocket();
  EXPECT_EQ(BindSocket(Second, TSockAddrIn{Port, {127, 0, 0, 1}}), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEADDRINUSE);
  CloseSocket(Second);
  THostEntry Entry;
  // GetHostByName returns the error number itself, without going through WSAGetLastError.
  EXPECT_EQ(GetHostByName("no-such-host.invalid", Entry), WSAHOST_NOT_FOUND);
  EXPECT_EQ(GetHostByName("127.0.0.1", Entry), 0);
  EXPECT_EQ(DottedAddress(Entry.Addresses.at(0)), "127.0.0.1");
  WSADATA Data;
  // A nested start, balanced by the WSACleanup below; the fixture's own start stays for TearDown.
  ASSERT_EQ(WSAStartup(0x0101, &Data), 0);
  rlimit Limit;
  getrlimit(RLIMIT_NOFILE, &Limit);
  EXPECT_EQ(Data.wVersion, 0x0101);
  // Follows the soft open-file limit, capped at 65535: a limit of 1024 gives 1024, and a limit of
  // 1048576 gives 65535.
  EXPECT_EQ(Data.iMaxSockets, std::min<rlim_t>(Limit.rlim_cur, 65535));
  WSACleanup();
}

// ---- A socket with a transport ----------------------------------------------

namespace {

// A stand-in protocol over the real connection, small enough to see through:
// the peer's '+' grants room for four more bytes, '.' ends his stream, every
// other byte is data. Nothing is sent until room was granted.
class TToyTransport : public TSocketTransport {
 public:
  // Owns a duplicate of the accepted descriptor, so its destructor closes only its own copy.
  explicit TToyTransport(int Socket) : FSocket(::dup(Socket)) {}
  ~TToyTransport() override { ::close(FSocket); }
  // Before Open, Opened keeps Send and Recv failing with EAGAIN, and the first transport test sees
  // no notices until it is called.
  void Open() { Announce(); }
  // Pumps first so a newly arrived '+' counts. With no room, it notes that the send waits for
  // input and fails; otherwise it sends at most the room, so room 4 and 6 bytes asked sends 4 and
  // leaves room 0.
  ssize_t Send(const void* Data, size_t Length) override {
    if (!Opened()) return Fail();
    Pump();
    if (FRoom == 0) {
      FSendWaitsFor = POLLIN;
      return Fail();
    }
    FSendWaitsFor = 0;
    size_t Count = std::min(Length, FRoom);
    FRoom -= Count;
    return ::send(FSocket, Data, Count, MSG_NOSIGNAL);
  }
  // Fails only while nothing is buffered and no '.' was seen. A zero-length copy happens only
  // after the buffer is empty and the end was seen; that sets FEndTold, so FReadReady becomes
  // false.
  ssize_t Recv(void* Buffer, size_t Length) override {
    if (!Opened()) return Fail();
    Pump();
    if (FIn.empty() && !FEnded) return Fail();
    size_t Count = std::min(Length, FIn.size());
    std::memcpy(Buffer, FIn.data(), Count);
    FIn.erase(0, Count);
    if (Count == 0) FEndTold = true;
    FReadReady = !FIn.empty() || (FEnded && !FEndTold);
    return static_cast<ssize_t>(Count);
  }
  void Shutdown(int) override {}
  void Closed() override {}
  void Flush() override {}
  // The comma operator pumps first, then reports whether any room is left.
  bool WouldSend() override { return Pump(), FRoom > 0; }

 private:
  // Every refusal in this transport reads as -1 with errno EAGAIN.
  static ssize_t Fail() {
    errno = EAGAIN;
    return -1;
  }
  // Reads everything the connection holds without blocking, 256 bytes per recv, and sorts the
  // bytes: 'k+' leaves FIn 'k' and adds 4 to FRoom. Read readiness then means buffered data, or an
  // end that Recv has not yet returned.
  void Pump() {
    char Raw[256];
    ssize_t Got;
    while ((Got = ::recv(FSocket, Raw, sizeof Raw, MSG_DONTWAIT)) > 0)
      for (char Each : std::string(Raw, static_cast<size_t>(Got))) {
        if (Each == '+')
          FRoom += 4;
        else if (Each == '.')
          FEnded = true;
        else
          FIn += Each;
      }
    FReadReady = !FIn.empty() || (FEnded && !FEndTold);
  }
  int FSocket;
  std::string FIn;
  // Room the peer has granted but not yet used; Send spends it.
  size_t FRoom = 0;
  // FEnded: a '.' arrived; FEndTold: Recv has returned 0 for it.
  bool FEnded = false, FEndTold = false;
};

}  // namespace

class TransportTest : public WinsockTest {
 protected:
  // Accepts one caller, attaches a stand-in transport and watches the socket.
  SOCKET AcceptWithTransport() {
    // Waits for exactly one accept notice, so it serves one caller per test. The transport is
    // attached before registration, so the first notices already depend on it.
    if (!PumpUntil([&] { return Count(Listener, FD_ACCEPT) == 1; })) return INVALID_SOCKET;
    SOCKET Socket = AcceptSocket(Listener, nullptr);
    if (Socket == INVALID_SOCKET) return Socket;
    Accepted.push_back(Socket);
    Transport = std::make_shared<TToyTransport>(Socket);
    AttachTransport(Socket, Transport);
    WSAAsyncSelect(Socket, Window.Handle(), WM_SOCKET, FD_READ | FD_WRITE | FD_CLOSE);
    return Socket;
  }
  std::shared_ptr<TToyTransport> Transport;
};

TEST_F(TransportTest, TheSocketIsSilentUntilOpenThenReadsThroughItAndEndsOnce) {
  TLoopbackClient Client(Port);
  SOCKET Socket = AcceptWithTransport();
  ASSERT_NE(Socket, INVALID_SOCKET);
  // These bytes reach the connection, yet the checks below see neither a notice nor input before
  // Open.
  Client.Send("hi");
  PumpFor(50);
  char Buffer[16];
  EXPECT_EQ(Count(Socket, FD_READ) + Count(Socket, FD_WRITE), 0) << "a handshake owns the socket";
  EXPECT_EQ(RecvSocket(Socket, Buffer, sizeof Buffer), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  EXPECT_FALSE(SocketHasInput(Socket));

  // Once opened, a pump moves 'hi' into the transport's buffer and a read notice follows.
  Transport->Open();
  ASSERT_TRUE(PumpUntil([&] { return Count(Socket, FD_READ) == 1; }));
  EXPECT_EQ(RecvSocket(Socket, Buffer, sizeof Buffer), 2);
  EXPECT_EQ(std::string(Buffer, 2), "hi");
  // The end comes through the protocol: announced once, and read as the end once.
  Client.Send(".");
  ASSERT_TRUE(PumpUntil([&] { return Count(Socket, FD_READ) == 2; }));
  // '.' carries no data, so the receive returns 0, the end.
  EXPECT_EQ(RecvSocket(Socket, Buffer, sizeof Buffer), 0);
  size_t Before = Notices.size();
  PumpFor(100);
  EXPECT_EQ(Notices.size(), Before) << "no notice after the end was read";
}

TEST_F(TransportTest, ASendThatWaitsForThePeersWordIsNoticedWhenHeSpeaks) {
  TLoopbackClient Client(Port);
  SOCKET Socket = AcceptWithTransport();
  ASSERT_NE(Socket, INVALID_SOCKET);
  Transport->Open();
  ASSERT_TRUE(PumpUntil([&] { return Count(Socket, FD_WRITE) == 1; }));
  // The socket has room, but the peer granted none: no notice until he speaks.
  EXPECT_EQ(SendSocket(Socket, "abcdef", 6), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  // A zero timeout only checks: without granted room the socket must not count as writable.
  EXPECT_FALSE(WaitSocketWritable(Socket, 0));
  PumpFor(50);
  EXPECT_EQ(Count(Socket, FD_WRITE), 1);
  Client.Send("+");
  ASSERT_TRUE(PumpUntil([&] { return Count(Socket, FD_WRITE) == 2; }));
  // One '+' grants four bytes, so only 'abcd' of the six goes out.
  EXPECT_EQ(SendSocket(Socket, "abcdef", 6), 4);
  EXPECT_EQ(Client.ReceiveUntil("abcd", 2000), "abcd");
}

TEST_F(TransportTest, BytesASendTookOffTheConnectionAreAnnounced) {
  TLoopbackClient Client(Port);
  SOCKET Socket = AcceptWithTransport();
  ASSERT_NE(Socket, INVALID_SOCKET);
  Transport->Open();
  ASSERT_TRUE(PumpUntil([&] { return Count(Socket, FD_WRITE) == 1; }));
  char Buffer[8];
  EXPECT_EQ(RecvSocket(Socket, Buffer, sizeof Buffer), SOCKET_ERROR);  // arms the read notice
  Client.Send("k+");
  // The bytes are there; the loop has not looked yet.
  pollfd Wait{Socket, POLLIN, 0};
  // Waits up to 2 s until the raw descriptor shows the two bytes as readable.
  ASSERT_EQ(::poll(&Wait, 1, 2000), 1);
  // The send takes the grant and the data with it: no arrival reports them now.
  EXPECT_EQ(SendSocket(Socket, "ab", 2), 2);
  // The read notice must still come for 'k', now held only by the transport.
  ASSERT_TRUE(PumpUntil([&] { return Count(Socket, FD_READ) == 1; }));
  EXPECT_EQ(RecvSocket(Socket, Buffer, sizeof Buffer), 1);
  EXPECT_EQ(Buffer[0], 'k');
}
