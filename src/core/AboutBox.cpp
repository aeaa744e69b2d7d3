/*
 * Builds the About dialog in its constructor: the logo beside a column holding the enlarged
 * product name, the version from ProgramVersion, a short description and a centred OK button that
 * accepts the dialog.
 */
#include "core/AboutBox.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "config/RegCfig.h"

TAboutBox::TAboutBox(QWidget* Parent) : QDialog(Parent) {
  setObjectName("AboutBox");
  setWindowTitle("About Vantrel Game Server");
  auto* Logo = new QLabel(this);
  Logo->setObjectName("imgAboutLogo");
  Logo->setPixmap(QPixmap(":/console/logo-bright.png"));
  auto* Product = new QLabel("Vantrel Game Server", this);
  Product->setObjectName("lProduct");
  QFont Big = Product->font();
  // Six points above the label's default size, so the product name stands out over the version.
  Big.setPointSize(Big.pointSize() + 6);
  Big.setBold(true);
  Product->setFont(Big);
  Product->setAlignment(Qt::AlignCenter);
  auto* Version = new QLabel(QString::fromStdString(" " + ProgramVersion() + " "), this);
  Version->setObjectName("lVersion");
  Version->setAlignment(Qt::AlignCenter);
  auto* Text = new QLabel(
      "XARN serves the Vantrel door game to callers over Telnet and RLogin,\n"
      "one node per caller, with the operator's console, remote administration,\n"
      "scheduled upkeep and the alien manager.",
      this);
  Text->setObjectName("lAbout");
  Text->setAlignment(Qt::AlignCenter);
  auto* Ok = new QPushButton("OK", this);
  Ok->setObjectName("bOK");
  Ok->setDefault(true);
  connect(Ok, &QPushButton::clicked, this, &QDialog::accept);

  auto* Right = new QVBoxLayout;
  // The stretches above and below centre the text block vertically beside the logo.
  Right->addStretch();
  Right->addWidget(Product);
  Right->addWidget(Version);
  Right->addSpacing(8);
  Right->addWidget(Text);
  Right->addStretch();
  Right->addSpacing(12);
  auto* Buttons = new QHBoxLayout;
  Buttons->addStretch();
  Buttons->addWidget(Ok);
  Buttons->addStretch();
  Right->addLayout(Buttons);
  auto* Layout = new QHBoxLayout(this);
  Layout->addWidget(Logo);
  Layout->addSpacing(12);
  Layout->addLayout(Right);
  // Comes last because sizeHint reflects the finished layout; fixing the size keeps the dialog
  // from being resized.
  setFixedSize(sizeHint());
}
