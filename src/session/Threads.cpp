/*
 * Holds the main thread's side of worker hand-overs: a locked pending call together with the
 * message number that triggers it, and the process's single hidden thread form. The form's window
 * procedure runs the pending call when that message arrives. For the listed session requests it
 * looks up the wrapper named by lParam and acts on it. Workers reach the form through
 * ThreadFormHandle, which reads an atomic handle set by the constructor.
 */
#include "session/Threads.h"

#include <atomic>

#include "session/KXThread.h"

namespace {
std::atomic<HWND> GThreadForm{0};
}

UINT TThreadManager::MessageNumber() const {
  std::lock_guard<std::mutex> Guard(FLock);
  return FMessageNumber;
}

void TThreadManager::SetMessageNumber(UINT Value) {
  std::lock_guard<std::mutex> Guard(FLock);
  FMessageNumber = Value;
}

void TThreadManager::SetPendingCall(std::function<void()> Call) {
  std::lock_guard<std::mutex> Guard(FLock);
  FPendingCall = std::move(Call);
}

std::function<void()> TThreadManager::TakePendingCall() {
  std::lock_guard<std::mutex> Guard(FLock);
  // Exchanging with nullptr means a call runs at most once, even if the message arrives twice.
  return std::exchange(FPendingCall, nullptr);
}

TThreadManager& ThreadManager() {
  static TThreadManager Manager;
  return Manager;
}

std::mutex& HandOverMutex() {
  static std::mutex Mutex;
  return Mutex;
}

TThreadForm::TThreadForm()
    : FWindow("TThreadForm",
              [this](UINT Msg, WPARAM wParam, LPARAM lParam) { return WindowProc(Msg, wParam, lParam); }) {
  GThreadForm = FWindow.Handle();
}

TThreadForm::~TThreadForm() {
  HWND Mine = FWindow.Handle();
  // The handle is cleared only if it still names this form, so a newer form's handle is never
  // wiped.
  GThreadForm.compare_exchange_strong(Mine, 0);
}

HWND ThreadFormHandle() { return GThreadForm; }

// A failure of the general kind inside a handler is discarded by the window
// layer, and the message counts as handled.
LRESULT TThreadForm::WindowProc(UINT Msg, WPARAM, LPARAM lParam) {
  if (Msg == ThreadManager().MessageNumber()) {
    if (std::function<void()> Call = ThreadManager().TakePendingCall()) Call();
    return 0;
  }
  // This first switch sends every message except the six session requests back with 0 before
  // lParam is ever looked up.
  switch (Msg) {
    case WM_THREAD_GAME_SHUTDOWN:
    case WM_THREAD_CLIENT_SHUTDOWN:
    case WM_THREAD_WAIT_TO_SEND:
    case WM_THREAD_WAIT_TO_RECEIVE:
    case WM_THREAD_START_GAME:
    case WM_THREAD_FREE:
      break;
    default:
      return 0;
  }
  TThreadWrapper* Object = FindLiveWrapper(lParam);
  // A request for a wrapper that is gone or already freed is dropped.
  if (!Object || Object->Freed()) return 0;
  switch (Msg) {
    case WM_THREAD_GAME_SHUTDOWN:
      Object->ShutdownGameSide();
      break;
    case WM_THREAD_CLIENT_SHUTDOWN:
      Object->ShutdownClientSide();
      break;
    case WM_THREAD_WAIT_TO_SEND:
      // The wait may have ended between the send and this handler, so the worker is suspended only
      // if it still waits and is not already suspended.
      if (Object->IsWaitingToSend() && !Object->Suspended()) Object->Suspend();
      break;
    case WM_THREAD_WAIT_TO_RECEIVE:
      if (Object->IsWaitingToReceive() && !Object->Suspended()) Object->Suspend();
      break;
    case WM_THREAD_START_GAME:
      Object->StartGame();
      break;
    case WM_THREAD_FREE:
      Object->FreeOnce();
      break;
  }
  return 0;
}
