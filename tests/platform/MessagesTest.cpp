#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/Messages.h"
#include "platform/WireMessage.h"
#include "support/TestSupport.h"

namespace {

struct TReceived {
  UINT Msg;
  WPARAM wParam;
  LPARAM lParam;
  bool OnMainThread;
};

// A window that records what reaches it.
struct TRecorder {
  std::vector<TReceived> Messages;
  TWindow Window{"TRecorder", [this](UINT Msg, WPARAM w, LPARAM l) {
                   Messages.push_back({Msg, w, l, IsMainThread()});
                   return static_cast<LRESULT>(w + 1);
                 }};
};

// A bound wire socket that nobody reads: a peer whose queue fills up.
struct TSilentPeer {
  HWND Handle;
  int Socket = -1;
  explicit TSilentPeer(HWND Handle = 0x7654321) : Handle(Handle) {
    Socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int On = 1;
    ::setsockopt(Socket, SOL_SOCKET, SO_PASSCRED, &On, sizeof On);
    sockaddr_un Address;
    socklen_t Length = AbstractAddress(WindowSocketName(Handle), Address);
    if (::bind(Socket, reinterpret_cast<sockaddr*>(&Address), Length) != 0) ADD_FAILURE() << "bind";
  }
  ~TSilentPeer() {
    if (Socket >= 0) ::close(Socket);
  }
  // The wParams of what arrives until Count came or the time is up.
  std::vector<WPARAM> ReadUntil(size_t Count, int TimeoutMs) {
    std::vector<WPARAM> Got;
    auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    while (Got.size() < Count && std::chrono::steady_clock::now() < Deadline) {
      TWireMessage Message;
      int Result = ReceiveWireMessage(Socket, Message);
      if (Result == 1) Got.push_back(Message.wParam);
      if (Result < 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return Got;
  }
};

// Takes every descriptor the process may still open, and gives them back.
class TNoDescriptorsLeft {
 public:
  explicit TNoDescriptorsLeft(int Any) {
    ::getrlimit(RLIMIT_NOFILE, &FOld);
    rlimit Low = FOld;
    Low.rlim_cur = std::min<rlim_t>(FOld.rlim_cur, 512);
    ::setrlimit(RLIMIT_NOFILE, &Low);
    int Copy;
    while ((Copy = ::dup(Any)) >= 0) FTaken.push_back(Copy);
    Exhausted = errno == EMFILE;
  }
  ~TNoDescriptorsLeft() {
    for (int Copy : FTaken) ::close(Copy);
    ::setrlimit(RLIMIT_NOFILE, &FOld);
  }
  bool Exhausted = false;

 private:
  rlimit FOld{};
  std::vector<int> FTaken;
};

}  // namespace

TEST(Messages, PostedMessagesArriveInOrderOnTheMainThread) {
  TRecorder Recorder;
  std::thread Worker([&] {
    for (WPARAM Each = 0; Each < 50; ++Each) PostMessage(Recorder.Window.Handle(), WM_USER + 1, Each, -1);
  });
  Worker.join();
  ASSERT_TRUE(PumpUntil([&] { return Recorder.Messages.size() == 50; }));
  for (WPARAM Each = 0; Each < 50; ++Each) {
    EXPECT_EQ(Recorder.Messages[Each].wParam, Each);
    EXPECT_EQ(Recorder.Messages[Each].lParam, -1);
    EXPECT_TRUE(Recorder.Messages[Each].OnMainThread);
  }
}

TEST(Messages, SendFromAWorkerBlocksUntilTheMainThreadHandledIt) {
  TRecorder Recorder;
  std::atomic<LRESULT> Result{-5};
  std::thread Worker([&] { Result = SendMessage(Recorder.Window.Handle(), WM_USER, 41, 0); });
  EXPECT_EQ(Result, -5);  // the main loop has not run yet
  ASSERT_TRUE(PumpUntil([&] { return Result == 42; }));
  Worker.join();
  ASSERT_EQ(Recorder.Messages.size(), 1u);
  EXPECT_TRUE(Recorder.Messages[0].OnMainThread);
}

// A handler may wait in a loop of its own for messages that were already
// queued behind its own (the server's stop waits so for its sessions).
TEST(Messages, ANestedLoopReceivesTheMessagesQueuedBehindItsOwn) {
  bool Ended = false, TimedOut = false;
  TWindow Window("TNested", [&](UINT Msg, WPARAM, LPARAM) -> LRESULT {
    if (Msg == WM_USER) {
      QEventLoop Wait;
      QTimer::singleShot(5000, &Wait, [&] {
        TimedOut = true;
        Wait.quit();
      });
      while (!Ended && !TimedOut) Wait.processEvents(QEventLoop::WaitForMoreEvents);
    } else if (Msg == WM_USER + 1) {
      Ended = true;
    }
    return 0;
  });
  // Both are queued before the main loop runs: one wake-up for the two.
  PostMessage(Window.Handle(), WM_USER, 0, 0);
  PostMessage(Window.Handle(), WM_USER + 1, 0, 0);
  ASSERT_TRUE(PumpUntil([&] { return Ended || TimedOut; }, 10000));
  EXPECT_TRUE(Ended);
  EXPECT_FALSE(TimedOut) << "the message behind the waiting handler was never delivered";
}

TEST(Messages, SendOnTheMainThreadRunsAtOnce) {
  TRecorder Recorder;
  EXPECT_EQ(SendMessage(Recorder.Window.Handle(), WM_USER, 9, 0), 10);
  EXPECT_EQ(Recorder.Messages.size(), 1u);
}

TEST(Messages, SendToAWindowDestroyedMeanwhileReturnsZero) {
  auto Recorder = std::make_unique<TRecorder>();
  HWND Handle = Recorder->Window.Handle();
  std::atomic<bool> Done{false};
  std::atomic<LRESULT> Result{-5};
  std::thread Worker([&] {
    Result = SendMessage(Handle, WM_USER, 1, 0);
    Done = true;
  });
  // Whether the worker queued its message before this or not, it must come back.
  Recorder.reset();
  ASSERT_TRUE(PumpUntil([&] { return Done.load(); }));
  Worker.join();
  EXPECT_EQ(Result, 0);
}

TEST(Messages, AFailingHandlerCountsAsHandled) {
  int Calls = 0;
  TWindow Window("TFailing", [&](UINT, WPARAM, LPARAM) -> LRESULT {
    ++Calls;
    throw std::runtime_error("handler failed");
  });
  EXPECT_EQ(SendMessage(Window.Handle(), WM_USER, 0, 0), 0);
  PostMessage(Window.Handle(), WM_USER, 0, 0);
  ASSERT_TRUE(PumpUntil([&] { return Calls == 2; }));
}

TEST(Messages, WindowsExistUntilDestroyedAndAreFoundByClass) {
  HWND Handle;
  {
    TWindow Window("TFindMe", {}, true);
    Handle = Window.Handle();
    EXPECT_NE(Handle, 0u);
    EXPECT_LE(Handle, 0x7FFFFFFFu);
    EXPECT_TRUE(Window.Reachable());
    EXPECT_TRUE(IsWindow(Handle));
    EXPECT_EQ(CheckWireWindow(Handle), wcExists);
    auto Found = FindWindowsOfClass("TFindMe");
    EXPECT_EQ(Found, std::vector<HWND>{Handle});
    EXPECT_TRUE(FindWindowsOfClass("TFind").empty());
  }
  EXPECT_FALSE(IsWindow(Handle));
  EXPECT_FALSE(PostMessage(Handle, WM_USER, 0, 0));
  EXPECT_TRUE(FindWindowsOfClass("TFindMe").empty());
}

TEST(Messages, WindowsOfOtherProcessesAreCheckedWithoutNewDescriptors) {
  // A live child's window taken for gone would close its channel. With no
  // descriptor left the check still answers: the live window exists, the
  // vanished one is gone.
  TSilentPeer Live, Vanishing(0x7654322);
  ASSERT_EQ(CheckWireWindow(Vanishing.Handle), wcExists);
  ::close(Vanishing.Socket);
  Vanishing.Socket = -1;
  TNoDescriptorsLeft Exhausted(Live.Socket);
  ASSERT_TRUE(Exhausted.Exhausted) << "descriptors are left";
  EXPECT_TRUE(IsWindow(Live.Handle));
  EXPECT_FALSE(IsWindow(Vanishing.Handle));
}

TEST(Messages, DatagramsFromOutsideReachTheWindow) {
  TRecorder Recorder;
  int Sender = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(SendWireMessage(Sender, Recorder.Window.Handle(), {WM_USER + 1000, 3, 77}, true), 0);
  // A datagram of the wrong size is not a message.
  sockaddr_un Address;
  socklen_t Length = AbstractAddress(WindowSocketName(Recorder.Window.Handle()), Address);
  ::sendto(Sender, "xx", 2, 0, reinterpret_cast<sockaddr*>(&Address), Length);
  ASSERT_EQ(SendWireMessage(Sender, Recorder.Window.Handle(), {WM_USER + 1000, 4, -2}, true), 0);
  ::close(Sender);
  ASSERT_TRUE(PumpUntil([&] { return Recorder.Messages.size() == 2; }));
  EXPECT_EQ(Recorder.Messages[0].Msg, WM_USER + 1000);
  EXPECT_EQ(Recorder.Messages[0].wParam, 3u);
  EXPECT_EQ(Recorder.Messages[0].lParam, 77);
  EXPECT_EQ(Recorder.Messages[1].lParam, -2);
}

TEST(Messages, ABurstOfDatagramsArrivesWholeAndInOrderWithoutWhatIsNoMessage) {
  TRecorder Recorder;
  HWND Target = Recorder.Window.Handle();
  std::thread Sender([Target] {
    int Socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    timeval Limit{5, 0};  // a window that stops reading fails the test, not hangs it
    ::setsockopt(Socket, SOL_SOCKET, SO_SNDTIMEO, &Limit, sizeof Limit);
    sockaddr_un Address;
    socklen_t Length = AbstractAddress(WindowSocketName(Target), Address);
    const std::string TooLong(13, 'x'), FarTooLong(100, 'y');
    for (WPARAM Each = 0; Each < 100; ++Each) {
      SendWireMessage(Socket, Target, {WM_USER + 1000, Each, 0}, true);
      if (Each % 7 == 0)
        ::sendto(Socket, TooLong.data(), TooLong.size(), 0, reinterpret_cast<sockaddr*>(&Address), Length);
      if (Each % 11 == 0)
        ::sendto(Socket, FarTooLong.data(), FarTooLong.size(), 0, reinterpret_cast<sockaddr*>(&Address), Length);
    }
    ::close(Socket);
  });
  bool Arrived = PumpUntil([&] { return Recorder.Messages.size() >= 100; });
  Sender.join();
  ASSERT_TRUE(Arrived);
  PumpFor(50);
  ASSERT_EQ(Recorder.Messages.size(), 100u);
  for (WPARAM Each = 0; Each < 100; ++Each) EXPECT_EQ(Recorder.Messages[Each].wParam, Each);
}

TEST(Messages, PostsToAFullPeerAreDeliveredLaterInOrder) {
  TSilentPeer Peer;
  // Far more than the receiver's queue holds; none may be lost or reordered.
  for (WPARAM Each = 0; Each < 40; ++Each) ASSERT_TRUE(PostMessage(Peer.Handle, WM_USER, Each, 0));
  std::vector<WPARAM> Got = Peer.ReadUntil(40, 10000);
  ASSERT_EQ(Got.size(), 40u);
  for (WPARAM Each = 0; Each < 40; ++Each) EXPECT_EQ(Got[Each], Each);
}

TEST(Messages, AReceiverThatNeverReadsHoldsUpNoOtherReceiver) {
  // The stuck receiver has the lower handle, so a sender that always tried
  // the lowest first would never come to the other one.
  TSilentPeer Stuck(0x1000001), Live(0x7000001);
  for (WPARAM Each = 0; Each < 40; ++Each) {
    ASSERT_TRUE(PostMessage(Stuck.Handle, WM_USER, Each, 0));
    ASSERT_TRUE(PostMessage(Live.Handle, WM_USER, Each, 0));
  }
  std::vector<WPARAM> Got = Live.ReadUntil(40, 5000);
  ASSERT_EQ(Got.size(), 40u) << "the live receiver waits for the stuck one";
  for (WPARAM Each = 0; Each < 40; ++Each) EXPECT_EQ(Got[Each], Each);
  // The stuck receiver's own posts wait for it, in order.
  Got = Stuck.ReadUntil(40, 5000);
  ASSERT_EQ(Got.size(), 40u);
  for (WPARAM Each = 0; Each < 40; ++Each) EXPECT_EQ(Got[Each], Each);
}

TEST(Messages, ADatagramFromAnotherUserIsIgnored) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to send as another user";
  TRecorder Recorder;
  HWND Target = Recorder.Window.Handle();
  pid_t Child = ::fork();
  if (Child == 0) {
    if (::setuid(65534) != 0) ::_exit(2);
    int Sender = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ::_exit(SendWireMessage(Sender, Target, {WM_USER, 1, 1}, true) == 0 ? 0 : 3);
  }
  int Status = 0;
  ::waitpid(Child, &Status, 0);
  ASSERT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0);
  PumpFor(100);
  EXPECT_TRUE(Recorder.Messages.empty());
}

TEST(Messages, RegisteredMessagesKeepTheirNumber) {
  UINT First = RegisterWindowMessage("KXT_TEST_ONE");
  UINT Second = RegisterWindowMessage("KXT_TEST_TWO");
  EXPECT_GE(First, 0xC000u);
  EXPECT_NE(First, Second);
  EXPECT_EQ(RegisterWindowMessage("KXT_TEST_ONE"), First);
}
