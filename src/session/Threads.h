#pragma once
// The main thread's side of the worker threads: the hidden thread form that
// runs hand-overs and session requests, the hand-over state and its mutex.

#include <functional>
#include <mutex>

#include "platform/Messages.h"

// Messages of the thread form. Each is sent (the worker waits until the main
// thread handled it); for the session requests wParam is the session's node
// slot and lParam the object.
constexpr UINT WM_THREAD_SYNCHRONIZE = WM_USER + 104;
constexpr UINT WM_THREAD_GAME_SHUTDOWN = WM_USER + 106;
constexpr UINT WM_THREAD_CLIENT_SHUTDOWN = WM_USER + 107;
constexpr UINT WM_THREAD_WAIT_TO_SEND = WM_USER + 110;
constexpr UINT WM_THREAD_WAIT_TO_RECEIVE = WM_USER + 111;
constexpr UINT WM_THREAD_START_GAME = WM_USER + 112;
constexpr UINT WM_THREAD_FREE = WM_USER + 113;

// The pending hand-over and the message number that carries it. The number is
// 0 until the program's start-up gives it WM_THREAD_SYNCHRONIZE.
class TThreadManager {
 public:
  UINT MessageNumber() const;
  void SetMessageNumber(UINT Value);
  void SetPendingCall(std::function<void()> Call);
  // Takes the pending call out, leaving none.
  std::function<void()> TakePendingCall();

 private:
  mutable std::mutex FLock;
  UINT FMessageNumber = 0;
  std::function<void()> FPendingCall;
};

TThreadManager& ThreadManager();

// Lets one worker at a time hand a call over, so one pending call is all there is.
std::mutex& HandOverMutex();

// The hidden window that runs work for worker threads on the main thread. The
// program makes one at start, on the main thread; while it lives it is the
// thread form of the process.
class TThreadForm {
 public:
  TThreadForm();
  ~TThreadForm();
  TThreadForm(const TThreadForm&) = delete;
  TThreadForm& operator=(const TThreadForm&) = delete;

  HWND Handle() const { return FWindow.Handle(); }

 private:
  LRESULT WindowProc(UINT Msg, WPARAM wParam, LPARAM lParam);

  TWindow FWindow;
};

// The handle of the process's thread form; 0 while there is none.
HWND ThreadFormHandle();
