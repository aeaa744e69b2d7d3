#pragma once
// The main window as the operator sees it: the top bar, the Log, Grid and
// Stats views, the bottom bar with the status line, the traffic monitor
// panel, the menus, the tray icon and context help. It shows the state of
// the controller (TXARN), its console (TOperatorConsole) and its monitor
// (TTrafficMonitor), and forwards the operator's clicks to them.

#include <QMainWindow>
#include <QPixmap>
#include <array>
#include <functional>
#include <memory>

#include "core/NodeGrid.h"
#include "core/TaskIcon.h"

class QAction;
class QActionGroup;
class QButtonGroup;
class QCheckBox;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QTextEdit;
class QToolButton;
class TDelayForm;
class TfCycleServer;
class TfShutdownServer;
class TXARN;
class TTaskIcon;
class TTrayMenu;
class THelpForm;
struct TScreenLine;

class TMainForm : public QMainWindow {
 public:
  // The client area's size with the monitor panel.
  static constexpr int ClientWidth = 622;
  static constexpr int ClientHeight = 424;
  static constexpr int RowHeight = TNodeGrid::RowHeight;

  explicit TMainForm(TXARN& Server);
  ~TMainForm() override;

  // Without a display the log goes to standard output as well.
  static bool Headless();

  // The configuration dialog, modal: TConfigForm unless replaced.
  std::function<void()> ShowConfigDialog;

  // The application was minimised (also at a minimised or service start and at
  // a service log-off): into the tray, or minimised where there is no tray.
  void HandleMinimize();
  // Back from the tray (double-click, "View XARN", another start of the program).
  void ViewServer();
  // The tray menu at a screen position.
  void TaskMenu(const QPoint& Position);
  // A help topic as a popup; the context last shown (tests look at it).
  void ShowHelpPopup(int Context);
  int LastHelpPopup() const { return FLastHelpPopup; }
  THelpForm* HelpWindow() const { return FHelpForm; }

  TTaskIcon& TaskTray() { return *FTaskTray; }
  QMenu* NodeMenu() const { return FNodeMenu; }
  QMenu* TrayMenu() const { return FTrayMenu->Menu(); }
  QMenu* StatusMenu() const { return FTrayMenu->StatusMenu(); }
  QMenu* WhatsThisMenu() const { return FWhatsThisMenu; }

 protected:
  void closeEvent(QCloseEvent* Event) override;
  void changeEvent(QEvent* Event) override;
  void showEvent(QShowEvent* Event) override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  void BuildControls();
  void BuildMenus();
  void BuildTray();
  void ApplyCompactLayout();
  void ConnectControls();
  void WatchControls(QWidget* Root);
  void PopupNodeMenu(const QPoint& Position);
  void OpenWebPage();
  void RecreateTaskIcon(bool Full);
  int ContextAt(QWidget* Widget, const QPoint& GlobalPosition) const;

  // Repainting from the models.
  void ShowLog();
  void ShowStatus();
  void ShowStats();
  void ShowConsole();
  void ShowMonitor();

  TXARN& FServer;
  // The delay dialog, the cycle box and the wait box (none without a display).
  TDelayForm* FDelayForm = nullptr;
  TfCycleServer* FCycleForm = nullptr;
  TfShutdownServer* FWaitForm = nullptr;
  std::unique_ptr<TTaskIcon> FTaskTray;
  THelpForm* FHelpForm = nullptr;
  int FLastHelpPopup = 0;
  bool FSyncing = false;  // the view follows the model: its own signals are ignored

  QWidget* FCentral;
  QLabel* FSmall;
  QLabel* FLogo;
  QLabel* FLogoDark;
  QWidget* FHelpPanel;
  QLabel* FHelpPicture;
  QWidget* FTopBar;
  QPushButton* FStartStop;
  QToolButton* FViewLog;
  QToolButton* FViewGrid;
  QToolButton* FViewStats;
  QButtonGroup* FViewButtons;
  QCheckBox* FDisableLogins;
  QPushButton* FConfigure;
  QPushButton* FExit;
  QPushButton* FShutdownNow;
  QPushButton* FAbortShutdown;
  QTextEdit* FLogView;
  QTextEdit* FStatsView;
  TNodeGrid* FNodeGrid;
  QPushButton* FAlienManager;
  QPushButton* FCommandCenter;
  QLabel* FStatus;
  QPushButton* FRefreshStats;
  QWidget* FMonitorPanel;
  QProgressBar* FMonitorBar;
  std::array<QLabel*, 6> FMonitorPanels{};

  QAction* FMenuStartStop;
  QAction* FMenuDisableLogins;
  QAction* FMenuConfigure;
  QAction* FMenuLog;
  QAction* FMenuGrid;
  QAction* FMenuStats;
  QAction* FMenuExit;
  QAction* FMenuShutdownSeparator;
  QAction* FMenuShutdownNow;
  QAction* FMenuAbortShutdown;
  QAction* FMenuAlienManager;
  QAction* FMenuCommandCenter;
  std::array<QAction*, 3> FMenuMonitor{};
  QMenu* FNodeMenu;
  QAction* FMenuDisconnect;
  QAction* FMenuBan;
  QAction* FMenuSpy;
  QMenu* FWhatsThisMenu;
  std::unique_ptr<TTrayMenu> FTrayMenu;
};
