/*
 * Checks the pieces a child program runs on at start: percent coding, reading the server's command
 * line, reading the startup record from the environment, and opening a channel. Tests that touch
 * environment variables go through TScopedVariable, so each test puts back what it changed. The
 * channel tests run against THandServer, a one-channel server kept in this process: a shared
 * section of two 16-byte rings and a datagram socket bound as its window. Because the test decides
 * when that socket is read, it can hold the child's open request back and queue several answers
 * before the child sees any of them.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kit/ChildKit.h"
#include "platform/Process.h"
#include "platform/SharedMemory.h"
#include "platform/WireMessage.h"

namespace {

// Sets an environment variable for one test and puts the old state back.
class TScopedVariable {
 public:
  // The old value is copied into a string at once, so it still exists after the setenv or unsetenv
  // below; FHad tells an unset variable apart from one set to "".
  TScopedVariable(const char* Name, const char* Value) : FName(Name) {
    if (const char* Old = std::getenv(Name)) FOld = Old, FHad = true;
    if (Value)
      ::setenv(Name, Value, 1);
    else
      ::unsetenv(Name);
  }
  // Puts the variable back to its state before the constructor: the old value if there was one,
  // otherwise unset.
  ~TScopedVariable() {
    if (FHad)
      ::setenv(FName, FOld.c_str(), 1);
    else
      ::unsetenv(FName);
  }

 private:
  // Only the pointer is kept, so the name must outlive this object; the tests pass string
  // literals.
  const char* FName;
  std::string FOld;
  bool FHad = false;
};

// The server's side of a one-channel section, kept by hand in the test
// process. Its window is a socket the test reads only when it chooses: with
// its queue full, what the child sends waits, and answers queued for the
// child meanwhile reach it in one batch.
class THandServer {
 public:
  // Used for both rings, both in the section's size and in the record from Info(), so the two
  // always agree.
  static constexpr int RingSize = 16;

  // On any failure here the test is marked failed but construction goes on, and Window may stay 0.
  THandServer() {
    int Error = 0;
    FSection = CreateSharedSection(ChannelBlockSize(RingSize, RingSize), Error);
    EXPECT_GE(FSection, 0) << "the section";
    EXPECT_TRUE(MapViewOfSection(FSection, 0, ChannelBlockSize(RingSize, RingSize), FView, Error));
    // Both sockets are non-blocking, so FillQueue stops once a send fails and EmptyQueue stops
    // once a receive fails, instead of hanging.
    FSocket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    FSender = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int On = 1;
    ::setsockopt(FSocket, SOL_SOCKET, SO_PASSCRED, &On, sizeof On);
    // Candidates start from a base offset by this process's id, so test processes running side by
    // side tend to try different windows; each one already bound is skipped by moving to the next.
    for (HWND Candidate = 0x5A000000 + CurrentProcessId() % 0x100000; Window == 0; ++Candidate) {
      sockaddr_un Address;
      socklen_t Length = WindowAddress(Candidate, Address);
      if (::bind(FSocket, reinterpret_cast<sockaddr*>(&Address), Length) == 0) Window = Candidate;
      // Any error other than an address in use ends the search with Window still 0, so the loop
      // cannot run on forever.
      if (Window == 0 && errno != EADDRINUSE) {
        ADD_FAILURE() << "cannot bind the server's window";
        break;
      }
    }
  }
  ~THandServer() {
    UnmapView(FView);
    CloseHandle(FSection);
    ::close(FSocket);
    ::close(FSender);
  }

  // Channel 1 of 1, both ring sizes RingSize and the section this object made, so a child opening
  // with it finds the block it expects.
  TStartupInfo Info() const {
    TStartupInfo Info;
    Info.ServerWindow = Window;
    Info.ServerProcessId = CurrentProcessId();
    Info.Channel = 1;
    Info.ChannelMax = 1;
    Info.MappingHandle = FSection;
    Info.ReadBufferSize = RingSize;
    Info.WriteBufferSize = RingSize;
    return Info;
  }

  // Until the queue is full.
  void FillQueue() {
    // Sends filler to its own window until the send fails, which on a non-blocking socket means
    // the queue is full; after that the child's request to the window cannot be sent.
    while (SendWireMessage(FSender, Window, {WM_USER, 0, 0}, false) == 0) {
    }
  }
  // Reads until nothing is left, which frees the queue so the child's held-back request goes
  // through.
  void EmptyQueue() {
    TWireMessage Message;
    while (ReceiveWireMessage(FSocket, Message) >= 0) {
    }
  }

  // The child's window, once it has written it into the block.
  HWND AwaitChildWindow() {
    // The child writes its window into the block before it sends its open request, so polling the
    // block works even while the queue is full.
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int32_t Child = 0;
    while ((Child = ChannelBlock::Load32(FView.Address, ChannelBlock::ChildWindow)) == 0 &&
           std::chrono::steady_clock::now() < Deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Gives 0 when the ten seconds pass without the child writing its window.
    return static_cast<HWND>(Child);
  }

  // The event travels as wParam of a WM_CHANNEL message sent straight to the child's window, not
  // through the full queue.
  void Answer(HWND Child, TChannelEventKind Event) {
    EXPECT_EQ(SendWireMessage(FSender, Child, {WM_CHANNEL, static_cast<WPARAM>(Event), 1}, true), 0);
  }

  // 0 until the constructor has bound the socket.
  HWND Window = 0;

 private:
  int FSection = -1;
  TMappedView FView;
  int FSocket = -1;
  int FSender = -1;
};

// Every byte value from 0 to 255 once, in order, to check that encoding and decoding round-trip
// every byte.
std::string AllBytes() {
  std::string Bytes;
  for (int Each = 0; Each < 256; ++Each) Bytes += static_cast<char>(Each);
  return Bytes;
}

}  // namespace

TEST(PercentEncoding, KeepsLettersAndDigitsAndEncodesEveryOtherByte) {
  struct TCase {
    std::string Plain;
    std::string Encoded;
  };
  for (const TCase& Case : std::vector<TCase>{
           {"", ""},
           {"Kra", "Kra"},
           {"C:\\GAMES\\A1", "C%3A%5CGAMES%5CA1"},
           {"Red Fox", "Red%20Fox"},
           {"10.1.2.3", "10%2E1%2E2%2E3"},
           {"/srv/xarn/game", "%2Fsrv%2Fxarn%2Fgame"},
           {std::string("a\0b", 3), "a%00b"},
           {"\xC3\xA9\xFF%", "%C3%A9%FF%25"},
       }) {
    EXPECT_EQ(PercentEncode(Case.Plain), Case.Encoded) << Case.Encoded;
    EXPECT_EQ(PercentDecode(Case.Encoded), Case.Plain) << Case.Encoded;
  }
  EXPECT_EQ(PercentDecode(PercentEncode(AllBytes())), AllBytes());
  // The 62 letters and digits (26 + 26 + 10) stay as they are and the other 194 bytes take three
  // characters each: 62 + 582 = 644.
  EXPECT_EQ(PercentEncode(AllBytes()).size(), 62 + 3 * (256 - 62));
}

TEST(PercentEncoding, DecodingLeavesAPercentWithoutTwoHexDigitsAlone) {
  struct TCase {
    const char* Encoded;
    const char* Plain;
  };
  // In "%%41" the first "%" is followed by "%4", which is not two hex digits, so it stays; "%41"
  // then decodes to "A". "%3a" shows that lower-case hex is accepted.
  for (const TCase& Case : std::vector<TCase>{
           {"100%", "100%"}, {"%4", "%4"}, {"%G1", "%G1"}, {"%%41", "%A"}, {"%3a%3A", "::"}, {"a%2", "a%2"}}) {
    EXPECT_EQ(PercentDecode(Case.Encoded), Case.Plain) << Case.Encoded;
  }
}

TEST(CommandLineParsing, ReadsTheCommandLinesTheServerBuilds) {
  struct TCase {
    const char* Line;
    std::map<std::string, std::string> Pairs;
  };
  // Keys come back upper-cased, a bare word is a key with an empty value, and values are
  // percent-decoded after the split, so an encoded "%3D" does not split a pair.
  for (const TCase& Case : std::vector<TCase>{
           // The game, for a player.
           {"QV QdMWtK DATA=C%3A%5CXARN%5CGAME%5CQV1 QVUSER=Red%20Fox IP=10%2E1%2E2%2E3 ",
            {{"QV", ""}, {"QDMWTK", ""}, {"DATA", "C:\\XARN\\GAME\\QV1"}, {"QVUSER", "Red Fox"}, {"IP", "10.1.2.3"}}},
           // The game for an operator: the flag runs into the address.
           {"QV QdMWtK QVUSER=Sysop  SYSOPIP=127%2E0%2E0%2E1 ",
            {{"QV", ""}, {"QDMWTK", ""}, {"QVUSER", "Sysop"}, {"SYSOP", ""}, {"IP", "127.0.0.1"}}},
           // The alien server: two blanks, then the race name.
           {"QV QdMWtK DATA=C%3A%5CGAMES%5CA1  Kra",
            {{"QV", ""}, {"QDMWTK", ""}, {"DATA", "C:\\GAMES\\A1"}, {"KRA", ""}}},
           // The tools shell: seven pairs, empty values too.
           {"APP=UPKEEP DIR=%2Fsrv%2Fgame USER= DATA=%2Fsrv%2Fqv1 DESC=%20Main%20 SHELL=CLOSE%20HIDE EXTRA= ",
            {{"APP", "UPKEEP"},
             {"DIR", "/srv/game"},
             {"USER", ""},
             {"DATA", "/srv/qv1"},
             {"DESC", " Main "},
             {"SHELL", "CLOSE HIDE"},
             {"EXTRA", ""}}},
           // Keys in any case; a later pair wins; a value may hold "=".
           {"data=one Data=two X=a%3Db=c", {{"DATA", "two"}, {"X", "a=b=c"}}},
           {"", {}},
       }) {
    EXPECT_EQ(ParseCommandLine(Case.Line), Case.Pairs) << Case.Line;
  }
}

TEST(CommandLineParsing, CommandWordsKeepTheirCase) {
  EXPECT_EQ(CommandWords("QV QdMWtK DATA=C%3A%5CGAMES%5CA1  Kra"),
            (std::vector<std::string>{"QV", "QdMWtK", "DATA=C%3A%5CGAMES%5CA1", "Kra"}));
  EXPECT_TRUE(CommandWords("   ").empty());
}

TEST(CommandLineParsing, TheExactLineComesFromTheEnvironmentWhenThere) {
  // argv ends with a null pointer, as a real argument vector does, though argc alone bounds what
  // is read.
  char Program[] = "VNTREL.EXE", First[] = "QV", Second[] = "DATA=x";
  char* Arguments[] = {Program, First, Second, nullptr};
  {
    TScopedVariable Line("XARN_CMDLINE", "QV  DATA=x ");
    // The variable comes back exactly as set, double blank and trailing blank included, which
    // rebuilding from argv could not do.
    EXPECT_EQ(ChildCommandLine(3, Arguments), "QV  DATA=x ");
  }
  {
    TScopedVariable Line("XARN_CMDLINE", nullptr);
    // Without the variable, the words after the program name are joined with single blanks; with
    // argc 1 there are none, so the result is empty.
    EXPECT_EQ(ChildCommandLine(3, Arguments), "QV DATA=x");
    EXPECT_EQ(ChildCommandLine(1, Arguments), "");
  }
}

TEST(StartupInfo, DecodesTheRecordTheServerHandsOver) {
  // Channel 37 of 100, server window 0x12345678, server process 4242, section
  // handle 9, rings of 2048 and 256 bytes: the example of the protocol page.
  TScopedVariable Variable("XARN_STARTUPINFO",
                           "44000000"
                           "00000000"
                           "00000000"
                           "00000000"
                           "44874F00"
                           "78563412"
                           "92100000"
                           "25006400"
                           "09000000"
                           "00080000"
                           "00010000"
                           "01000000"
                           "0000"
                           "0000"
                           "00000000"
                           "00000000"
                           "00000000"
                           "00000000");
  TStartupInfo Info;
  // ASSERT, because the field checks below mean nothing if the record was refused.
  ASSERT_TRUE(ReadStartupInfo(Info));
  EXPECT_EQ(Info.ServerWindow, 0x12345678u);
  EXPECT_EQ(Info.ServerProcessId, 4242u);
  EXPECT_EQ(Info.Channel, 37);
  EXPECT_EQ(Info.ChannelMax, 100);
  EXPECT_EQ(Info.MappingHandle, 9);
  EXPECT_EQ(Info.ReadBufferSize, 2048);
  EXPECT_EQ(Info.WriteBufferSize, 256);
}

TEST(StartupInfo, RefusesWhatIsNotAChannelRecord) {
  // WithoutMarker is a record left at its defaults; only Marked carries the marker, so only Good
  // differs from it in that field.
  TStartupRecord WithoutMarker;
  TStartupRecord Marked;
  Marked.X = ChannelStartupMarker;
  std::string Good = EncodeStartupRecord(Marked);
  std::string WrongSize = Good;
  WrongSize[0] = '0';  // size 4 instead of 68 (0x44)
  // In order: unset, empty, shorter than the size field, no marker, one byte short of a whole
  // record, the right length with two non-hex characters at the end, one byte too many, and a size
  // field that disagrees with the length.
  const std::vector<std::optional<std::string>> Texts = {
      std::nullopt, "",       "44", EncodeStartupRecord(WithoutMarker), Good.substr(0, 134), Good.substr(0, 134) + "XY",
      Good + "00",  WrongSize};
  for (const std::optional<std::string>& Text : Texts) {
    std::string Shown = Text ? *Text : "(unset)";
    // A null value unsets the variable, which covers the std::nullopt case.
    TScopedVariable Variable("XARN_STARTUPINFO", Text ? Text->c_str() : nullptr);
    TStartupInfo Info;
    EXPECT_FALSE(ReadStartupInfo(Info)) << Shown;
  }
}

TEST(ChildChannel, OpenFailsQuicklyWithAReasonWhenThereIsNoServer) {
  TStartupInfo Info;
  Info.ServerWindow = 0x7FFFFFF0;
  Info.ServerProcessId = CurrentProcessId();
  Info.Channel = 1;
  Info.ChannelMax = 1;
  Info.MappingHandle = 999;  // not open in this process
  Info.ReadBufferSize = 16;
  Info.WriteBufferSize = 16;
  struct TCase {
    const char* Name;
    void (*Spoil)(TStartupInfo&);
  };
  // Each case starts from a record no server answers to and spoils one field more, so Open must
  // fail whichever check it makes first.
  for (const TCase& Case : std::vector<TCase>{
           {"no section", [](TStartupInfo&) {}},
           {"channel beyond the last", [](TStartupInfo& I) { I.Channel = 2; }},
           {"channel 0", [](TStartupInfo& I) { I.Channel = 0; }},
           {"empty ring", [](TStartupInfo& I) { I.ReadBufferSize = 0; }},
           {"no server process", [](TStartupInfo& I) { I.ServerProcessId = 0; }},
       }) {
    TStartupInfo Spoilt = Info;
    Case.Spoil(Spoilt);
    TChildChannel Channel;
    // A timeout of 100 ms keeps the five cases fast; the point is that Open gives up, not that it
    // waits.
    EXPECT_FALSE(Channel.Open(Spoilt, 100)) << Case.Name;
    EXPECT_FALSE(Channel.LastError().empty()) << Case.Name;
    EXPECT_FALSE(Channel.IsOpen()) << Case.Name;
    char Byte;
    // After a failed Open the channel must refuse reads and writes instead of touching a block it
    // never mapped.
    EXPECT_EQ(Channel.Read(&Byte, 1, 0), -1) << Case.Name;
    EXPECT_FALSE(Channel.Write("x")) << Case.Name;
  }
}

TEST(ChildChannel, OpenAndCloseAnswersCountInTheOrderTheyCame) {
  struct TCase {
    const char* Name;
    std::vector<TChannelEventKind> Answers;  // queued for the child in one batch
    bool Opens, Writes;
  };
  for (const TCase& Case : std::vector<TCase>{
           {"open", {ceOpen}, true, true},
           {"a refusal", {ceClose}, false, false},
           {"an opening that closed already", {ceOpen, ceClose}, true, false},
           // The server's answer to a repeated request: the earlier opening closes, a new one holds.
           {"a close, then an open", {ceClose, ceOpen}, true, true},
       }) {
    SCOPED_TRACE(Case.Name);
    THandServer Server;
    TChildChannel Channel;
    Server.FillQueue();  // the child's open request waits to be sent
    // Open runs on its own thread because it blocks until an answer arrives, while this thread
    // must go on to play the server.
    std::future<bool> Opened = std::async(std::launch::async, [&] { return Channel.Open(Server.Info(), 10000); });
    HWND Child = Server.AwaitChildWindow();
    EXPECT_NE(Child, 0u) << "the child never wrote its window";
    if (Child != 0)
      for (TChannelEventKind Answer : Case.Answers) Server.Answer(Child, Answer);
    // Only now can the child's request go out, and by then every answer of the case is already
    // queued, so the child sees them all in one batch.
    Server.EmptyQueue();
    // get() also waits for Open to finish, so the Write below never races with it.
    EXPECT_EQ(Opened.get(), Case.Opens) << Channel.LastError();
    EXPECT_EQ(Channel.Write("x"), Case.Writes) << Channel.LastError();
    // Closed by the server, the child need not wait for its bytes to be read.
    if (Case.Writes) Server.Answer(Child, ceClose);
    // Close runs in every case, also after a refusal, before the THandServer is destroyed.
    Channel.Close();
  }
}
