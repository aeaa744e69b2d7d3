/*
 * Gives TQVCC its Qt window and real dialogs. The constructor builds the widgets, routes every
 * click to a TQVCC command, and installs itself as the core's dialogs and its OnChanged and
 * OnShowRequested handlers. ShowState copies the core's state into the widgets. On each real
 * activation, changeEvent calls Activate, using FBackFromDialog to skip activations that are only
 * a return from this window's own boxes. Texts cross as Latin-1 with "\r" turned into line breaks;
 * paths cross through PathText and PathBytes.
 */
#include "admin/CommandCenterForm.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>

#include "admin/DebugFile.h"
#include "admin/ErrorLog.h"
#include "admin/ErrorLogForm.h"
#include "admin/GameArchive.h"
#include "admin/MigrateGameForm.h"
#include "config/WindowPaths.h"

namespace {

// "\r\n" is replaced first so it becomes one line break rather than two; a lone "\r" then also
// becomes "\n", so "A\rB" shows as two lines.
QString Shown(const std::string& Text) {
  QString Result = QString::fromLatin1(Text.data(), static_cast<qsizetype>(Text.size()));
  return Result.replace("\r\n", "\n").replace('\r', '\n');
}

// Any icon other than warning or error shows as information.
QMessageBox::Icon BoxIcon(TQVCCDialogs::TIcon Icon) {
  switch (Icon) {
    case TQVCCDialogs::icWarning:
      return QMessageBox::Warning;
    case TQVCCDialogs::icError:
      return QMessageBox::Critical;
    default:
      return QMessageBox::Information;
  }
}

// Builds the tree recursively. A null Parent places items at the top level of Tree, and each item
// is owned by its parent or by the tree.
void AddNodes(QTreeWidgetItem* Parent, QTreeWidget* Tree, const std::vector<TStatsNode>& Nodes) {
  for (const TStatsNode& Node : Nodes) {
    auto* Item = Parent ? new QTreeWidgetItem(Parent) : new QTreeWidgetItem(Tree);
    Item->setText(0, Shown(Node.Text));
    AddNodes(Item, Tree, Node.Children);
  }
}

// Flattens the tree into text with each node's children in braces: node "A" with child "B" gives
// "A\n{B\n{}}". ShowState compares this text to decide whether the tree needs rebuilding.
std::string Outline(const std::vector<TStatsNode>& Nodes) {
  std::string Text;
  for (const TStatsNode& Node : Nodes) Text += Node.Text + "\n{" + Outline(Node.Children) + "}";
  return Text;
}

// The system's texts break their lines where they want them; the box is
// made wide enough that it adds no breaks of its own.
void FitText(QMessageBox& Box) {
  // Looks up the box's text label by Qt's internal object name. If no such label exists, the box
  // is left as Qt lays it out.
  auto* Label = Box.findChild<QLabel*>("qt_msgbox_label");
  if (!Label) return;
  int Widest = 0;
  for (const QString& Line : Box.text().split('\n'))
    Widest = std::max(Widest, Label->fontMetrics().horizontalAdvance(Line));
  // The widest line plus an 8-pixel margin, capped at 720 pixels.
  Label->setMinimumWidth(std::min(Widest + 8, 720));
}

const char* const ArchiveFilter = "Archived Game (*.QVA *.qva)";

}  // namespace

TQVCCForm::TQVCCForm(TQVCC& Core, QWidget* MainWindow) : FCore(Core), FMainWindow(MainWindow) {
  setWindowTitle(TQVCC::Caption);
  setObjectName("QVCC");
  // Closing it only hides it; it never ends the program.
  setAttribute(Qt::WA_QuitOnClose, false);

  auto* Central = new QWidget(this);
  auto* Layout = new QVBoxLayout(Central);
  auto* Top = new QHBoxLayout;
  auto* Left = new QVBoxLayout;
  auto* GamesLabel = new QLabel("Games:", Central);
  FGames = new QListWidget(Central);
  FGames->setObjectName("lbGames");
  FGames->setMinimumWidth(180);
  Left->addWidget(GamesLabel);
  Left->addWidget(FGames);
  Top->addLayout(Left, 2);

  FGame = new QGroupBox(Central);
  FGame->setObjectName("gbGame");
  auto* Inside = new QVBoxLayout(FGame);
  FDirectory = new QLineEdit(FGame);
  FDirectory->setObjectName("eDirectory");
  FDirectory->setReadOnly(true);
  Inside->addWidget(FDirectory);
  // The stack holds the tree and the placeholder panel, and ShowState switches between them.
  FStatsArea = new QStackedWidget(FGame);
  FStats = new QTreeWidget(FStatsArea);
  FStats->setObjectName("tvStats");
  FStats->setHeaderHidden(true);
  FNoStats = new QLabel(TQVCC::NoStatsText, FStatsArea);
  FNoStats->setObjectName("pNoStats");
  FNoStats->setAlignment(Qt::AlignCenter);
  FNoStats->setFrameShape(QFrame::StyledPanel);
  FStatsArea->addWidget(FStats);
  FStatsArea->addWidget(FNoStats);
  Inside->addWidget(FStatsArea);
  Top->addWidget(FGame, 3);
  Layout->addLayout(Top);

  auto* Buttons = new QHBoxLayout;
  auto MakeButton = [&](const char* Text, const char* Name) {
    auto* Button = new QPushButton(Text, Central);
    Button->setObjectName(Name);
    Buttons->addWidget(Button);
    return Button;
  };
  FUniforge = MakeButton("&UNIFORGE!", "sbUniforge");
  FPlay = MakeButton("&VNTREL", "sbGame");
  FEditors = MakeButton("&QVEDIT", "sbEditors");
  FUpkeep = MakeButton("U&PKEEP", "sbUpkeep");
  FLogs = MakeButton("&Logs", "sbLogs");
  Buttons->addStretch();
  FRefresh = MakeButton("&Refresh", "bRefresh");
  FUniforge->setToolTip("Create a new game universe in the game's directory");
  FPlay->setToolTip("Play the game locally");
  FEditors->setToolTip("Edit the game");
  FUpkeep->setToolTip("Run the game's maintenance");
  FLogs->setToolTip("View the game's logs");
  Layout->addLayout(Buttons);

  auto* Options = new QHBoxLayout;
  auto* NameLabel = new QLabel("&Name:", Central);
  FUserName = new QLineEdit(Central);
  FUserName->setObjectName("eGameOpUserName");
  // Matches the length to which the core truncates the name.
  FUserName->setMaxLength(static_cast<int>(TQVCC::MaxUserName));
  NameLabel->setBuddy(FUserName);
  FGameMaster = new QCheckBox("G&ameOp", Central);
  FGameMaster->setObjectName("cbGameMaster");
  FCloseOnFinish = new QCheckBox("Close &Shell on Halt", Central);
  FCloseOnFinish->setObjectName("cbCloseOnFinish");
  auto* Close = new QPushButton("&Close", Central);
  Close->setObjectName("bClose");
  Options->addWidget(NameLabel);
  Options->addWidget(FUserName, 1);
  Options->addWidget(FGameMaster);
  Options->addWidget(FCloseOnFinish);
  Options->addStretch();
  Options->addWidget(Close);
  Layout->addLayout(Options);
  setCentralWidget(Central);
  resize(620, 420);

  // These actions are enabled and disabled together in ShowState, according to whether a game is
  // selected.
  FArchiveMenu = menuBar()->addMenu("&Archive");
  QAction* Export = FArchiveMenu->addAction("&Export Game...", this, [this] { FCore.ExportGame(); });
  Export->setObjectName("miExport");
  QAction* Import = FArchiveMenu->addAction("&Import Game...", this, [this] { FCore.ImportGame(); });
  Import->setObjectName("miImport");
  // The Tools menu is built once, from the configuration as it is now.
  if (FCore.Tools.empty()) {
    QAction* Tools = menuBar()->addAction("&Tools", this, [this] { FCore.ToolsMissing(); });
    Tools->setObjectName("miTools");
  } else {
    QMenu* Tools = menuBar()->addMenu("&Tools");
    Tools->setObjectName("miTools");
    for (size_t Index = 0; Index < FCore.Tools.size(); ++Index) {
      QAction* Item =
          Tools->addAction(Shown(FCore.Tools[Index].Caption), this, [this, Index] { FCore.ChooseTool(Index); });
      Item->setStatusTip(Shown(FCore.Tools[Index].Command));
    }
  }

  // Converts the 0-based row to the core's 1-based position. The -1 row sent while the list is
  // empty is ignored.
  connect(FGames, &QListWidget::currentRowChanged, this, [this](int Row) {
    if (Row >= 0) FCore.SelectGame(Row + 1);
  });
  connect(FUniforge, &QPushButton::clicked, this, [this] { FCore.Uniforge(); });
  connect(FPlay, &QPushButton::clicked, this, [this] { FCore.PlayGame(); });
  connect(FEditors, &QPushButton::clicked, this, [this] { FCore.Editors(); });
  connect(FUpkeep, &QPushButton::clicked, this, [this] { FCore.Upkeep(); });
  connect(FLogs, &QPushButton::clicked, this, [this] { FCore.Logs(); });
  connect(FRefresh, &QPushButton::clicked, this, [this] { FCore.Refresh(); });
  connect(Close, &QPushButton::clicked, this, [this] { close(); });
  // The name is stored when editing ends, not on every keystroke, and is encoded as Latin-1 like
  // the other texts.
  connect(FUserName, &QLineEdit::editingFinished, this,
          [this] { FCore.SetUserName(FUserName->text().toLatin1().toStdString()); });
  // clicked fires only on the operator's click, not on the setChecked calls in ShowState, so
  // redrawing never writes the settings.
  connect(FGameMaster, &QCheckBox::clicked, this, [this](bool On) { FCore.SetGameMaster(On); });
  connect(FCloseOnFinish, &QCheckBox::clicked, this, [this](bool On) { FCore.SetCloseOnFinish(On); });

  // When focus moves to another window, this records whether that window belongs to this one. When
  // focus comes back, changeEvent then knows it was only a return from a box or dialog.
  connect(qApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* Now) {
    if (Now && Now != windowHandle()) FBackFromDialog = Now->transientParent() == windowHandle();
  });

  // The hooks are installed before the first ShowState, so later core changes reach the window.
  FCore.SetDialogs(this);
  FCore.OnChanged = [this] { ShowState(); };
  FCore.OnShowRequested = [this] { ShowOnRequest(); };
  ShowState();
}

TQVCCForm::~TQVCCForm() {
  // Unhooking stops the core from calling into a destroyed form. The log window's OnClosed is
  // cleared before deletion so it does not touch FLogWindow or the core.
  FCore.OnChanged = nullptr;
  FCore.OnShowRequested = nullptr;
  FCore.SetDialogs(nullptr);
  if (FLogWindow) {
    FLogWindow->OnClosed = nullptr;
    delete FLogWindow;
  }
}

void TQVCCForm::ShowState() {
  // Blocking signals keeps currentRowChanged from calling SelectGame, and so reentering the core,
  // while the list is refilled or its row is set.
  const QSignalBlocker Hold(FGames);
  const std::vector<std::string>& Lines = FCore.GameLines();
  // The list is rebuilt only when its texts differ, so an unchanged list keeps its scroll
  // position.
  bool Same = FGames->count() == static_cast<int>(Lines.size());
  for (int Row = 0; Same && Row < FGames->count(); ++Row)
    Same = FGames->item(Row)->text() == Shown(Lines[static_cast<size_t>(Row)]);
  if (!Same) {
    FGames->clear();
    for (const std::string& Line : Lines) FGames->addItem(Shown(Line));
  }
  // Selected 0 gives row -1, which leaves no row current.
  FGames->setCurrentRow(FCore.Selected() - 1);
  FGame->setTitle(Shown(FCore.GroupCaption));
  FDirectory->setText(PathText(FCore.Directory));
  FDirectory->setToolTip(PathText(FCore.Directory));
  FDirectory->setVisible(FCore.DirectoryVisible);
  FUniforge->setEnabled(FCore.UniforgeEnabled);
  FPlay->setEnabled(FCore.GameEnabled);
  FEditors->setEnabled(FCore.EditorsEnabled);
  FUpkeep->setEnabled(FCore.UpkeepEnabled);
  FLogs->setEnabled(FCore.LogsEnabled);
  FRefresh->setEnabled(FCore.RefreshEnabled);
  std::string Shape = Outline(FCore.Stats);
  // The tree is rebuilt only when its outline changed, which keeps its expansion and scroll
  // otherwise; the last outline is kept as a widget property.
  if (FStats->property("outline").toString().toStdString() != Shape) {
    FStats->clear();
    AddNodes(nullptr, FStats, FCore.Stats);
    FStats->expandAll();
    FStats->setProperty("outline", QString::fromStdString(Shape));
  }
  FStats->setEnabled(FCore.TreeEnabled);
  FStatsArea->setCurrentWidget(FCore.TreeVisible ? static_cast<QWidget*>(FStats) : FNoStats);
  // The field is not overwritten while the operator is typing in it.
  if (!FUserName->hasFocus()) FUserName->setText(Shown(FCore.UserName));
  FGameMaster->setChecked(FCore.GameMaster);
  FCloseOnFinish->setChecked(FCore.CloseOnFinish);
  for (QAction* Item : FArchiveMenu->actions()) Item->setEnabled(FCore.ArchiveEnabled());
}

void TQVCCForm::ShowOnRequest() {
  // The first time the window is shown, it is placed 20 pixels right of and below the main window;
  // later shows keep wherever it was left.
  if (!FPlaced && FMainWindow) move(FMainWindow->frameGeometry().topLeft() + QPoint(20, 20));
  FPlaced = true;
  showNormal();
  raise();
  activateWindow();
}

void TQVCCForm::changeEvent(QEvent* Event) {
  QMainWindow::changeEvent(Event);
  // Only gaining activation counts; losing it does nothing.
  if (Event->type() != QEvent::ActivationChange || !isActiveWindow()) return;
  // Back from one of its own message boxes or dialogs is no new activation
  // (the box about missing games would otherwise come back for ever).
  if (FBackFromDialog) {
    FBackFromDialog = false;
    return;
  }
  FCore.Activate();
}

void TQVCCForm::closeEvent(QCloseEvent* Event) {
  // The close is accepted but the window is only hidden, so the form and its state survive for the
  // next Show.
  Event->accept();
  hide();
}

void TQVCCForm::Message(const std::string& Text, const std::string& Caption, TIcon Icon) {
  QMessageBox Box(BoxIcon(Icon), Shown(Caption), Shown(Text), QMessageBox::Ok, this);
  FitText(Box);
  Box.exec();
}

bool TQVCCForm::Confirm(const std::string& Text, const std::string& Caption, bool CancelIsDefault, TIcon Icon) {
  QMessageBox Box(BoxIcon(Icon), Shown(Caption), Shown(Text), QMessageBox::Ok | QMessageBox::Cancel, this);
  // The default button decides what Enter does, so risky questions can default to Cancel.
  Box.setDefaultButton(CancelIsDefault ? QMessageBox::Cancel : QMessageBox::Ok);
  FitText(Box);
  return Box.exec() == QMessageBox::Ok;
}

bool TQVCCForm::ChooseArchiveToSave(const std::string& Directory, const std::string& Proposed, std::string& Chosen) {
  QFileDialog Dialog(this, "Archive Game", PathText(Directory), ArchiveFilter);
  Dialog.setOption(QFileDialog::DontUseNativeDialog);
  Dialog.setAcceptMode(QFileDialog::AcceptSave);
  // Adds "QVA" when the typed name has no suffix.
  Dialog.setDefaultSuffix("QVA");
  Dialog.selectFile(PathText(Proposed));
  if (Dialog.exec() != QDialog::Accepted || Dialog.selectedFiles().isEmpty()) return false;
  Chosen = PathBytes(Dialog.selectedFiles().first());
  return true;
}

bool TQVCCForm::ChooseArchiveToOpen(const std::string& Directory, std::string& Chosen) {
  QFileDialog Dialog(this, "Restore Game", PathText(Directory), ArchiveFilter);
  Dialog.setOption(QFileDialog::DontUseNativeDialog);
  Dialog.setFileMode(QFileDialog::ExistingFile);
  if (Dialog.exec() != QDialog::Accepted || Dialog.selectedFiles().isEmpty()) return false;
  Chosen = PathBytes(Dialog.selectedFiles().first());
  return true;
}

bool TQVCCForm::AskNewGame(const std::vector<std::string>& Sources, TMigrateChoice& Choice) {
  TfMigrateForm Dialog(Sources, this);
  bool Ok = Dialog.exec() == QDialog::Accepted;
  // Choice is copied even after a cancel; the return value tells the caller whether to use it.
  Choice = Dialog.Choice();
  return Ok;
}

void TQVCCForm::RunArchive(TGameArchive& Archive, const std::string& Caption) {
  // The archive runs inside this progress dialog, which is modal, so the caller continues only
  // after the archive has finished.
  TDebugProgress Dialog(Archive, this);
  Dialog.setWindowTitle(Shown(Caption));
  Dialog.exec();
}

void TQVCCForm::ShowLogViewer(TLogViewer& Viewer) {
  if (!FLogWindow) {
    // A window of its own, not one of this window's dialogs.
    FLogWindow = new TfErrorLog(Viewer, &FCore);
    // deleteLater is used because this runs from the log window's own close handling. Clearing the
    // pointer and the core's viewer lets the next Logs call build both again.
    FLogWindow->OnClosed = [this] {
      FLogWindow->deleteLater();
      FLogWindow = nullptr;
      FCore.CloseLogViewer();
    };
  }
  // Every call, including for an already open window, restores the log window and brings it to the
  // front.
  FLogWindow->showNormal();
  FLogWindow->raise();
  FLogWindow->activateWindow();
}
