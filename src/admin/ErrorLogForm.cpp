/*
 * The log viewer's window and its Find dialog. The window draws TfErrorLog's state in Sync, which
 * runs on every OnChanged, and sends menu, tab and search actions back to that state. Text passes
 * between std::string and QString as Latin-1, one character per byte, so a byte offset found by
 * TLogSearch is also a cursor position in the editor. Closing the window empties the viewer and
 * unhooks it, and then OnClosed lets the owner end both.
 */
#include "admin/ErrorLogForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "admin/CommandCenter.h"

namespace {

// A byte-for-byte Latin-1 mapping, so lengths and offsets match on both sides.
QString Shown(const std::string& Text) { return QString::fromLatin1(Text.data(), static_cast<qsizetype>(Text.size())); }

std::string Bytes(const QString& Text) { return Text.toLatin1().toStdString(); }

}  // namespace

// A modeless, non-modal-by-default dialog whose Find Next calls OnFindNext. Cancel only hides it,
// so the text and options remain for the next time it is shown.
TFindDialog::TFindDialog(QWidget* Parent) : QDialog(Parent) {
  setWindowTitle("Find");
  auto* Layout = new QHBoxLayout(this);
  auto* Left = new QVBoxLayout;
  auto* Line = new QHBoxLayout;
  auto* Label = new QLabel("Fi&nd what:", this);
  FText = new QLineEdit(this);
  FText->setObjectName("eFindText");
  Label->setBuddy(FText);
  Line->addWidget(Label);
  Line->addWidget(FText);
  Left->addLayout(Line);
  auto* Below = new QHBoxLayout;
  auto* Boxes = new QVBoxLayout;
  FWholeWord = new QCheckBox("Match &whole word only", this);
  FWholeWord->setObjectName("cbWholeWord");
  FMatchCase = new QCheckBox("Match &case", this);
  FMatchCase->setObjectName("cbMatchCase");
  Boxes->addWidget(FWholeWord);
  Boxes->addWidget(FMatchCase);
  Below->addLayout(Boxes);
  auto* Direction = new QGroupBox("Direction", this);
  auto* Ways = new QHBoxLayout(Direction);
  FUp = new QRadioButton("&Up", Direction);
  FUp->setObjectName("rbUp");
  FDown = new QRadioButton("&Down", Direction);
  FDown->setObjectName("rbDown");
  FDown->setChecked(true);
  Ways->addWidget(FUp);
  Ways->addWidget(FDown);
  Below->addWidget(Direction);
  Left->addLayout(Below);
  Layout->addLayout(Left);
  auto* Buttons = new QVBoxLayout;
  auto* Next = new QPushButton("&Find Next", this);
  Next->setObjectName("bFindNext");
  Next->setDefault(true);
  auto* Cancel = new QPushButton("Cancel", this);
  Cancel->setObjectName("bCancel");
  Buttons->addWidget(Next);
  Buttons->addWidget(Cancel);
  Buttons->addStretch();
  Layout->addLayout(Buttons);
  connect(Next, &QPushButton::clicked, this, [this] {
    if (OnFindNext) OnFindNext();
  });
  connect(Cancel, &QPushButton::clicked, this, &QDialog::hide);
}

std::string TFindDialog::Text() const { return Bytes(FText->text()); }

TSearchOptions TFindDialog::Options() const {
  // The order follows TSearchOptions: Down, WholeWord, MatchCase.
  return {FDown->isChecked(), FWholeWord->isChecked(), FMatchCase->isChecked()};
}

void TFindDialog::SetText(const std::string& Text) { FText->setText(Shown(Text)); }

TfErrorLogForm::TfErrorLogForm(TfErrorLog& Viewer, TQVCC* CommandCenter, QWidget* Parent)
    : QMainWindow(Parent), FViewer(Viewer), FCommandCenter(CommandCenter) {
  setWindowTitle(TfErrorLog::Caption);
  // Closing only hides the window; deleting it is left to its owner.
  setAttribute(Qt::WA_DeleteOnClose, false);
  FPages = new QTabWidget(this);
  FPages->setObjectName("pcPages");
  for (TLogKind Kind : {lkError, lkGame}) {
    FPageTabs[Kind] = new QTabWidget(FPages);
    FPageTabs[Kind]->setObjectName(Kind == lkError ? "pcErrorLogs" : "pcGameLogs");
    FPages->addTab(FPageTabs[Kind], TfErrorLog::PageCaptions[Kind]);
    // FSyncing keeps the tab changes that Sync itself makes from being written back to the viewer.
    connect(FPageTabs[Kind], &QTabWidget::currentChanged, this, [this, Kind](int Index) {
      if (!FSyncing) FViewer.SetActiveTab(Kind, Index);
    });
  }
  connect(FPages, &QTabWidget::currentChanged, this, [this](int Index) {
    if (!FSyncing) FViewer.SetActivePage(Index == 0 ? lkError : lkGame);
  });
  setCentralWidget(FPages);
  FFind = new TFindDialog(this);
  // FindNext hides the dialog after a successful match.
  FFind->OnFindNext = [this] { FindNext(FFind->Text(), FFind->Options()); };

  QMenu* File = menuBar()->addMenu("&File");
  File->setObjectName("mFile");
  FOpenMenu = File->addMenu("&Open");
  FOpenMenu->setObjectName("mOpen");
  // Rebuilt each time the File menu opens, so the Open menu lists the command center's games as
  // they are at that moment.
  connect(File, &QMenu::aboutToShow, this, [this] { BuildOpenMenu(); });
  File->addAction("&Close", this, [this] { FViewer.CloseActive(); });
  File->addAction("Close &All", this, [this] { FViewer.CloseAll(); });
  File->addAction("&Refresh", this, [this] { FViewer.Refresh(); });
  File->addAction("&Purge", this, [this] { Purge(); });
  File->addSeparator();
  File->addAction("E&xit Log View", QKeySequence("Alt+X"), this, [this] { close(); });
  QMenu* Edit = menuBar()->addMenu("&Edit");
  Edit->addAction("&Copy", QKeySequence("Ctrl+Insert"), this, [this] {
    if (QPlainTextEdit* Editor = ActiveEditor()) Editor->copy();
  });
  Edit->addAction("Se&lect All", this, [this] {
    if (QPlainTextEdit* Editor = ActiveEditor()) Editor->selectAll();
  });
  QMenu* Search = menuBar()->addMenu("&Search");
  Search->addAction("&Find...", this, [this] { FFind->show(); });
  Search->addAction("&Search Again", QKeySequence(Qt::Key_F3), this, [this] { SearchAgain(); });
  resize(720, 460);

  // From here on, tab changes reach the viewer. Sync raises the flag again around its own changes.
  FSyncing = false;
  FViewer.OnChanged = [this] { Sync(); };
  Sync();
}

TfErrorLogForm::~TfErrorLogForm() {
  // The viewer may outlive this window, so it must not keep calling Sync on a deleted window.
  // After closeEvent the hook is already cleared.
  if (!FClosed) FViewer.OnChanged = nullptr;
}

QPlainTextEdit* TfErrorLogForm::MakeEditor() {
  auto* Editor = new QPlainTextEdit;
  Editor->setReadOnly(true);
  Editor->setLineWrapMode(QPlainTextEdit::NoWrap);
  Editor->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Editor->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  QFont Fixed("Courier New");
  Fixed.setStyleHint(QFont::TypeWriter);
  Fixed.setPixelSize(13);
  Editor->setFont(Fixed);
  QPalette Colours = Editor->palette();
  // Uses the tooltip background and the normal window text colour.
  Colours.setColor(QPalette::Base, Colours.color(QPalette::ToolTipBase));
  Colours.setColor(QPalette::Text, Colours.color(QPalette::WindowText));
  // The selection stays visible when the log has no focus (after a search).
  for (auto Role : {QPalette::Highlight, QPalette::HighlightedText})
    Colours.setColor(QPalette::Inactive, Role, Colours.color(QPalette::Active, Role));
  Editor->setPalette(Colours);
  Editor->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(Editor, &QPlainTextEdit::customContextMenuRequested, this,
          [this, Editor](const QPoint& At) { ShowContextMenu(Editor, At); });
  return Editor;
}

void TfErrorLogForm::Sync() {
  FSyncing = true;
  for (TLogKind Kind : {lkError, lkGame}) {
    const std::vector<TLogTab>& Tabs = FViewer.Tabs(Kind);
    QTabWidget* Page = FPageTabs[Kind];
    std::vector<std::string> Paths;
    for (const TLogTab& Tab : Tabs) Paths.push_back(Tab.Path);
    // Tabs are rebuilt only when the list of paths changes, either in content or in order.
    // Otherwise the existing editors stay as they are.
    if (Paths != FShownPaths[Kind]) {
      while (Page->count() > 0) {
        // removeTab does not delete the page widget, so it is deleted here.
        QWidget* Old = Page->widget(0);
        Page->removeTab(0);
        delete Old;
      }
      for (const TLogTab& Tab : Tabs) Page->addTab(MakeEditor(), Shown(Tab.Caption));
      FShownPaths[Kind] = Paths;
      // A single NUL character marks an editor as not yet filled, so even an empty log text counts
      // as changed and gets shown.
      FShownTexts[Kind].assign(Tabs.size(), std::string(1, '\0'));  // none shown yet
    }
    for (size_t Index = 0; Index < Tabs.size(); ++Index) {
      // Editors whose text is unchanged keep their scroll position and selection.
      if (FShownTexts[Kind][Index] == Tabs[Index].Text) continue;
      static_cast<QPlainTextEdit*>(Page->widget(static_cast<int>(Index)))->setPlainText(Shown(Tabs[Index].Text));
      FShownTexts[Kind][Index] = Tabs[Index].Text;
    }
    // Comes after all tabs exist, so the index points to a real page.
    if (FViewer.ActiveTab(Kind) >= 0) Page->setCurrentIndex(FViewer.ActiveTab(Kind));
  }
  FPages->setCurrentIndex(FViewer.ActivePage() == lkError ? 0 : 1);
  FSyncing = false;
}

void TfErrorLogForm::BuildOpenMenu() {
  FOpenMenu->clear();
  if (!FCommandCenter) return;
  const std::vector<std::string>& Lines = FCommandCenter->GameLines();
  const std::vector<std::string>& Directories = FCommandCenter->GameDirectories();
  // Lines and directories are paired by index up to the shorter list. Copies are captured because
  // those lists may change before an action runs.
  for (size_t Index = 0; Index < Lines.size() && Index < Directories.size(); ++Index) {
    std::string Line = Lines[Index], Directory = Directories[Index];
    FOpenMenu->addAction(Shown(Line), this, [this, Directory, Line] { FViewer.OpenGameLog(Directory, Line); });
  }
}

QPlainTextEdit* TfErrorLogForm::ActiveEditor() const {
  // Returns null when the current page has no tabs.
  QTabWidget* Page = FPageTabs[FPages->currentIndex() == 0 ? lkError : lkGame];
  return static_cast<QPlainTextEdit*>(Page->currentWidget());
}

void TfErrorLogForm::ShowContextMenu(QPlainTextEdit* Editor, const QPoint& At) {
  QMenu Menu(this);
  QAction* Copy = Menu.addAction("Copy", Editor, &QPlainTextEdit::copy);
  // Copy is enabled only when the editor has a selection.
  Copy->setEnabled(Editor->textCursor().hasSelection());
  Menu.addAction("Select All", Editor, &QPlainTextEdit::selectAll);
  Menu.addSeparator();
  Menu.addAction("Find...", this, [this] { FFind->show(); });
  Menu.addAction("Search Again", this, [this] { SearchAgain(); });
  Menu.addSeparator();
  Menu.addAction("Refresh Log", this, [this] { FViewer.Refresh(); });
  Menu.addAction("Close Log", this, [this] { FViewer.CloseActive(); });
  Menu.exec(Editor->mapToGlobal(At));
}

void TfErrorLogForm::FindNext(const std::string& Text, const TSearchOptions& Options) {
  QPlainTextEdit* Editor = ActiveEditor();
  // With no editor the search runs on empty text, finds nothing, and still records the search
  // text.
  std::string Log = Editor ? Bytes(Editor->toPlainText()) : "";
  size_t At = FViewer.Search.Find(Log, Text, Options);
  if (At == TLogSearch::NotFound || !Editor) {
    QMessageBox::information(this, "Information", "Text not found");
    return;
  }
  // The Find dialog holds the focus, so the window and the editor take it back to show the
  // selection.
  raise();
  activateWindow();
  Editor->setFocus();
  QTextCursor Selection = Editor->textCursor();
  // The selection runs from the match start to its end. The Latin-1 mapping makes these byte
  // offsets valid editor positions.
  Selection.setPosition(static_cast<int>(At));
  Selection.setPosition(static_cast<int>(At + Text.size()), QTextCursor::KeepAnchor);
  Editor->setTextCursor(Selection);
  FFind->hide();
}

void TfErrorLogForm::SearchAgain() {
  // With no earlier search text, Search Again opens the Find dialog instead.
  if (FViewer.Search.LastText().empty()) {
    FFind->show();
    return;
  }
  FindNext(FViewer.Search.LastText(), FViewer.Search.LastOptions());
}

void TfErrorLogForm::Purge() {
  if (!FViewer.ActiveLog()) return;
  QMessageBox Ask(QMessageBox::Warning, "Purge", "Clear the log?", QMessageBox::Ok | QMessageBox::Cancel, this);
  // Cancel is the default button, so pressing Enter does not clear the log.
  Ask.setDefaultButton(QMessageBox::Cancel);
  if (Ask.exec() == QMessageBox::Ok) FViewer.Purge();
}

void TfErrorLogForm::closeEvent(QCloseEvent* Event) {
  QMainWindow::closeEvent(Event);
  FFind->hide();
  // Unhooked before CloseAll, so emptying the viewer does not call Sync on a closing window.
  FViewer.OnChanged = nullptr;
  FViewer.CloseAll();
  // Tells the destructor that the hook is already gone.
  FClosed = true;
  // The owner ends the viewer (and this window) now; nothing here touches it after.
  if (OnClosed) OnClosed();
}
