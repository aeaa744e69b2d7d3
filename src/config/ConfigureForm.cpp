#include "config/ConfigureForm.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTextBlock>
#include <QToolButton>
#include <QVBoxLayout>

#include "config/EditForm.h"
#include "config/WindowPaths.h"

namespace {

// Settings hold bytes; they pass through the window unchanged.
QString Q(const std::string& Text) { return QString::fromLatin1(Text.data(), static_cast<qsizetype>(Text.size())); }
std::string S(const QString& Text) {
  QByteArray Bytes = Text.toLatin1();
  return std::string(Bytes.constData(), static_cast<size_t>(Bytes.size()));
}
// The system's texts break lines with CR LF.
QString Shown(const std::string& Text) { return Q(Text).replace("\r\n", "\n"); }

void SetShown(QLineEdit* Edit, const QString& Wanted) {
  if (Edit->text() == Wanted) return;
  QSignalBlocker Block(Edit);
  Edit->setText(Wanted);
  if (!Edit->hasFocus()) Edit->setCursorPosition(0);  // a long path shows from its start
}

void SetText(QLineEdit* Edit, const std::string& Text) { SetShown(Edit, Q(Text)); }
void SetPath(QLineEdit* Edit, const std::string& Path) { SetShown(Edit, PathText(Path)); }

void SetIndex(QComboBox* Box, int Index) {
  if (Box->currentIndex() == Index) return;
  QSignalBlocker Block(Box);
  Box->setCurrentIndex(Index);
}

void SetChecked(QAbstractButton* Button, bool Checked) {
  if (Button->isChecked() == Checked) return;
  QSignalBlocker Block(Button);
  Button->setChecked(Checked);
}

void SetItems(QComboBox* Box, const std::vector<std::string>& Items) {
  QStringList Wanted;
  for (const std::string& Item : Items) Wanted << Q(Item);
  QStringList Present;
  for (int Index = 0; Index < Box->count(); ++Index) Present << Box->itemText(Index);
  if (Present == Wanted) return;
  QSignalBlocker Block(Box);
  QString Text = Box->currentText();
  Box->clear();
  Box->addItems(Wanted);
  if (Box->isEditable()) Box->setEditText(Text);
}

void SetEditText(QComboBox* Box, const std::string& Text) {
  if (Box->currentText() == Q(Text)) return;
  QSignalBlocker Block(Box);
  int Index = Box->findText(Q(Text), Qt::MatchFixedString);
  if (Index >= 0 && Box->itemText(Index) == Q(Text)) Box->setCurrentIndex(Index);
  Box->setEditText(Q(Text));
}

template <typename T>
T* Named(T* Widget, const char* Name) {
  Widget->setObjectName(Name);
  return Widget;
}

QLineEdit* Edit(const char* Name, int MaxLength) {
  auto* Box = Named(new QLineEdit, Name);
  Box->setMaxLength(MaxLength);
  return Box;
}

QComboBox* List(const char* Name, const std::vector<std::string>& Items) {
  auto* Box = Named(new QComboBox, Name);
  for (const std::string& Item : Items) Box->addItem(Q(Item));
  return Box;
}

QComboBox* EditableList(const char* Name, int MaxLength) {
  auto* Box = Named(new QComboBox, Name);
  Box->setEditable(true);
  Box->setInsertPolicy(QComboBox::NoInsert);
  Box->lineEdit()->setMaxLength(MaxLength);
  Box->setCompleter(nullptr);
  return Box;
}

QCheckBox* Check(const char* Name, const char* Caption) { return Named(new QCheckBox(Caption), Name); }

QPushButton* Button(const char* Name, const char* Caption) {
  auto* Pressed = Named(new QPushButton(Caption), Name);
  Pressed->setAutoDefault(false);  // Enter ends an entry; it never closes the dialog
  return Pressed;
}

QLabel* Label(const char* Caption, QWidget* Buddy = nullptr) {
  auto* Shown = new QLabel(Caption);
  if (Buddy) Shown->setBuddy(Buddy);
  return Shown;
}

QGroupBox* Group(const char* Caption, QLayout* Layout) {
  auto* Box = new QGroupBox(Caption);
  Layout->setContentsMargins(6, 3, 6, 4);
  Box->setLayout(Layout);
  return Box;
}

// A row of widgets, optionally ending in a stretch.
QHBoxLayout* Row(std::initializer_list<QWidget*> Widgets, bool Stretch = true) {
  auto* Layout = new QHBoxLayout;
  Layout->setSpacing(4);
  for (QWidget* Widget : Widgets) Layout->addWidget(Widget);
  if (Stretch) Layout->addStretch();
  return Layout;
}

bool AskOperator(QWidget* Parent, const TQuestion& Question) {
  QMessageBox Box(QMessageBox::Warning, Q(Question.Caption), Shown(Question.Text), QMessageBox::NoButton, Parent);
  bool OkCancel = Question.Buttons == TQuestion::qbOkCancel;
  Box.setStandardButtons(OkCancel ? QMessageBox::Ok | QMessageBox::Cancel : QMessageBox::Yes | QMessageBox::No);
  Box.setDefaultButton(OkCancel ? QMessageBox::Cancel : QMessageBox::No);
  int Answer = Box.exec();
  return Answer == QMessageBox::Yes || Answer == QMessageBox::Ok;
}

void TellOperator(QWidget* Parent, const std::string& Text, const std::string& Caption, bool Warning) {
  QMessageBox Box(Warning ? QMessageBox::Warning : QMessageBox::Information,
                  Caption.empty() ? QString("Vantrel Game Server") : Q(Caption), Shown(Text), QMessageBox::Ok, Parent);
  Box.exec();
}

const char* const BannerStyle =
    "QLabel#lTitle { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #000060, stop:1 #2050b0);"
    " color: white; font-weight: bold; padding: 3px 6px; }";

}  // namespace

TConfigForm::TConfigForm(QWidget* Parent) : QDialog(Parent) {
  setObjectName("Config");
  setWindowTitle("Vantrel Game Server Configuration");
  // No title bar of the window system's: the dialog shows its own.
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  setFixedSize(469, 402);
  setStyleSheet(BannerStyle);
  // The dialog's size is fixed: its pages are laid out for a small dialog font.
  QFont Small = font();
  Small.setPointSize(8);
  setFont(Small);
  auto* Frame = new QFrame(this);
  Frame->setFrameStyle(QFrame::Panel | QFrame::Raised);
  Frame->setLineWidth(2);
  auto* Outer = new QVBoxLayout(this);
  Outer->setContentsMargins(0, 0, 0, 0);
  Outer->addWidget(Frame);
  auto* Layout = new QVBoxLayout(Frame);
  Layout->setContentsMargins(4, 4, 4, 6);
  Layout->setSpacing(4);
  Layout->addWidget(Named(new QLabel("Vantrel Game Server Configuration"), "lTitle"));

  FPages = Named(new QTabWidget, "pcConfig");
  FPages->addTab(BuildServerPage(), "Server");
  FPages->addTab(BuildSettingsPage(), "Settings");
  FPages->addTab(BuildGamesPage(), "Games");
  FPages->addTab(BuildAddressPage(), "IP Lists");
  FPages->addTab(BuildSchedulerPage(), "Scheduler");
  Layout->addWidget(FPages, 1);

  FOk = Button("bOK", "OK");
  FCancel = Button("bCancel", "Cancel");
  auto* Buttons = new QHBoxLayout;
  Buttons->addStretch();
  Buttons->addWidget(FOk);
  Buttons->addWidget(FCancel);
  Layout->addLayout(Buttons);

  FCore.OnAsk = [this](const TQuestion& Question) { return AskOperator(this, Question); };
  FCore.OnMessage = [this](const std::string& Text, const std::string& Caption, bool Warning) {
    TellOperator(this, Text, Caption, Warning);
  };
  OnEditDescription = [this](const std::string& Path) {
    TfEditForm Editor(this);
    if (Editor.Open(Path)) Editor.exec();
  };
  OnChooseDescription = [this](const TConfig::TDescriptionDialog& Dialog) {
    QFileDialog Chooser(this, "Game Extended Info File", PathText(Dialog.Directory));
    Chooser.setOption(QFileDialog::DontUseNativeDialog);
    Chooser.setNameFilters({"Text (*.txt)", "ANSI (*.ans)"});
    Chooser.setDefaultSuffix("TXT");
    if (Dialog.AnsiFilter) Chooser.selectNameFilter("ANSI (*.ans)");
    Chooser.selectFile(PathText(Dialog.InitialName));
    return Chooser.exec() == QDialog::Accepted && !Chooser.selectedFiles().isEmpty()
               ? PathBytes(Chooser.selectedFiles().first())
               : std::string();
  };
  OnChooseTaskProgram = [this] {
    // Programs here are files one may execute, whatever their names.
    QFileDialog Chooser(this, "Select task");
    Chooser.setOption(QFileDialog::DontUseNativeDialog);
    Chooser.setFileMode(QFileDialog::ExistingFile);
    Chooser.setNameFilter("Programs (*)");
    Chooser.setFilter(QDir::AllDirs | QDir::Files | QDir::Executable | QDir::NoDotAndDotDot);
    return Chooser.exec() == QDialog::Accepted && !Chooser.selectedFiles().isEmpty()
               ? PathBytes(Chooser.selectedFiles().first())
               : std::string();
  };
  Connect();
}

TConfigForm::~TConfigForm() = default;

void TConfigForm::showEvent(QShowEvent* Event) {
  if (!FFilled) {
    FFilled = true;
    FCore.Fill();
    ShowAll();
    {
      QSignalBlocker Block(FTasks);
      FTasks->setEditText(Q(FCore.ShownTask() ? FCore.ShownTask()->Name : TaskPlaceholder));
    }
  }
  QDialog::showEvent(Event);
}

void TConfigForm::done(int Result) {
  if (Result == QDialog::Accepted) {
    // The control being edited is left first, so that it stores its value.
    QWidget* Editing = focusWidget();
    FOk->setFocus();
    if (Editing && Editing != FOk && QApplication::focusWidget() != FOk) {
      // Not active (no focus to move): the control is left all the same.
      if (auto* Line = qobject_cast<QLineEdit*>(Editing))
        emit Line->editingFinished();
      else if (Editing == FMessage)
        FCore.LeaveTaskMessage(S(FMessage->toPlainText()));
    }
    FCore.Ok();
  } else {
    FCore.Cancel();
  }
  QDialog::done(Result);
}

// --- Building the pages ---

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
  FNumberPanel = new QWidget;
  auto* Numbers = new QHBoxLayout(FNumberPanel);
  Numbers->setContentsMargins(0, 0, 0, 0);
  Numbers->setSpacing(2);
  for (size_t Box = 0; Box < 4; ++Box) {
    static const char* const Names[] = {"eIP1", "eIP2", "eIP3", "eIP4"};
    FNumberBoxes[Box] = Edit(Names[Box], 3);
    FNumberBoxes[Box]->setFixedWidth(34);
    FNumberBoxes[Box]->setAlignment(Qt::AlignCenter);
    if (Box > 0) Numbers->addWidget(new QLabel("."));
    Numbers->addWidget(FNumberBoxes[Box]);
  }
  Numbers->addStretch();
  FNameAddr = Edit("eNameAddr", 60);
  auto* Address = new QVBoxLayout;
  Address->setSpacing(3);
  Address->addLayout(Row({FAddrMode, FLocal}));
  Address->addWidget(FNumberPanel);
  Address->addWidget(FNameAddr);
  Grid->addWidget(Group("IP Addr", Address), 1, 0, 2, 1);

  static const char* const PortNames[] = {"cbGamePort", "cbAdminPort"};
  static const char* const ProtocolNames[] = {"cbGameProtocol", "cbAdminProtocol"};
  static const char* const PortCaptions[] = {"Game Port", "Administration Port"};
  for (int Listener = 0; Listener < 2; ++Listener) {
    FPortBoxes[Listener] = EditableList(PortNames[Listener], 5);
    FPortBoxes[Listener]->setMinimumWidth(64);
    FProtocols[Listener] = List(ProtocolNames[Listener], {"Telnet", "RLogin"});
    auto* Port = Row({FPortBoxes[Listener], Label("Protocol", FProtocols[Listener]), FProtocols[Listener]});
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
  FSince->setInputMask("99/99/0000;_");
  FSince->setFixedWidth(76);
  Grid->addWidget(Group("Total Connections", Row({FTotalConnections, Label("Since", FSince), FSince})), 4, 1);

  FShowIcon = Check("cbShowIcon", "Show Icon");
  FIconAdminOnly = Check("cbIconAdminOnly", "NT Admin account only");
  auto* Tray = new QVBoxLayout;
  Tray->setSpacing(2);
  Tray->addWidget(FShowIcon);
  Tray->addWidget(FIconAdminOnly);
  FTray = Group("Service Task Tray", Tray);
  Grid->addWidget(FTray, 5, 1);
  Grid->setRowStretch(6, 1);
  Grid->setColumnStretch(0, 1);
  Grid->setColumnStretch(1, 1);
  return Page;
}

QWidget* TConfigForm::BuildSettingsPage() {
  auto* Page = new QWidget;
  auto* Grid = new QGridLayout(Page);
  Grid->setContentsMargins(6, 6, 6, 6);
  Grid->setVerticalSpacing(2);

  FNodeMax = Edit("eNodeMax", 3);
  FNodeMax->setFixedWidth(40);
  FTimeout = Edit("eTimeout", 3);
  FTimeout->setFixedWidth(40);
  auto* Limits = new QGridLayout;
  Limits->addWidget(Label("Maximum Nodes", FNodeMax), 0, 0);
  Limits->addWidget(FNodeMax, 0, 1);
  Limits->addWidget(Label("Inactivity Timeout", FTimeout), 1, 0);
  Limits->addWidget(FTimeout, 1, 1);
  Limits->setColumnStretch(2, 1);
  Limits->setVerticalSpacing(2);
  Grid->addWidget(Group("Nodes", Limits), 0, 0);

  FUpkeepTime = List("cbUpkeepTime", UpkeepTimeItems());
  FUpkeepAmPm = List("cbUpkeepAmPm", {"Am", "Pm"});
  FUpkeepShow = Check("cbUpkeepShow", "Show");
  Grid->addWidget(Group("Upkeep Schedule", Row({FUpkeepTime, FUpkeepAmPm, FUpkeepShow})), 0, 1);

  FIntroMenu = Edit("eIntroMenu", 120);
  FDefIntro = Check("cbDefIntro", "Default");
  FDescMenu = Edit("eDescMenu", 120);
  FDefDesc = Check("cbDefDesc", "Default");
  auto* Menus = new QGridLayout;
  Menus->setVerticalSpacing(2);
  Menus->addWidget(Label("Startup Menu", FIntroMenu), 0, 0);
  Menus->addWidget(FIntroMenu, 0, 1);
  Menus->addWidget(FDefIntro, 0, 2);
  Menus->addWidget(Label("Description Menu", FDescMenu), 1, 0);
  Menus->addWidget(FDescMenu, 1, 1);
  Menus->addWidget(FDefDesc, 1, 2);
  Grid->addWidget(Group("Menus", Menus), 1, 0, 1, 2);

  FMonitor = Named(new QSlider(Qt::Horizontal), "tbMonitor");
  FMonitor->setRange(0, 9);
  FMonitor->setPageStep(1);
  FMonitor->setTickPosition(QSlider::TicksBelow);
  FMonitorLabel = Named(new QLabel, "lMonitor");
  FMonitorLabel->setMinimumWidth(44);
  auto* Monitor = new QHBoxLayout;
  Monitor->addWidget(FMonitor, 1);
  Monitor->addWidget(FMonitorLabel);
  Grid->addWidget(Group("Monitor Frequency", Monitor), 2, 0);

  FLog = Check("cbLog", "Generate Log");
  FLogAppend = Named(new QRadioButton("Append"), "rbLogAppend");
  FLogNew = Named(new QRadioButton("New"), "rbLogNew");
  auto* Log = new QVBoxLayout;
  Log->setSpacing(0);
  Log->addWidget(FLog);
  Log->addLayout(Row({FLogAppend, FLogNew}));
  Grid->addWidget(Group("Server Log", Log), 2, 1);

  FCycleAliens = Check("cbCycleAliens", "Cycle aliens on error");
  FCycleServer = Check("cbCycleServer", "Retry startup on error");
  FLimitIP = Check("cbLimitIP", "Limit one user per IP");
  FRequireLoginName = Check("cbRequireLoginName", "Require login name");
  auto* Options = new QGridLayout;
  Options->setVerticalSpacing(2);
  Options->addWidget(FCycleAliens, 0, 0);
  Options->addWidget(FCycleServer, 1, 0);
  Options->addWidget(FLimitIP, 0, 1);
  Options->addWidget(FRequireLoginName, 1, 1);
  Grid->addWidget(Group("Options", Options), 3, 0, 1, 2);
  Grid->setRowStretch(4, 1);
  return Page;
}

QWidget* TConfigForm::BuildGamesPage() {
  auto* Page = new QWidget;
  auto* Layout = new QHBoxLayout(Page);
  Layout->setContentsMargins(6, 6, 6, 6);

  FGames = Named(new QListWidget, "lbGames");
  FNewGame = Button("bNewGame", "&New");
  FDeleteGame = Button("bDeleteGame", "&Delete");
  auto* Left = new QVBoxLayout;
  Left->addWidget(FGames, 1);
  Left->addLayout(Row({FNewGame, FDeleteGame}, false));
  Layout->addLayout(Left, 2);

  FTitle = Edit("eTitle", 120);
  FDirectory = Edit("eDirectory", 120);
  FInactive = Check("cbInactive", "Inactive");
  FLetter = List("cbLetter", {});
  for (char Letter : MenuLetters()) FLetter->addItem(QString(QChar::fromLatin1(Letter)));
  FDescription = Edit("eDescription", 120);
  FDescription->setReadOnly(true);
  FDescFile = Named(new QToolButton, "bDescFile");
  FDescFile->setText("File");
  FDescFile->setPopupMode(QToolButton::InstantPopup);
  FDescMenuPopup = Named(new QMenu(FDescFile), "pmDescFile");
  FSelect = FDescMenuPopup->addAction("Select");
  FSelect->setObjectName("miSelect");
  FModify = FDescMenuPopup->addAction("Modify");
  FModify->setObjectName("miModify");
  FClear = FDescMenuPopup->addAction("Clear");
  FClear->setObjectName("miClear");
  FDescFile->setMenu(FDescMenuPopup);
  FGamePassword = Edit("eGamePassword", 20);

  auto* Fields = new QGridLayout;
  Fields->setVerticalSpacing(4);
  Fields->addWidget(Label("Title", FTitle), 0, 0);
  Fields->addWidget(FTitle, 0, 1, 1, 2);
  Fields->addWidget(Label("Directory", FDirectory), 1, 0);
  Fields->addWidget(FDirectory, 1, 1, 1, 2);
  Fields->addWidget(Label("Menu letter", FLetter), 2, 0);
  Fields->addLayout(Row({FLetter, FInactive}), 2, 1, 1, 2);
  Fields->addWidget(Label("Description", FDescription), 3, 0);
  Fields->addWidget(FDescription, 3, 1);
  Fields->addWidget(FDescFile, 3, 2);
  Fields->addWidget(Label("Admin password", FGamePassword), 4, 0);
  Fields->addWidget(FGamePassword, 4, 1, 1, 2);
  Fields->setRowStretch(5, 1);
  Layout->addWidget(Group("Selected game", Fields), 3);
  return Page;
}

QWidget* TConfigForm::BuildAddressPage() {
  auto* Page = new QWidget;
  auto* Layout = new QVBoxLayout(Page);
  Layout->setContentsMargins(6, 6, 6, 6);

  FDomainTabs = Named(new QTabBar, "tcDomains");
  FDomainTabs->addTab("Game Connections");
  FDomainTabs->addTab("Admin Connections");
  FDomainTabs->addTab("Banned IPs");
  FDomainTabs->setExpanding(false);
  Layout->addWidget(FDomainTabs);
  FDomainStack = new QStackedWidget;
  static const char* const ListNames[] = {"lbGameDomains", "lbAdminDomains", "lbBannedDomains"};
  static const char* const PanelNames[] = {"pGameAny", "pAdminAny", "pBannedNone"};
  static const char* const LocalNames[] = {"cbGDomLocal", "cbADomLocal"};
  for (int Tab = 0; Tab < 3; ++Tab) {
    auto* TabPage = new QWidget;
    auto* TabLayout = new QVBoxLayout(TabPage);
    TabLayout->setContentsMargins(0, 4, 0, 0);
    FListOrPanel[Tab] = new QStackedWidget;
    FDomainLists[Tab] = Named(new QListWidget, ListNames[Tab]);
    FEmptyPanels[Tab] = Named(new QLabel, PanelNames[Tab]);
    FEmptyPanels[Tab]->setAlignment(Qt::AlignCenter);
    FEmptyPanels[Tab]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    FEmptyPanels[Tab]->setStyleSheet("font-weight: bold;");
    FListOrPanel[Tab]->addWidget(FDomainLists[Tab]);
    FListOrPanel[Tab]->addWidget(FEmptyPanels[Tab]);
    TabLayout->addWidget(FListOrPanel[Tab], 1);
    if (Tab < 2) {
      FLocalOnly[Tab] = Check(LocalNames[Tab], "Local only");
      TabLayout->addWidget(FLocalOnly[Tab]);
    }
    FDomainStack->addWidget(TabPage);
  }
  Layout->addWidget(FDomainStack, 1);

  auto* Entry = new QHBoxLayout;
  Entry->setSpacing(2);
  static const char* const EntryNames[] = {"eEntry1", "eEntry2", "eEntry3", "eEntry4"};
  for (size_t Box = 0; Box < 4; ++Box) {
    FEntryBoxes[Box] = Edit(EntryNames[Box], 3);
    FEntryBoxes[Box]->setFixedWidth(34);
    FEntryBoxes[Box]->setAlignment(Qt::AlignCenter);
    FEntryBoxes[Box]->installEventFilter(this);
    if (Box > 0) {
      FEntryDots[Box - 1] = new QLabel(".");
      Entry->addWidget(FEntryDots[Box - 1]);
    }
    Entry->addWidget(FEntryBoxes[Box]);
  }
  Entry->addSpacing(12);
  FAddIP = Button("bAddIP", "&Add IP");
  FDeleteIP = Button("bDeleteIP", "De&lete IP");
  Entry->addWidget(FAddIP);
  Entry->addWidget(FDeleteIP);
  Entry->addStretch();
  Layout->addLayout(Entry);
  return Page;
}

QWidget* TConfigForm::BuildSchedulerPage() {
  auto* Page = new QWidget;
  auto* Layout = new QVBoxLayout(Page);
  Layout->setContentsMargins(6, 6, 6, 6);
  Layout->setSpacing(4);

  FTasks = EditableList("cbTasks", 255);
  FAddTask = Button("bAddTask", "&Add");
  FDeleteTask = Button("bDeleteTask", "&Delete");
  auto* Top = new QHBoxLayout;
  Top->addWidget(FTasks, 1);
  Top->addWidget(FAddTask);
  Top->addWidget(FDeleteTask);
  Layout->addLayout(Top);

  FTaskBox = Named(new QGroupBox, "gbTask");
  auto* Grid = new QGridLayout(FTaskBox);
  Grid->setVerticalSpacing(3);
  FTaskProgram = Edit("eTask", 260);
  FTaskProgram->setReadOnly(true);
  FBrowse = Button("bBrowse", "&Browse...");
  FCommand = Edit("eCommand", 260);
  FTaskLabel = Label("Task", FTaskProgram);
  FCommandLabel = Label("Command", FCommand);
  Grid->addWidget(FTaskLabel, 0, 0);
  Grid->addWidget(FTaskProgram, 0, 1, 1, 4);
  Grid->addWidget(FBrowse, 0, 5);
  Grid->addWidget(FCommandLabel, 1, 0);
  Grid->addWidget(FCommand, 1, 1, 1, 5);

  FMode = List("cbMode", TaskModeItems);
  FDay = List("cbDay", TaskDayItems);
  FHour = List("cbHour", TaskHourItems);
  FMinute = List("cbMinute", TaskMinuteItems);
  FAmPm = List("cbAmPm", TaskAmPmItems);
  FDayLabel = Label("on", FDay);
  FHourLabel = Label("at", FHour);
  Grid->addWidget(Label("Mode", FMode), 2, 0);
  Grid->addLayout(Row({FMode, FDayLabel, FDay, FHourLabel, FHour, new QLabel(":"), FMinute, FAmPm}), 2, 1, 1, 5);

  FSummary = Named(new QLabel, "pSummary");
  FSummary->setAlignment(Qt::AlignCenter);
  FSummary->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  FSummary->setMinimumHeight(22);
  Grid->addWidget(FSummary, 3, 0, 1, 6);

  FTaskActive = Check("cbActive", "Active");
  FDisableServer = Check("cbDisableServer", "Disable Server");
  FDelay = List("cbDelay", TaskDelayItems);
  Grid->addLayout(Row({FTaskActive, FDisableServer, Label("Delay", FDelay), FDelay}), 4, 0, 1, 6);

  FMessage = Named(new QPlainTextEdit, "mMessage");
  FMessage->setLineWrapMode(QPlainTextEdit::NoWrap);
  FMessage->setTabChangesFocus(true);
  QFont Fixed("Monospace");
  Fixed.setStyleHint(QFont::TypeWriter);
  Fixed.setPointSize(8);
  FMessage->setFont(Fixed);
  FMessage->installEventFilter(this);
  Grid->addWidget(FMessage, 5, 0, 1, 6);
  Grid->setRowStretch(5, 1);
  Layout->addWidget(FTaskBox, 1);
  return Page;
}

// --- Entries ---

void TConfigForm::Connect() {
  connect(FOk, &QPushButton::clicked, this, &QDialog::accept);
  connect(FCancel, &QPushButton::clicked, this, &QDialog::reject);

  // Server page.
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
  for (int Box = 0; Box < 4; ++Box) {
    QLineEdit* Number = FNumberBoxes[static_cast<size_t>(Box)];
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
  for (TListener Listener : {lsGame, lsAdmin}) {
    QComboBox* Port = FPortBoxes[Listener];
    connect(Port->lineEdit(), &QLineEdit::editingFinished, this, [this, Listener, Port] {
      FCore.EnterPort(Listener, S(Port->currentText()));
      ShowServer();
    });
    connect(Port, &QComboBox::activated, this, [this, Listener, Port](int Index) {
      FCore.EnterPort(Listener, S(Port->itemText(Index)));
      ShowServer();
    });
    connect(FProtocols[Listener], &QComboBox::activated, this, [this, Listener](int Index) {
      FCore.SetProtocol(Listener, Index);
      ShowServer();
    });
  }
  connect(FLockAdmin, &QCheckBox::clicked, this, [this](bool Checked) {
    FCore.SetLockAdmin(Checked);
    ShowServer();
    ShowGames();
  });
  connect(FAdminPassword, &QLineEdit::textEdited, this,
          [this](const QString& Text) { FCore.SetAdminPassword(S(Text)); });
  connect(FLockLocalAdmin, &QCheckBox::clicked, this, [this](bool Checked) {
    FCore.SetLockLocalAdmin(Checked);
    ShowServer();
    ShowGames();
  });
  connect(FRLoginSecond, &QRadioButton::toggled, this, [](bool Checked) { Config.RLoginName = Checked ? 1 : 0; });
  connect(FTotalConnections, &QLineEdit::textEdited, this,
          [this](const QString& Text) { SetText(FTotalConnections, FCore.EditTotalConnections(S(Text))); });
  connect(FSince, &QLineEdit::textEdited, this, [this](const QString& Text) { FCore.SetTotalSince(S(Text)); });
  connect(FStartupMode, &QComboBox::activated, this, [](int Index) { Config.LoadOnStart = Index == 0; });
  connect(FMinimized, &QCheckBox::clicked, this, [](bool Checked) { Config.RunMinimized = Checked; });
  connect(FAutorun, &QCheckBox::clicked, this, [this](bool Checked) { FCore.ClickAutorun(Checked); });
  connect(FShowIcon, &QCheckBox::clicked, this, [this](bool Checked) {
    Config.ShowIcon = Checked;
    ShowServer();
  });
  connect(FIconAdminOnly, &QCheckBox::clicked, this, [](bool Checked) { Config.IconAdminOnly = Checked; });

  // Settings page.
  connect(FNodeMax, &QLineEdit::editingFinished, this,
          [this] { SetText(FNodeMax, FCore.LeaveNodeMax(S(FNodeMax->text()))); });
  connect(FTimeout, &QLineEdit::editingFinished, this,
          [this] { SetText(FTimeout, FCore.LeaveTimeout(S(FTimeout->text()))); });
  connect(FUpkeepTime, &QComboBox::activated, this,
          [](int Index) { Config.UpkeepTimeIndex = static_cast<uint8_t>(Index); });
  connect(FUpkeepAmPm, &QComboBox::activated, this, [](int Index) { Config.UpkeepTimeAM = Index == 0; });
  connect(FUpkeepShow, &QCheckBox::clicked, this, [](bool Checked) { Config.UpkeepShow = Checked; });
  connect(FIntroMenu, &QLineEdit::editingFinished, this,
          [this] { Config.IntroMenu = PathBytes(FIntroMenu->text(), Config.IntroMenu); });
  connect(FDescMenu, &QLineEdit::editingFinished, this,
          [this] { Config.DescMenu = PathBytes(FDescMenu->text(), Config.DescMenu); });
  connect(FDefIntro, &QCheckBox::clicked, this, [this](bool Checked) {
    Config.DefIntro = Checked;
    ShowSettings();
  });
  connect(FDefDesc, &QCheckBox::clicked, this, [this](bool Checked) {
    Config.DefDesc = Checked;
    ShowSettings();
  });
  connect(FMonitor, &QSlider::valueChanged, this, [this](int Position) {
    FCore.SetMonitorPosition(Position);
    ShowSettings();
  });
  connect(FLog, &QCheckBox::clicked, this, [this](bool Checked) {
    Config.Log = Checked;
    ShowSettings();
  });
  connect(FLogNew, &QRadioButton::toggled, this, [](bool Checked) { Config.LogNew = Checked; });
  connect(FCycleAliens, &QCheckBox::clicked, this, [](bool Checked) { Config.CycleAliens = Checked; });
  connect(FCycleServer, &QCheckBox::clicked, this, [](bool Checked) { Config.CycleServer = Checked; });
  connect(FLimitIP, &QCheckBox::clicked, this, [](bool Checked) { Config.LimitIP = Checked; });
  connect(FRequireLoginName, &QCheckBox::clicked, this, [](bool Checked) { Config.RequireLoginName = Checked; });

  // Games page.
  FGames->installEventFilter(this);
  connect(FGames, &QListWidget::currentRowChanged, this, [this](int Row) {
    FCore.SelectGame(Row + 1);
    ShowGames();
  });
  connect(FNewGame, &QPushButton::clicked, this, [this] {
    FCore.NewGame();
    ShowGames();
    FTitle->setFocus();
    FTitle->selectAll();
  });
  connect(FDeleteGame, &QPushButton::clicked, this, [this] {
    FCore.DeleteGame();
    ShowGames();
  });
  connect(FTitle, &QLineEdit::editingFinished, this, [this] {
    FCore.LeaveTitle(S(FTitle->text()));
    ShowGames();
  });
  connect(FDirectory, &QLineEdit::editingFinished, this, [this] {
    FCore.LeaveDirectory(PathBytes(FDirectory->text(), FCore.Game() ? FCore.Game()->Directory : ""));
    ShowGames();
  });
  connect(FInactive, &QCheckBox::clicked, this, [this](bool Checked) { FCore.SetInactive(Checked); });
  connect(FLetter, &QComboBox::activated, this, [this](int Index) {
    if (Index >= 0 && Index < static_cast<int>(MenuLetters().size()))
      FCore.ChooseLetter(MenuLetters()[static_cast<size_t>(Index)]);
    ShowGames();
  });
  connect(FGamePassword, &QLineEdit::editingFinished, this,
          [this] { FCore.LeaveGameAdminPassword(S(FGamePassword->text())); });
  connect(FDescMenuPopup, &QMenu::aboutToShow, this, [this] {
    FSelect->setEnabled(FCore.GameControlsEnabled());
    FModify->setEnabled(FCore.ModifyEnabled());
    FClear->setEnabled(FCore.ClearEnabled());
  });
  connect(FSelect, &QAction::triggered, this, [this] { SelectDescription(); });
  connect(FModify, &QAction::triggered, this, [this] {
    if (FCore.ModifyEnabled() && OnEditDescription) OnEditDescription(FCore.DescriptionPath());
  });
  connect(FClear, &QAction::triggered, this, [this] {
    FCore.ClearDescription();
    ShowGames();
  });

  // IP Lists page.
  connect(FDomainTabs, &QTabBar::currentChanged, this, [this](int Tab) {
    FCore.ShowTab(static_cast<TAddressTab>(Tab));
    ShowAddresses();
  });
  for (int Tab = 0; Tab < 3; ++Tab) {
    FDomainLists[Tab]->installEventFilter(this);
    connect(FDomainLists[Tab], &QListWidget::currentRowChanged, this, [this, Tab](int Row) {
      FCore.SelectEntry(static_cast<TAddressTab>(Tab), Row);
      ShowAddresses();
    });
  }
  for (int Tab = 0; Tab < 2; ++Tab) {
    connect(FLocalOnly[Tab], &QCheckBox::clicked, this, [this, Tab](bool Checked) {
      FCore.SetLocalOnly(static_cast<TAddressTab>(Tab), Checked);
      ShowAddresses();
      if (!Checked) FEntryBoxes[0]->setFocus();
    });
  }
  for (int Box = 0; Box < 4; ++Box) {
    QLineEdit* Entry = FEntryBoxes[static_cast<size_t>(Box)];
    connect(Entry, &QLineEdit::textEdited, this, [this, Box, Entry](const QString& Text) {
      if (!FCore.EditEntryBox(Box, S(Text))) {
        SetText(Entry, FCore.EntryBoxes()[static_cast<size_t>(Box)]);
        Entry->selectAll();
      }
      ShowAddresses();
    });
  }
  connect(FAddIP, &QPushButton::clicked, this, [this] {
    FCore.AddAddress();
    ShowAddresses();
    FEntryBoxes[0]->setFocus();
  });
  connect(FDeleteIP, &QPushButton::clicked, this, [this] {
    FCore.DeleteAddress();
    ShowAddresses();
  });

  // Scheduler page.
  FTasks->lineEdit()->installEventFilter(this);
  connect(FTasks->lineEdit(), &QLineEdit::textEdited, this, [this](const QString& Text) {
    FCore.TypeTaskName(S(Text));
    ShowScheduler();
  });
  connect(FTasks, &QComboBox::activated, this, [this](int Index) {
    FCore.TypeTaskName(S(FTasks->itemText(Index)));
    ShowScheduler();
  });
  connect(FAddTask, &QPushButton::clicked, this, [this] {
    FCore.AddTask(S(FTasks->currentText()));
    ShowScheduler();
    SetEditText(FTasks, FCore.ShownTask() ? FCore.ShownTask()->Name : S(FTasks->currentText()));
  });
  connect(FDeleteTask, &QPushButton::clicked, this, [this] {
    FCore.DeleteTask();
    ShowScheduler();
    SetEditText(FTasks, FCore.ShownTask() ? FCore.ShownTask()->Name : TaskPlaceholder);
  });
  connect(FBrowse, &QPushButton::clicked, this, [this] { BrowseTask(); });
  connect(FCommand, &QLineEdit::editingFinished, this, [this] { FCore.LeaveTaskCommand(S(FCommand->text())); });
  auto Chosen = [this](QComboBox* Box, void (TConfig::*Set)(int)) {
    connect(Box, &QComboBox::activated, this, [this, Set](int Index) {
      (FCore.*Set)(Index);
      ShowScheduler();
    });
  };
  Chosen(FMode, &TConfig::SetTaskMode);
  Chosen(FDay, &TConfig::SetTaskDay);
  Chosen(FHour, &TConfig::SetTaskHour);
  Chosen(FMinute, &TConfig::SetTaskMinute);
  Chosen(FAmPm, &TConfig::SetTaskAmPm);
  Chosen(FDelay, &TConfig::SetTaskDelay);
  connect(FTaskActive, &QCheckBox::clicked, this, [this](bool Checked) {
    FCore.SetTaskActive(Checked);
    ShowScheduler();
  });
  connect(FDisableServer, &QCheckBox::clicked, this, [this](bool Checked) {
    FCore.SetTaskDisableServer(Checked);
    ShowScheduler();
  });
  connect(FMessage, &QPlainTextEdit::textChanged, this, [this] { MessageChanged(); });
}

bool TConfigForm::eventFilter(QObject* Watched, QEvent* Event) {
  if (Event->type() == QEvent::KeyPress) {
    auto* Key = static_cast<QKeyEvent*>(Event);
    if (Watched == FGames && Key->key() == Qt::Key_Delete) {
      FCore.DeleteGame();
      ShowGames();
      return true;
    }
    for (int Tab = 0; Tab < 3; ++Tab) {
      if (Watched == FDomainLists[Tab] && Key->key() == Qt::Key_Delete) {
        FCore.DeleteAddress();
        ShowAddresses();
        return true;
      }
    }
    for (size_t Box = 0; Box < 4; ++Box) {
      if (Watched == FEntryBoxes[Box] && Key->text() == ".") {
        // The dot moves on to the next number, as one types an address.
        if (Box < 3 && FEntryBoxes[Box + 1]->isVisible()) {
          FEntryBoxes[Box + 1]->setFocus();
          FEntryBoxes[Box + 1]->selectAll();
        }
        return true;
      }
    }
    if (Watched == FMessage) {
      bool IsEnter = Key->key() == Qt::Key_Return || Key->key() == Qt::Key_Enter;
      bool Printable = !Key->text().isEmpty() && Key->text().at(0).isPrint();
      if (IsEnter || Printable) {
        std::vector<std::string> Lines = MessageBoxLines(S(FMessage->toPlainText()));
        if (!MessageKeyAllowed(Lines, FMessage->textCursor().blockNumber(), IsEnter)) return true;
      }
    }
  } else if (Event->type() == QEvent::FocusOut) {
    if (Watched == FMessage) {
      FCore.LeaveTaskMessage(S(FMessage->toPlainText()));
    } else if (Watched == FTasks->lineEdit()) {
      SetEditText(FTasks, FCore.LeaveTaskList(S(FTasks->currentText())));
    }
  }
  return QDialog::eventFilter(Watched, Event);
}

void TConfigForm::MessageChanged() {
  if (FMessageGuard) return;
  // Text that came otherwise than by typing (pasted, dropped) is cut to the box's limits.
  std::string Text = S(FMessage->toPlainText());
  std::string Clipped = ClipMessage(Text);
  if (Clipped == Text) return;
  FMessageGuard = true;
  int Line = FMessage->textCursor().blockNumber();
  FMessage->setPlainText(Q(Clipped));
  QTextCursor Cursor(FMessage->document()->findBlockByNumber(std::min(Line, FMessage->blockCount() - 1)));
  Cursor.movePosition(QTextCursor::EndOfBlock);
  FMessage->setTextCursor(Cursor);
  FMessageGuard = false;
}

void TConfigForm::SelectDescription() {
  if (!FCore.GameControlsEnabled() || !OnChooseDescription) return;
  std::string Path = OnChooseDescription(FCore.PrepareDescriptionDialog());
  if (Path.empty()) return;
  FCore.ChooseDescription(Path);
  ShowGames();
}

void TConfigForm::BrowseTask() {
  if (!FCore.ShownTask() || FCore.DefinedView() || !OnChooseTaskProgram) return;
  std::string Path = OnChooseTaskProgram();
  if (Path.empty()) return;
  FCore.ChooseTaskProgram(Path);
  ShowScheduler();
}

// --- Showing the state ---

void TConfigForm::ShowAll() {
  ShowServer();
  ShowSettings();
  ShowGames();
  ShowAddresses();
  ShowScheduler();
}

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
  FNumberPanel->setVisible(!FCore.NameBoxVisible());
  FNameAddr->setVisible(FCore.NameBoxVisible());
  SetText(FNameAddr, Config.NameAddr);
  for (TListener Listener : {lsGame, lsAdmin}) {
    const TConfig::TPortBox& Box = FCore.PortBox(Listener);
    SetItems(FPortBoxes[Listener], Box.Items);
    SetEditText(FPortBoxes[Listener], Box.Text);
    SetIndex(FProtocols[Listener], FCore.Protocol(Listener));
    FProtocols[Listener]->setEnabled(Box.ProtocolEnabled);
  }
  SetChecked(FLockAdmin, Config.LockAdmin);
  SetText(FAdminPassword, Config.AdminPassword);
  FAdminPassword->setEnabled(Config.LockAdmin);
  SetChecked(FLockLocalAdmin, Config.LockLocalAdmin);
  FLockLocalAdmin->setEnabled(Config.LockAdmin);
  SetChecked(FRLoginFirst, Config.RLoginName == 0);
  SetChecked(FRLoginSecond, Config.RLoginName == 1);
  FRLoginFirst->setEnabled(FCore.RLoginNameEnabled());
  FRLoginSecond->setEnabled(FCore.RLoginNameEnabled());
  if (!FTotalConnections->hasFocus()) SetText(FTotalConnections, std::to_string(Config.TotalConnections));
  if (!FSince->hasFocus()) SetText(FSince, FCore.TotalSinceText());
  SetIndex(FStartupMode, Config.LoadOnStart ? 0 : 1);
  SetChecked(FMinimized, Config.RunMinimized);
  SetChecked(FAutorun, Config.AutoRun);
  FTray->setEnabled(FCore.NTFamily);
  SetChecked(FShowIcon, Config.ShowIcon);
  SetChecked(FIconAdminOnly, Config.IconAdminOnly);
  FIconAdminOnly->setEnabled(Config.ShowIcon);
}

void TConfigForm::ShowSettings() {
  if (!FNodeMax->hasFocus()) SetText(FNodeMax, std::to_string(Config.NodeMax));
  if (!FTimeout->hasFocus()) SetText(FTimeout, std::to_string(Config.Timeout));
  SetIndex(FUpkeepTime, Config.UpkeepTimeIndex < 24 ? Config.UpkeepTimeIndex : -1);
  SetIndex(FUpkeepAmPm, Config.UpkeepTimeAM ? 0 : 1);
  SetChecked(FUpkeepShow, Config.UpkeepShow);
  SetPath(FIntroMenu, Config.IntroMenu);
  SetChecked(FDefIntro, Config.DefIntro);
  FIntroMenu->setEnabled(!Config.DefIntro);
  SetPath(FDescMenu, Config.DescMenu);
  SetChecked(FDefDesc, Config.DefDesc);
  FDescMenu->setEnabled(!Config.DefDesc);
  if (FMonitor->value() != FCore.MonitorPosition()) {
    QSignalBlocker Block(FMonitor);
    FMonitor->setValue(FCore.MonitorPosition());
  }
  FMonitorLabel->setText(Q(FCore.MonitorLabel()));
  SetChecked(FLog, Config.Log);
  SetChecked(FLogAppend, !Config.LogNew);
  SetChecked(FLogNew, Config.LogNew);
  FLogAppend->setEnabled(Config.Log);
  FLogNew->setEnabled(Config.Log);
  SetChecked(FCycleAliens, Config.CycleAliens);
  SetChecked(FCycleServer, Config.CycleServer);
  SetChecked(FLimitIP, Config.LimitIP);
  SetChecked(FRequireLoginName, Config.RequireLoginName);
}

void TConfigForm::ShowGames() {
  {
    QSignalBlocker Block(FGames);
    QStringList Titles;
    for (int Position = 1; Position <= Config.Games.Count(); ++Position) Titles << Q(Config.Games.At(Position)->Title);
    QStringList Present;
    for (int Row = 0; Row < FGames->count(); ++Row) Present << FGames->item(Row)->text();
    if (Present != Titles) {
      FGames->clear();
      FGames->addItems(Titles);
    }
    FGames->setCurrentRow(FCore.SelectedGame() - 1);
  }
  FNewGame->setEnabled(FCore.NewGameEnabled());
  bool Enabled = FCore.GameControlsEnabled();
  FDeleteGame->setEnabled(Enabled);
  for (QWidget* Control :
       std::initializer_list<QWidget*>{FTitle, FDirectory, FInactive, FLetter, FDescription, FDescFile})
    Control->setEnabled(Enabled);
  FGamePassword->setEnabled(FCore.GameAdminPasswordEnabled());
  const TGameNode* Game = FCore.Game();
  SetText(FTitle, Game ? Game->Title : "");
  SetPath(FDirectory, Game ? Game->Directory : "");
  SetChecked(FInactive, Game && !Game->Active);
  const auto& Letters = MenuLetters();
  auto Letter = Game ? std::find(Letters.begin(), Letters.end(), Game->Letter) : Letters.end();
  SetIndex(FLetter, Letter == Letters.end() ? -1 : static_cast<int>(Letter - Letters.begin()));
  SetPath(FDescription, Game ? Game->Description : "");
  SetText(FGamePassword, Game ? Game->AdminPassword : "");
}

void TConfigForm::ShowAddresses() {
  int Shown = FCore.Tab();
  if (FDomainTabs->currentIndex() != Shown) {
    QSignalBlocker Block(FDomainTabs);
    FDomainTabs->setCurrentIndex(Shown);
  }
  FDomainStack->setCurrentIndex(Shown);
  for (int Tab = 0; Tab < 3; ++Tab) {
    auto Which = static_cast<TAddressTab>(Tab);
    QListWidget* List = FDomainLists[Tab];
    QSignalBlocker Block(List);
    QStringList Wanted;
    for (const std::string& Entry : FCore.Entries(Which)) Wanted << Q(Entry);
    QStringList Present;
    for (int Row = 0; Row < List->count(); ++Row) Present << List->item(Row)->text();
    if (Present != Wanted) {
      List->clear();
      List->addItems(Wanted);
    }
    List->setCurrentRow(FCore.SelectedEntry(Which));
    if (FCore.SelectedEntry(Which) < 0) List->clearSelection();
    List->setEnabled(FCore.ListEnabled(Which));
    FEmptyPanels[Tab]->setText(Q(FCore.EmptyListCaption(Which)));
    FListOrPanel[Tab]->setCurrentIndex(FCore.ListVisible(Which) ? 0 : 1);
    if (Tab < 2) SetChecked(FLocalOnly[Tab], FCore.LocalOnly(Which));
  }
  for (size_t Box = 0; Box < 4; ++Box) {
    SetText(FEntryBoxes[Box], FCore.EntryBoxes()[Box]);
    FEntryBoxes[Box]->setEnabled(FCore.EntryBoxesEnabled());
    FEntryBoxes[Box]->setVisible(FCore.EntryBoxVisible(static_cast<int>(Box)));
    if (Box > 0) FEntryDots[Box - 1]->setVisible(FCore.EntryBoxVisible(static_cast<int>(Box)));
  }
  FAddIP->setEnabled(FCore.AddAddressEnabled());
  FDeleteIP->setEnabled(FCore.DeleteAddressEnabled());
}

void TConfigForm::ShowScheduler() {
  SetItems(FTasks, FCore.TaskItems());
  FAddTask->setEnabled(FCore.AddTaskEnabled());
  FDeleteTask->setEnabled(FCore.DeleteTaskEnabled());
  const TTaskNode* Task = FCore.ShownTask();
  FTaskBox->setVisible(Task != nullptr);
  if (!Task) return;
  FTaskBox->setTitle(Q(Task->Name));
  bool Defined = FCore.DefinedView();
  for (QWidget* Control : std::initializer_list<QWidget*>{FTaskLabel, FTaskProgram, FBrowse, FCommandLabel, FCommand})
    Control->setVisible(!Defined);
  SetPath(FTaskProgram, Task->Task.empty() ? NoTaskProgram : Task->Task);
  SetText(FCommand, Task->Command);
  FCommand->setEnabled(FCore.TaskCommandEnabled());
  FTaskActive->setEnabled(FCore.TaskCommandEnabled());
  SetIndex(FMode, Task->Mode);
  FMode->setEnabled(!Defined);
  SetIndex(FDay, Task->Day);
  SetIndex(FHour, Task->Hour);
  SetIndex(FMinute, Task->Minute);
  SetIndex(FAmPm, Task->AmPm);
  bool Weekly = Task->Mode == 2, Timed = Task->Mode != 0;
  FDayLabel->setVisible(Weekly);
  FDay->setVisible(Weekly);
  FHourLabel->setVisible(Timed);
  FHour->setVisible(Timed);
  FAmPm->setVisible(Timed);
  FSummary->setText(Q(TaskSummary(*Task)));
  switch (TaskSummaryLook(*Task)) {
    case slActive:
      FSummary->setStyleSheet("background: black; color: #00ff40; font-weight: bold;");
      break;
    case slInactive:
      FSummary->setStyleSheet("background: black; color: #2e7d32;");
      break;
    case slNoTask:
      FSummary->setStyleSheet("background: black; color: #808080;");
      break;
  }
  SetChecked(FTaskActive, Task->Active);
  SetChecked(FDisableServer, Task->DisableServer);
  FDelay->setEnabled(Task->DisableServer);
  FMessage->setEnabled(Task->DisableServer);
  SetIndex(FDelay, Task->Delay);
  if (!FMessage->hasFocus() && S(FMessage->toPlainText()) != FCore.TaskMessageText()) {
    FMessageGuard = true;
    FMessage->setPlainText(Q(FCore.TaskMessageText()));
    FMessageGuard = false;
  }
}
