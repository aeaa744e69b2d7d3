/*
 * Wraps a TfEdit core in a Qt dialog. The constructor builds a File menu with Save and Exit
 * Editor, and a monospaced text area that does not wrap lines. It also points the core's OnAsk
 * callback at a Yes/No message box. Every edit in the area is pushed into the core as Latin-1
 * text. Open loads the core first and only then fills the area with its signals blocked. Every way
 * of closing (menu, Escape, window frame) passes through closeEvent, which asks the core's
 * CloseQuery and refuses to close when it fails.
 */
#include "config/EditForm.h"

#include <QCloseEvent>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace {

// Latin-1 maps each byte to one character and back, so the core's byte text survives the round
// trip through the widget unchanged.
QString Q(const std::string& Text) { return QString::fromLatin1(Text.data(), static_cast<qsizetype>(Text.size())); }
std::string S(const QString& Text) {
  QByteArray Bytes = Text.toLatin1();
  return std::string(Bytes.constData(), static_cast<size_t>(Bytes.size()));
}

}  // namespace

TfEditForm::TfEditForm(QWidget* Parent) : QDialog(Parent) {
  setObjectName("fEdit");
  resize(640, 400);
  auto* Layout = new QVBoxLayout(this);
  Layout->setContentsMargins(0, 0, 0, 0);
  auto* Menus = new QMenuBar(this);
  QMenu* File = Menus->addMenu("&File");
  File->setObjectName("mnFile");
  QAction* Save = File->addAction("&Save");
  Save->setObjectName("miSave");
  Save->setShortcut(QKeySequence::Save);
  QAction* Exit = File->addAction("E&xit Editor");
  Exit->setObjectName("miExit");
  Exit->setShortcut(QKeySequence(Qt::ALT | Qt::Key_X));
  Layout->setMenuBar(Menus);

  FText = new QPlainTextEdit(this);
  FText->setObjectName("mText");
  QFont Fixed("Monospace");
  Fixed.setStyleHint(QFont::TypeWriter);
  FText->setFont(Fixed);
  FText->setLineWrapMode(QPlainTextEdit::NoWrap);
  Layout->addWidget(FText);

  // The core asks its questions through this callback. No is the default button, so pressing Enter
  // answers No.
  FCore.OnAsk = [this](const TQuestion& Question) {
    QMessageBox Box(QMessageBox::Question, Q(Question.Caption), Q(Question.Text).trimmed(),
                    QMessageBox::Yes | QMessageBox::No, this);
    Box.setDefaultButton(QMessageBox::No);
    return Box.exec() == QMessageBox::Yes;
  };
  // Every change copies the whole text into the core, so the core always holds what the area
  // shows.
  connect(FText, &QPlainTextEdit::textChanged, this, [this] { FCore.SetText(S(FText->toPlainText())); });
  connect(Save, &QAction::triggered, this, [this] {
    if (!FCore.Save()) QMessageBox::warning(this, "Exit editor", "Unable to save " + Q(FCore.Path()));
  });
  connect(Exit, &QAction::triggered, this, [this] { close(); });
}

bool TfEditForm::Open(const std::string& Path) {
  if (!FCore.Open(Path)) return false;
  setWindowTitle(Q(Path));
  // Blocked so that filling the area does not fire textChanged and hand the just-loaded text back
  // to the core as an edit.
  FText->blockSignals(true);
  FText->setPlainText(Q(FCore.Text()));
  FText->blockSignals(false);
  return true;
}

void TfEditForm::closeEvent(QCloseEvent* Event) {
  if (FCore.CloseQuery()) {
    Event->accept();
    // The base reject hides the dialog and ends exec; calling this class's reject instead would
    // call close and enter this handler again.
    QDialog::reject();
    return;
  }
  // A false CloseQuery is reported as a failed save, and the window stays open.
  QMessageBox::warning(this, "Exit editor", "Unable to save " + Q(FCore.Path()));
  Event->ignore();
}

// Routing Escape through close makes it pass the same CloseQuery check as the menu.
void TfEditForm::reject() { close(); }
