/*
 * The server's main console window. It lays out a fixed-size set of labels, buttons, text views, a
 * node grid, a traffic monitor bar and menus, and hands every operator action to FServer or its
 * console. The constructor hooks the server, log, console and monitor callbacks to the Show*
 * methods, so each model change repaints the matching part of the window. While ShowConsole and
 * ShowMonitor push state into checkable controls they set FSyncing, and the handlers skip sending
 * those changes back to the server. An event filter on every child widget runs help-picture
 * dragging, logo clicks and right-click menus, and passes the rest to the node grid. On a platform
 * with no display, log lines go to stdout and dialogs and window raising are skipped.
 */
#include "core/MainForm.h"

#include <QActionGroup>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCursor>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QWhatsThis>
#include <QWheelEvent>
#include <algorithm>
#include <cstdio>
#include <tuple>

#include "admin/CommandCenter.h"
#include "aliens/AlienManager.h"
#include "config/ConfigureForm.h"
#include "config/RegCfig.h"
#include "core/AboutBox.h"
#include "core/ConsoleWidgets.h"
#include "core/HelpFile.h"
#include "core/HelpForm.h"
#include "core/Main.h"
#include "core/NodeGrid.h"
#include "core/ShutdownDelay.h"
#include "core/ShutdownDelayForm.h"
#include "core/TaskIcon.h"
#include "core/WaitBoxes.h"
#include "platform/SystemInfo.h"

namespace {

// Unpacks a 0xRRGGBB value and ignores the top byte. For example 0xFF8000 gives red 255, green
// 128, blue 0.
QColor Colour(uint32_t Rgb) { return QColor((Rgb >> 16) & 0xFF, (Rgb >> 8) & 0xFF, Rgb & 0xFF); }

QFont ScreenFont() {
  // The style hint lets Qt fall back to another monospace face when this family is not installed.
  // The size is fixed in pixels so the text fits the fixed view rectangles.
  QFont Font("DejaVu Sans Mono");
  Font.setStyleHint(QFont::Monospace);
  Font.setPixelSize(13);
  return Font;
}

}  // namespace

// The offscreen and minimal platform plugins show nothing on a screen. Every dialog, popup and
// window-raising step below is skipped when this returns true. The value is read again on each
// call.
bool TMainForm::Headless() {
  QString Platform = QGuiApplication::platformName();
  return Platform == "offscreen" || Platform == "minimal";
}

// The build order matters. BuildControls creates FNodeGrid and BuildMenus creates FWhatsThisMenu
// before the grid's callbacks refer to them. ApplyCompactLayout must run after the geometry it
// shifts has been set. ConnectControls needs the menu actions. WatchControls only reaches widgets
// that already exist.
TMainForm::TMainForm(TXARN& Server) : FServer(Server) {
  LoadConsoleResources();
  setObjectName("XARN");
  setWindowTitle("Vantrel Game Server");
  // There is no maximise button because the client area has a fixed size.
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  // Read now and used at the end to centre the window. It can be null, and then the window is not
  // moved.
  QScreen* Screen = QGuiApplication::primaryScreen();

  BuildControls();
  BuildMenus();
  FNodeGrid->OnNodeMenu = [this](const QPoint& Global) { PopupNodeMenu(Global); };
  FNodeGrid->OnWhatsThisMenu = [this](const QPoint& Global) { FWhatsThisMenu->popup(Global); };
  BuildTray();
  // Compact is read once here, so switching it later does not move the controls.
  if (FServer.Console().Compact) ApplyCompactLayout();
  ConnectControls();
  // Only FCentral and its descendants get the filter. Dialogs and menus parented directly to the
  // window do not.
  WatchControls(FCentral);
  setToolTipDuration(8000);

  // Each new screen line is written straight to stdout and flushed when there is no display. The
  // visible log is then rebuilt in full from the log's screen buffer.
  FServer.Log().OnScreenLine = [this](const TScreenLine& Line) {
    if (Headless()) {
      std::fwrite(Line.Text.data(), 1, Line.Text.size(), stdout);
      std::fputc('\n', stdout);
      std::fflush(stdout);
    }
    ShowLog();
  };
  FServer.Log().OnStatus = [this] { ShowStatus(); };
  FServer.OnNodesChanged = [this] { FNodeGrid->ShowNodes(); };
  FServer.OnServingChanged = [this] { ShowConsole(); };
  FServer.OnShutdownChanged = [this] { ShowConsole(); };
  // Dialogs nobody could answer are not made without a display: the delay
  // dialog then begins by itself.
  if (!Headless()) {
    // These three stay null without a display, and ShowConsole tests each before use.
    FDelayForm = new TDelayForm(FServer.Delay(), this);
    FDelayForm->OnHelpPopup = [this](int Context) { ShowHelpPopup(Context); };
    FCycleForm = new TfCycleServer(FServer, this);
    FWaitForm = new TfShutdownServer(this);
  }
  FServer.OnStatsChanged = [this] { ShowStats(); };
  FServer.Console().OnChanged = [this] { ShowConsole(); };
  FServer.Console().OnHelpPopup = [this](int Context) { ShowHelpPopup(Context); };
  // Each call builds a new modal dialog on the stack, which is destroyed when exec returns.
  ShowConfigDialog = [this] {
    TConfigForm Dialog(this);
    Dialog.OnHelpPopup = [this](int Context) { ShowHelpPopup(Context); };
    Dialog.Core().OnResolveNeeded = [this] { FServer.RequestResolve(); };
    Dialog.exec();
  };
  // The console's hook goes through the member, so replacing ShowConfigDialog changes what the
  // console opens. An empty member does nothing.
  FServer.Console().ShowConfigDialog = [this] {
    if (ShowConfigDialog) ShowConfigDialog();
  };
  FServer.Monitor().OnChanged = [this] { ShowMonitor(); };
  // If the form is sitting in the tray, ViewServer first turns the tray icon off. Without a
  // display nothing more happens.
  FServer.OnShowRequested = [this] {
    if (FTaskTray->Active()) ViewServer();
    if (Headless()) return;
    if (isMinimized() || !isVisible()) showNormal();
    raise();
    activateWindow();
  };
  // First runs the minimise path, which may hide the window behind the tray icon, then turns the
  // tray icon off.
  FServer.OnLogoff = [this] {
    HandleMinimize();
    FTaskTray->SetActive(false);
  };
  FServer.OnTrayRecreate = [this](bool Full) { RecreateTaskIcon(Full); };
  // OnScreenLine only reports lines from now on, so the buffered earlier lines are printed once
  // here.
  if (Headless()) {
    // What was logged before the window existed.
    for (const TScreenLine& Line : FServer.Log().Screen()) std::printf("%s\n", Line.Text.c_str());
    std::fflush(stdout);
  }
  // The callbacks fire only on later changes, so every area is painted once here.
  ShowLog();
  ShowStatus();
  FNodeGrid->ShowNodes();
  ShowMonitor();
  ShowConsole();
  // Centred on the screen.
  if (Screen) move(Screen->availableGeometry().center() - rect().center());
}

// The server objects outlive this form. Clearing every hook installed in the constructor stops
// them from calling into a destroyed window.
TMainForm::~TMainForm() {
  FServer.Log().OnScreenLine = nullptr;
  FServer.Log().OnStatus = nullptr;
  FServer.OnNodesChanged = nullptr;
  FServer.OnServingChanged = nullptr;
  FServer.OnShutdownChanged = nullptr;
  FServer.OnStatsChanged = nullptr;
  FServer.OnShowRequested = nullptr;
  FServer.OnLogoff = nullptr;
  FServer.OnTrayRecreate = nullptr;
  FServer.Console().OnChanged = nullptr;
  FServer.Console().OnHelpPopup = nullptr;
  FServer.Console().ShowConfigDialog = nullptr;
  FServer.Monitor().OnChanged = nullptr;
  // This drops the What's This cursor left by a help drag still in progress when the form is
  // destroyed.
  if (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
}

// ---- Building ------------------------------------------------------------------------

void TMainForm::BuildControls() {
  // Every control is placed at absolute pixel positions inside this fixed-size widget.
  // ApplyCompactLayout and ShowMonitor depend on these numbers.
  FCentral = new QWidget(this);
  FCentral->setObjectName("Client");
  setCentralWidget(FCentral);
  FCentral->setFixedSize(ClientWidth, ClientHeight);
  // The controls' captions in a small font, so that the fixed layout holds them.
  QFont Captions = FCentral->font();
  Captions.setPixelSize(12);
  FCentral->setFont(Captions);

  // Left column: the small picture and the logo, bright or dark.
  FSmall = Named(new QLabel(FCentral), "imgSmall");
  FSmall->setPixmap(QPixmap(":/console/small.png"));
  FSmall->setGeometry(4, 4, 36, 36);
  FLogo = Named(new QLabel(FCentral), "imgLogo");
  FLogo->setPixmap(QPixmap(":/console/logo-bright.png"));
  FLogo->setGeometry(4, 44, 36, 276);
  // The bright and dark logos share one rectangle. ShowConsole decides which of them is visible.
  FLogoDark = Named(new QLabel(FCentral), "imgLogoDark");
  FLogoDark->setPixmap(QPixmap(":/console/logo-dark.png"));
  FLogoDark->setGeometry(4, 44, 36, 276);
  // The pointer cursor marks the pictures as clickable. eventFilter opens the About box on a left
  // click.
  for (QLabel* Picture : {FSmall, FLogo, FLogoDark}) Picture->setCursor(Qt::PointingHandCursor);

  // The help panel with its help picture.
  FHelpPanel = Named(new QWidget(FCentral), "pHelp");
  FHelpPanel->setGeometry(44, 4, 40, 36);
  FHelpPicture = Named(new QLabel(FHelpPanel), "imgHelp");
  FHelpPicture->setPixmap(QPixmap(":/console/help.png"));
  FHelpPicture->setGeometry(4, 2, 32, 32);
  // The drag itself is handled in eventFilter. Press and release here starts it, and the next
  // press on any control drops it.
  FHelpPicture->setToolTip("Drag me onto a control for help on it");

  // The top bar.
  FTopBar = Named(new QWidget(FCentral), "pTop");
  FTopBar->setGeometry(88, 4, 530, 36);
  FStartStop = Named(new QPushButton("Start &Server", FTopBar), "bStartServer");
  FStartStop->setGeometry(2, 5, 86, 26);
  FStartStop->setToolTip("Start/stop Game Server");
  FViewLog = Named(new QToolButton(FTopBar), "sbLog");
  FViewLog->setText("&Log");
  FViewGrid = Named(new QToolButton(FTopBar), "sbGrid");
  FViewGrid->setText("&Grid");
  FViewStats = Named(new QToolButton(FTopBar), "sbStats");
  FViewStats->setText("S&tats");
  // A QButtonGroup is exclusive by default, so checking one view button unchecks the other two.
  FViewButtons = new QButtonGroup(this);
  // The buttons sit at 92, 130 and 168, so the last ends at 206, just before the checkbox at 210.
  int X = 92;
  for (QToolButton* Button : {FViewLog, FViewGrid, FViewStats}) {
    Button->setCheckable(true);
    Button->setGeometry(X, 5, 38, 26);
    FViewButtons->addButton(Button);
    X += 38;
  }
  FViewLog->setChecked(true);
  FDisableLogins = Named(new QCheckBox("&Disable Logins", FTopBar), "cbDisableLogins");
  FDisableLogins->setGeometry(210, 5, 108, 26);
  FDisableLogins->setToolTip("Toggle game connection lockout");
  // Configure and Shutdown NOW share the slot at x=320. Exit and Abort Shutdown share the slot at
  // x=424. The visibility flags applied in ShowConsole decide which of each pair appears.
  FConfigure = Named(new QPushButton("&Configure...", FTopBar), "bConfigure");
  FConfigure->setGeometry(320, 5, 102, 26);
  FConfigure->setToolTip("Game Server configuration");
  FShutdownNow = Named(new QPushButton("Sh&utdown NOW", FTopBar), "bShutdownNow");
  FShutdownNow->setGeometry(320, 5, 102, 26);
  FShutdownNow->setToolTip("Override delayed shutdown");
  FShutdownNow->hide();
  FExit = Named(new QPushButton("E&xit", FTopBar), "bExit");
  FExit->setGeometry(424, 5, 104, 26);
  FExit->setToolTip("Exit Vantrel Game Server");
  FAbortShutdown = Named(new QPushButton("A&bort Shutdown", FTopBar), "bAbortShutdown");
  FAbortShutdown->setGeometry(424, 5, 104, 26);
  FAbortShutdown->setToolTip("Abort delayed shutdown");
  FAbortShutdown->hide();

  // The view area: the Log, the Stats and the node grid over the Log.
  const QRect ViewArea(44, 44, 574, 304);
  auto Screen = [&](const char* Name) {
    auto* View = Named(new QTextEdit(FCentral), Name);
    View->setReadOnly(true);
    View->setFont(ScreenFont());
    View->setLineWrapMode(QTextEdit::NoWrap);
    View->setStyleSheet("QTextEdit { background: black; color: white; }");
    View->setGeometry(ViewArea);
    return View;
  };
  FLogView = Screen("reLog");
  FStatsView = Screen("reStats");
  FStatsView->hide();

  FNodeGrid = new TNodeGrid(FServer, ViewArea, FCentral);
  FNodeGrid->hide();

  // The bottom bar.
  FAlienManager = Named(new QPushButton("&View Alien Manager", FCentral), "bAlienManager");
  FAlienManager->setGeometry(44, 352, 132, 28);
  FAlienManager->setToolTip("Toggle to Alien Manager view");
  FCommandCenter = Named(new QPushButton("Co&mmand Center...", FCentral), "bCommandCenter");
  FCommandCenter->setGeometry(180, 352, 132, 28);
  FCommandCenter->setToolTip("Activate Vantrel Command Center");
  // The status line and the Refresh Stats button overlap at x=316. ShowConsole shows one or the
  // other according to the console.
  FStatus = Named(new QLabel(FCentral), "pStatus");
  FStatus->setGeometry(316, 352, 302, 28);
  FStatus->setAutoFillBackground(true);
  FStatus->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  FStatus->setText("Server online...");
  FRefreshStats = Named(new QPushButton("&Refresh Stats", FCentral), "bRefreshStats");
  FRefreshStats->setGeometry(316, 352, 120, 28);
  FRefreshStats->hide();
  // It stays disabled until ShowConsole enables it together with its visibility.
  FRefreshStats->setEnabled(false);

  // The monitor panel: a bar and six panels.
  FMonitorPanel = Named(new QWidget(FCentral), "pMonitor");
  FMonitorPanel->setGeometry(0, 384, ClientWidth, 40);
  FMonitorBar = Named(new QProgressBar(FMonitorPanel), "pbMonitor");
  FMonitorBar->setGeometry(4, 0, ClientWidth - 8, 14);
  FMonitorBar->setTextVisible(false);
  FMonitorBar->setRange(0, 100);
  FMonitorBar->setValue(0);
  auto* Panels = Named(new QWidget(FMonitorPanel), "MonitorBar");
  Panels->setGeometry(0, 17, ClientWidth, 23);
  // The first five widths add up to 580, so the last panel fills whatever remains of ClientWidth.
  const int PanelWidths[] = {200, 90, 150, 50, 90, ClientWidth - 580};
  X = 0;
  for (int Index = 0; Index < 6; ++Index) {
    auto* Panel = new QLabel(Panels);
    Panel->setObjectName(QString("MonitorPanel%1").arg(Index));
    Panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Panel->setGeometry(X, 0, PanelWidths[Index], 23);
    Panel->setIndent(4);
    // The indices come from TTrafficMonitor, so each label lines up with the monitor's Panels
    // entry of the same index that ShowMonitor writes into it.
    if (Index == TTrafficMonitor::pnValue || Index == TTrafficMonitor::pnScale)
      Panel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    FMonitorPanels[static_cast<size_t>(Index)] = Panel;
    X += PanelWidths[Index];
  }
}

void TMainForm::BuildMenus() {
  QMenuBar* Bar = menuBar();
  Bar->setObjectName("MainMenu");
  // These actions mirror the top-bar buttons. ConnectControls binds both to the same server calls.
  QMenu* Server = Bar->addMenu("S&erver");
  Server->setObjectName("mServer");
  FMenuStartStop = Server->addAction("Start &Server");
  FMenuStartStop->setObjectName("miStartServer");
  FMenuDisableLogins = Server->addAction("&Disable Logins");
  FMenuDisableLogins->setObjectName("miDisableLogins");
  FMenuDisableLogins->setCheckable(true);
  FMenuConfigure = Server->addAction("&Configure...");
  FMenuConfigure->setObjectName("miConfigure");
  Server->addSeparator();
  // The exclusive group keeps exactly one view item checked, like the view buttons.
  auto* Views = new QActionGroup(this);
  FMenuLog = Server->addAction("&Log");
  FMenuLog->setObjectName("miLog");
  FMenuGrid = Server->addAction("&Grid");
  FMenuGrid->setObjectName("miGrid");
  FMenuStats = Server->addAction("S&tats");
  FMenuStats->setObjectName("miStats");
  for (QAction* View : {FMenuLog, FMenuGrid, FMenuStats}) {
    View->setCheckable(true);
    Views->addAction(View);
  }
  Server->addSeparator();
  FMenuExit = Server->addAction("E&xit");
  FMenuExit->setObjectName("miExit");
  FMenuShutdownSeparator = Server->addSeparator();
  FMenuShutdownNow = Server->addAction("Shutdown &NOW");
  FMenuShutdownNow->setObjectName("miShutdownNow");
  FMenuAbortShutdown = Server->addAction("A&bort Shutdown");
  FMenuAbortShutdown->setObjectName("miAbortShutdown");
  // These appear only during a countdown, when ShowConsole makes them visible from the console
  // controls.
  for (QAction* Hidden : {FMenuShutdownSeparator, FMenuShutdownNow, FMenuAbortShutdown}) Hidden->setVisible(false);

  QMenu* Tools = Bar->addMenu("T&ools");
  Tools->setObjectName("mTools");
  FMenuAlienManager = Tools->addAction("&View Alien Manager");
  FMenuAlienManager->setObjectName("miAlienManager");
  FMenuCommandCenter = Tools->addAction("Co&mmand Center...");
  FMenuCommandCenter->setObjectName("miCommandCenter");

  QMenu* Monitor = Bar->addMenu("Mo&nitor");
  Monitor->setObjectName("mMonitor");
  FMenuMonitor[miReceived] = Monitor->addAction("&Received CPS");
  FMenuMonitor[miReceived]->setObjectName("miReceived");
  FMenuMonitor[miTransmitted] = Monitor->addAction("&Transmitted CPS");
  FMenuMonitor[miTransmitted]->setObjectName("miTransmitted");
  Monitor->addSeparator();
  FMenuMonitor[miActiveNodes] = Monitor->addAction("&Active Nodes");
  FMenuMonitor[miActiveNodes]->setObjectName("miActiveNodes");
  // Radio items; choosing the checked one again turns the monitor off.
  auto* Monitors = new QActionGroup(this);
  Monitors->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
  // The loop index is also the monitor item number. It is sent to MonitorChanged here and compared
  // with CheckedItem in ShowMonitor.
  for (int Item = 0; Item < 3; ++Item) {
    FMenuMonitor[static_cast<size_t>(Item)]->setCheckable(true);
    Monitors->addAction(FMenuMonitor[static_cast<size_t>(Item)]);
    connect(FMenuMonitor[static_cast<size_t>(Item)], &QAction::triggered, [this, Item] {
      if (!FSyncing) FServer.MonitorChanged(Item);
    });
  }

  QMenu* Web = Bar->addMenu("&Web");
  Web->setObjectName("mWeb");
  QAction* Home = Web->addAction("XARN &Project Page");
  Home->setObjectName("miProjectPage");
  connect(Home, &QAction::triggered, [this] { OpenWebPage(); });

  QMenu* Help = Bar->addMenu("&Help");
  Help->setObjectName("mHelp");
  QAction* Contents = Help->addAction("XARN &Help");
  Contents->setObjectName("miHelp");
  connect(Contents, &QAction::triggered, [this] {
    // The help form is created on first use, parented to this window and reused afterwards.
    if (!FHelpForm) FHelpForm = new THelpForm(this);
    FHelpForm->ShowContents();
    FHelpForm->show();
    FHelpForm->raise();
  });
  QAction* About = Help->addAction("&About...");
  About->setObjectName("miAbout");
  connect(About, &QAction::triggered, [this] { TAboutBox(this).exec(); });

  // The node commands (right button on a node's number, mode or light).
  FNodeMenu = new QMenu(this);
  FNodeMenu->setObjectName("pmNode");
  FMenuDisconnect = FNodeMenu->addAction("&Disconnect User");
  FMenuDisconnect->setObjectName("miDisconnect");
  FMenuBan = FNodeMenu->addAction("Ban User's IP");
  FMenuBan->setObjectName("miBan");
  FMenuSpy = FNodeMenu->addAction("Spy on node");
  FMenuSpy->setObjectName("miSpy");
  FNodeMenu->addSeparator();
  QAction* NodeWhatsThis = FNodeMenu->addAction("&What's This?");
  NodeWhatsThis->setObjectName("miNodeWhatsThis");
  // The actions pass no node. Which node they affect is left to the console.
  connect(FMenuDisconnect, &QAction::triggered, [this] { FServer.Console().DisconnectUser(); });
  connect(FMenuBan, &QAction::triggered, [this] { FServer.Console().BanUserIP(); });
  connect(FMenuSpy, &QAction::triggered, [this] { FServer.Console().SpyOnNode(); });
  connect(NodeWhatsThis, &QAction::triggered, [this] { FServer.Console().WhatsThis(); });

  // This menu is shared by the right-click path in eventFilter and by the node grid's
  // OnWhatsThisMenu.
  FWhatsThisMenu = new QMenu(this);
  FWhatsThisMenu->setObjectName("pmWhatsThis");
  QAction* WhatsThis = FWhatsThisMenu->addAction("&What's This?");
  WhatsThis->setObjectName("miWhatsThis");
  connect(WhatsThis, &QAction::triggered, [this] { FServer.Console().WhatsThis(); });
}

void TMainForm::BuildTray() {
  // The tray icon is not activated here. It is activated on minimise or logoff through
  // HandleMinimize.
  FTrayMenu = std::make_unique<TTrayMenu>(FServer, this);
  FTrayMenu->OnView = [this] { ViewServer(); };

  FTaskTray = std::make_unique<TTaskIcon>();
  FTaskTray->SetHint("Vantrel Game Server");
  FTaskTray->SetShowHint(true);
  FTaskTray->SetIcon(QIcon(":/console/tray.png"));
  FTaskTray->SetDisabledIcon(QIcon(":/console/tray-off.png"));
  FTaskTray->OnDblClick = [this] { ViewServer(); };
  FTaskTray->OnRightClick = [this](QPoint Position) { TaskMenu(Position); };
  setWindowIcon(QIcon(":/console/tray.png"));
}

void TMainForm::ApplyCompactLayout() {
  // Moves a widget sideways by Dx and widens it by Grow, keeping its top and height.
  auto Shift = [](QWidget* Widget, int Dx, int Grow) {
    QRect Box = Widget->geometry();
    Widget->setGeometry(Box.x() + Dx, Box.y(), Box.width() + Grow, Box.height());
  };
  // Compact mode reclaims the 44-pixel logo column. The help panel moves from 44 to 0. The top bar
  // moves from 88 to 44 and widens from 530 to 574.
  Shift(FHelpPanel, -44, 0);
  Shift(FTopBar, -44, 44);
  // Inside the wider bar these buttons move right by the same 44: the pair at 320 goes to 364 and
  // the pair at 424 goes to 468, ending at 572.
  for (QWidget* Button : {static_cast<QWidget*>(FConfigure), static_cast<QWidget*>(FShutdownNow),
                          static_cast<QWidget*>(FExit), static_cast<QWidget*>(FAbortShutdown)})
    Shift(Button, 44, 0);
  Shift(FLogView, -44, 44);
  // Hidden and disabled. ShowConsole skips the logo visibility in compact mode, so they stay
  // hidden.
  for (QLabel* Picture : {FSmall, FLogo, FLogoDark}) {
    Picture->hide();
    Picture->setEnabled(false);
  }
}

void TMainForm::ConnectControls() {
  TOperatorConsole& Console = FServer.Console();
  connect(FStartStop, &QPushButton::clicked, [this] { FServer.StartStop(); });
  connect(FMenuStartStop, &QAction::triggered, [this] { FServer.StartStop(); });
  connect(FExit, &QPushButton::clicked, [this] { FServer.Exit(); });
  connect(FMenuExit, &QAction::triggered, [this] { FServer.Exit(); });
  // clicked carries the checkbox's new state. The FSyncing test drops it while ShowConsole is
  // writing the state.
  connect(FDisableLogins, &QCheckBox::clicked, [this](bool Checked) {
    if (!FSyncing) FServer.Console().SetDisableLogins(Checked);
  });
  connect(FMenuDisableLogins, &QAction::triggered, [this] {
    // The menu item toggles from the console's own value rather than the action's check state.
    // ShowConsole then copies the result back to both controls.
    if (!FSyncing) FServer.Console().SetDisableLogins(!FServer.Console().DisableLogins());
  });
  connect(FConfigure, &QPushButton::clicked, [&Console] { Console.Configure(); });
  connect(FMenuConfigure, &QAction::triggered, [&Console] { Console.Configure(); });
  // Builds one handler per view, so the button and the menu item for the same view share their
  // behaviour.
  auto View = [this](TConsoleView Which) {
    return [this, Which] {
      if (!FSyncing) FServer.Console().ShowView(Which);
    };
  };
  connect(FViewLog, &QToolButton::clicked, View(cvLog));
  connect(FViewGrid, &QToolButton::clicked, View(cvGrid));
  connect(FViewStats, &QToolButton::clicked, View(cvStats));
  connect(FMenuLog, &QAction::triggered, View(cvLog));
  connect(FMenuGrid, &QAction::triggered, View(cvGrid));
  connect(FMenuStats, &QAction::triggered, View(cvStats));
  connect(FRefreshStats, &QPushButton::clicked, [this] { FServer.StatsReport(0); });
  // The alien manager takes this window's place; on the way back the monitor
  // panel shows again (showEvent).
  auto AlienManager = [this] {
    // With no alien manager the click does nothing, and the monitor panel stays visible.
    if (!Manager) return;
    FMonitorPanel->hide();
    Manager->View();
  };
  connect(FAlienManager, &QPushButton::clicked, AlienManager);
  connect(FMenuAlienManager, &QAction::triggered, AlienManager);
  // The command center of the process; it places itself beside this window the first time.
  auto CommandCenter = [] {
    if (QVCC) QVCC->Show();
  };
  connect(FCommandCenter, &QPushButton::clicked, CommandCenter);
  connect(FMenuCommandCenter, &QAction::triggered, CommandCenter);
  auto Now = [this] { FServer.ShutdownNow(); };
  auto Abort = [this] { FServer.AbortShutdown(); };
  connect(FShutdownNow, &QPushButton::clicked, Now);
  connect(FMenuShutdownNow, &QAction::triggered, Now);
  connect(FAbortShutdown, &QPushButton::clicked, Abort);
  connect(FMenuAbortShutdown, &QAction::triggered, Abort);
}

// findChildren searches recursively, so every descendant present at this moment is filtered.
// Widgets created later are not.
void TMainForm::WatchControls(QWidget* Root) {
  Root->installEventFilter(this);
  for (QWidget* Child : Root->findChildren<QWidget*>()) Child->installEventFilter(this);
}

// ---- The operator's mouse and keys ------------------------------------------------

int TMainForm::ContextAt(QWidget* Widget, const QPoint& GlobalPosition) const {
  // Node grid columns take precedence. Otherwise the code walks up from the widget and returns the
  // first non-zero HelpContextProperty, stopping before FCentral. For example, a label with no
  // property inside a bar whose property is 12 gives 12. Zero means no context was found.
  int Column = 0;
  if (FNodeGrid->ColumnContext(Widget, GlobalPosition, Column)) return Column;
  for (QWidget* Each = Widget; Each && Each != FCentral; Each = Each->parentWidget()) {
    int Context = Each->property(HelpContextProperty).toInt();
    if (Context != 0) return Context;
  }
  return 0;
}

// Returning true consumes the event, so the control never sees it.
bool TMainForm::eventFilter(QObject* Watched, QEvent* Event) {
  auto* Widget = qobject_cast<QWidget*>(Watched);
  if (!Widget) return false;
  TOperatorConsole& Console = FServer.Console();
  switch (Event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
      auto* Mouse = static_cast<QMouseEvent*>(Event);
      QPoint Global = Mouse->globalPosition().toPoint();
      // This test comes first, so dropping the help picture on a button gives help on it instead
      // of pressing it.
      if (Console.HelpDragging()) {
        // The help picture is dropped on this control.
        if (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
        Console.DropHelpPicture(ContextAt(Widget, Global));
        return true;
      }
      // The pressed picture is shown, and the drag only starts on release over the picture,
      // provided the console still reports it pressed.
      if (Widget == FHelpPicture && Mouse->button() == Qt::LeftButton) {
        Console.PressHelpPicture();
        FHelpPicture->setPixmap(QPixmap(":/console/help-down.png"));
        return true;
      }
      if ((Widget == FSmall || Widget == FLogo || Widget == FLogoDark) && Mouse->button() == Qt::LeftButton) {
        Console.SetHelpContext(HelpContexts::Logo);
        TAboutBox(this).exec();
        return true;
      }
      // After the node grid has had its chance, every other press records the control's help
      // context. A left press is then passed on so the control still works.
      if (FNodeGrid->CellMouse(Widget, Mouse)) return true;
      Console.SetHelpContext(ContextAt(Widget, Global));
      if (Mouse->button() == Qt::RightButton) {
        FWhatsThisMenu->popup(Global);
        return true;
      }
      return false;
    }
    case QEvent::MouseButtonRelease: {
      auto* Mouse = static_cast<QMouseEvent*>(Event);
      if (Widget == FHelpPicture && Mouse->button() == Qt::LeftButton && Console.HelpPicturePressed()) {
        FHelpPicture->setPixmap(QPixmap(":/console/help.png"));
        Console.ReleaseHelpPicture();
        // The override cursor is what eventFilter and the destructor later restore, after a drop
        // or Escape.
        QApplication::setOverrideCursor(Qt::WhatsThisCursor);
        return true;
      }
      return FNodeGrid->CellRelease(Widget);
    }
    case QEvent::KeyPress: {
      auto* Key = static_cast<QKeyEvent*>(Event);
      if (Console.HelpDragging() && Key->key() == Qt::Key_Escape) {
        if (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
        Console.CancelHelpDrag();
        return true;
      }
      return FNodeGrid->CellKey(Widget, Key);
    }
    case QEvent::Wheel:
      return FNodeGrid->CellWheel(Widget, static_cast<QWheelEvent*>(Event));
    default:
      return false;
  }
}

void TMainForm::PopupNodeMenu(const QPoint& Position) {
  // Each command is enabled from the console's state at the moment of the popup.
  TNodeCommands Commands = FServer.Console().NodeCommands();
  FMenuDisconnect->setEnabled(Commands.Disconnect);
  FMenuBan->setEnabled(Commands.Ban);
  FMenuSpy->setEnabled(Commands.Spy);
  FNodeMenu->popup(Position);
}

void TMainForm::ShowHelpPopup(int Context) {
  // An unknown context does nothing and leaves FLastHelpPopup unchanged. A known context is
  // recorded even without a display, where no text is shown.
  const THelpTopic* Topic = THelpFile::Builtin().Find(Context);
  if (!Topic) return;
  FLastHelpPopup = Context;
  if (Headless()) return;
  QWhatsThis::showText(QCursor::pos(), QString::fromStdString(THelpFile::TopicHtml(*Topic)), this);
}

void TMainForm::OpenWebPage() {
  // The page is a local file in the program directory, opened through the desktop's default
  // handler.
  QString Page = QString::fromStdString(ProgramDir() + "/xarn.html");
  if (!QDesktopServices::openUrl(QUrl::fromLocalFile(Page)) && !Headless())
    QMessageBox::warning(this, "XARN", "Unable to open " + Page + " in a web browser.");
}

// ---- The window and the tray ---------------------------------------------------------

void TMainForm::closeEvent(QCloseEvent* Event) {
  // Exit may or may not end the program, so the flag is read again before deciding.
  if (!FServer.ProgramEnded()) FServer.Exit();
  // The window goes only with the program; the end of the main loop closes it.
  if (FServer.ProgramEnded())
    Event->accept();
  else
    Event->ignore();
}

void TMainForm::showEvent(QShowEvent* Event) {
  QMainWindow::showEvent(Event);
  ShowMonitor();  // back from the alien manager: the panel as the monitor has it
}

void TMainForm::changeEvent(QEvent* Event) {
  QMainWindow::changeEvent(Event);
  // Hidden after the minimising has finished, not in the middle of it.
  if (Event->type() == QEvent::WindowStateChange && isMinimized())
    QTimer::singleShot(0, this, [this] {
      if (isMinimized()) HandleMinimize();
    });
}

void TMainForm::HandleMinimize() {
  // SetActive can fail to show an icon, so Active is checked afterwards, not assumed.
  FTaskTray->SetActive(true);
  if (FTaskTray->Active()) {
    hide();  // no taskbar entry: the tray icon brings it back
    return;
  }
  // Without a notification area the window stays on the taskbar, minimised.
  if (!Headless() && !isMinimized()) showMinimized();
}

void TMainForm::ViewServer() {
  // The tray icon goes before the window returns. Showing minimised and then normal restores the
  // window from either the hidden tray state or the minimised state, and brings it to the front.
  FTaskTray->SetActive(false);
  if (Headless()) return;
  showMinimized();
  showNormal();
  raise();
  activateWindow();
}

void TMainForm::TaskMenu(const QPoint& Position) {
  // The tray menu's items are refreshed from the console before each popup.
  FTrayMenu->ShowState();
  if (isVisible()) activateWindow();
  FTrayMenu->Menu()->popup(Position);
}

void TMainForm::RecreateTaskIcon(bool Full) {
  // The old icon is turned off before it is replaced. The move assignment then destroys it.
  FTaskTray->SetActive(false);
  auto Icon = std::make_unique<TTaskIcon>();
  // The new icon copies the hint, both icons and every click handler, so it behaves like the old
  // one.
  Icon->SetHint(FTaskTray->Hint());
  Icon->SetShowHint(FTaskTray->ShowHint());
  Icon->SetIcon(FTaskTray->Icon());
  Icon->SetDisabledIcon(FTaskTray->DisabledIcon());
  Icon->OnClick = FTaskTray->OnClick;
  Icon->OnDblClick = FTaskTray->OnDblClick;
  Icon->OnRightClick = FTaskTray->OnRightClick;
  FTaskTray = std::move(Icon);
  FTaskTray->SetActive(true);
  (void)Full;  // the menu's items follow the console's state when it opens
}

// ---- Repainting from the models ---------------------------------------------------------

void TMainForm::ShowLog() {
  // The whole screen buffer is rebuilt on every call, one pre-formatted div per line coloured as
  // "#rrggbb" from Colour. Escaping keeps log text from being read as markup.
  QString Html;
  for (const TScreenLine& Line : FServer.Log().Screen())
    Html += QString("<div style=\"color:%1; white-space:pre\">%2 </div>")
                .arg(Colour(Line.Colour).name(), Text(Line.Text).toHtmlEscaped());
  FLogView->setHtml(Html);
  // Scrolls to the newest line after each rebuild.
  FLogView->verticalScrollBar()->setValue(FLogView->verticalScrollBar()->maximum());
}

void TMainForm::ShowStatus() {
  FStatus->setText(Text(FServer.Log().StatusText()));
  // The text colour comes from the log and the background is always black. The padding keeps the
  // text off the sunken frame.
  FStatus->setStyleSheet(QString("QLabel { background: black; color: %1; padding-left: 4px; }")
                             .arg(Colour(FServer.Log().StatusColour()).name()));
  FStatus->setToolTip(Text(FServer.Log().StatusHint()));
}

void TMainForm::ShowStats() {
  QString Html;
  // Uses the same layout as the log but without a colour per line, and it is not scrolled to the
  // end.
  for (const std::string& Line : FServer.StatsText())
    Html += QString("<div style=\"white-space:pre\">%1 </div>").arg(Text(Line).toHtmlEscaped());
  FStatsView->setHtml(Html);
}

void TMainForm::ShowConsole() {
  TOperatorConsole& Console = FServer.Console();
  // Set for the whole repaint, so handlers reached through the setChecked and setText calls below
  // do not send the values back to the server. It is cleared only at the end.
  FSyncing = true;
  bool Online = FServer.Online();
  bool Closing = FServer.ClosingInProgress();

  // The top bar and the Server menu; a countdown changes what they offer.
  const TConsoleControls& Controls = FServer.Controls();
  FStartStop->setText(Online ? "Stop &Server" : "Start &Server");
  FMenuStartStop->setText(Online ? "Stop &Server" : "Start &Server");
  // Nothing to start or stop while callers are let go, nor while the alien
  // servers of the last run are still ending.
  bool StartStop = Controls.StartStopEnabled && !Closing && !(Manager && Manager->StartServerHeld());
  FStartStop->setEnabled(StartStop);
  FMenuStartStop->setEnabled(StartStop);
  FConfigure->setEnabled(FServer.CanConfigure());
  FMenuConfigure->setEnabled(FServer.CanConfigure());
  FConfigure->setVisible(Controls.ConfigureVisible);
  FDisableLogins->setChecked(Console.DisableLogins());
  FMenuDisableLogins->setChecked(Console.DisableLogins());
  FDisableLogins->setEnabled(Controls.DisableLoginsEnabled);
  FMenuDisableLogins->setEnabled(Controls.DisableLoginsEnabled);
  FExit->setEnabled(Controls.ExitEnabled);
  FMenuExit->setEnabled(Controls.ExitEnabled);
  FExit->setVisible(Controls.ExitVisible);
  FAbortShutdown->setEnabled(Controls.AbortEnabled);
  FMenuAbortShutdown->setEnabled(Controls.AbortEnabled);
  FAbortShutdown->setVisible(Controls.AbortVisible);
  FMenuAbortShutdown->setVisible(Controls.AbortVisible);
  FShutdownNow->setEnabled(Controls.ShutdownNowEnabled);
  FMenuShutdownNow->setEnabled(Controls.ShutdownNowEnabled);
  FShutdownNow->setVisible(Controls.ShutdownNowVisible);
  FMenuShutdownNow->setVisible(Controls.ShutdownNowVisible);
  FMenuShutdownSeparator->setVisible(Controls.CountdownSeparatorVisible);
  // Each dialog exists only with a display. It is shown or hidden from the server's flags on every
  // repaint.
  if (FDelayForm) FDelayForm->ShowState();
  if (FCycleForm) FCycleForm->setVisible(FServer.CycleBoxShown());
  if (FWaitForm) FWaitForm->setVisible(FServer.WaitBoxShown());

  // The views.
  TConsoleView View = Console.View();
  FViewLog->setChecked(View == cvLog);
  FViewGrid->setChecked(View == cvGrid);
  FViewStats->setChecked(View == cvStats);
  FMenuLog->setChecked(View == cvLog);
  FMenuGrid->setChecked(View == cvGrid);
  FMenuStats->setChecked(View == cvStats);
  // Only the grid and stats views can be disabled. The log view is never disabled here.
  for (auto [Button, Item, Which] :
       {std::tuple{FViewGrid, FMenuGrid, cvGrid}, std::tuple{FViewStats, FMenuStats, cvStats}}) {
    Button->setEnabled(Console.ViewEnabled(Which));
    Item->setEnabled(Console.ViewEnabled(Which));
  }
  FLogView->setVisible(Console.LogVisible());
  FNodeGrid->setVisible(Console.GridVisible());
  // The grid shares the log's rectangle and is raised so that it covers the log when both are
  // visible.
  FNodeGrid->raise();
  FStatsView->setVisible(Console.StatsVisible());
  FStatus->setVisible(Console.StatusLineVisible());
  FRefreshStats->setVisible(Console.RefreshStatsVisible());
  FRefreshStats->setEnabled(Console.RefreshStatsVisible());
  // In compact mode the logos stay hidden as ApplyCompactLayout left them.
  if (!Console.Compact) {
    FLogo->setVisible(Console.BrightLogo());
    FLogoDark->setVisible(Console.DarkLogo());
  }

  FNodeGrid->ShowConsole();

  // The tray menu's service items.
  FTrayMenu->ShowServiceItems(Console.TaskMenu());
  FSyncing = false;
}

void TMainForm::ShowMonitor() {
  const TTrafficMonitor& Monitor = FServer.Monitor();
  FSyncing = true;
  // Each label takes the monitor's Panels entry of the same index.
  for (size_t Index = 0; Index < FMonitorPanels.size(); ++Index)
    FMonitorPanels[Index]->setText(QString::fromStdString(Monitor.Panels[Index]));
  // A floor of 1 keeps the range from collapsing to 0..0, and the position is clamped into it. For
  // example, BarMax 0 with position 5 gives range 0..1 and value 1.
  FMonitorBar->setRange(0, std::max(1, Monitor.BarMax));
  FMonitorBar->setValue(std::clamp(Monitor.BarPosition, 0, std::max(1, Monitor.BarMax)));
  for (int Item = 0; Item < 3; ++Item) FMenuMonitor[static_cast<size_t>(Item)]->setChecked(Monitor.CheckedItem == Item);
  // The window is shorter by the panel and the gap above it while the monitor is off.
  int Height = Monitor.PanelVisible ? ClientHeight : ClientHeight - FMonitorPanel->height() - 4;
  // It resizes only when the height or the panel's visibility disagrees with the monitor. isHidden
  // equal to PanelVisible means the two disagree.
  if (FCentral->height() != Height || FMonitorPanel->isHidden() == Monitor.PanelVisible) {
    FMonitorPanel->setVisible(Monitor.PanelVisible);
    FCentral->setFixedSize(ClientWidth, Height);
    // The fixed-size constraint and adjustSize shrink or grow the window to match the new client
    // height.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    adjustSize();
  }
  FSyncing = false;
}
