#pragma once
// TTaskIcon, the tray icon component: an icon in the desktop's notification
// area with a tip, click events and an optional animation. Qt's system tray
// icon does the work; a desktop without a notification area (or a server
// without a display) cannot show one, and Active then stays false.
// TTrayMenu is the server's menu on that icon.

#include <QIcon>
#include <QPoint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/WinTypes.h"

class QAction;
class QMenu;
class QSystemTrayIcon;
class QTimer;
class QWidget;
class TXARN;
struct TTrayMenuState;

enum TTaskIconState { tiEnabled, tiDisabled, tiAnimated };
enum TWhereIcons { tiInFiles, tiInExe };

// The message the icon's own window receives from the notification area.
constexpr UINT WM_TASKICON = WM_USER + 10;
constexpr LPARAM WM_LBUTTONUP = 514;
constexpr LPARAM WM_LBUTTONDBLCLK = 515;
constexpr LPARAM WM_RBUTTONUP = 517;

class TTaskIcon {
 public:
  static constexpr size_t MaxTip = 63;
  // Animation frames step on a window timer of this id.
  static constexpr int AnimationTimerId = 147;

  TTaskIcon();
  ~TTaskIcon();  // deactivates first
  TTaskIcon(const TTaskIcon&) = delete;
  TTaskIcon& operator=(const TTaskIcon&) = delete;

  // Whether the desktop offers a notification area now.
  static bool Available();

  bool Active() const { return FActive; }
  // Adds or removes the icon; Active changes only when that succeeded.
  void SetActive(bool Value);

  const QIcon& Icon() const { return FIcon; }
  void SetIcon(const QIcon& Value);
  const QIcon& DisabledIcon() const { return FDisabledIcon; }
  void SetDisabledIcon(const QIcon& Value);
  int TaskIconID() const { return FTaskIconID; }
  void SetTaskIconID(int Value);
  const std::string& Hint() const { return FHint; }
  void SetHint(const std::string& Value);
  bool ShowHint() const { return FShowHint; }
  void SetShowHint(bool Value);
  TTaskIconState State() const { return FState; }
  void SetState(TTaskIconState Value);
  // Frame names (kept in upper case): files, or pictures built into the program.
  const std::vector<std::string>& IconList() const { return FIconList; }
  void SetIconList(const std::vector<std::string>& Names);
  int Interval() const { return FInterval; }
  void SetInterval(int Milliseconds);
  TWhereIcons WhereIcons = tiInFiles;

  // The tip as the notification area gets it.
  std::string Tip() const;
  // The icon shown now: by State, or the current animation frame.
  QIcon CurrentIcon() const;

  // The notification area's callback: wParam the icon id, lParam the mouse message.
  void CallbackMessage(WPARAM wParam, LPARAM lParam);

  std::function<void()> OnClick;
  std::function<void()> OnDblClick;
  std::function<void(QPoint ScreenPosition)> OnRightClick;
  std::function<void()> OnAnimate;

 private:
  void Update();
  void Step();

  std::unique_ptr<QSystemTrayIcon> FTray;
  std::unique_ptr<QTimer> FAnimation;
  bool FActive = false;
  QIcon FIcon, FDisabledIcon;
  int FTaskIconID = 0;
  std::string FHint;
  bool FShowHint = true;
  TTaskIconState FState = tiEnabled;
  std::vector<std::string> FIconList;
  std::vector<QIcon> FFrames;
  size_t FFrame = 0;
  int FInterval = 1000;
};

// The menu of the server's tray icon ("pmTray") with its Status submenu
// ("pmStatus"): the server and logins switches, the statistics, and View and
// Close for a server run as a service. What it offers follows the console;
// its items call the console's commands.
class TTrayMenu {
 public:
  TTrayMenu(TXARN& Server, QWidget* Parent);

  QMenu* Menu() const { return FTrayMenu; }
  QMenu* StatusMenu() const { return FStatusMenu; }
  // The items as the console has them, before the menu opens.
  void ShowState();
  // The service items alone (they follow the console while the menu is closed).
  void ShowServiceItems(const TTrayMenuState& State);

  // "View XARN".
  std::function<void()> OnView;

 private:
  void FillStatusMenu();

  TXARN& FServer;
  QMenu* FTrayMenu;
  QAction* FTrayServerOnline;
  QAction* FTrayLoginsEnabled;
  QMenu* FStatusMenu;
  QAction* FTrayStatus;
  QAction* FTrayServiceSeparator;
  QAction* FTrayView;
  QAction* FTrayClose;
};
