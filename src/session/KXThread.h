#pragma once
// The worker thread of sessions and background runs. Unlike a plain thread, the
// object outlives its thread: a thread may end itself while the object stays,
// and the main thread may later run the same object on a new thread. Objects
// are always destroyed on the main thread, and work for the main thread is
// handed over one call at a time through the thread form (Threads.h).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "platform/WinTypes.h"

// The threading exception.
class EThread : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TThreadWrapper {
 public:
  // Starts the object's thread. Created suspended, it waits until Resume. Not
  // suspended, it starts once the whole object is built: make such objects
  // with New, since a base constructor cannot tell when that is.
  explicit TThreadWrapper(bool CreateSuspended);
  // Main thread only (see FreeOnce). The thread is not waited for.
  virtual ~TThreadWrapper();
  TThreadWrapper(const TThreadWrapper&) = delete;
  TThreadWrapper& operator=(const TThreadWrapper&) = delete;

  template <class T, class... TArgs>
  static T* New(TArgs&&... Args) {
    T* Object = new T(std::forward<TArgs>(Args)...);
    Object->AfterConstruction();
    return Object;
  }
  // Lets the thread of a completely built object start (unless suspended).
  void AfterConstruction();

  // The thread that currently runs the object; 0 while none does.
  DWORD Handle() const { return FHandle; }
  uint8_t Priority() const { return FPriority; }
  bool Terminated() const { return FTerminated; }
  bool Suspended() const { return FSuspended; }
  DWORD ThreadID() const { return FThreadID; }
  // While set, a termination request does not end the thread: set by code that
  // holds a shared lock, which must not end with it held.
  bool DeferTerminate() const { return FDeferTerminate; }
  void SetDeferTerminate(bool Value) { FDeferTerminate = Value; }
  bool Freed() const { return FFreed; }

  // Destroys the object, once. On the main thread; from another thread it asks
  // the main thread and returns when the object is gone.
  void FreeOnce();
  // 0 idle, 1 lowest, 2 lower, 3 normal, 4 higher, 5 highest, 6 time-critical.
  // Kept for a continuation thread.
  void SetPriority(uint8_t Index);
  // Asks the thread to end at its next check point and resumes it. An object
  // without a thread is freed at once.
  void Terminate();
  // Called at check points when Terminated is set. On the object's own thread it
  // ends the thread (and the object is freed on the main thread); without a
  // thread it frees the object; elsewhere it does nothing. A thread ends by an
  // exception of its own kind (not a std::exception), caught where the thread
  // began: code on a wrapper's thread lets unknown exceptions pass.
  void CheckTerminated();
  // On the object's own thread: runs the method on the main thread and returns
  // when it has run. On any other thread it runs the method at once.
  void Synchronize(const std::function<void()>& Method);
  // Suspended from another thread, the object's thread stops when it next comes
  // back from the main thread (it normally waits there already); suspended from
  // its own thread, it stops at once. Either way it stays until Resume. Once
  // terminated (and not deferring that), another thread's Suspend does nothing.
  void Suspend();
  // Returns the suspend count before the call.
  DWORD Resume();
  // Ends the calling thread, which must be the object's own; the object stays.
  // The thread's frames unwind afterwards while the main thread may already
  // drive or free the object, so nothing on them may touch it any more (no
  // guards on its members). CheckTerminated ends a thread the same way.
  void EndOwnThread();
  // As EndOwnThread, but the object counts as thread-less before Last runs on
  // the ending thread: whatever Last hands to the main thread may give the
  // object its next thread at once. Last must not touch the object after
  // handing it over.
  void EndOwnThreadThen(const std::function<void()>& Last);
  // Main thread: runs Continue on a new thread with the stored priority.
  void ContinueOnNewThread();

  // What the thread form does for a session on the main thread; a session
  // overrides them.
  virtual void ShutdownGameSide() {}
  virtual void ShutdownClientSide() {}
  virtual bool IsWaitingToSend() const { return false; }
  virtual bool IsWaitingToReceive() const { return false; }
  virtual void StartGame() {}

 protected:
  virtual void Execute();
  virtual void Continue();

  // Sends a request (a message of the thread form, with this object as lParam)
  // and returns when the main thread has handled it and, on the object's own
  // thread, when the thread is no longer suspended.
  LRESULT SendRequest(UINT Msg, WPARAM wParam = 0);

 private:
  static void ThreadEntry(TThreadWrapper* Self, bool Continuation);
  void StartThread(bool Continuation, bool Release);
  bool OnOwnThread() const;
  void WaitWhileSuspended();
  // CheckTerminated that tells whether the object is gone.
  bool CheckTerminatedAndFreed();

  std::atomic<DWORD> FHandle{0};
  std::atomic<uint8_t> FPriority{0};
  std::atomic<bool> FPrioritySet{false};
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FSuspended{false};
  std::atomic<DWORD> FThreadID{0};
  std::atomic<bool> FDeferTerminate{false};
  std::atomic<bool> FFreed{false};

  // The thread's start gate and its suspension.
  std::mutex FLock;
  std::condition_variable FChanged;
  DWORD FSuspendCount = 0;
  bool FReleased = false;
  DWORD FStartedId = 0;
};

// The object behind a request's lParam, when it is a live wrapper; none for
// anything else (a request must never reach a destroyed object).
TThreadWrapper* FindLiveWrapper(LPARAM Object);
