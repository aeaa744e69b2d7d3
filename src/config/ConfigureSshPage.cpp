/*
 * Builds and runs the SSH page. FSshCore holds the page's state. Port and grace-time boxes pass
 * their text to FSshCore when left and show what it returns. Key selection, adding and deleting go
 * through FSshCore, followed by ShowSsh, which rebuilds the key list only when its entries
 * changed. FSshCore's messages are forwarded to FCore's message handler.
 */
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "config/ConfigureControls.h"
#include "config/ConfigureForm.h"

// The SSH page: the SSH listeners' ports, the login grace time and the
// administrators' public keys.

using namespace ConfigControls;

QWidget* TConfigForm::BuildSshPage() {
  auto* Page = new QWidget;
  auto* Layout = new QVBoxLayout(Page);
  Layout->setContentsMargins(6, 6, 6, 6);
  FSshPorts[0] = Edit("eSSHPort", 5);
  FSshPorts[1] = Edit("eAdminSSHPort", 5);
  FSshGrace = Edit("eSSHGraceTime", 3);
  for (QLineEdit* Box : {FSshPorts[0], FSshPorts[1], FSshGrace}) Box->setFixedWidth(64);
  auto* Ports = new QGridLayout;
  Ports->addWidget(Label("Player Port", FSshPorts[0]), 0, 0);
  Ports->addWidget(FSshPorts[0], 0, 1);
  Ports->addWidget(Label("Administration Port", FSshPorts[1]), 1, 0);
  Ports->addWidget(FSshPorts[1], 1, 1);
  Ports->addWidget(Label("Login grace time (seconds)", FSshGrace), 2, 0);
  Ports->addWidget(FSshGrace, 2, 1);
  Ports->setColumnStretch(2, 1);
  Layout->addWidget(Group("SSH Listeners (0 = off)", Ports));

  FAdminKeys = Named(new QListWidget, "lbAdminKeys");
  FNewKey = Edit("eAdminKey", 8192);
  FNewKey->setPlaceholderText("ssh-ed25519 AAAA... comment");
  FAddKey = Button("bAddKey", "&Add Key");
  FDeleteKey = Button("bDeleteKey", "De&lete Key");
  auto* Keys = new QVBoxLayout;
  Keys->addWidget(FAdminKeys, 1);
  Keys->addLayout(Row({FNewKey, FAddKey, FDeleteKey}, false));
  Layout->addWidget(Group("Administrators' Public Keys", Keys), 1);
  return Page;
}

void TConfigForm::ConnectSshPage() {
  // Messages from FSshCore go to FCore.OnMessage with true as the third argument. They are dropped
  // while that handler is unset.
  FSshCore.OnMessage = [this](const std::string& Text, const std::string& Caption) {
    if (FCore.OnMessage) FCore.OnMessage(Text, Caption, true);
  };
  for (int Which = 0; Which < 2; ++Which) {
    QLineEdit* Box = FSshPorts[static_cast<size_t>(Which)];
    connect(Box, &QLineEdit::editingFinished, this,
            [this, Which, Box] { SetText(Box, FSshCore.LeavePort(Which, S(Box->text()))); });
  }
  connect(FSshGrace, &QLineEdit::editingFinished, this,
          [this] { SetText(FSshGrace, FSshCore.LeaveGraceTime(S(FSshGrace->text()))); });
  // Selecting a row tells FSshCore, and the redraw then updates the Delete button.
  connect(FAdminKeys, &QListWidget::currentRowChanged, this, [this](int Row) {
    FSshCore.SelectKey(Row);
    ShowSsh();
  });
  connect(FAddKey, &QPushButton::clicked, this, [this] {
    // The field is cleared only when AddKey returns true, so rejected key text stays in place to
    // be corrected.
    if (FSshCore.AddKey(S(FNewKey->text()))) FNewKey->clear();
    ShowSsh();
  });
  connect(FDeleteKey, &QPushButton::clicked, this, [this] {
    FSshCore.DeleteKey();
    ShowSsh();
  });
  // textChanged also fires on clear and on programmatic changes, so the Add button's state always
  // follows the field.
  connect(FNewKey, &QLineEdit::textChanged, this, [this] { ShowSsh(); });
}

void TConfigForm::ShowSsh() {
  for (int Which = 0; Which < 2; ++Which) SetText(FSshPorts[static_cast<size_t>(Which)], FSshCore.PortText(Which));
  SetText(FSshGrace, FSshCore.GraceTimeText());
  // The blocker lasts to the end of the function and covers clear, addItems and setCurrentRow, so
  // none of them call SelectKey back.
  QSignalBlocker Block(FAdminKeys);
  QStringList Wanted;
  for (const std::string& Item : FSshCore.KeyItems()) Wanted << Q(Item);
  QStringList Present;
  for (int Row = 0; Row < FAdminKeys->count(); ++Row) Present << FAdminKeys->item(Row)->text();
  // The list is rebuilt only when its texts differ, not on every redraw such as each keystroke in
  // the key field.
  if (Present != Wanted) {
    FAdminKeys->clear();
    FAdminKeys->addItems(Wanted);
  }
  FAdminKeys->setCurrentRow(FSshCore.SelectedKey());
  // Add is enabled only when the field holds something other than whitespace; "   " leaves it
  // disabled.
  FAddKey->setEnabled(!FNewKey->text().trimmed().isEmpty());
  FDeleteKey->setEnabled(FSshCore.DeleteKeyEnabled());
}
