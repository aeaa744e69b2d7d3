/*
 * Wraps QSystemTrayIcon in a tray icon that can be normal, disabled or animated through a list of
 * frames, with an optional tooltip. Every setter stores its value and calls Update, which reaches
 * the tray only while the icon is active. Qt activation reasons are turned into Windows
 * mouse-message codes and passed to CallbackMessage, which calls OnClick, OnDblClick or
 * OnRightClick. TTrayMenu builds the tray's popup menu: its checks and service items mirror the
 * console's TaskMenu state, and the Status submenu is rebuilt from UpdateStats each time it opens.
 */
#include "core/TaskIcon.h"

#include <QAction>
#include <QCursor>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>
#include <algorithm>
#include <cctype>

#include "core/ConsoleWidgets.h"
#include "core/Main.h"

TTaskIcon::TTaskIcon() {
  FAnimation = std::make_unique<QTimer>();
  FAnimation->setInterval(FInterval);
  // The timer exists for the object's whole life but runs only while the icon is active and
  // animated.
  QObject::connect(FAnimation.get(), &QTimer::timeout, [this] { Step(); });
}

TTaskIcon::~TTaskIcon() { SetActive(false); }

bool TTaskIcon::Available() { return QSystemTrayIcon::isSystemTrayAvailable(); }

// The hint is cut to MaxTip characters, and it is empty when hints are off.
std::string TTaskIcon::Tip() const { return FShowHint ? FHint.substr(0, MaxTip) : ""; }

QIcon TTaskIcon::CurrentIcon() const {
  switch (FState) {
    case tiDisabled:
      return FDisabledIcon;
    case tiAnimated:
      // The modulo keeps the index in range; with no frames the animated state shows the normal
      // icon.
      return FFrames.empty() ? FIcon : FFrames[FFrame % FFrames.size()];
    default:
      return FIcon;
  }
}

void TTaskIcon::SetActive(bool Value) {
  if (Value == FActive) return;
  if (!Value) {
    FAnimation->stop();
    if (FTray) FTray->hide();
    FTray.reset();
    FActive = false;
    return;
  }
  // Without a system tray, SetActive(true) leaves the icon inactive and reports nothing.
  if (!Available()) return;  // nowhere to put it
  FTray = std::make_unique<QSystemTrayIcon>();
  // The ID passed is always FTaskIconID, so these tray events always pass CallbackMessage's ID
  // check.
  QObject::connect(FTray.get(), &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason Reason) {
    switch (Reason) {
      case QSystemTrayIcon::Trigger:
        CallbackMessage(static_cast<WPARAM>(FTaskIconID), WM_LBUTTONUP);
        break;
      case QSystemTrayIcon::DoubleClick:
        CallbackMessage(static_cast<WPARAM>(FTaskIconID), WM_LBUTTONDBLCLK);
        break;
      case QSystemTrayIcon::Context:
        CallbackMessage(static_cast<WPARAM>(FTaskIconID), WM_RBUTTONUP);
        break;
      default:
        break;
    }
  });
  FActive = true;
  // FActive must already be true for Update to act, so the icon and tip are in place before the
  // first show.
  Update();
  FTray->show();
  // If the tray refused the icon, it is dropped and the object stays inactive, which lets a later
  // SetActive(true) try again.
  if (!FTray->isVisible()) {
    FTray.reset();
    FActive = false;
    return;
  }
  if (FState == tiAnimated) FAnimation->start();
}

void TTaskIcon::Update() {
  if (!FActive || !FTray) return;
  FTray->setIcon(CurrentIcon());
  FTray->setToolTip(QString::fromLatin1(Tip().c_str()));
}

void TTaskIcon::SetIcon(const QIcon& Value) {
  FIcon = Value;
  Update();
}

void TTaskIcon::SetDisabledIcon(const QIcon& Value) {
  FDisabledIcon = Value;
  Update();
}

void TTaskIcon::SetTaskIconID(int Value) {
  FTaskIconID = Value;
  Update();
}

void TTaskIcon::SetHint(const std::string& Value) {
  FHint = Value;
  Update();
}

void TTaskIcon::SetShowHint(bool Value) {
  FShowHint = Value;
  Update();
}

void TTaskIcon::SetState(TTaskIconState Value) {
  FState = Value;
  // Changing state while inactive only records it; SetActive starts the animation later if needed.
  if (FActive && FState == tiAnimated)
    FAnimation->start();
  else
    FAnimation->stop();
  Update();
}

void TTaskIcon::SetIconList(const std::vector<std::string>& Names) {
  FIconList.clear();
  FFrames.clear();
  FFrame = 0;
  for (std::string Name : Names) {
    // Names are stored upper-cased, so "busy1" becomes ":/icons/BUSY1" when icons come from
    // resources.
    std::transform(Name.begin(), Name.end(), Name.begin(), [](unsigned char C) { return std::toupper(C); });
    FIconList.push_back(Name);
    // Built-in pictures live among the program's resources.
    QString Path = QString::fromStdString(WhereIcons == tiInExe ? ":/icons/" + Name : Name);
    FFrames.push_back(QIcon(Path));
  }
  Update();
}

void TTaskIcon::SetInterval(int Milliseconds) {
  FInterval = Milliseconds;
  FAnimation->setInterval(Milliseconds);
}

void TTaskIcon::Step() {
  if (FFrames.empty()) return;
  // Cycles through the frames: with three, the index goes 0, 1, 2, 0.
  FFrame = (FFrame + 1) % FFrames.size();
  Update();
  if (OnAnimate) OnAnimate();
}

void TTaskIcon::CallbackMessage(WPARAM wParam, LPARAM lParam) {
  // Calls carrying any other ID are ignored.
  if (wParam != static_cast<WPARAM>(FTaskIconID)) return;
  switch (lParam) {
    case WM_LBUTTONUP:
      if (OnClick) OnClick();
      break;
    case WM_LBUTTONDBLCLK:
      if (OnDblClick) OnDblClick();
      break;
    case WM_RBUTTONUP:
      // Passes the cursor position at the time of the call, for placing a popup menu.
      if (OnRightClick) OnRightClick(QCursor::pos());
      break;
    default:
      break;
  }
}

TTrayMenu::TTrayMenu(TXARN& Server, QWidget* Parent) : FServer(Server) {
  FTrayMenu = new QMenu(Parent);
  FTrayMenu->setObjectName("pmTray");
  FTrayServerOnline = FTrayMenu->addAction("Server Online");
  FTrayServerOnline->setObjectName("miServerOnline");
  FTrayServerOnline->setCheckable(true);
  FTrayLoginsEnabled = FTrayMenu->addAction("Logins Enabled");
  FTrayLoginsEnabled->setObjectName("miLoginsEnabled");
  FTrayLoginsEnabled->setCheckable(true);
  FTrayMenu->addSeparator();
  FStatusMenu = new QMenu("Status", FTrayMenu);
  FStatusMenu->setObjectName("pmStatus");
  FTrayStatus = FTrayMenu->addMenu(FStatusMenu);
  FTrayStatus->setObjectName("miStatus");
  FTrayServiceSeparator = FTrayMenu->addSeparator();
  FTrayView = FTrayMenu->addAction("View XARN");
  FTrayView->setObjectName("miViewXarn");
  FTrayClose = FTrayMenu->addAction("Close XARN");
  FTrayClose->setObjectName("miCloseXarn");
  QObject::connect(FTrayServerOnline, &QAction::triggered,
                   [this](bool Checked) { FServer.Console().TrayServerOnline(Checked); });
  QObject::connect(FTrayLoginsEnabled, &QAction::triggered, [this] { FServer.Console().TrayLoginsEnabled(); });
  // The submenu is filled on each opening, so it shows current figures rather than those from
  // startup.
  QObject::connect(FStatusMenu, &QMenu::aboutToShow, [this] { FillStatusMenu(); });
  QObject::connect(FTrayView, &QAction::triggered, [this] {
    if (OnView) OnView();
  });
  QObject::connect(FTrayClose, &QAction::triggered, [this] { FServer.Exit(); });
}

void TTrayMenu::ShowState() {
  TTrayMenuState State = FServer.Console().TaskMenu();
  FTrayServerOnline->setChecked(State.ServerOnline);
  FTrayLoginsEnabled->setChecked(State.LoginsEnabled);
  FTrayStatus->setEnabled(State.StatusEnabled);
  ShowServiceItems(State);
}

void TTrayMenu::ShowServiceItems(const TTrayMenuState& State) {
  // Visibility and enabled state move together, so hidden service items cannot be triggered.
  for (QAction* Item : {FTrayServiceSeparator, FTrayView, FTrayClose}) {
    Item->setVisible(State.ServiceItems);
    Item->setEnabled(State.ServiceItems);
  }
}

void TTrayMenu::FillStatusMenu() {
  FStatusMenu->clear();
  for (const TStatusRow& Row : FServer.UpdateStats()) {
    QString Item = Text(Row.Label);
    // A tab separates label and value, which QMenu shows as a right-hand column; rows with an
    // empty value, such as the blank second row, show only their label.
    if (!Row.Value.empty()) Item += "\t" + Text(Row.Value);
    FStatusMenu->addAction(Item);
  }
}
