/*
 * Keeps a modal Qt dialog in step with a TShutdownDelay, offering five delay choices, a message
 * editor, a coloured status panel and Begin and Cancel buttons. Operator actions go one way, into
 * the delay object through Choose, SetText, Begin, Cancel and Halt. ShowState goes the other way:
 * it reads the object back into the controls and shows or hides the dialog as Shown() says. Two
 * flags keep the directions apart. FShowing stops the controls' own change signals from being sent
 * back as operator input, and FEditing stops ShowState from rewriting the text box in the middle
 * of the operator's edit.
 */
#include "core/ShutdownDelayForm.h"

#include <QButtonGroup>
#include <QEvent>
#include <QFocusEvent>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QVBoxLayout>

#include "config/ContextHelp.h"
#include "core/OperatorConsole.h"
#include "core/ShutdownDelay.h"

namespace {

// Splits a 0xRRGGBB value into its three bytes and returns the "#rrggbb" name, so 0x808000 gives
// "#808000".
QString Colour(uint32_t Rgb) { return QColor((Rgb >> 16) & 0xFF, (Rgb >> 8) & 0xFF, Rgb & 0xFF).name(); }

}  // namespace

TDelayForm::TDelayForm(TShutdownDelay& Delay, QWidget* Parent) : QDialog(Parent), FDelay(Delay) {
  setObjectName("DelayForm");
  setWindowModality(Qt::ApplicationModal);
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);

  auto* Layout = new QVBoxLayout(this);
  auto* Top = new QHBoxLayout;
  auto* DelayGroup = new QGroupBox(" Shutdown Delay ", this);
  DelayGroup->setObjectName("gbDelay");
  auto* DelayLayout = new QVBoxLayout(DelayGroup);
  FChoices = new QButtonGroup(this);
  const char* Captions[] = {"&IMMEDIATELY!", "&5 minutes", "&3 minutes", "&2 minutes", "&1 minute"};
  const char* Names[] = {"rbImmediately", "rbFiveMinutes", "rbThreeMinutes", "rbTwoMinutes", "rbOneMinute"};
  // Button ids equal the array index. idClicked casts the id to TChoice, and ShowState indexes
  // FRadios with Choice(), so these five entries must stay in TChoice's order.
  for (int Index = 0; Index < 5; ++Index) {
    FRadios[Index] = new QRadioButton(Captions[Index], DelayGroup);
    FRadios[Index]->setObjectName(Names[Index]);
    // Lets eventFilter see focus and mouse presses on each choice.
    FRadios[Index]->installEventFilter(this);
    FChoices->addButton(FRadios[Index], Index);
    DelayLayout->addWidget(FRadios[Index]);
  }
  DelayLayout->addStretch();
  Top->addWidget(DelayGroup);

  auto* MessageGroup = new QGroupBox(" &Shutdown Message ", this);
  MessageGroup->setObjectName("gbMessage");
  auto* MessageLayout = new QVBoxLayout(MessageGroup);
  FMessage = new QPlainTextEdit(MessageGroup);
  FMessage->setObjectName("mMessage");
  FMessage->setToolTip("Message to send to active players");
  FMessage->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  FMessage->setStyleSheet("background: black; color: #808000;");
  FMessage->setLineWrapMode(QPlainTextEdit::NoWrap);
  FMessage->installEventFilter(this);
  // The group's accelerator leads into the text box.
  MessageGroup->setFocusProxy(FMessage);
  MessageLayout->addWidget(FMessage);
  Top->addWidget(MessageGroup, 1);
  Layout->addLayout(Top);

  FPanel = new QLabel(this);
  FPanel->setObjectName("pStatus");
  FPanel->setAlignment(Qt::AlignCenter);
  FPanel->setFrameShape(QFrame::Panel);
  FPanel->setFrameShadow(QFrame::Sunken);
  FPanel->setMinimumHeight(24);
  Layout->addWidget(FPanel);

  auto* Buttons = new QHBoxLayout;
  Buttons->addStretch();
  FBegin = new QPushButton("&Begin Shutdown", this);
  FBegin->setObjectName("bBegin");
  FBegin->setDefault(true);
  FCancel = new QPushButton("&Cancel", this);
  FCancel->setObjectName("bCancel");
  Buttons->addWidget(FBegin);
  Buttons->addWidget(FCancel);
  Layout->addLayout(Buttons);
  setFixedSize(480, 280);

  namespace H = HelpContexts;
  GiveHelpContext(FRadios[0], H::Immediately, &OnHelpPopup);
  // The four timed choices share one help context; only the immediate one has its own.
  for (int Index = 1; Index < 5; ++Index) GiveHelpContext(FRadios[Index], H::DelayMinutes, &OnHelpPopup);
  GiveHelpContext(FMessage, H::ShutdownMessage, &OnHelpPopup);
  GiveHelpContext(FBegin, H::BeginShutdown, &OnHelpPopup);
  GiveHelpContext(FCancel, H::CancelShutdown, &OnHelpPopup);

  connect(FChoices, &QButtonGroup::idClicked, this, [this](int Id) {
    if (!FShowing) FDelay.Choose(static_cast<TShutdownDelay::TChoice>(Id));
  });
  // setPlainText in ShowState also emits textChanged, so the FShowing test keeps the view's own
  // write from being sent back as an operator edit.
  connect(FMessage, &QPlainTextEdit::textChanged, this, [this] {
    if (FShowing) return;
    // The box cannot be rewritten from inside its own edit: what the dialog
    // cut goes once the edit is over.
    FEditing = true;
    FDelay.SetText(FMessage->toPlainText().toLatin1().toStdString());
    FEditing = false;
    // The delay object may keep less than was typed. If so, a queued ShowState writes its text
    // back once this signal has returned, since the box is not rewritten during its own change.
    if (FMessage->toPlainText() != QString::fromLatin1(FDelay.Text().c_str()))
      QMetaObject::invokeMethod(
          this, [this] { ShowState(); }, Qt::QueuedConnection);
  });
  connect(FBegin, &QPushButton::clicked, this, [this] { FDelay.Begin(); });
  connect(FCancel, &QPushButton::clicked, this, [this] { FDelay.Cancel(); });
  // The first sync; it also shows the dialog at once if the delay object already says Shown().
  ShowState();
}

TDelayForm::~TDelayForm() = default;

// Does not call QDialog::reject, so Escape never hides the dialog by itself; it disappears only
// when a later ShowState finds Shown() false.
void TDelayForm::reject() { FDelay.Cancel(); }

// Entering the choice or the message by hand (not the focus the dialog
// itself gives) stops the automatic start.
bool TDelayForm::eventFilter(QObject* Watched, QEvent* Event) {
  if (Event->type() == QEvent::FocusIn) {
    Qt::FocusReason Reason = static_cast<QFocusEvent*>(Event)->reason();
    // Only operator-driven focus (mouse, Tab, Shift+Tab, accelerator) halts. The programmatic
    // focus given in showEvent uses another reason and so does not.
    if (Reason == Qt::MouseFocusReason || Reason == Qt::TabFocusReason || Reason == Qt::BacktabFocusReason ||
        Reason == Qt::ShortcutFocusReason)
      FDelay.Halt();
  }
  // A press on a radio button halts at once. A press in the message box halts only through the
  // focus-in it causes, so a click while the box already has focus does not halt.
  if (Event->type() == QEvent::MouseButtonPress && Watched != FMessage) FDelay.Halt();
  return QDialog::eventFilter(Watched, Event);
}

void TDelayForm::showEvent(QShowEvent* Event) {
  QDialog::showEvent(Event);
  // Centres the dialog on its screen's available area every time it is shown.
  if (QScreen* Screen = screen()) move(Screen->availableGeometry().center() - rect().center());
  FBegin->setFocus(Qt::ActiveWindowFocusReason);
}

void TDelayForm::ShowState() {
  // Guards every control write below until the matching reset.
  FShowing = true;
  setWindowTitle(QString::fromLatin1(FDelay.Caption().c_str()));
  FRadios[FDelay.Choice()]->setChecked(true);
  QString Text = QString::fromLatin1(FDelay.Text().c_str());
  if (!FEditing && FMessage->toPlainText() != Text) {
    // The box keeps ten lines: what the dialog cut goes, the caret to the end.
    FMessage->setPlainText(Text);
    // Leaves the caret after the last character, where the next keystroke would go.
    FMessage->moveCursor(QTextCursor::End);
  }
  FPanel->setVisible(FDelay.PanelVisible());
  FPanel->setText(QString::fromLatin1(FDelay.PanelText().c_str()));
  FPanel->setStyleSheet(QString("background: black; color: %1;").arg(Colour(FDelay.PanelColour())));
  FShowing = false;
  // Visibility changes last, so a newly shown dialog already displays the current state.
  if (FDelay.Shown() && !isVisible())
    show();
  else if (!FDelay.Shown() && isVisible())
    hide();
}
