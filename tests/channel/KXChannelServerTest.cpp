/*
 * Tests the channel server in two ways: against a hand-kept child whose block in the server's real
 * section the test reads and writes directly, and against real child programs started through
 * Spawn. Each block holds a 40-byte header, then the server-to-child write ring, then the
 * child-to-server read ring. Channel Max's block sits at offset 0 and the blocks run down to
 * channel 1. The fixture counts every open, read, write and close event, and optional hooks drain
 * or feed a channel from inside those events. Events arrive only while the test pumps messages, so
 * most checks wait through PumpUntil or PumpFor.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "channel/KXChannelServer.h"
#include "platform/Messages.h"
#include "support/TestSupport.h"

namespace {

constexpr int Max = 100;
constexpr int ReadSize = 2048;
constexpr int WriteSize = 256;
// The 40 header bytes sit before the two rings; 2344 is also the stride between consecutive
// channels' blocks in the section.
constexpr int BlockSize = ReadSize + WriteSize + 40;  // 2344

// Offsets inside a block, written out here rather than taken from the code
// under test.
constexpr size_t AtServerSendClosed = 4, AtServerReceiveClosed = 5, AtReadPosition = 8, AtReadCount = 12,
                 AtChildMutex = 16, AtChildSendClosed = 20, AtChildReceiveClosed = 21, AtWritePosition = 24,
                 AtWriteCount = 28, AtChildWindow = 32, AtChildProcess = 36, AtWriteRing = 40,
                 AtReadRing = 40 + WriteSize;

// The child's side of one channel kept by hand in the test process: its block
// in the server's real section, its mutex and its window. A test can put the
// rings into any state and see every message the server sends the child.
class THandChild {
 public:
  THandChild(TKXBaseChannelServer& Server, int Channel) : Channel(Channel) {
    int Error = 0;
    int Section = OpenProcessHandle(CurrentProcessId(), Server.MappingHandle(), Error);
    EXPECT_GE(Section, 0) << "the server's section";
    // Maps only this channel's block: channel 100 starts at offset 0, and channel 1 at 99 * 2344 =
    // 232056.
    EXPECT_TRUE(MapViewOfSection(Section, static_cast<uint64_t>(Max - Channel) * BlockSize, BlockSize, FView, Error));
    CloseHandle(Section);
    EXPECT_TRUE(FMutex.Create(Error));
    Block = FView.Address;
    // Only the 40 header bytes are zeroed; the rings keep whatever an earlier case left, and each
    // test writes the ring state it needs.
    std::memset(Block, 0, AtWriteRing);
    Put(AtChildMutex, FMutex.Handle());
    // Window is a member with a default initialiser, so it already exists when this body runs and
    // its handle can be published to the server.
    Put(AtChildWindow, static_cast<int32_t>(Window->Handle()));
    Put(AtChildProcess, static_cast<int32_t>(CurrentProcessId()));
  }
  ~THandChild() { UnmapView(FView); }

  // Header fields are 32-bit values copied with memcpy, because Block plus an offset has no
  // alignment guarantee for a direct int32_t access.
  int32_t Get(size_t Offset) const {
    int32_t Value;
    std::memcpy(&Value, Block + Offset, sizeof Value);
    return Value;
  }
  void Put(size_t Offset, int32_t Value) { std::memcpy(Block + Offset, &Value, sizeof Value); }
  // The end of the child's process: its window vanishes.
  void Vanish() { Window.reset(); }
  size_t CountOf(WPARAM Event) const { return static_cast<size_t>(std::count(Events.begin(), Events.end(), Event)); }

  const int Channel;
  uint8_t* Block = nullptr;
  std::vector<WPARAM> Events;  // channel events from the server, in order
  // Keeps only WM_CHANNEL messages whose lParam is this child's channel; wParam carries the event
  // kind, so Events is the ordered list of what the server told this child.
  std::unique_ptr<TWindow> Window = std::make_unique<TWindow>("THandChild", [this](UINT Msg, WPARAM w, LPARAM l) {
    if (Msg == WM_CHANNEL && l == Channel) Events.push_back(w);
    return LRESULT(0);
  });

 private:
  TMappedView FView;
  TProcessMutex FMutex;
};

class TChannelServerTest : public ::testing::Test {
 protected:
  // Sizes are set here, before any section exists, because once CreateMapping has run the setters
  // throw.
  void SetUp() override {
    Server.SetChannelMax(Max);
    Server.SetReadBufferSize(ReadSize);
    Server.SetWriteBufferSize(WriteSize);
    Server.OnOpenEvent = [this](int Channel) { Opened.push_back(Channel); };
    // The hook runs after the count is raised, so a hook that drains or feeds the channel already
    // sees its own event counted.
    Server.OnReadEvent = [this](int Channel) {
      ++ReadEvents[Channel];
      if (ReadHook) ReadHook(Channel);
    };
    Server.OnWriteEvent = [this](int Channel) {
      ++WriteEvents[Channel];
      if (WriteHook) WriteHook(Channel);
    };
    Server.OnCloseEvent = [this](int Channel) { ++Closed[Channel]; };
  }

  bool WasOpened(int Channel) const { return std::find(Opened.begin(), Opened.end(), Channel) != Opened.end(); }

  // The child asks, the server answers through its window.
  void Open(THandChild& Child) {
    // The channel travels in lParam and the event in wParam, the same pair the server uses to
    // answer the child's window.
    PostMessage(Server.WindowHandle(), WM_CHANNEL, ceOpen, Child.Channel);
    // The child's single ceOpen is the server's answer; Events is then cleared so that later
    // counts start from zero.
    ASSERT_TRUE(PumpUntil([&] { return Child.CountOf(ceOpen) == 1; })) << "no open answer";
    ASSERT_TRUE(WasOpened(Child.Channel));
    Child.Events.clear();
  }

  TKXChannelServer Server;
  std::vector<int> Opened;
  std::map<int, int> ReadEvents, WriteEvents, Closed;
  std::function<void(int)> ReadHook, WriteHook;
};

// With Seed 0 this is the same formula as the probe's FLOOD bytes. For example, index 300 gives
// 300 * 7 + 1 = 2101, and 2101 & 0xFF = 53; Seed shifts every byte, so two patterns of one length
// differ.
std::string Pattern(size_t Length, int Seed = 0) {
  std::string Bytes(Length, '\0');
  for (size_t Each = 0; Each < Length; ++Each) Bytes[Each] = static_cast<char>((Each * 7 + (Each >> 8) + Seed) & 0xFF);
  return Bytes;
}

}  // namespace

// ---- Layout and settings ---------------------------------------------------

TEST_F(TChannelServerTest, SectionHoldsTheBlocksFromTheLastChannelDown) {
  ASSERT_TRUE(Server.CreateMapping());
  // 100 channels of 2344 bytes each make 234400 bytes in all.
  EXPECT_EQ(SectionSize(Server.MappingHandle()), 100 * 2344);
  // The server finds each child's window where the child wrote it, at offset
  // 0 for channel 100 and 99 * 2344 for channel 1, and keeps their rings apart.
  THandChild Last(Server, 100), First(Server, 1);
  Open(Last);
  Open(First);
  // Each byte lands at the start of its own child's write ring, 40 bytes into that child's block,
  // so 'L' and 'F' appearing in different blocks shows that the rings are kept apart.
  EXPECT_EQ(Server.WriteChannel(100, "L", 1), 1);
  EXPECT_EQ(Server.WriteChannel(1, "F", 1), 1);
  EXPECT_EQ(Last.Block[AtWriteRing], 'L');
  EXPECT_EQ(First.Block[AtWriteRing], 'F');
}

TEST_F(TChannelServerTest, SizesAreFixedOnceTheSectionExists) {
  ASSERT_TRUE(Server.CreateMapping());
  struct TCase {
    void (TKXChannelServer::*Setter)(int);
    const char* Text;
  };
  for (const TCase& Case : std::vector<TCase>{
           {&TKXChannelServer::SetChannelMax, "ChannelMax is modified at design-time only"},
           {&TKXChannelServer::SetReadBufferSize, "ReadBufferSize is modified at design-time only"},
           {&TKXChannelServer::SetWriteBufferSize, "WriteBufferSize is modified at design-time only"},
       }) {
    // Each setter must throw EChannelError with its own text; reaching ADD_FAILURE means the call
    // returned normally.
    try {
      (Server.*Case.Setter)(10);
      ADD_FAILURE() << "no error for " << Case.Text;
    } catch (const EChannelError& Error) {
      EXPECT_STREQ(Error.what(), Case.Text);
    }
  }
  // The rejected SetChannelMax(10) left the value set in SetUp unchanged.
  EXPECT_EQ(Server.ChannelMax(), 100);
}

TEST_F(TChannelServerTest, DisablingClosesEveryChannelAndSpawningThenFails) {
  ASSERT_TRUE(Server.CreateMapping());
  THandChild Child(Server, 3);
  Open(Child);
  // Disabling drops the section, so its handle becomes -1, and sends every open child a ceClose.
  Server.SetEnabled(false);
  EXPECT_EQ(Server.MappingHandle(), -1);
  ASSERT_TRUE(PumpUntil([&] { return Child.CountOf(ceClose) == 1; }));
  TProcessHandle Process;
  int Error = 0;
  // With no section, a spawn fails with EPERM and leaves no process handle behind.
  EXPECT_FALSE(Server.Spawn(3, TProcessStart{CHANNEL_PROBE, "PROBE MODE=ECHO"}, Process, &Error))
      << "a disabled server started a child";
  EXPECT_EQ(Error, EPERM);
  EXPECT_FALSE(Process.Valid());
  // Messages reach a disabled server's window but raise nothing.
  PostMessage(Server.WindowHandle(), WM_CHANNEL, ceClose, 3);
  PumpFor(50);
  EXPECT_TRUE(Closed.empty());
  // Enabling again creates a new section.
  Server.SetEnabled(true);
  EXPECT_GE(Server.MappingHandle(), 0);
}

// ---- Opening ---------------------------------------------------------------

TEST_F(TChannelServerTest, OpenFailsWithoutAViewAndForChannelsOutsideTheTable) {
  // OpenChannel reports ChannelNotMapped both when no section exists and when the channel lies
  // outside 1..Max, as 0, -1 and 101 do here.
  EXPECT_EQ(Server.OpenChannel(1), -1) << "no section yet";
  EXPECT_EQ(Server.LastError(), ChannelNotMapped);
  ASSERT_TRUE(Server.CreateMapping());
  for (int Channel : {0, -1, 101}) {
    EXPECT_EQ(Server.OpenChannel(Channel), -1) << Channel;
    EXPECT_EQ(Server.LastError(), ChannelNotMapped);
    PostMessage(Server.WindowHandle(), WM_CHANNEL, ceOpen, Channel);
  }
  PumpFor(50);
  EXPECT_TRUE(Opened.empty()) << "open requests for channels outside the table are ignored";
}

TEST_F(TChannelServerTest, OpenOfAChildWhoseMutexCannotBeReachedIsRefused) {
  ASSERT_TRUE(Server.CreateMapping());
  THandChild Child(Server, 8);
  // A descriptor number the child does not own makes the server's lookup of the child's mutex
  // fail.
  Child.Put(AtChildMutex, 9999);  // no such descriptor in the child
  PostMessage(Server.WindowHandle(), WM_CHANNEL, ceOpen, 8);
  ASSERT_TRUE(PumpUntil([&] { return !Opened.empty(); }));
  // The open event still fires, but it receives -1 instead of the channel number.
  EXPECT_EQ(Opened[0], -1);
  EXPECT_EQ(Server.LastError(), ChannelNotMapped);
  ASSERT_TRUE(PumpUntil([&] { return Child.CountOf(ceClose) == 1; })) << "the child is told at once";
  EXPECT_FALSE(Server.IsChannelAlive(8));
}

TEST_F(TChannelServerTest, OpenWithoutAnOpenHandlerIsIgnored) {
  ASSERT_TRUE(Server.CreateMapping());
  // Without a handler, the server neither answers the child nor marks the channel alive.
  Server.OnOpenEvent = nullptr;
  THandChild Child(Server, 4);
  PostMessage(Server.WindowHandle(), WM_CHANNEL, ceOpen, 4);
  PumpFor(50);
  EXPECT_TRUE(Child.Events.empty());
  EXPECT_FALSE(Server.IsChannelAlive(4));
}

// ---- The rings -------------------------------------------------------------

TEST_F(TChannelServerTest, WritesFillTheWriteRingByTheRingRules) {
  ASSERT_TRUE(Server.CreateMapping());
  THandChild Child(Server, 2);
  Open(Child);
  struct TPlaced {
    int RingAt, DataAt, Length;
  };
  struct TCase {
    const char* Name;
    int32_t Position, Count;
    int Length, Result;
    DWORD Error;
    int32_t CountAfter;
    std::vector<TPlaced> Placed;
    bool WakesChild;  // only a child that found the ring empty waits for data
  };
  // Free space starts at (Position + Count) % 256. In the wrap case that is (200 + 50) % 256 =
  // 250, so 6 bytes fill 250..255, the other 94 go to 0..93, and the count becomes 150. In the
  // next case (200 + 100) % 256 = 44; then 10 + 250 = 260 wraps to 4 with exactly 6 bytes of room.
  // The first case takes only 256 of its 300 bytes.
  for (const TCase& Case : std::vector<TCase>{
           {"an empty ring takes what fits", 0, 0, 300, 256, 0, 256, {{0, 0, 256}}, true},
           {"a full ring would block", 0, 256, 10, -1, 10035, 256, {}, false},
           {"a write that wraps splits at the ring end", 200, 50, 100, 100, 0, 150, {{250, 0, 6}, {0, 6, 94}}, false},
           {"the free space starts past the ring end", 200, 100, 20, 20, 0, 120, {{44, 0, 20}}, false},
           {"exactly the room left", 10, 250, 6, 6, 0, 256, {{4, 0, 6}}, false},
           {"nothing to write", 0, 0, 0, -1, 0, 0, {}, false},
       }) {
    SCOPED_TRACE(Case.Name);
    // 0xEE marks every ring byte the write must leave alone; Expected starts as all 0xEE, and only
    // the placed pieces are replaced in it.
    std::memset(Child.Block + AtWriteRing, 0xEE, WriteSize);
    Child.Put(AtWritePosition, Case.Position);
    Child.Put(AtWriteCount, Case.Count);
    Child.Events.clear();
    const std::string Data = Pattern(static_cast<size_t>(Case.Length), 1);
    EXPECT_EQ(Server.WriteChannel(2, Data.data(), Case.Length), Case.Result);
    EXPECT_EQ(Server.LastError(), Case.Error);
    EXPECT_EQ(Child.Get(AtWriteCount), Case.CountAfter);
    EXPECT_EQ(Child.Get(AtWritePosition), Case.Position) << "only the child moves the write position";
    std::string Expected(WriteSize, '\xEE');
    for (const TPlaced& Piece : Case.Placed)
      Expected.replace(Piece.RingAt, Piece.Length, Data, Piece.DataAt, Piece.Length);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(Child.Block + AtWriteRing), WriteSize), Expected);
    // Data stored in an empty ring wakes the child; otherwise nothing is sent.
    PumpUntil([&] { return Child.CountOf(ceRead) == 1; }, Case.WakesChild ? 5000 : 30);
    // A case that must not wake the child still pumps for 30 ms first, so a stray ceRead would be
    // caught here.
    EXPECT_EQ(Child.Events, std::vector<WPARAM>(Case.WakesChild ? 1 : 0, ceRead));
  }
}

TEST_F(TChannelServerTest, ReadsEmptyTheReadRingByTheRingRules) {
  ASSERT_TRUE(Server.CreateMapping());
  THandChild Child(Server, 2);
  Open(Child);
  const std::string Ring = Pattern(ReadSize, 5);
  struct TTaken {
    int RingAt, Length;
  };
  struct TCase {
    const char* Name;
    int32_t Position, Count;
    int Length, Result;
    DWORD Error;
    int32_t PositionAfter, CountAfter;
    std::vector<TTaken> Taken;
    bool WakesChild;  // only a child that found the ring full waits for room
  };
  // In the wrap case, 48 bytes run from 2000 to the ring end at 2048 and 52 more come from 0; the
  // ring is then empty and the position goes back to 0, as it also does when the buffer is larger
  // than the data. A partial read of 48 + 12 stops at 12 with 40 left. A read that ends exactly at
  // 2048 wraps the position to 0 with 52 left. From a full ring, 1000 + 100 gives 1100, and 2048 -
  // 100 = 1948 bytes remain.
  for (const TCase& Case : std::vector<TCase>{
           {"a read from the position", 10, 100, 30, 30, 0, 40, 70, {{10, 30}}, false},
           {"a read that wraps continues at the ring start",
            2000,
            100,
            100,
            100,
            0,
            0,
            0,
            {{2000, 48}, {0, 52}},
            false},
           {"a partial read past the ring end", 2000, 100, 60, 60, 0, 12, 40, {{2000, 48}, {0, 12}}, false},
           {"a partial read up to the ring end", 2000, 100, 48, 48, 0, 0, 52, {{2000, 48}}, false},
           {"a buffer larger than the data", 5, 3, 100, 3, 0, 0, 0, {{5, 3}}, false},
           {"a read from a full ring", 1000, ReadSize, 100, 100, 0, 1100, ReadSize - 100, {{1000, 100}}, true},
           {"an empty ring would block", 7, 0, 10, -1, 10035, 7, 0, {}, false},
           {"nothing asked", 5, 3, 0, -1, 0, 5, 3, {}, false},
           {"nothing asked of an empty ring", 5, 0, -4, -1, 0, 5, 0, {}, false},
       }) {
    SCOPED_TRACE(Case.Name);
    std::memcpy(Child.Block + AtReadRing, Ring.data(), ReadSize);
    Child.Put(AtReadPosition, Case.Position);
    Child.Put(AtReadCount, Case.Count);
    Child.Events.clear();
    ReadEvents.clear();
    // At least one byte is allocated so data() is a valid buffer even for the zero and negative
    // lengths, which must return -1 with no error and change nothing.
    std::string Buffer(static_cast<size_t>(std::max(Case.Length, 1)), '\0');
    int Result = Server.ReadChannel(2, Buffer.data(), Case.Length);
    EXPECT_EQ(Result, Case.Result);
    EXPECT_EQ(Server.LastError(), Case.Error);
    EXPECT_EQ(Child.Get(AtReadPosition), Case.PositionAfter);
    EXPECT_EQ(Child.Get(AtReadCount), Case.CountAfter);
    std::string Expected;
    for (const TTaken& Piece : Case.Taken) Expected += Ring.substr(Piece.RingAt, Piece.Length);
    EXPECT_EQ(Buffer.substr(0, static_cast<size_t>(std::max(Result, 0))), Expected);
    // Room freed in a full ring wakes the child; data left over is announced
    // again to ourselves, also by a read that took none of it.
    ASSERT_TRUE(PumpUntil([&] {
      // Waits for exactly the events the case expects, then pumps 20 ms more so that any extra
      // events show in the counts checked below.
      return (!Case.WakesChild || Child.CountOf(ceWrite) == 1) && (Case.CountAfter == 0 || ReadEvents[2] == 1);
    }));
    PumpFor(20);
    EXPECT_EQ(Child.CountOf(ceWrite), Case.WakesChild ? 1u : 0u);
    EXPECT_EQ(ReadEvents[2], Case.CountAfter > 0 ? 1 : 0);
  }
}

TEST_F(TChannelServerTest, ShutdownsDropWritesAndEndReads) {
  ASSERT_TRUE(Server.CreateMapping());
  struct TCase {
    const char* Name;
    int How;            // -1: the child shuts its receiving down instead
    WPARAM ChildEvent;  // what the child is told
    bool ServerSendClosed, ServerReceiveClosed;
    int WriteResult;
    int32_t WriteCountAfter;  // 0: the write was dropped
    int ReadResult;
  };
  // As the expected values show, How 0 sets the server's receive-closed flag and tells the child
  // ceWrite, 1 sets send-closed and tells it ceRead, and 2 sets both. With sending closed, or with
  // the child no longer receiving, a write reports 4 bytes but stores none. With receiving closed,
  // the 5 waiting bytes give a read of 0 and are discarded.
  for (const TCase& Case : std::vector<TCase>{
           {"the server stops receiving", 0, ceWrite, false, true, 4, 4, 0},
           {"the server stops sending", 1, ceRead, true, false, 4, 0, 5},
           {"the server stops both", 2, ceRead, true, true, 4, 0, 0},
           {"the child stops receiving", -1, 0, false, false, 4, 0, 5},
       }) {
    SCOPED_TRACE(Case.Name);
    // Each case builds a fresh hand child; the previous case's CloseChannel freed channel 6, so it
    // can be opened again.
    THandChild Child(Server, 6);
    Open(Child);
    // Five bytes wait in the read ring, so the read shows whether they are delivered (5) or
    // dropped at the end of the stream (0).
    Child.Put(AtReadPosition, 3);
    Child.Put(AtReadCount, 5);
    if (Case.How >= 0)
      EXPECT_EQ(Server.ShutdownChannel(6, Case.How), 0);
    else
      Child.Block[AtChildReceiveClosed] = 1;
    EXPECT_EQ(Child.Block[AtServerSendClosed], Case.ServerSendClosed);
    EXPECT_EQ(Child.Block[AtServerReceiveClosed], Case.ServerReceiveClosed);
    if (Case.ChildEvent) {
      ASSERT_TRUE(PumpUntil([&] { return Child.CountOf(Case.ChildEvent) == 1; }));
    }
    // Writes nobody will read report every byte taken, and store none.
    EXPECT_EQ(Server.WriteChannel(6, "data", 4), Case.WriteResult);
    EXPECT_EQ(Child.Get(AtWriteCount), Case.WriteCountAfter);
    // Reads after the server stopped receiving end the stream and empty the ring.
    char Buffer[16];
    EXPECT_EQ(Server.ReadChannel(6, Buffer, sizeof Buffer), Case.ReadResult);
    // Every case ends with an empty read ring, whether the bytes were taken or thrown away.
    EXPECT_EQ(Child.Get(AtReadCount), 0);
    EXPECT_EQ(Server.CloseChannel(6), 0);
  }
  EXPECT_EQ(Server.ShutdownChannel(6, 1), -1) << "the channel must be open";
}

TEST_F(TChannelServerTest, DamagedRingStateFailsTheCallAndEndsTheChannel) {
  ASSERT_TRUE(Server.CreateMapping());
  struct TCase {
    const char* Name;
    size_t Offset;
    int32_t Value;
  };
  // Valid positions are 0..size - 1 and valid counts are 0..size, so a position equal to the ring
  // size already counts as damaged, as do negative values.
  for (const TCase& Case : std::vector<TCase>{
           {"a read count beyond the ring", AtReadCount, ReadSize + 1},
           {"a negative read count", AtReadCount, -5},
           {"a read position beyond the ring", AtReadPosition, ReadSize + 1},
           {"a read position at the ring end", AtReadPosition, ReadSize},
           {"a write count beyond the ring", AtWriteCount, WriteSize + 1},
           {"a negative write position", AtWritePosition, -1},
           {"a write position at the ring end", AtWritePosition, WriteSize},
       }) {
    SCOPED_TRACE(Case.Name);
    Closed.clear();
    THandChild Child(Server, 9);
    Open(Child);
    // A read count of 10 is set first so that the read-side cases with a bad position have data to
    // take; the case's own field is then written over it.
    Child.Put(AtReadCount, 10);
    Child.Put(Case.Offset, Case.Value);
    char Buffer[ReadSize];
    bool ReadSide = Case.Offset == AtReadCount || Case.Offset == AtReadPosition;
    if (ReadSide) {
      EXPECT_EQ(Server.ReadChannel(9, Buffer, sizeof Buffer), -1);
    } else {
      EXPECT_EQ(Server.WriteChannel(9, Buffer, 10), -1);
    }
    ASSERT_TRUE(PumpUntil([&] { return Closed[9] == 1; }));
    // The channel is closed by hand so the next case can open channel 9 afresh.
    Server.CloseChannel(9);
  }
}

// ---- Events and the close that comes once ---------------------------------

TEST_F(TChannelServerTest, ChildThatFinishedSendingIsClosedWhenEverythingWasRead) {
  ASSERT_TRUE(Server.CreateMapping());
  THandChild Child(Server, 11);
  Open(Child);
  Child.Put(AtReadCount, 5);
  // The child says it will send no more; from then on every read wakes it, and once the ring is
  // empty the server raises the close itself.
  Child.Block[AtChildSendClosed] = 1;
  char Buffer[8];
  EXPECT_EQ(Server.ReadChannel(11, Buffer, 3), 3);
  ASSERT_TRUE(PumpUntil([&] { return Child.CountOf(ceWrite) == 1; }))
      << "a child that finished sending waits for its ring to empty: every read wakes it";
  EXPECT_EQ(Closed[11], 0) << "two bytes are still unread";
  // The last 2 of the 5 bytes empty the ring, and that raises the close.
  EXPECT_EQ(Server.ReadChannel(11, Buffer, 8), 2);
  ASSERT_TRUE(PumpUntil([&] { return Closed[11] == 1; }));
  // Nothing left: the next read would block and the close is not raised again.
  EXPECT_EQ(Server.ReadChannel(11, Buffer, 8), -1);
  EXPECT_EQ(Server.LastError(), ChannelWouldBlock);
  PumpFor(30);
  EXPECT_EQ(Closed[11], 1);
}

TEST_F(TChannelServerTest, CloseIsRaisedOncePerOpening) {
  ASSERT_TRUE(Server.CreateMapping());
  THandChild Child(Server, 12);
  Open(Child);
  PostMessage(Server.WindowHandle(), WM_CHANNEL, ceClose, 12);
  // Two posted closes for one opening raise a single event.
  PostMessage(Server.WindowHandle(), WM_CHANNEL, ceClose, 12);
  PumpFor(50);
  EXPECT_EQ(Closed[12], 1);
  // Reopening the same channel allows exactly one more close event.
  Open(Child);
  PostMessage(Server.WindowHandle(), WM_CHANNEL, ceClose, 12);
  ASSERT_TRUE(PumpUntil([&] { return Closed[12] == 2; })) << "a new opening reports its own close";
}

TEST_F(TChannelServerTest, ChildWhoseWindowVanishedIsReportedClosedOnce) {
  ASSERT_TRUE(Server.CreateMapping());
  THandChild Child(Server, 13);
  Open(Child);
  EXPECT_TRUE(Server.IsChannelAlive(13));
  // With the window gone, the server treats the channel as dead: reads and writes fail, and the
  // read fails with LastError 0 rather than a would-block error.
  Child.Vanish();
  char Buffer[4];
  EXPECT_FALSE(Server.IsChannelAlive(13));
  EXPECT_EQ(Server.ReadChannel(13, Buffer, 4), -1);
  EXPECT_EQ(Server.LastError(), 0u);
  EXPECT_EQ(Server.WriteChannel(13, "x", 1), -1);
  // Polling the dead channel raises its close event, once.
  Server.PollChannel(13);
  ASSERT_TRUE(PumpUntil([&] { return Closed[13] == 1; }));
  PumpFor(30);
  EXPECT_EQ(Closed[13], 1);
  // CloseChannel still succeeds after the close was reported.
  EXPECT_EQ(Server.CloseChannel(13), 0);
  EXPECT_FALSE(Server.IsChannelAlive(13)) << "a closed channel is not alive, and no longer reported";
}

TEST_F(TChannelServerTest, PollAnnouncesWaitingDataAgain) {
  ASSERT_TRUE(Server.CreateMapping());
  THandChild Child(Server, 14);
  Open(Child);
  // With both rings empty, a poll raises nothing.
  Server.PollChannel(14);
  PumpFor(30);
  EXPECT_EQ(ReadEvents[14], 0);
  // With bytes in the read ring and a write count of 3, the next poll raises one read event and
  // one write event.
  Child.Put(AtReadCount, 5);
  Child.Put(AtWriteCount, 3);
  Server.PollChannel(14);
  ASSERT_TRUE(PumpUntil([&] { return ReadEvents[14] == 1 && WriteEvents[14] == 1; }));
}

TEST_F(TChannelServerTest, HandlerFailureLeavesTheServerWorking) {
  ASSERT_TRUE(Server.CreateMapping());
  THandChild Child(Server, 15);
  Open(Child);
  // The exception from the read handler does not stop the server: the ceClose posted after it is
  // still handled and reaches OnCloseEvent.
  Server.OnReadEvent = [](int) { throw std::runtime_error("handler failed"); };
  PostMessage(Server.WindowHandle(), WM_CHANNEL, ceRead, 15);
  PostMessage(Server.WindowHandle(), WM_CHANNEL, ceClose, 15);
  ASSERT_TRUE(PumpUntil([&] { return Closed[15] == 1; }));
}

// ---- Real child programs ---------------------------------------------------

namespace {

using TClock = std::chrono::steady_clock;

long long MillisecondsSince(TClock::time_point Start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - Start).count();
}

// The test child program on a channel; killed at the end if still running.
class TProbe {
 public:
  TProbe(TKXBaseChannelServer& Server, int Channel, const std::string& Arguments) {
    // The probe's own name is the first word of its command line, ahead of the MODE pair it
    // parses.
    TProcessStart Start{CHANNEL_PROBE, "PROBE " + Arguments};
    Started = Server.Spawn(Channel, Start, Process, &Error);
  }
  TProbe(TKXBaseChannelServer& Server, int Channel, const TProcessStart& Start) {
    Started = Server.Spawn(Channel, Start, Process, &Error);
  }
  // Whenever a process was started, it is terminated, waited on for up to 10 s and its handle
  // closed, so a failed test leaves no child running.
  ~TProbe() {
    if (!Process.Valid()) return;
    TerminateProcess(Process);
    WaitForProcess(Process, 10000);
    CloseProcessHandle(Process);
  }
  // The exit code once it ended within the time, -1 otherwise.
  int ExitCode(DWORD TimeoutMs = 15000) {
    int Code = -1;
    // Returns -1 both for a timeout and for an exit code that cannot be read.
    if (WaitForProcess(Process, TimeoutMs) != wrEnded || !GetExitCodeProcess(Process, Code)) return -1;
    return Code;
  }

  bool Started = false;
  int Error = 0;
  TProcessHandle Process;
};

// Reads the read count of a channel without its lock, as an onlooker: enough
// to see that a child filled the ring.
class TOnlooker {
 public:
  // Maps the same block offset that THandChild computes, but writes nothing: it only reads header
  // fields while the server and a real child use them.
  TOnlooker(TKXBaseChannelServer& Server, int Channel, int ChannelMax, int BlockSize) {
    int Error;
    int Section = OpenProcessHandle(CurrentProcessId(), Server.MappingHandle(), Error);
    MapViewOfSection(Section, static_cast<uint64_t>(ChannelMax - Channel) * BlockSize, BlockSize, FView, Error);
    CloseHandle(Section);
  }
  ~TOnlooker() { UnmapView(FView); }
  int32_t Get(size_t Offset) const {
    int32_t Value = -1;
    // Returns -1 when the mapping failed.
    if (FView.Mapped()) std::memcpy(&Value, FView.Address + Offset, sizeof Value);
    return Value;
  }

 private:
  TMappedView FView;
};

}  // namespace

class TChannelProcessTest : public TChannelServerTest {
 protected:
  // Reads everything the channel has into Received.
  void Drain(int Channel) {
    char Buffer[4096];
    int Count;
    while ((Count = Server.ReadChannel(Channel, Buffer, sizeof Buffer)) > 0) Received.append(Buffer, Count);
  }
  void ReadEverythingFrom(int Channel) {
    // Drains inside every read event for this channel, so data that arrives later is taken as soon
    // as its event is pumped.
    ReadHook = [this, Channel](int Which) {
      if (Which == Channel) Drain(Channel);
    };
  }

  std::string Received;
};

TEST_F(TChannelProcessTest, ChildGetsItsStartupRecordCommandLineDirectoryAndEnvironment) {
  TTempDir Directory;
  // A descriptor without close-on-exec must not reach the child all the same.
  int Leaky[2];
  // pipe() sets no close-on-exec flag; the probe reports how many descriptors above 2 it started
  // with, and 0 is expected.
  ASSERT_EQ(::pipe(Leaky), 0);
  // Contains double and trailing blanks, percent signs and raw high bytes, all of which must reach
  // the child's command line unchanged.
  const std::string Line = "PROBE MODE=INFO  QV QdMWtK DATA=C%3A%5CX%20Y \x01\xE9%25 end ";
  TProcessStart Start(CHANNEL_PROBE, Line, Directory.Path());
  Start.Environment = std::vector<std::string>{"PROBE_TAG=t\xC3\xA9", "LANG=C"};
  Start.Startup.Desktop = 0x1111;
  Start.Startup.Title = 0x2222;
  Start.Startup.X = 5;
  Start.Startup.ShowWindow = SW_SHOWNA;
  Start.Startup.StdError = 0x3333;
  // Spawns on channel 37; the parent closes the pipe ends right after.
  TProbe Probe(Server, 37, Start);
  ::close(Leaky[0]);
  ::close(Leaky[1]);
  ASSERT_TRUE(Probe.Started) << Probe.Error;
  ASSERT_TRUE(PumpUntil([&] { return WasOpened(37); }, 15000));
  ReadEverythingFrom(37);
  // INFO ends each of its six fields with a NUL, so six NULs mean the whole reply has arrived.
  ASSERT_TRUE(PumpUntil([&] { return std::count(Received.begin(), Received.end(), '\0') == 6; }, 15000));

  std::vector<std::string> Fields;
  for (size_t At = 0, End; (End = Received.find('\0', At)) != std::string::npos; At = End + 1)
    Fields.push_back(Received.substr(At, End - At));
  EXPECT_EQ(Fields[0], Line) << "the command line, byte for byte";
  // argv splits at runs of blanks: the double blank before QV yields no empty word, the trailing
  // blank yields none, and the \x01 byte stays inside its own word.
  EXPECT_EQ(Fields[1],
            "PROBE\x01MODE=INFO\x01QV\x01QdMWtK\x01"
            "DATA=C%3A%5CX%20Y\x01\x01\xE9%25\x01"
            "end")
      << "argv: the line split at blanks";
  TStartupRecord Record;
  ASSERT_TRUE(DecodeStartupRecord(Fields[2], Record));
  // The record carries the server's window in Y, its process id in XSize, ChannelMax and the
  // channel packed as (100 << 16) | 37 = 6553637 in YSize, and the section handle and both ring
  // sizes in the fields after that.
  EXPECT_EQ(Record.Size, 68u);
  EXPECT_EQ(Record.X, 0x004F8744u);
  EXPECT_EQ(Record.Y, Server.WindowHandle());
  EXPECT_EQ(Record.XSize, CurrentProcessId());
  EXPECT_EQ(Record.YSize, (100u << 16) | 37u);
  EXPECT_EQ(Record.XCountChars, static_cast<uint32_t>(Server.MappingHandle()));
  EXPECT_EQ(Record.YCountChars, 2048u);
  EXPECT_EQ(Record.FillAttribute, 256u);
  EXPECT_EQ(Record.Flags, 1u);
  EXPECT_EQ(Record.ShowWindow, 0) << "hidden, whatever the caller asked";
  EXPECT_EQ(Record.Desktop, 0x1111u) << "the caller's other fields stay";
  EXPECT_EQ(Record.Title, 0x2222u);
  EXPECT_EQ(Record.StdError, 0x3333u);
  char Real[4096];
  ASSERT_NE(::realpath(Directory.Path().c_str(), Real), nullptr);
  // Compared with realpath, since the child's getcwd reports the resolved directory.
  EXPECT_EQ(Fields[3], Real);
  EXPECT_EQ(Fields[4], "t\xC3\xA9");
  EXPECT_EQ(Fields[5], "0") << "descriptors the child started with besides 0, 1 and 2";

  EXPECT_EQ(Server.CloseChannel(37), 0);
  EXPECT_EQ(Probe.ExitCode(), 0) << "the child ends when the server closes its channel";
}

TEST_F(TChannelProcessTest, EchoCarriesDataBothWaysWithBackPressure) {
  TProbe Probe(Server, 37, "MODE=ECHO");
  ASSERT_TRUE(Probe.Started) << Probe.Error;
  ASSERT_TRUE(PumpUntil([&] { return WasOpened(37); }, 15000));
  // 50000 bytes through a 256-byte write ring must block many times, so flow control is exercised.
  const std::string Sent = Pattern(50000);
  size_t Fed = 0;
  int WouldBlock = 0;
  // Writes until the ring is full, then returns; the next write event runs Feed again through
  // WriteHook.
  auto Feed = [&] {
    while (Fed < Sent.size()) {
      int Count = Server.WriteChannel(37, Sent.data() + Fed, static_cast<int>(Sent.size() - Fed));
      if (Count < 0) {
        EXPECT_EQ(Server.LastError(), ChannelWouldBlock);
        ++WouldBlock;
        return;
      }
      Fed += static_cast<size_t>(Count);
    }
  };
  ReadEverythingFrom(37);
  WriteHook = [&](int Channel) {
    if (Channel == 37) Feed();
  };
  Feed();
  ASSERT_TRUE(PumpUntil([&] { return Received.size() >= Sent.size(); }, 30000)) << Received.size() << " bytes back";
  EXPECT_TRUE(Received == Sent) << "the echo differs";
  EXPECT_GT(WouldBlock, 0) << "the 256-byte ring never filled";
  // The end of the server's stream ends the echo: the child closes, once.
  EXPECT_EQ(Server.ShutdownChannel(37, 1), 0);
  ASSERT_TRUE(PumpUntil([&] { return Closed[37] == 1; }, 15000));
  EXPECT_EQ(Probe.ExitCode(), 0);
  // Pumps longer so that a second close event would show.
  PumpFor(100);
  EXPECT_EQ(Closed[37], 1);
}

TEST_F(TChannelProcessTest, ChildWaitsWhileTheReadRingIsFull) {
  TProbe Probe(Server, 12, "MODE=FLOOD COUNT=30000");
  ASSERT_TRUE(Probe.Started) << Probe.Error;
  ASSERT_TRUE(PumpUntil([&] { return WasOpened(12); }, 15000));
  // Reads the count without the lock, so the full ring can be seen while the child is held back by
  // it.
  TOnlooker Onlooker(Server, 12, Max, BlockSize);
  ASSERT_TRUE(PumpUntil([&] { return Onlooker.Get(AtReadCount) == ReadSize; }, 15000)) << "the ring never filled";
  // Another 50 ms with no reader: the count staying at 2048 shows the child waited rather than
  // overwriting.
  PumpFor(50);
  EXPECT_EQ(Onlooker.Get(AtReadCount), ReadSize) << "the child wrote past a full ring";
  char Buffer[4096];
  // The first read empties the full ring exactly, taking 2048 bytes even though the buffer holds
  // 4096.
  ASSERT_EQ(Server.ReadChannel(12, Buffer, sizeof Buffer), ReadSize);
  Received.assign(Buffer, ReadSize);
  ReadEverythingFrom(12);
  // The hook only acts on later events, so whatever is already waiting is taken directly.
  Drain(12);
  ASSERT_TRUE(PumpUntil([&] { return Received.size() >= 30000; }, 30000)) << Received.size();
  EXPECT_TRUE(Received == Pattern(30000)) << "the stream differs";
  ASSERT_TRUE(PumpUntil([&] { return Closed[12] == 1; }, 15000));
  EXPECT_EQ(Probe.ExitCode(), 0);
}

TEST_F(TChannelProcessTest, SlowReaderGetsEveryByteInOrder) {
  TProbe Probe(Server, 1, "MODE=SLOW");
  ASSERT_TRUE(Probe.Started) << Probe.Error;
  ASSERT_TRUE(PumpUntil([&] { return WasOpened(1); }, 15000));
  const std::string Sent = Pattern(5000, 3);
  size_t Fed = 0;
  auto Feed = [&] {
    while (Fed < Sent.size()) {
      int Count = Server.WriteChannel(1, Sent.data() + Fed, static_cast<int>(Sent.size() - Fed));
      if (Count < 0) return;
      Fed += static_cast<size_t>(Count);
    }
    if (Server.ShutdownChannel(1, 1) != 0) ADD_FAILURE() << "shutdown";
    // Setting Fed past the size marks that the shutdown was sent, so later write events do
    // nothing.
    Fed = Sent.size() + 1;  // once
  };
  WriteHook = [&](int Channel) {
    if (Channel == 1 && Fed <= Sent.size()) Feed();
  };
  ReadEverythingFrom(1);
  Feed();
  uint64_t Sum = 0;
  // The same running sum as the probe's SLOW mode, wrapping at 64 bits, so a match shows every
  // byte arrived, in order.
  for (unsigned char Byte : Sent) Sum = Sum * 31 + Byte;
  const std::string Expected = "COUNT=5000 SUM=" + std::to_string(Sum);
  ASSERT_TRUE(PumpUntil([&] { return Received.size() >= Expected.size(); }, 30000)) << Received;
  EXPECT_EQ(Received, Expected);
  EXPECT_EQ(Probe.ExitCode(), 0);
}

TEST_F(TChannelProcessTest, ServerThatStopsReceivingFailsTheChildsWrites) {
  TProbe Probe(Server, 5, "MODE=FLOOD COUNT=1000000");
  ASSERT_TRUE(Probe.Started) << Probe.Error;
  ASSERT_TRUE(PumpUntil([&] { return WasOpened(5); }, 15000));
  // Stopping the server's receiving makes the flooding child's next write fail, which ends it with
  // exit code 3.
  EXPECT_EQ(Server.ShutdownChannel(5, 0), 0);
  EXPECT_EQ(Probe.ExitCode(), 3) << "the child's write must fail";
  ASSERT_TRUE(PumpUntil([&] { return Closed[5] == 1; }));
}

TEST_F(TChannelProcessTest, ChildThatStopsSendingIsClosedAfterItsLastBytes) {
  TProbe Probe(Server, 20, "MODE=SHUTSEND");
  ASSERT_TRUE(Probe.Started) << Probe.Error;
  ASSERT_TRUE(PumpUntil([&] { return WasOpened(20); }, 15000));
  ReadEverythingFrom(20);
  ASSERT_TRUE(PumpUntil([&] { return Closed[20] == 1; }, 15000));
  EXPECT_EQ(Received, "bye");
  EXPECT_EQ(Server.CloseChannel(20), 0);
  EXPECT_EQ(Probe.ExitCode(), 0) << "the child waits for the server's close";
}

TEST_F(TChannelProcessTest, ChildThatStopsReceivingHasServerWritesDropped) {
  TProbe Probe(Server, 21, "MODE=SHUTRECV");
  ASSERT_TRUE(Probe.Started) << Probe.Error;
  ASSERT_TRUE(PumpUntil([&] { return WasOpened(21); }, 15000));
  ReadEverythingFrom(21);
  ASSERT_TRUE(PumpUntil([&] { return Received == "ok"; }, 15000));
  TOnlooker Onlooker(Server, 21, Max, BlockSize);
  // Each write reports all 8 bytes taken, yet the write count stays 0: writes to a child that
  // stopped receiving are dropped.
  for (int Each = 0; Each < 5; ++Each) EXPECT_EQ(Server.WriteChannel(21, "dropped!", 8), 8);
  EXPECT_EQ(Onlooker.Get(AtWriteCount), 0);
  EXPECT_EQ(Server.CloseChannel(21), 0);
  EXPECT_EQ(Probe.ExitCode(), 0);
}

TEST_F(TChannelProcessTest, ChildThatClosesIsReportedOnceAfterItsData) {
  TProbe Probe(Server, 22, "MODE=CLOSE");
  ASSERT_TRUE(Probe.Started) << Probe.Error;
  ASSERT_TRUE(PumpUntil([&] { return WasOpened(22); }, 15000));
  ReadEverythingFrom(22);
  ASSERT_TRUE(PumpUntil([&] { return Closed[22] == 1; }, 15000));
  EXPECT_EQ(Received, "hi") << "the child's last bytes come before its close";
  EXPECT_EQ(Probe.ExitCode(), 0);
  // Once the close has been reported, the channel is no longer alive.
  EXPECT_FALSE(Server.IsChannelAlive(22));
  PumpFor(100);
  EXPECT_EQ(Closed[22], 1);
}

TEST_F(TChannelProcessTest, ServerThatClosesEndsTheChild) {
  TProbe Probe(Server, 23, "MODE=ECHO");
  ASSERT_TRUE(Probe.Started) << Probe.Error;
  ASSERT_TRUE(PumpUntil([&] { return WasOpened(23); }, 15000));
  EXPECT_EQ(Server.CloseChannel(23), 0);
  EXPECT_EQ(Probe.ExitCode(), 0);
  EXPECT_EQ(Server.ReadChannel(23, &Probe, 1), -1);
}

TEST_F(TChannelProcessTest, ChildKilledHoldingItsMutexNeitherHangsNorCrashesTheServer) {
  TProbe Probe(Server, 9, "MODE=HANG");
  ASSERT_TRUE(Probe.Started) << Probe.Error;
  ASSERT_TRUE(PumpUntil([&] { return WasOpened(9); }, 15000));
  // The child takes its mutex right after writing "H": a read then gives up
  // after its one-second wait.
  char Buffer[8];
  long long Waited = -1;
  // Retries up to 200 times, 10 ms apart, until a read fails with LastError 0: that is the read
  // giving up on the held mutex, not finding the ring empty before the child took the mutex.
  for (int Attempt = 0; Attempt < 200 && Waited < 0; ++Attempt) {
    TClock::time_point Start = TClock::now();
    int Result = Server.ReadChannel(9, Buffer, sizeof Buffer);
    if (Result == -1 && Server.LastError() == 0)
      Waited = MillisecondsSince(Start);
    else
      PumpFor(10);
  }
  ASSERT_GE(Waited, 0) << "the child never held its mutex";
  // The bounds allow for scheduling around the one-second lock wait.
  EXPECT_GE(Waited, 900);
  EXPECT_LT(Waited, 5000);
  EXPECT_EQ(Closed[9], 0) << "a busy child is not a closed one";

  ASSERT_TRUE(TerminateProcess(Probe.Process));
  EXPECT_EQ(WaitForProcess(Probe.Process, 10000), wrEnded);
  TClock::time_point Start = TClock::now();
  // Once the child is dead, reads and writes fail without the one-second wait.
  EXPECT_EQ(Server.ReadChannel(9, Buffer, sizeof Buffer), -1);
  EXPECT_EQ(Server.WriteChannel(9, "x", 1), -1);
  EXPECT_LT(MillisecondsSince(Start), 500) << "a dead child's mutex is not waited for";
  EXPECT_FALSE(Server.IsChannelAlive(9));
  ASSERT_TRUE(PumpUntil([&] { return Closed[9] == 1; }));
  PumpFor(50);
  EXPECT_EQ(Closed[9], 1);
  EXPECT_EQ(Server.CloseChannel(9), 0);
}

TEST_F(TChannelProcessTest, ChildThatDiesWhileItsChannelIsQuietIsReportedClosedAtOnce) {
  TProbe Probe(Server, 24, "MODE=ECHO");
  ASSERT_TRUE(Probe.Started) << Probe.Error;
  ASSERT_TRUE(PumpUntil([&] { return WasOpened(24); }, 15000));
  ASSERT_TRUE(TerminateProcess(Probe.Process));
  // No read or write asks the channel: the child's end alone reports the close.
  ASSERT_TRUE(PumpUntil([&] { return Closed[24] == 1; }, 15000));
  EXPECT_FALSE(Server.IsChannelAlive(24));
  PumpFor(50);
  EXPECT_EQ(Closed[24], 1);
}

TEST_F(TChannelProcessTest, ChildThatNeverOpensLeavesTheChannelClosed) {
  TProbe Probe(Server, 30, "MODE=NEVER");
  ASSERT_TRUE(Probe.Started) << Probe.Error;
  // 300 ms pass with no open: no open event is raised and the channel stays dead.
  PumpFor(300);
  EXPECT_TRUE(Opened.empty());
  EXPECT_FALSE(Server.IsChannelAlive(30));
  char Buffer[4];
  EXPECT_EQ(Server.ReadChannel(30, Buffer, 4), -1);
  EXPECT_EQ(Server.WriteChannel(30, "x", 1), -1);
  // What a session does after the game's channel closed: wait a second, then
  // end the program.
  TClock::time_point Start = TClock::now();
  // The probe is sleeping, so the one-second wait times out.
  EXPECT_EQ(WaitForProcess(Probe.Process, 1000), wrTimedOut);
  EXPECT_GE(MillisecondsSince(Start), 950);
  ASSERT_TRUE(TerminateProcess(Probe.Process));
  EXPECT_EQ(Probe.ExitCode(), 128 + 9);
  // A channel that was never opened raises no close either.
  EXPECT_TRUE(Closed.empty());
}

TEST_F(TChannelProcessTest, ViewThatCannotBeMappedGivesTheOpenEventMinusOne) {
  // 65535 blocks of 2 GiB: the child maps its own block, but channel 1's view
  // from the start of the section would span nearly the whole address space.
  TKXChannelServer Huge;
  Huge.SetChannelMax(65535);
  Huge.SetReadBufferSize(1 << 30);
  // Each block is 1073741824 + 1073741783 + 40 = 2147483647 bytes, and channel 1's block starts
  // 65534 blocks into the section.
  Huge.SetWriteBufferSize((1 << 30) - 41);
  Huge.OnOpenEvent = [this](int Channel) { Opened.push_back(Channel); };
  TProbe Probe(Huge, 1, "MODE=ECHO");
  ASSERT_TRUE(Probe.Started) << Probe.Error;
  // Creating the section succeeds; it is the server's view for channel 1 that fails, so the open
  // event receives -1.
  ASSERT_GE(Huge.MappingHandle(), 0) << "the section itself is created";
  ASSERT_TRUE(PumpUntil([&] { return !Opened.empty(); }, 15000));
  EXPECT_EQ(Opened[0], -1);
  EXPECT_EQ(Huge.LastError(), ChannelNotMapped);
  EXPECT_FALSE(Huge.IsChannelAlive(1));
}

TEST_F(TChannelProcessTest, SpawnReportsAProgramThatCannotStart) {
  TProcessHandle Process;
  int Error = 0;
  EXPECT_FALSE(Server.Spawn(1, TProcessStart{"/nonexistent/VNTREL.EXE", "QV QdMWtK "}, Process, &Error));
  // The errno of the failed start comes back through Error.
  EXPECT_EQ(Error, ENOENT);
  EXPECT_FALSE(Process.Valid());
  EXPECT_FALSE(Server.Spawn(101, TProcessStart{CHANNEL_PROBE, "PROBE MODE=NEVER"}, Process, &Error))
      << "no such channel";
  EXPECT_FALSE(Process.Valid());
}
