#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "kit/ChildChannel.h"
#include "platform/Process.h"
#include "platform/SharedMemory.h"
#include "platform/WireMessage.h"

namespace {

// The server's side of a one-channel section, kept by hand in the test
// process. Its window is a socket the test reads only when it chooses: with
// its queue full, what the child sends waits, and answers queued for the
// child meanwhile reach it in one batch.
class THandServer {
 public:
  static constexpr int RingSize = 16;

  THandServer() {
    int Error = 0;
    FSection = CreateSharedSection(ChannelBlockSize(RingSize, RingSize), Error);
    EXPECT_GE(FSection, 0) << "the section";
    EXPECT_TRUE(MapViewOfSection(FSection, 0, ChannelBlockSize(RingSize, RingSize), FView, Error));
    FSocket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    FSender = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int On = 1;
    ::setsockopt(FSocket, SOL_SOCKET, SO_PASSCRED, &On, sizeof On);
    for (HWND Candidate = 0x5A000000 + CurrentProcessId() % 0x100000; Window == 0; ++Candidate) {
      sockaddr_un Address;
      socklen_t Length = WindowAddress(Candidate, Address);
      if (::bind(FSocket, reinterpret_cast<sockaddr*>(&Address), Length) == 0) Window = Candidate;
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
    while (SendWireMessage(FSender, Window, {WM_USER, 0, 0}, false) == 0) {
    }
  }
  void EmptyQueue() {
    TWireMessage Message;
    while (ReceiveWireMessage(FSocket, Message) >= 0) {
    }
  }

  // The child's window, once it has written it into the block.
  HWND AwaitChildWindow() {
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int32_t Child = 0;
    while ((Child = ChannelBlock::Load32(FView.Address, ChannelBlock::ChildWindow)) == 0 &&
           std::chrono::steady_clock::now() < Deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return static_cast<HWND>(Child);
  }

  void Answer(HWND Child, TChannelEventKind Event) {
    EXPECT_EQ(SendWireMessage(FSender, Child, {WM_CHANNEL, static_cast<WPARAM>(Event), 1}, true), 0);
  }

  HWND Window = 0;

 private:
  int FSection = -1;
  TMappedView FView;
  int FSocket = -1;
  int FSender = -1;
};

}  // namespace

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
    EXPECT_FALSE(Channel.Open(Spoilt, 100)) << Case.Name;
    EXPECT_FALSE(Channel.LastError().empty()) << Case.Name;
    EXPECT_FALSE(Channel.IsOpen()) << Case.Name;
    char Byte;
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
    std::future<bool> Opened = std::async(std::launch::async, [&] { return Channel.Open(Server.Info(), 10000); });
    HWND Child = Server.AwaitChildWindow();
    EXPECT_NE(Child, 0u) << "the child never wrote its window";
    if (Child != 0)
      for (TChannelEventKind Answer : Case.Answers) Server.Answer(Child, Answer);
    Server.EmptyQueue();
    EXPECT_EQ(Opened.get(), Case.Opens) << Channel.LastError();
    EXPECT_EQ(Channel.Write("x"), Case.Writes) << Channel.LastError();
    // Closed by the server, the child need not wait for its bytes to be read.
    if (Case.Writes) Server.Answer(Child, ceClose);
    Channel.Close();
  }
}
