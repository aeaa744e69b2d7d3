/*
 * Builds the frameless, fixed-size configuration dialog with its tabs and OK and Cancel, and
 * routes TConfig's questions, messages and file choices to message boxes and file dialogs through
 * std::function hooks. All state and rules live in FCore. The pages are filled once, on first show
 * (Fill, then ShowAll), and done ends in either FCore.Ok or FCore.Cancel. Key and focus events
 * from page controls arrive at the single eventFilter, which hands each one to the page filters in
 * turn. The constructor builds the pages before Connect and before the help contexts are attached,
 * because both need the widgets the Build functions create.
 */
#include "config/ConfigureForm.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QVBoxLayout>

#include "config/ConfigureControls.h"
#include "config/ContextHelp.h"
#include "config/EditForm.h"
#include "config/WindowPaths.h"

using namespace ConfigControls;

namespace {

// For Ok/Cancel questions the default button is Cancel; otherwise the buttons are Yes and No with
// No as default. Either way, pressing Enter declines. Only Yes or Ok returns true; any other
// answer, including closing the box, counts as no.
bool AskOperator(QWidget* Parent, const TQuestion& Question) {
  QMessageBox Box(QMessageBox::Warning, Q(Question.Caption), Shown(Question.Text), QMessageBox::NoButton, Parent);
  bool OkCancel = Question.Buttons == TQuestion::qbOkCancel;
  Box.setStandardButtons(OkCancel ? QMessageBox::Ok | QMessageBox::Cancel : QMessageBox::Yes | QMessageBox::No);
  Box.setDefaultButton(OkCancel ? QMessageBox::Cancel : QMessageBox::No);
  int Answer = Box.exec();
  return Answer == QMessageBox::Yes || Answer == QMessageBox::Ok;
}

// An empty caption falls back to the server's own title.
void TellOperator(QWidget* Parent, const std::string& Text, const std::string& Caption, bool Warning) {
  QMessageBox Box(Warning ? QMessageBox::Warning : QMessageBox::Information,
                  Caption.empty() ? QString("Vantrel Game Server") : Q(Caption), Shown(Text), QMessageBox::Ok, Parent);
  Box.exec();
}

// The selector names lTitle, so this style reaches only the banner label added below, not the rest
// of the dialog.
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
  // With no window-system frame, this raised panel is the dialog's only visible border.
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

  // Tabs are shown in the order they are added here.
  FPages = Named(new QTabWidget, "pcConfig");
  FPages->addTab(BuildServerPage(), "Server");
  FPages->addTab(BuildSettingsPage(), "Settings");
  FPages->addTab(BuildGamesPage(), "Games");
  FPages->addTab(BuildAddressPage(), "IP Lists");
  FPages->addTab(BuildSchedulerPage(), "Scheduler");
  FPages->addTab(BuildSshPage(), "SSH");
  Layout->addWidget(FPages, 1);

  FOk = Button("bOK", "OK");
  FCancel = Button("bCancel", "Cancel");
  auto* Buttons = new QHBoxLayout;
  Buttons->addStretch();
  Buttons->addWidget(FOk);
  Buttons->addWidget(FCancel);
  Layout->addLayout(Buttons);

  // TConfig never shows windows itself; its questions and messages come back through these two
  // hooks, parented to this dialog.
  FCore.OnAsk = [this](const TQuestion& Question) { return AskOperator(this, Question); };
  FCore.OnMessage = [this](const std::string& Text, const std::string& Caption, bool Warning) {
    TellOperator(this, Text, Caption, Warning);
  };
  // The editor runs only when Open succeeds on the path.
  OnEditDescription = [this](const std::string& Path) {
    TfEditForm Editor(this);
    if (Editor.Open(Path)) Editor.exec();
  };
  // Cancelling, or accepting with no file selected, returns an empty string, which
  // SelectDescription reads as nothing chosen. AnsiFilter preselects the ANSI filter instead of
  // Text. The TXT suffix is added to a chosen name that has none.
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
    // Directories are listed so the operator can move between them, but only executable files can
    // be chosen.
    Chooser.setFilter(QDir::AllDirs | QDir::Files | QDir::Executable | QDir::NoDotAndDotDot);
    return Chooser.exec() == QDialog::Accepted && !Chooser.selectedFiles().isEmpty()
               ? PathBytes(Chooser.selectedFiles().first())
               : std::string();
  };
  Connect();
  // findChild looks each control up by the object name given through Named, so renaming a control
  // breaks its help context.
  for (const TControlHelp& Help : ConfigHelpContexts())
    GiveHelpContext(findChild<QWidget*>(Help.Control), Help.Context, &OnHelpPopup);
}

TConfigForm::~TConfigForm() = default;

// FFilled makes Fill run only on the first show. Hiding and reshowing the dialog therefore keeps
// the operator's entries rather than reloading them. The task box text is set under its own
// blocker so that showing it is not taken as typing a name.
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

// On OK, the value the operator is still typing must reach FCore before FCore.Ok. On Cancel, it is
// simply dropped by FCore.Cancel.
void TConfigForm::done(int Result) {
  if (Result == QDialog::Accepted) {
    // The control being edited is left first, so that it stores its value.
    QWidget* Editing = focusWidget();
    FOk->setFocus();
    // Moving focus to OK normally makes the edited control emit its own leave signal. If focus did
    // not move, for example because the dialog is not active, editingFinished is emitted by hand.
    // The message box has no such signal, so its text goes straight to FCore.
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
  // The base done runs last, so the dialog closes only after FCore has handled OK or Cancel.
  QDialog::done(Result);
}

void TConfigForm::Connect() {
  connect(FOk, &QPushButton::clicked, this, &QDialog::accept);
  connect(FCancel, &QPushButton::clicked, this, &QDialog::reject);
  ConnectServerPage();
  ConnectSettingsPage();
  ConnectGamesPage();
  ConnectAddressPage();
  ConnectSchedulerPage();
  ConnectSshPage();
}

// Keys and leaving focus, handled by the page whose control it is.
bool TConfigForm::eventFilter(QObject* Watched, QEvent* Event) {
  // Each page filter checks its own watched objects, so only one of them can act on a given event.
  // Returning true swallows the event; otherwise the watched control still receives it.
  if (FilterGamesEvent(Watched, Event) || FilterAddressEvent(Watched, Event) || FilterSchedulerEvent(Watched, Event))
    return true;
  return QDialog::eventFilter(Watched, Event);
}

// Every page is redrawn from FCore and the settings record, as after Fill.
void TConfigForm::ShowAll() {
  ShowServer();
  ShowSettings();
  ShowGames();
  ShowAddresses();
  ShowScheduler();
  ShowSsh();
}
