/*
 * Holds two small modal dialogs, each centred on its screen's free area when shown. The
 * start-failure box sends Cancel, Escape and the title bar's close to the controller's
 * CloseCycleBox instead of closing itself. The shutdown box has no system buttons and ignores
 * reject, so only code can hide it.
 */
#include "core/WaitBoxes.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTextEdit>
#include <QVBoxLayout>

#include "core/Main.h"

namespace {

void Centre(QWidget& Box) {
  // Lines the box's centre up with the centre of the screen's available area. Nothing happens when
  // there is no screen.
  if (QScreen* Screen = Box.screen()) Box.move(Screen->availableGeometry().center() - Box.rect().center());
}

}  // namespace

TfCycleServer::TfCycleServer(TXARN& Server, QWidget* Parent) : QDialog(Parent), FServer(Server) {
  setObjectName("fCycleServer");
  setWindowTitle("Unable to start server");
  setWindowModality(Qt::ApplicationModal);
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  auto* Layout = new QVBoxLayout(this);
  auto* Text = new QTextEdit(this);
  Text->setObjectName("mText");
  Text->setReadOnly(true);
  Text->setFrameShape(QFrame::NoFrame);
  Text->viewport()->setAutoFillBackground(false);
  Text->setLineWrapMode(QTextEdit::WidgetWidth);
  Text->setPlainText(
      "The server did not initialize.  XARN will try again \n"
      "every 30 seconds until initialization is successful.");
  Layout->addWidget(Text);
  auto* Buttons = new QHBoxLayout;
  Buttons->addStretch();
  auto* Cancel = new QPushButton("Cancel", this);
  Cancel->setObjectName("bCancel");
  Cancel->setDefault(true);
  Buttons->addWidget(Cancel);
  Buttons->addStretch();
  Layout->addLayout(Buttons);
  setFixedSize(340, 130);
  // Cancel and reject both go to the controller and not to QDialog::reject. Whether the box closes
  // is up to CloseCycleBox.
  connect(Cancel, &QPushButton::clicked, this, [this] { FServer.CloseCycleBox(); });
}

void TfCycleServer::reject() { FServer.CloseCycleBox(); }

void TfCycleServer::showEvent(QShowEvent* Event) {
  QDialog::showEvent(Event);
  // Centring after the base showEvent uses the fixed size already set.
  Centre(*this);
}

TfShutdownServer::TfShutdownServer(QWidget* Parent) : QDialog(Parent) {
  setObjectName("fShutdownServer");
  setWindowTitle("Server shutdown in process");
  setWindowModality(Qt::ApplicationModal);
  // No system buttons: it cannot be closed by hand.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  auto* Layout = new QVBoxLayout(this);
  auto* Label = new QLabel("The server is shutting down.  Please wait...", this);
  Label->setObjectName("lMessage");
  Label->setAlignment(Qt::AlignCenter);
  Layout->addWidget(Label);
  setFixedSize(320, 80);
}

void TfShutdownServer::showEvent(QShowEvent* Event) {
  QDialog::showEvent(Event);
  Centre(*this);
}
