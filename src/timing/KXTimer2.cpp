#include "timing/KXTimer2.h"

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/Messages.h"
#include "platform/ThreadControl.h"

namespace {

// An auto-reset event: a signal given while nobody waits stays pending, and a
// wait consumes it.
class TAutoResetEvent {
 public:
  void Set() {
    std::lock_guard<std::mutex> Guard(FLock);
    FSignalled = true;
    FChanged.notify_one();
  }
  void Wait() {
    std::unique_lock<std::mutex> Guard(FLock);
    FChanged.wait(Guard, [this] { return FSignalled; });
    FSignalled = false;
  }
  // True when the event ended the wait, false when the time ran out.
  bool WaitFor(int32_t Milliseconds) {
    std::unique_lock<std::mutex> Guard(FLock);
    if (!FChanged.wait_for(Guard, std::chrono::milliseconds(Milliseconds), [this] { return FSignalled; })) return false;
    FSignalled = false;
    return true;
  }

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  bool FSignalled = false;
};

// The processor lock: every change of the queue happens under it. It outlives
// the service so that timers on other threads can always take it. Re-entrant,
// because callbacks run under it and may arm and disarm timers.
std::recursive_mutex GProcessorLock;

enum TStep : LPARAM { StepUpdateNextDue = 0, StepFireDue = 1 };

}  // namespace

// The one timer thread. It never touches the queue itself: both of its steps
// run on the main thread through the delivery window, and it waits for each.
class TTimerProcessor {
 public:
  TTimerProcessor();
  ~TTimerProcessor();

  TPriority2 Queue;
  TAutoResetEvent Wake;

  void UpdateNextDue();
  void FireDue();

 private:
  void Run();
  bool RunInMainThread(TStep Step);
  LRESULT SynchProcedure(UINT Msg, WPARAM wParam, LPARAM lParam);

  UINT FSynchMessage;
  TWindow FSynch;  // the delivery window "TimerSynch"
  TAutoResetEvent FStepDone;
  std::optional<uint32_t> FNextDue;  // written on the main thread, read after a step
  std::atomic<bool> FTerminated{false};
  std::thread FThread;
};

namespace {
TTimerProcessor* GProcessor = nullptr;  // guarded by GProcessorLock
}

TTimerProcessor::TTimerProcessor()
    : FSynchMessage(RegisterWindowMessage("KXT_TIMER_SYNCH_EVENT")),
      FSynch("TTimerSynch",
             [this](UINT Msg, WPARAM wParam, LPARAM lParam) { return SynchProcedure(Msg, wParam, lParam); }) {
  FThread = std::thread([this] { Run(); });
}

TTimerProcessor::~TTimerProcessor() {
  FTerminated = true;
  // Neither a pending hand-over nor a sleep may keep the thread.
  FStepDone.Set();
  Wake.Set();
  FThread.join();
}

LRESULT TTimerProcessor::SynchProcedure(UINT Msg, WPARAM, LPARAM lParam) {
  if (Msg != FSynchMessage) return 0;
  // The thread waits for this signal, so it is given even when a callback throws.
  struct TSignal {
    TAutoResetEvent& Event;
    ~TSignal() { Event.Set(); }
  } Signal{FStepDone};
  if (lParam == StepFireDue)
    FireDue();
  else
    UpdateNextDue();
  return 0;
}

bool TTimerProcessor::RunInMainThread(TStep Step) {
  if (!PostMessage(FSynch.Handle(), FSynchMessage, 0, Step)) return false;
  FStepDone.Wait();
  return true;
}

void TTimerProcessor::UpdateNextDue() {
  std::lock_guard<std::recursive_mutex> Guard(GProcessorLock);
  FNextDue = Queue.Count() <= 0 ? std::nullopt : Queue.PeekKey();
}

// Fires only the timers due at exactly the earliest due time; later ones, even
// if overdue, come in the next passes.
void TTimerProcessor::FireDue() {
  std::lock_guard<std::recursive_mutex> Guard(GProcessorLock);
  std::optional<uint32_t> First = Queue.PeekKey();
  if (!First) return;
  for (;;) {
    std::optional<uint32_t> Key = Queue.PeekKey();
    if (!Key || DueDifference(*Key, *First) != 0) break;
    Queue.PeekTimer()->Trigger();
  }
}

void TTimerProcessor::Run() {
  SetThreadPriority(GetCurrentThreadId(), THREAD_PRIORITY_HIGHEST);
  do {
    if (!RunInMainThread(StepUpdateNextDue)) {
      // No main loop to deliver to: wait for a change rather than spin.
      Wake.Wait();
      continue;
    }
    if (FTerminated) break;
    bool TimedOut;
    if (!FNextDue) {
      Wake.Wait();
      TimedOut = false;
    } else {
      int32_t Delay = DueDifference(*FNextDue, timeGetTime());
      TimedOut = Delay <= 0 || !Wake.WaitFor(Delay);
    }
    if (TimedOut && !RunInMainThread(StepFireDue)) Wake.Wait();
  } while (!FTerminated);
}

TKXTimer2::TKXTimer2() {
  std::lock_guard<std::recursive_mutex> Guard(GProcessorLock);
  if (GProcessor || !IsMainThread()) return;
  GProcessor = new TTimerProcessor;
  qAddPostRoutine(EndTimerService);
}

TKXTimer2::~TKXTimer2() { SetEnabled(false); }

bool TKXTimer2::Enabled() const {
  std::lock_guard<std::recursive_mutex> Guard(GProcessorLock);
  return FEnabled;
}

void TKXTimer2::SetEnabled(bool Value) {
  std::lock_guard<std::recursive_mutex> Guard(GProcessorLock);
  if (Value == FEnabled) return;
  if (Value) {
    FDueTime = timeGetTime() + static_cast<uint32_t>(FInterval);
    if (GProcessor) {
      FNode = GProcessor->Queue.Add(FDueTime, this);
      GProcessor->Wake.Set();
    }
  } else if (FNode) {
    GProcessor->Queue.Remove(FNode);
    GProcessor->Wake.Set();
    FNode = nullptr;
  }
  FEnabled = Value;
}

int32_t TKXTimer2::Interval() const {
  std::lock_guard<std::recursive_mutex> Guard(GProcessorLock);
  return FInterval;
}

void TKXTimer2::SetInterval(int32_t Value) {
  std::lock_guard<std::recursive_mutex> Guard(GProcessorLock);
  FInterval = Value;
  if (FEnabled) FDueTime = timeGetTime() + static_cast<uint32_t>(Value);
}

TTimerMode TKXTimer2::Mode() const {
  std::lock_guard<std::recursive_mutex> Guard(GProcessorLock);
  return FMode;
}

void TKXTimer2::SetMode(TTimerMode Value) {
  std::lock_guard<std::recursive_mutex> Guard(GProcessorLock);
  FMode = Value;
}

TTimerEvent TKXTimer2::OnTrigger() const {
  std::lock_guard<std::recursive_mutex> Guard(GProcessorLock);
  return FOnTrigger;
}

void TKXTimer2::SetOnTrigger(TTimerEvent Value) {
  std::lock_guard<std::recursive_mutex> Guard(GProcessorLock);
  FOnTrigger = std::move(Value);
}

uint32_t TKXTimer2::DueTime() const {
  std::lock_guard<std::recursive_mutex> Guard(GProcessorLock);
  return FDueTime;
}

void TKXTimer2::Trigger() {
  TTimerEvent Handler;
  {
    std::lock_guard<std::recursive_mutex> Guard(GProcessorLock);
    FNode = nullptr;
    GProcessor->Queue.Pop();
    GProcessor->Wake.Set();
    if (FMode == tmRepeat) {
      // From the previous due time, not from now: a late timer keeps its
      // cadence and catches up back-to-back. Without a positive interval it
      // would fire again and again within one pass, so it counts as 1 ms.
      FDueTime += static_cast<uint32_t>(std::max<int32_t>(FInterval, 1));
      FNode = GProcessor->Queue.Add(FDueTime, this);
      GProcessor->Wake.Set();
    }
    // A copy: the handler may destroy this timer, and its own function with it.
    Handler = FOnTrigger;
  }
  // FireDue still holds the processor lock around the call.
  if (Handler) Handler();
}

void RearmAllTimers() {
  // Held throughout, so the timer thread cannot fire anything meanwhile.
  std::lock_guard<std::recursive_mutex> Guard(GProcessorLock);
  if (!GProcessor || GProcessor->Queue.Count() == 0) return;
  std::vector<TKXTimer2*> Removed;
  while (TKXTimer2* Timer = GProcessor->Queue.PeekTimer()) {
    Timer->SetEnabled(false);
    Removed.push_back(Timer);
  }
  for (auto It = Removed.rbegin(); It != Removed.rend(); ++It) (*It)->SetEnabled(true);
}

void EndTimerService() {
  TTimerProcessor* Processor;
  {
    std::lock_guard<std::recursive_mutex> Guard(GProcessorLock);
    Processor = GProcessor;
    if (!Processor) return;
    GProcessor = nullptr;
    // Timers that outlive the service hold no node any more; disabling them
    // later then only clears their flag.
    while (TKXTimer2* Timer = Processor->Queue.PeekTimer()) {
      Timer->FNode = nullptr;
      Processor->Queue.Pop();
    }
  }
  qRemovePostRoutine(EndTimerService);
  delete Processor;
}

std::recursive_mutex& TimerServiceLock() { return GProcessorLock; }
