#include "session/KXThread.h"

#include <thread>
#include <unordered_set>

#include "platform/Messages.h"
#include "platform/ThreadControl.h"
#include "session/Threads.h"

namespace {

// Ends a wrapper's thread from however deep inside it: thrown on the thread and
// caught at its entry. Not a std::exception, so handlers for those let it pass.
struct TThreadEnd {
  bool Free;  // the object is to be freed on the main thread
};

std::mutex GLiveLock;
std::unordered_set<const TThreadWrapper*> GLive;

constexpr int SystemPriorities[] = {
    THREAD_PRIORITY_IDLE,         THREAD_PRIORITY_LOWEST,  THREAD_PRIORITY_BELOW_NORMAL,  THREAD_PRIORITY_NORMAL,
    THREAD_PRIORITY_ABOVE_NORMAL, THREAD_PRIORITY_HIGHEST, THREAD_PRIORITY_TIME_CRITICAL,
};

int SystemPriority(uint8_t Index) { return Index < 7 ? SystemPriorities[Index] : THREAD_PRIORITY_NORMAL; }

void SendFreeRequest(TThreadWrapper* Object) {
  SendMessage(ThreadFormHandle(), WM_THREAD_FREE, 0, reinterpret_cast<LPARAM>(Object));
}

}  // namespace

TThreadWrapper* FindLiveWrapper(LPARAM Object) {
  auto* Wrapper = reinterpret_cast<TThreadWrapper*>(Object);
  std::lock_guard<std::mutex> Guard(GLiveLock);
  return GLive.count(Wrapper) ? Wrapper : nullptr;
}

TThreadWrapper::TThreadWrapper(bool CreateSuspended) {
  {
    std::lock_guard<std::mutex> Guard(GLiveLock);
    GLive.insert(this);
  }
  if (CreateSuspended) {
    FSuspendCount = 1;
    FSuspended = true;
  }
  StartThread(false, false);
}

TThreadWrapper::~TThreadWrapper() {
  std::lock_guard<std::mutex> Guard(GLiveLock);
  GLive.erase(this);
}

// The new thread reports its id and then waits at its start until it is
// released and not suspended.
void TThreadWrapper::StartThread(bool Continuation, bool Release) {
  std::unique_lock<std::mutex> Guard(FLock);
  FStartedId = 0;
  FReleased = Release;
  std::thread(ThreadEntry, this, Continuation).detach();
  FChanged.wait(Guard, [this] { return FStartedId != 0; });
  FThreadID = FStartedId;
  FHandle = FStartedId;
}

void TThreadWrapper::ThreadEntry(TThreadWrapper* Self, bool Continuation) {
  {
    std::unique_lock<std::mutex> Guard(Self->FLock);
    Self->FStartedId = GetCurrentThreadId();
    Self->FChanged.notify_all();
    Self->FChanged.wait(Guard, [Self] { return Self->FReleased && Self->FSuspendCount == 0; });
  }
  // From here on the object may be freed at any moment by the main thread once
  // the free request went out; only the request itself touches it.
  bool Free = true;
  try {
    // A first thread terminated before it began has nothing to do. A
    // continuation runs in any case: it finishes what its object began (a
    // session waits for its game program to end).
    if (Continuation)
      Self->Continue();
    else if (!Self->FTerminated)
      Self->Execute();
  } catch (const TThreadEnd& End) {
    Free = End.Free;
  } catch (const std::exception&) {
    // Discarded; the object is freed as after a normal end.
  } catch (...) {
    SendFreeRequest(Self);
    throw;
  }
  if (Free) SendFreeRequest(Self);
}

void TThreadWrapper::AfterConstruction() {
  std::lock_guard<std::mutex> Guard(FLock);
  FReleased = true;
  FChanged.notify_all();
}

bool TThreadWrapper::OnOwnThread() const { return FHandle != 0 && GetCurrentThreadId() == FThreadID; }

void TThreadWrapper::Execute() { throw EThread("No execute method installed"); }

void TThreadWrapper::Continue() { throw EThread("No continue method installed"); }

void TThreadWrapper::FreeOnce() {
  if (FFreed) return;
  if (!IsMainThread()) {
    SendFreeRequest(this);
    return;
  }
  FFreed = true;
  delete this;
}

void TThreadWrapper::SetPriority(uint8_t Index) {
  FPriority = Index;
  FPrioritySet = true;
  if (DWORD Thread = FHandle) SetThreadPriority(Thread, SystemPriority(Index));
}

void TThreadWrapper::Terminate() {
  FTerminated = true;
  if (CheckTerminatedAndFreed()) return;
  Resume();
}

void TThreadWrapper::CheckTerminated() { CheckTerminatedAndFreed(); }

bool TThreadWrapper::CheckTerminatedAndFreed() {
  if (FDeferTerminate) return false;
  if (FHandle == 0) {
    // Without a thread the object is driven by the main thread; it is freed
    // there in any case.
    FreeOnce();
    return true;
  }
  if (OnOwnThread()) throw TThreadEnd{true};
  return false;
}

void TThreadWrapper::Synchronize(const std::function<void()>& Method) {
  if (!OnOwnThread()) {
    Method();
    return;
  }
  {
    std::lock_guard<std::mutex> Guard(HandOverMutex());
    ThreadManager().SetPendingCall(Method);
    SendMessage(ThreadFormHandle(), ThreadManager().MessageNumber(), 0, 0);
    ThreadManager().TakePendingCall();  // not run when there was no form to run it
  }
  WaitWhileSuspended();
}

LRESULT TThreadWrapper::SendRequest(UINT Msg, WPARAM wParam) {
  LRESULT Result = SendMessage(ThreadFormHandle(), Msg, wParam, reinterpret_cast<LPARAM>(this));
  if (OnOwnThread()) WaitWhileSuspended();
  return Result;
}

void TThreadWrapper::WaitWhileSuspended() {
  std::unique_lock<std::mutex> Guard(FLock);
  FChanged.wait(Guard, [this] { return FSuspendCount == 0; });
}

void TThreadWrapper::Suspend() {
  if (FTerminated) {
    if (CheckTerminatedAndFreed()) return;
    // A terminated thread must get to its next check point: a wait request
    // that crossed Terminate (which already resumed it) would hold it forever.
    if (!FDeferTerminate) return;
  }
  if (FHandle == 0) return;
  {
    std::lock_guard<std::mutex> Guard(FLock);
    FSuspended = true;
    ++FSuspendCount;
  }
  if (OnOwnThread()) WaitWhileSuspended();
}

DWORD TThreadWrapper::Resume() {
  if (FHandle == 0) return 0;
  std::lock_guard<std::mutex> Guard(FLock);
  DWORD Previous = FSuspendCount;
  if (FSuspendCount > 0) --FSuspendCount;
  FSuspended = false;
  FReleased = true;
  FChanged.notify_all();
  return Previous;
}

void TThreadWrapper::EndOwnThread() {
  if (!OnOwnThread()) return;
  FHandle = 0;
  throw TThreadEnd{false};
}

void TThreadWrapper::EndOwnThreadThen(const std::function<void()>& Last) {
  if (!OnOwnThread()) return;
  FHandle = 0;
  // The object may be gone once Last returns: nothing here touches it again.
  Last();
  throw TThreadEnd{false};
}

void TThreadWrapper::ContinueOnNewThread() {
  if (FHandle != 0) return;  // a thread still runs the object
  {
    std::lock_guard<std::mutex> Guard(FLock);
    FSuspendCount = 0;
    FSuspended = false;
  }
  StartThread(true, false);
  // An object that never chose a priority keeps the one its thread inherits,
  // rather than running at idle, the first step of the scale.
  if (FPrioritySet) SetPriority(FPriority);
  AfterConstruction();
}
