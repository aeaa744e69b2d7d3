#pragma once
// Windows and messages. A "window" here is a message endpoint: a handle and a
// procedure that runs on the main thread (the thread of the Qt event loop).
// Messages posted inside the process go through the event loop; messages to
// another process's window travel as one 12-byte datagram to the abstract Unix
// socket "xarn.hwnd.<handle>" (message, wParam, lParam, 32 bits each, little
// endian). docs/child-protocol.md describes that transport for program authors.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/WinTypes.h"

class TWindow {
 public:
  using TProcedure = std::function<LRESULT(UINT Msg, WPARAM wParam, LPARAM lParam)>;

  // Main thread only. A discoverable window can be found by its class name from
  // other processes (FindWindowsOfClass), as a running server is found by a
  // second start of the program.
  explicit TWindow(std::string ClassName, TProcedure Procedure = {}, bool Discoverable = false);
  ~TWindow();
  TWindow(const TWindow&) = delete;
  TWindow& operator=(const TWindow&) = delete;

  HWND Handle() const;
  const std::string& ClassName() const;
  void SetProcedure(TProcedure Procedure);
  // False when the endpoint could not be published for other processes; the
  // window still receives messages from inside its own process.
  bool Reachable() const;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

// Any thread. Inside the process the message is queued for the main thread;
// for another process's window it is sent as a datagram. False when there is
// no such window (or no event loop to queue on).
bool PostMessage(HWND Window, UINT Msg, WPARAM wParam, LPARAM lParam);

// A post to a window of this process that is dropped at delivery when
// StillWanted() then says no (a notice about a socket closed meanwhile).
bool PostMessageIf(HWND Window, UINT Msg, WPARAM wParam, LPARAM lParam, std::function<bool()> StillWanted);

// The same, but on the main thread the message is handled at once when
// nothing of this process waits before it and no handler is running (a
// handler may run a nested loop); otherwise it is queued. For notices the
// main loop itself turns up.
bool DeliverMessageIf(HWND Window, UINT Msg, WPARAM wParam, LPARAM lParam, std::function<bool()> StillWanted);

// Windows of this process only. On the main thread the procedure runs at once;
// from another thread the message is queued and the caller blocks until the main
// thread has handled it. Returns the procedure's result, 0 when the window is
// gone (or belongs to another process, where the message is only posted).
LRESULT SendMessage(HWND Window, UINT Msg, WPARAM wParam, LPARAM lParam);

// The window exists: in this process, or as a live endpoint of another process.
// When that cannot be checked (no descriptor left) it counts as existing: a
// window wrongly taken for gone would end a live child's channel.
bool IsWindow(HWND Window);

// The same number for the same name within the process, from 0xC000 up.
UINT RegisterWindowMessage(const std::string& Name);

// Every discoverable window of that class on the machine, in any process.
std::vector<HWND> FindWindowsOfClass(const std::string& ClassName);

// The calling thread runs the event loop (the thread of the Qt application).
bool IsMainThread();
