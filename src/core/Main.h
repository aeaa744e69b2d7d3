#pragma once
// The server's main window, class TXARN, which is also the server controller.

#include <memory>

#include "platform/Messages.h"

constexpr UINT WM_PLAYER_ACCEPT = WM_USER + 100;
constexpr UINT WM_ADMIN_ACCEPT = WM_USER + 101;
constexpr UINT WM_REMOTE_ADMIN = WM_USER + 103;
constexpr UINT WM_CLOSE_SERVER = WM_USER + 105;
constexpr UINT WM_SERVICE_STOP = WM_USER + 109;
constexpr UINT WM_TRAY_FULL = WM_USER + 114;
constexpr UINT WM_TRAY_LIMITED = WM_USER + 115;
constexpr UINT WM_SHOW_SERVER = WM_USER + 116;
constexpr UINT WM_SERVICE_LOGOFF = WM_USER + 117;
constexpr UINT WM_NODE_SOCKET = WM_USER + 500;

class TXARN {
 public:
  TXARN();   // Init
  ~TXARN();  // Deinit
  TXARN(const TXARN&) = delete;
  TXARN& operator=(const TXARN&) = delete;

  void OnRun();
  HWND Handle() const { return FWindow->Handle(); }
  bool FirstRun() const { return FFirstRun; }
  // Ends the program: the main loop stops.
  void ExitProgram();

 private:
  void Init();
  void Deinit();
  LRESULT WindowProc(UINT Msg, WPARAM wParam, LPARAM lParam);

  std::unique_ptr<TWindow> FWindow;
  bool FFirstRun = false;
};
