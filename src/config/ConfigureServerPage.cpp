/*
 * Builds the Server page, wires its controls and redraws them from the shared state.
 * BuildServerPage creates every control and stores it in a member. ConnectServerPage then links
 * those members to handlers, so it must run after the page is built. Each handler either passes
 * the new value to FCore or writes a Config field directly, and most then call ShowServer.
 * ShowServer reads Config and FCore back into every control, so values that FCore adjusts and the
 * enabled or visible states that depend on them show at once.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include "config/ConfigureControls.h"
#include "config/ConfigureForm.h"
#include "config/WindowPaths.h"

// The Server page: the server's root, addresses, ports, administration locks,
// connection count, start-up and tray icon.

using namespace ConfigControls;

// Lays the page out on a two-column grid. Row 0 spans both columns. Column 0 holds the address
// (rows 1–2), the two ports (rows 3–4) and start-up (row 5). Column 1 holds administration (rows
// 1–2), the RLogin name (row 3), total connections (row 4) and the tray (row 5).
QWidget* TConfigForm::BuildServerPage() {
  auto* Page = new QWidget;
  auto* Grid = new QGridLayout(Page);
  Grid->setContentsMargins(6, 6, 6, 6);
  Grid->setHorizontalSpacing(8);
  Grid->setVerticalSpacing(2);

  FRootDir = Edit("eServerRoot", 120);
  FPriority = List("cbPriority", {"Idle", "Normal", "High", "Realtime"});
  auto* Top = new QHBoxLayout;
  Top->addWidget(Label("Root Directory", FRootDir));
  Top->addWidget(FRootDir, 1);
  Top->addSpacing(6);
  Top->addWidget(Label("Priority", FPriority));
  Top->addWidget(FPriority);
  FRunAs = Edit("eRunAs", 32);
  Top->addSpacing(6);
  Top->addWidget(Label("Run As", FRunAs));
  Top->addWidget(FRunAs);
  Grid->addLayout(Top, 0, 0, 1, 2);

  // IP Addr: the mode, then four number boxes or one name box.
  FAddrMode = List("cbAddrMode", {"Dotted", "Name", "Auto"});
  FLocal = Check("cbLocal", "Local");
  // The four number boxes sit on one panel, so ShowServer can hide or show them together as the
  // name box takes their place.
  FNumberPanel = new QWidget;
  auto* Numbers = new QHBoxLayout(FNumberPanel);
  Numbers->setContentsMargins(0, 0, 0, 0);
  Numbers->setSpacing(2);
  // A "." label goes before every box except the first, so the row reads box . box . box . box.
  for (size_t Box = 0; Box < 4; ++Box) {
    static const char* const Names[] = {"eIP1", "eIP2", "eIP3", "eIP4"};
    FNumberBoxes[Box] = Edit(Names[Box], 3);
    FNumberBoxes[Box]->setFixedWidth(34);
    FNumberBoxes[Box]->setAlignment(Qt::AlignCenter);
    if (Box > 0) Numbers->addWidget(new QLabel("."));
    Numbers->addWidget(FNumberBoxes[Box]);
  }
  // The trailing stretch keeps the four narrow boxes packed to the left rather than spread over
  // the group's width.
  Numbers->addStretch();
  FNameAddr = Edit("eNameAddr", 60);
  auto* Address = new QVBoxLayout;
  Address->setSpacing(3);
  Address->addLayout(Row({FAddrMode, FLocal}));
  Address->addWidget(FNumberPanel);
  Address->addWidget(FNameAddr);
  Grid->addWidget(Group("IP Addr", Address), 1, 0, 2, 1);

  // These three arrays are indexed by the same listener number as the loop below, so entry 0 of
  // each belongs to one group and entry 1 to the other.
  static const char* const PortNames[] = {"cbGamePort", "cbAdminPort"};
  static const char* const ProtocolNames[] = {"cbGameProtocol", "cbAdminProtocol"};
  static const char* const PortCaptions[] = {"Game Port", "Administration Port"};
  for (int Listener = 0; Listener < 2; ++Listener) {
    FPortBoxes[Listener] = EditableList(PortNames[Listener], 5);
    FPortBoxes[Listener]->setMinimumWidth(64);
    FProtocols[Listener] = List(ProtocolNames[Listener], {"Telnet", "RLogin"});
    auto* Port = Row({FPortBoxes[Listener], Label("Protocol", FProtocols[Listener]), FProtocols[Listener]});
    // The first listener goes to grid row 3 and the second to row 4, both in column 0.
    Grid->addWidget(Group(PortCaptions[Listener], Port), 3 + Listener, 0);
  }

  FStartupMode = List("cbStartupMode", {"Online", "Offline"});
  FMinimized = Check("cbMinimized", "Minimized");
  FAutorun = Check("cbAutorun", "Autorun");
  auto* Startup = new QVBoxLayout;
  Startup->setSpacing(2);
  Startup->addLayout(Row({FStartupMode}));
  Startup->addLayout(Row({FMinimized, FAutorun}));
  Grid->addWidget(Group("Startup Mode", Startup), 5, 0);

  FLockAdmin = Check("cbLockAdmin", "Admin Password");
  FAdminPassword = Edit("eAdminPassword", 80);
  FLockLocalAdmin = Check("cbLockLocalAdmin", "Use game passwords");
  auto* Admin = new QGridLayout;
  Admin->setVerticalSpacing(3);
  Admin->addWidget(FLockAdmin, 0, 0);
  Admin->addWidget(FAdminPassword, 0, 1);
  Admin->addWidget(FLockLocalAdmin, 1, 0, 1, 2);
  Grid->addWidget(Group("Administration", Admin), 1, 1, 2, 1);

  FRLoginFirst = Named(new QRadioButton("Passed 1st"), "rbRLoginFirst");
  FRLoginSecond = Named(new QRadioButton("Passed 2nd"), "rbRLoginSecond");
  Grid->addWidget(Group("User RLogin name", Row({FRLoginFirst, FRLoginSecond})), 3, 1);

  FTotalConnections = Edit("eTotalConnections", 10);
  FTotalConnections->setFixedWidth(64);
  FSince = Named(new QLineEdit, "meSince");
  // In the Qt mask, each 9 allows an optional digit and each 0 requires one, with blanks shown as
  // '_'. So day and month may be partly empty, but the year needs all four digits.
  FSince->setInputMask("99/99/0000;_");
  FSince->setFixedWidth(76);
  Grid->addWidget(Group("Total Connections", Row({FTotalConnections, Label("Since", FSince), FSince})), 4, 1);

  FShowIcon = Check("cbShowIcon", "Show Icon");
  FIconAdminOnly = Check("cbIconAdminOnly", "NT Admin account only");
  auto* Tray = new QVBoxLayout;
  Tray->setSpacing(2);
  Tray->addWidget(FShowIcon);
  Tray->addWidget(FIconAdminOnly);
  // The group is kept in FTray so ShowServer can enable or disable the whole tray section at once.
  FTray = Group("Service Task Tray", Tray);
  Grid->addWidget(FTray, 5, 1);
  // Row 6 is empty and takes all spare height, which keeps the groups packed at the top.
  Grid->setRowStretch(6, 1);
  Grid->setColumnStretch(0, 1);
  Grid->setColumnStretch(1, 1);
  return Page;
}

// Combo boxes use activated and check boxes use clicked, and both fire only on user action. Line
// edits use textEdited and editingFinished, which setText does not fire. So the control updates
// that ShowServer makes never re-enter these handlers.
void TConfigForm::ConnectServerPage() {
  connect(FPriority, &QComboBox::activated, this, [this](int Index) {
    FCore.SetPriority(Index);
    ShowServer();
  });
  connect(FRootDir, &QLineEdit::editingFinished, this, [this] {
    FCore.LeaveRootDirectory(PathBytes(FRootDir->text(), Config.ServerRoot));
    ShowServer();
  });
  connect(FRunAs, &QLineEdit::editingFinished, this, [this] {
    FCore.SetRunAs(S(FRunAs->text()));
    ShowServer();
  });
  connect(FAddrMode, &QComboBox::activated, this, [this](int Index) {
    FCore.SetAddrMode(Index);
    ShowServer();
  });
  // Box stays an int for the lambda captures and the FCore calls, and is cast to size_t only to
  // index the array.
  for (int Box = 0; Box < 4; ++Box) {
    QLineEdit* Number = FNumberBoxes[static_cast<size_t>(Box)];
    // Every keystroke goes to EditNumberBox, and leaving the box sends the final text to
    // LeaveNumberBox. Each call is followed by a redraw.
    connect(Number, &QLineEdit::textEdited, this, [this, Box](const QString& Text) {
      FCore.EditNumberBox(Box, S(Text));
      ShowServer();
    });
    connect(Number, &QLineEdit::editingFinished, this, [this, Box, Number] {
      FCore.LeaveNumberBox(Box, S(Number->text()));
      ShowServer();
    });
  }
  connect(FLocal, &QCheckBox::clicked, this, [this](bool Checked) {
    FCore.SetLocal(Checked);
    ShowServer();
  });
  connect(FNameAddr, &QLineEdit::editingFinished, this, [this] {
    FCore.LeaveNameBox(S(FNameAddr->text()));
    ShowServer();
  });
  // The port box is an editable combo. Typed text arrives through its line edit's editingFinished,
  // and a picked list entry arrives through activated. Both feed EnterPort.
  for (TListener Listener : {lsGame, lsAdmin}) {
    QComboBox* Port = FPortBoxes[Listener];
    connect(Port->lineEdit(), &QLineEdit::editingFinished, this, [this, Listener, Port] {
      FCore.EnterPort(Listener, S(Port->currentText()));
      ShowServer();
    });
    connect(Port, &QComboBox::activated, this, [this, Listener, Port](int Index) {
      // The chosen entry is read by its index rather than from the edit text, so the picked item
      // is what reaches EnterPort.
      FCore.EnterPort(Listener, S(Port->itemText(Index)));
      ShowServer();
    });
    connect(FProtocols[Listener], &QComboBox::activated, this, [this, Listener](int Index) {
      FCore.SetProtocol(Listener, Index);
      ShowServer();
    });
  }
  // This redraws the Games page as well as the Server page.
  connect(FLockAdmin, &QCheckBox::clicked, this, [this](bool Checked) {
    FCore.SetLockAdmin(Checked);
    ShowServer();
    ShowGames();
  });
  // The password is stored on each keystroke with no redraw, so the box being typed in is never
  // rewritten.
  connect(FAdminPassword, &QLineEdit::textEdited, this,
          [this](const QString& Text) { FCore.SetAdminPassword(S(Text)); });
  connect(FLockLocalAdmin, &QCheckBox::clicked, this, [this](bool Checked) {
    FCore.SetLockLocalAdmin(Checked);
    ShowServer();
    ShowGames();
  });
  // Only the second button is connected. The two radio buttons are exclusive, so checking either
  // one toggles the second, and this handler stores 1 or 0. toggled also fires when ShowServer
  // sets the buttons, which writes the shown value back.
  connect(FRLoginSecond, &QRadioButton::toggled, this, [](bool Checked) { Config.RLoginName = Checked ? 1 : 0; });
  connect(FTotalConnections, &QLineEdit::textEdited, this,
          [this](const QString& Text) { SetText(FTotalConnections, FCore.EditTotalConnections(S(Text))); });
  connect(FSince, &QLineEdit::textEdited, this, [this](const QString& Text) { FCore.SetTotalSince(S(Text)); });
  // Entry 0 ("Online") sets LoadOnStart, and "Offline" clears it.
  connect(FStartupMode, &QComboBox::activated, this, [](int Index) { Config.LoadOnStart = Index == 0; });
  connect(FMinimized, &QCheckBox::clicked, this, [](bool Checked) { Config.RunMinimized = Checked; });
  connect(FAutorun, &QCheckBox::clicked, this, [this](bool Checked) { FCore.ClickAutorun(Checked); });
  // A redraw follows because the "NT Admin account only" box is enabled only while ShowIcon is
  // set.
  connect(FShowIcon, &QCheckBox::clicked, this, [this](bool Checked) {
    Config.ShowIcon = Checked;
    ShowServer();
  });
  connect(FIconAdminOnly, &QCheckBox::clicked, this, [](bool Checked) { Config.IconAdminOnly = Checked; });
}

// Copies the stored state into every control on the page. It is called after nearly every edit
// here, so it must not start a handler of its own.
void TConfigForm::ShowServer() {
  SetIndex(FPriority, Config.Priority);
  SetPath(FRootDir, Config.ServerRoot);
  SetText(FRunAs, Config.RunAs);
  SetIndex(FAddrMode, Config.AddrMode);
  FAddrMode->setEnabled(FCore.AddrModeEnabled());
  SetChecked(FLocal, Config.LocalMode);
  for (size_t Box = 0; Box < 4; ++Box) {
    SetText(FNumberBoxes[Box], FCore.NumberBoxText(static_cast<int>(Box)));
    FNumberBoxes[Box]->setEnabled(FCore.NumberBoxesEnabled());
  }
  // Exactly one of the two address editors is visible, chosen by FCore.NameBoxVisible.
  FNumberPanel->setVisible(!FCore.NameBoxVisible());
  FNameAddr->setVisible(FCore.NameBoxVisible());
  SetText(FNameAddr, Config.NameAddr);
  // For each listener, the list entries are loaded first and the edit text second. The protocol is
  // then enabled from the same port-box state.
  for (TListener Listener : {lsGame, lsAdmin}) {
    const TConfig::TPortBox& Box = FCore.PortBox(Listener);
    SetItems(FPortBoxes[Listener], Box.Items);
    SetEditText(FPortBoxes[Listener], Box.Text);
    SetIndex(FProtocols[Listener], FCore.Protocol(Listener));
    FProtocols[Listener]->setEnabled(Box.ProtocolEnabled);
  }
  SetChecked(FLockAdmin, Config.LockAdmin);
  SetText(FAdminPassword, Config.AdminPassword);
  // The password box and the local-lock box are usable only while LockAdmin is set.
  FAdminPassword->setEnabled(Config.LockAdmin);
  SetChecked(FLockLocalAdmin, Config.LockLocalAdmin);
  FLockLocalAdmin->setEnabled(Config.LockAdmin);
  SetChecked(FRLoginFirst, Config.RLoginName == 0);
  SetChecked(FRLoginSecond, Config.RLoginName == 1);
  FRLoginFirst->setEnabled(FCore.RLoginNameEnabled());
  FRLoginSecond->setEnabled(FCore.RLoginNameEnabled());
  // Both boxes are skipped while they have focus, so a redraw caused by another control cannot
  // overwrite text the user is still typing.
  if (!FTotalConnections->hasFocus()) SetText(FTotalConnections, std::to_string(Config.TotalConnections));
  if (!FSince->hasFocus()) SetText(FSince, FCore.TotalSinceText());
  SetIndex(FStartupMode, Config.LoadOnStart ? 0 : 1);
  SetChecked(FMinimized, Config.RunMinimized);
  SetChecked(FAutorun, Config.AutoRun);
  // The whole tray group is disabled unless FCore.NTFamily is set.
  FTray->setEnabled(FCore.NTFamily);
  SetChecked(FShowIcon, Config.ShowIcon);
  SetChecked(FIconAdminOnly, Config.IconAdminOnly);
  FIconAdminOnly->setEnabled(Config.ShowIcon);
}
