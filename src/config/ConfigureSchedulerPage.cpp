/*
 * Builds and runs the Scheduler page: an editable task-name combo with Add and Delete, and a group
 * box for the shown task's program, command, timing, summary, flags, delay and shutdown message.
 * Each entry calls an FCore setter, then ShowScheduler redraws everything from FCore.ShownTask().
 * The message box is limited in two ways: the event filter refuses keys that MessageKeyAllowed
 * rejects, and MessageChanged cuts other text with ClipMessage. FMessageGuard keeps the form's own
 * setPlainText calls from being treated as edits. The message is stored in FCore when the box
 * loses focus, or by done when OK is pressed while it is being edited.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QVBoxLayout>

#include "config/ConfigureControls.h"
#include "config/ConfigureForm.h"

// The Scheduler page: the tasks, when each runs, and the message and delay
// of a task that shuts the server down.

using namespace ConfigControls;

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
  // The program path is read-only; it changes only through Browse, which also converts the chosen
  // file's name.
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

  // Each combo's item index is passed to FCore as is, so item order must match the values TConfig
  // and the task record use.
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
  // Without wrapping, each visible line is one line of the message as MessageBoxLines counts them.
  // Tab leaves the box instead of inserting a tab.
  FMessage->setLineWrapMode(QPlainTextEdit::NoWrap);
  FMessage->setTabChangesFocus(true);
  QFont Fixed("Monospace");
  Fixed.setStyleHint(QFont::TypeWriter);
  Fixed.setPointSize(8);
  FMessage->setFont(Fixed);
  // The filter is installed here; ConnectSchedulerPage adds the one for the task name box.
  FMessage->installEventFilter(this);
  Grid->addWidget(FMessage, 5, 0, 1, 6);
  Grid->setRowStretch(5, 1);
  Layout->addWidget(FTaskBox, 1);
  return Page;
}

// --- Entries ---

void TConfigForm::ConnectSchedulerPage() {
  // The filter catches focus leaving the name box, so a typed name can be settled by
  // LeaveTaskList.
  FTasks->lineEdit()->installEventFilter(this);
  // textEdited fires only for typing, not for SetEditText, so names shown by the form are never
  // taken as entries.
  connect(FTasks->lineEdit(), &QLineEdit::textEdited, this, [this](const QString& Text) {
    FCore.TypeTaskName(S(Text));
    ShowScheduler();
  });
  connect(FTasks, &QComboBox::activated, this, [this](int Index) {
    FCore.TypeTaskName(S(FTasks->itemText(Index)));
    ShowScheduler();
  });
  connect(FAddTask, &QPushButton::clicked, this, [this] {
    // AddTask takes whatever name is in the box. Afterwards the box shows the added task's name,
    // or keeps the typed text if no task is shown.
    FCore.AddTask(S(FTasks->currentText()));
    ShowScheduler();
    SetEditText(FTasks, FCore.ShownTask() ? FCore.ShownTask()->Name : S(FTasks->currentText()));
  });
  connect(FDeleteTask, &QPushButton::clicked, this, [this] {
    FCore.DeleteTask();
    ShowScheduler();
    // With no task left to show, the box falls back to TaskPlaceholder.
    SetEditText(FTasks, FCore.ShownTask() ? FCore.ShownTask()->Name : TaskPlaceholder);
  });
  connect(FBrowse, &QPushButton::clicked, this, [this] { BrowseTask(); });
  connect(FCommand, &QLineEdit::editingFinished, this, [this] { FCore.LeaveTaskCommand(S(FCommand->text())); });
  // Wires one combo so that its chosen index goes to the given TConfig setter, followed by a
  // redraw; this serves all six index combos.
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
  // textChanged also fires for setPlainText, which is why MessageChanged checks FMessageGuard
  // first.
  connect(FMessage, &QPlainTextEdit::textChanged, this, [this] { MessageChanged(); });
}

// Only Enter and printable keys in the message box are checked, against the lines of the current
// text and the cursor's line. Returning true swallows a refused key. Deleting and moving keys
// always pass. On focus out, the name box shows whatever LeaveTaskList returns. Focus events are
// never swallowed.
bool TConfigForm::FilterSchedulerEvent(QObject* Watched, QEvent* Event) {
  if (Event->type() == QEvent::KeyPress) {
    if (Watched == FMessage) {
      auto* Key = static_cast<QKeyEvent*>(Event);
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
  return false;
}

// The item list and buttons are refreshed even when no task is shown. In that case the whole task
// box is hidden and the rest is skipped.
void TConfigForm::ShowScheduler() {
  SetItems(FTasks, FCore.TaskItems());
  FAddTask->setEnabled(FCore.AddTaskEnabled());
  FDeleteTask->setEnabled(FCore.DeleteTaskEnabled());
  const TTaskNode* Task = FCore.ShownTask();
  FTaskBox->setVisible(Task != nullptr);
  if (!Task) return;
  FTaskBox->setTitle(Q(Task->Name));
  // In the defined view the program and command rows are hidden and the mode cannot be changed.
  bool Defined = FCore.DefinedView();
  for (QWidget* Control : std::initializer_list<QWidget*>{FTaskLabel, FTaskProgram, FBrowse, FCommandLabel, FCommand})
    Control->setVisible(!Defined);
  // An empty program path is shown as NoTaskProgram, not as a blank box.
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
  // Mode 0 hides day, hour and AM/PM; mode 1 shows hour and AM/PM; mode 2 also shows the day.
  // FMinute is not in these lists, so it stays visible in every mode.
  bool Weekly = Task->Mode == 2, Timed = Task->Mode != 0;
  FDayLabel->setVisible(Weekly);
  FDay->setVisible(Weekly);
  FHourLabel->setVisible(Timed);
  FHour->setVisible(Timed);
  FAmPm->setVisible(Timed);
  FSummary->setText(Q(TaskSummary(*Task)));
  // The summary's colours depend on the look TaskSummaryLook chooses for the task.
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
  // The delay and message apply only to a task that disables the server, so otherwise they are
  // disabled.
  FDelay->setEnabled(Task->DisableServer);
  FMessage->setEnabled(Task->DisableServer);
  SetIndex(FDelay, Task->Delay);
  // The message is reloaded only while the box lacks focus, so a redraw in the middle of typing
  // never replaces what is being typed. The guard keeps MessageChanged from clipping the text
  // loaded here.
  if (!FMessage->hasFocus() && S(FMessage->toPlainText()) != FCore.TaskMessageText()) {
    FMessageGuard = true;
    FMessage->setPlainText(Q(FCore.TaskMessageText()));
    FMessageGuard = false;
  }
}

// Browsing does nothing without a shown task, in the defined view, or without a chooser hook. An
// empty answer means cancelled.
void TConfigForm::BrowseTask() {
  if (!FCore.ShownTask() || FCore.DefinedView() || !OnChooseTaskProgram) return;
  std::string Path = OnChooseTaskProgram();
  if (Path.empty()) return;
  FCore.ChooseTaskProgram(Path);
  ShowScheduler();
}

// After clipping, the cursor goes to the end of the line it was on, or to the last line if that
// one was cut. Example: the cursor is on block 6 (the seventh line) and clipping leaves 5 blocks;
// min(6, 4) puts the cursor at the end of the fifth line.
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
