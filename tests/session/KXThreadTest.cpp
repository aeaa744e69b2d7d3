/*
 * Tests TThreadWrapper, which runs a worker body on its own thread and passes hand-overs
 * (Synchronize) and session requests (SendRequest with WM_THREAD_* messages) to the main thread
 * through the TThreadForm window. It also frees each object on the main thread. TWorker replaces
 * Execute and Continue with lambdas and counts each session hook in a TProbe that outlives the
 * object. TGate lets a test and a worker meet at fixed points. PumpUntil and PumpFor run the main
 * thread's message loop, which is where hand-overs, requests and the final free happen, so tests
 * pump until the probe shows the free. SetUp gives the thread manager its message number before
 * any object exists.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Messages.h"
#include "platform/ThreadControl.h"
#include "session/KXThread.h"
#include "session/Threads.h"
#include "support/TestSupport.h"

namespace {

// What a test learns about its wrapper; it outlives the object.
struct TProbe {
  // The count of destructor runs; ExpectFreedOnMainThread requires exactly one.
  std::atomic<int> Destroyed{0};
  std::atomic<bool> DestroyedOnMainThread{false};
  // Set by a body after a stopping point, so a value that stays 0 proves the body never got past
  // it.
  std::atomic<int> Progress{0};
  // The value IsWaitingToReceive reports. Tests set it before a wait-to-receive request that
  // should suspend the worker, and clear it before resuming.
  std::atomic<bool> WaitingToReceive{false};
  std::atomic<int> GameShutdowns{0}, ClientShutdowns{0}, GameStarts{0};
  // Starts true and is cleared by Record once any hook runs off the main thread.
  std::atomic<bool> RequestsOnMainThread{true};
  std::atomic<DWORD> FirstThread{0}, SecondThread{0};
  std::atomic<int> SecondThreadPriority{-99};
};

class TWorker : public TThreadWrapper {
 public:
  using TBody = std::function<void(TWorker&)>;
  // CreateSuspended goes straight to the base. An empty ContinueBody leaves Continue to the base,
  // which raises.
  TWorker(bool CreateSuspended, TProbe& Probe, TBody Body, TBody ContinueBody = {})
      : TThreadWrapper(CreateSuspended), Probe(Probe), FBody(std::move(Body)), FContinueBody(std::move(ContinueBody)) {}
  // OnDestroy runs first, while destruction is under way, so a test can send requests for the
  // object at that moment.
  ~TWorker() override {
    if (OnDestroy) OnDestroy(*this);
    Probe.DestroyedOnMainThread = IsMainThread();
    ++Probe.Destroyed;
  }

  void ShutdownGameSide() override { Record(Probe.GameShutdowns); }
  void ShutdownClientSide() override { Record(Probe.ClientShutdowns); }
  void StartGame() override { Record(Probe.GameStarts); }
  bool IsWaitingToReceive() const override { return Probe.WaitingToReceive; }

  using TThreadWrapper::SendRequest;
  // Exposes the base entry points so a body can call them and see the EThread they raise.
  void RunBaseExecute() { TThreadWrapper::Execute(); }
  void RunBaseContinue() { TThreadWrapper::Continue(); }

  TProbe& Probe;
  std::function<void(TWorker&)> OnDestroy;

 protected:
  // Without a body the base Execute runs, which raises.
  void Execute() override {
    if (FBody)
      FBody(*this);
    else
      TThreadWrapper::Execute();
  }
  void Continue() override {
    if (FContinueBody)
      FContinueBody(*this);
    else
      TThreadWrapper::Continue();
  }

 private:
  // Hooks must run on the main thread; a single call elsewhere clears the flag for good.
  void Record(std::atomic<int>& Counter) {
    if (!IsMainThread()) Probe.RequestsOnMainThread = false;
    ++Counter;
  }
  TBody FBody, FContinueBody;
};

// A one-way signal between the test and a worker.
class TGate {
 public:
  void Open() {
    std::lock_guard<std::mutex> Guard(FLock);
    // Setting the flag under the lock before notifying means a Wait that starts later returns at
    // once instead of missing the signal.
    FOpen = true;
    FChanged.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> Guard(FLock);
    // The predicate covers both spurious wakeups and an Open that came before the Wait.
    FChanged.wait(Guard, [this] { return FOpen; });
  }

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  bool FOpen = false;
};

class ThreadWrapper : public ::testing::Test {
 protected:
  void SetUp() override { ThreadManager().SetMessageNumber(WM_THREAD_SYNCHRONIZE); }
  // Every object of a test is freed, on the main thread, exactly once.
  static void ExpectFreedOnMainThread(const TProbe& Probe) {
    // The free happens during pumping. The extra 20 ms of pumping gives a second free the chance
    // to show up as a count of 2.
    ASSERT_TRUE(PumpUntil([&] { return Probe.Destroyed > 0; })) << "the object was never freed";
    PumpFor(20);
    EXPECT_EQ(Probe.Destroyed, 1);
    EXPECT_TRUE(Probe.DestroyedOnMainThread);
  }
  TThreadForm Form;
};

}  // namespace

TEST_F(ThreadWrapper, HandOversFromSeveralThreadsRunOneAtATimeOnTheMainThread) {
  constexpr int Workers = 4, CallsEach = 25;
  TProbe Probes[Workers];
  // These are plain ints shared by all four workers' hand-overs, which works only because each
  // hand-over runs alone on the main thread.
  int InFlight = 0, Total = 0;  // main thread only
  std::atomic<bool> Overlapped{false}, OffMainThread{false}, ReturnedEarly{false};
  for (TProbe& Probe : Probes) {
    TThreadWrapper::New<TWorker>(false, Probe, [&](TWorker& Self) {
      for (int Call = 0; Call < CallsEach; ++Call) {
        bool Ran = false;
        Self.Synchronize([&] {
          if (!IsMainThread()) OffMainThread = true;
          // A non-zero InFlight on entry would mean two hand-overs were running at once.
          if (InFlight++ != 0) Overlapped = true;
          // Yielding widens the window in which an overlap could be seen.
          std::this_thread::yield();
          ++Total;
          Ran = true;
          --InFlight;
        });
        // Synchronize must block until the main thread has run the lambda, so Ran is already true
        // here.
        if (!Ran) ReturnedEarly = true;
      }
    });
  }
  for (TProbe& Probe : Probes) ExpectFreedOnMainThread(Probe);
  // Each object is freed only after its body returns, so all 4 × 25 = 100 hand-overs have run by
  // now.
  EXPECT_EQ(Total, Workers * CallsEach);
  EXPECT_FALSE(Overlapped);
  EXPECT_FALSE(OffMainThread);
  EXPECT_FALSE(ReturnedEarly) << "a hand-over returned before the main thread ran it";
}

// Off the object's thread a call runs where it is made, without the hand-over
// mutex: here the mutex is busy all the while.
TEST_F(ThreadWrapper, SynchronizeOffTheObjectsThreadRunsAtOnce) {
  TProbe Probe;
  TGate Release;
  // The body parks on Release so the object stays alive while the main thread calls Synchronize on
  // it.
  auto* Object = TThreadWrapper::New<TWorker>(false, Probe, [&](TWorker&) { Release.Wait(); });
  TGate Held;
  std::atomic<bool> RanWhileHeld{false};
  std::thread Holder([&] {
    std::lock_guard<std::mutex> Guard(HandOverMutex());
    Held.Open();
    // The holder keeps the mutex until the call is reported to have run, or for about 200 × 10 ms.
    for (int Wait = 0; Wait < 200 && !RanWhileHeld; ++Wait) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  });
  Held.Wait();
  bool Ran = false;
  // This call comes from the main thread, not the object's own thread, so it runs here directly.
  Object->Synchronize([&] { Ran = true; });
  EXPECT_TRUE(Ran);
  RanWhileHeld = Ran;
  Holder.join();
  Release.Open();
  ExpectFreedOnMainThread(Probe);
}

TEST_F(ThreadWrapper, BaseEntryPointsRaiseAndTheObjectIsStillFreed) {
  struct TCase {
    const char* Message;
    std::function<void(TWorker&)> Run;
  };
  // Each base entry point raises EThread with exactly this message; the body catches it, so the
  // object still ends normally.
  const TCase Cases[] = {{"No execute method installed", [](TWorker& W) { W.RunBaseExecute(); }},
                         {"No continue method installed", [](TWorker& W) { W.RunBaseContinue(); }}};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Message);
    TProbe Probe;
    std::string Raised;
    TThreadWrapper::New<TWorker>(false, Probe, [&](TWorker& Self) {
      try {
        Case.Run(Self);
      } catch (const EThread& Error) {
        Raised = Error.what();
      }
    });
    ExpectFreedOnMainThread(Probe);
    EXPECT_EQ(Raised, Case.Message);
  }
  // Uncaught, on the object's own thread: discarded, and the object is freed.
  TProbe Execute, Continue;
  // With an empty body the base Execute raises uncaught on the worker thread, and the object must
  // still be freed.
  TThreadWrapper::New<TWorker>(false, Execute, TWorker::TBody{});
  ExpectFreedOnMainThread(Execute);
  // The body ends its own thread. ContinueOnNewThread then runs the base Continue, which raises
  // uncaught on the new thread.
  auto* Continued = TThreadWrapper::New<TWorker>(false, Continue, [](TWorker& Self) { Self.EndOwnThread(); });
  // Handle() becomes 0 once the object no longer has a thread.
  ASSERT_TRUE(PumpUntil([&] { return Continued->Handle() == 0; }));
  Continued->ContinueOnNewThread();
  ExpectFreedOnMainThread(Continue);
}

// The object outlives its thread; the main thread runs it again on a new thread
// with the priority stored while it had none.
TEST_F(ThreadWrapper, ContinueOnNewThreadRunsWithTheStoredPriority) {
  TProbe Probe;
  auto* Object = TThreadWrapper::New<TWorker>(
      false, Probe,
      [](TWorker& Self) {
        Self.Probe.FirstThread = GetCurrentThreadId();
        // EndOwnThread does not return, so Progress stays 0.
        Self.EndOwnThread();
        Self.Probe.Progress = -1;  // never reached
      },
      [](TWorker& Self) {
        Self.Probe.SecondThread = GetCurrentThreadId();
        Self.Probe.SecondThreadPriority = GetThreadPriority(GetCurrentThreadId());
      });
  ASSERT_TRUE(PumpUntil([&] { return Object->Handle() == 0; }));
  PumpFor(20);
  // Ending its own thread leaves the object alive so that it can be continued.
  EXPECT_EQ(Probe.Destroyed, 0) << "ending its own thread must not free the object";
  // The priority is stored while there is no thread; the stored 2 must reach the new thread as
  // THREAD_PRIORITY_BELOW_NORMAL, as checked below.
  Object->SetPriority(2);
  EXPECT_EQ(Object->Priority(), 2);
  Object->ContinueOnNewThread();
  ExpectFreedOnMainThread(Probe);
  EXPECT_EQ(Probe.Progress, 0);
  EXPECT_NE(Probe.SecondThread, 0u);
  EXPECT_NE(Probe.SecondThread, Probe.FirstThread);
  EXPECT_EQ(Probe.SecondThreadPriority, THREAD_PRIORITY_BELOW_NORMAL);
}

TEST_F(ThreadWrapper, TerminateOfAnObjectWithoutAThreadFreesItAtOnce) {
  TProbe Probe;
  auto* Object = TThreadWrapper::New<TWorker>(false, Probe, [](TWorker& Self) { Self.EndOwnThread(); });
  ASSERT_TRUE(PumpUntil([&] { return Object->Handle() == 0; }));
  // With no thread to stop, Terminate frees the object before it returns.
  Object->Terminate();
  EXPECT_EQ(Probe.Destroyed, 1);
  ExpectFreedOnMainThread(Probe);
}

TEST_F(ThreadWrapper, TerminateWhileDeferredLetsTheThreadRunUntilItEndsItself) {
  TProbe Probe;
  TGate Deferred, Terminated;
  auto* Object = TThreadWrapper::New<TWorker>(false, Probe, [&](TWorker& Self) {
    // While termination is deferred, a CheckTerminated call does not end the thread, so Progress
    // reaches 1. Once the deferral is cleared, the worker ends itself with Terminate.
    Self.SetDeferTerminate(true);
    Deferred.Open();
    Terminated.Wait();
    Self.CheckTerminated();  // a check point while the shared lock is held
    Self.Probe.Progress = 1;
    Self.SetDeferTerminate(false);
    if (Self.Terminated()) Self.Terminate();
    Self.Probe.Progress = 2;  // never reached
  });
  Deferred.Wait();
  // Terminate only marks the object as terminated; the deferring worker keeps running.
  Object->Terminate();
  EXPECT_TRUE(Object->Terminated());
  Terminated.Open();
  ExpectFreedOnMainThread(Probe);
  EXPECT_EQ(Probe.Progress, 1);
}

// A worker suspended by a session request, or by itself, makes no progress
// until the main thread resumes it.
TEST_F(ThreadWrapper, SuspendedWorkerWaitsForResume) {
  struct TCase {
    const char* Name;
    std::function<void(TWorker&)> Stop;
  };
  const TCase Cases[] = {
      {"wait-to-receive request",
       [](TWorker& Self) {
         Self.Probe.WaitingToReceive = true;
         // With WaitingToReceive set, this request leaves the worker suspended until the main
         // thread resumes it.
         Self.SendRequest(WM_THREAD_WAIT_TO_RECEIVE, 7);
       }},
      {"suspends itself", [](TWorker& Self) { Self.Suspend(); }},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TProbe Probe;
    auto* Object = TThreadWrapper::New<TWorker>(false, Probe, [&](TWorker& Self) {
      Case.Stop(Self);
      Self.Probe.Progress = 1;
    });
    ASSERT_TRUE(PumpUntil([&] { return Object->Suspended(); }));
    PumpFor(100);
    EXPECT_EQ(Probe.Progress, 0);
    // Cleared first so that the resumed worker is not held again.
    Probe.WaitingToReceive = false;
    // The test expects Resume to return 1 for a worker suspended once.
    EXPECT_EQ(Object->Resume(), 1u);
    ExpectFreedOnMainThread(Probe);
    EXPECT_EQ(Probe.Progress, 1);
  }
}

// A suspended worker that is terminated is resumed and ends at its next check
// point; one created suspended and terminated before it ever ran ends without
// running its body.
TEST_F(ThreadWrapper, TerminateResumesASuspendedWorkerWhichThenEnds) {
  TProbe Waiting;
  auto* Reader = TThreadWrapper::New<TWorker>(false, Waiting, [](TWorker& Self) {
    // Only termination can leave this loop: each pass waits to receive, then checks for
    // termination.
    for (;;) {
      Self.Probe.WaitingToReceive = true;
      Self.SendRequest(WM_THREAD_WAIT_TO_RECEIVE);
      if (Self.Terminated()) Self.CheckTerminated();
      ++Self.Probe.Progress;
    }
  });
  ASSERT_TRUE(PumpUntil([&] { return Reader->Suspended(); }));
  // Terminate resumes the suspended reader, and its CheckTerminated ends the thread before
  // Progress is incremented.
  Reader->Terminate();
  ExpectFreedOnMainThread(Waiting);
  EXPECT_EQ(Waiting.Progress, 0);

  TProbe Unstarted;
  auto* Never = new TWorker(true, Unstarted, [](TWorker& Self) { Self.Probe.Progress = 1; });
  EXPECT_TRUE(Never->Suspended());
  // A non-zero handle shows the thread exists even though its body has never run.
  EXPECT_NE(Never->Handle(), 0u);
  Never->Terminate();
  ExpectFreedOnMainThread(Unstarted);
  EXPECT_EQ(Unstarted.Progress, 0);
}

// The worker checked Terminated just before the main thread terminated it, and
// then asks to wait for input: it must not be held.
TEST_F(ThreadWrapper, AWaitRequestThatCrossesTerminateDoesNotHoldTheThread) {
  TProbe Probe;
  TGate Checked, Terminated;
  auto* Object = TThreadWrapper::New<TWorker>(false, Probe, [&](TWorker& Self) {
    // The check passes because Terminate has not happened yet. The test then terminates the worker
    // before it sends its wait request.
    if (Self.Terminated()) Self.CheckTerminated();
    Checked.Open();
    Terminated.Wait();
    Self.Probe.WaitingToReceive = true;
    // Because termination came first, this request must not suspend the worker, so the next check
    // ends it.
    Self.SendRequest(WM_THREAD_WAIT_TO_RECEIVE);
    if (Self.Terminated()) Self.CheckTerminated();
    Self.Probe.Progress = 1;  // never reached
  });
  Checked.Wait();
  Object->Terminate();
  Terminated.Open();
  ExpectFreedOnMainThread(Probe);
  EXPECT_EQ(Probe.Progress, 0);
}

TEST_F(ThreadWrapper, CreatedSuspendedStartsOnResume) {
  TProbe Probe;
  auto* Object = new TWorker(true, Probe, [](TWorker& Self) { Self.Probe.Progress = 1; });
  // 50 ms of pumping shows that an object created suspended runs nothing on its own.
  PumpFor(50);
  EXPECT_EQ(Probe.Progress, 0);
  EXPECT_EQ(Object->Resume(), 1u);
  EXPECT_FALSE(Object->Suspended());
  ExpectFreedOnMainThread(Probe);
  EXPECT_EQ(Probe.Progress, 1);
}

// Session requests run on the main thread while the worker waits; requests for
// an object being destroyed, or for anything that is no live object, are
// ignored.
TEST_F(ThreadWrapper, SessionRequestsRunOnTheMainThreadUnlessTheObjectIsFreed) {
  TProbe Probe;
  std::atomic<bool> AllHandledBeforeReturn{true};
  auto* Object = TThreadWrapper::New<TWorker>(false, Probe, [&](TWorker& Self) {
    // SendRequest returns only after the main thread has handled the request, so each count can be
    // checked right after the call.
    Self.SendRequest(WM_THREAD_GAME_SHUTDOWN, 3);
    if (Self.Probe.GameShutdowns != 1) AllHandledBeforeReturn = false;
    Self.SendRequest(WM_THREAD_CLIENT_SHUTDOWN, 3);
    if (Self.Probe.ClientShutdowns != 1) AllHandledBeforeReturn = false;
    Self.SendRequest(WM_THREAD_START_GAME, 3);
    if (Self.Probe.GameStarts != 1) AllHandledBeforeReturn = false;
    Self.SendRequest(WM_THREAD_WAIT_TO_SEND, 3);  // not waiting to send: not suspended
    Self.EndOwnThread();
  });
  ASSERT_TRUE(PumpUntil([&] { return Object->Handle() == 0; }));
  EXPECT_TRUE(AllHandledBeforeReturn);
  EXPECT_TRUE(Probe.RequestsOnMainThread);
  EXPECT_FALSE(Object->Suspended());

  // While it is being destroyed (Freed set) the object's requests are ignored.
  Object->OnDestroy = [](TWorker& Self) {
    for (UINT Msg : {WM_THREAD_GAME_SHUTDOWN, WM_THREAD_CLIENT_SHUTDOWN, WM_THREAD_START_GAME, WM_THREAD_FREE})
      SendMessage(ThreadFormHandle(), Msg, 0, reinterpret_cast<LPARAM>(&Self));
  };
  // The thread has already ended, so Terminate destroys the object at once, running OnDestroy.
  Object->Terminate();
  EXPECT_EQ(Probe.Destroyed, 1);
  EXPECT_EQ(Probe.GameShutdowns, 1);
  EXPECT_EQ(Probe.ClientShutdowns, 1);
  EXPECT_EQ(Probe.GameStarts, 1);

  int NotAWrapper = 0;
  for (UINT Msg : {WM_THREAD_GAME_SHUTDOWN, WM_THREAD_WAIT_TO_RECEIVE, WM_THREAD_FREE})
    EXPECT_EQ(SendMessage(ThreadFormHandle(), Msg, 0, reinterpret_cast<LPARAM>(&NotAWrapper)), 0);
  ExpectFreedOnMainThread(Probe);
}
