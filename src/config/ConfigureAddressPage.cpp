/*
 * Builds and drives the IP Lists page of TConfigForm. BuildAddressPage makes the widgets,
 * ConnectAddressPage forwards each operator action to the TConfig state in FCore, and
 * FilterAddressEvent handles the Delete and dot keys. Every handler changes the state first and
 * then calls ShowAddresses, which redraws the whole page from that state. Tab indexes and the
 * per-tab arrays are cast straight to TAddressTab, so the tab order must match its values.
 */
#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTabBar>
#include <QVBoxLayout>

#include "config/ConfigureControls.h"
#include "config/ConfigureForm.h"

// The IP Lists page: the four address lists and the entry boxes that fill
// them.

using namespace ConfigControls;

QWidget* TConfigForm::BuildAddressPage() {
  auto* Page = new QWidget;
  auto* Layout = new QVBoxLayout(Page);
  Layout->setContentsMargins(6, 6, 6, 6);

  // Order matches TAddressTab: game, admin, banned, trusted.
  FDomainTabs = Named(new QTabBar, "tcDomains");
  FDomainTabs->addTab("Game Connections");
  FDomainTabs->addTab("Admin Connections");
  FDomainTabs->addTab("Banned IPs");
  FDomainTabs->addTab("Proxies");
  FDomainTabs->setExpanding(false);
  Layout->addWidget(FDomainTabs);
  FDomainStack = new QStackedWidget;
  static const char* const ListNames[] = {"lbGameDomains", "lbAdminDomains", "lbBannedDomains", "lbTrustedProxies"};
  static const char* const PanelNames[] = {"pGameAny", "pAdminAny", "pBannedNone", "pTrustedNone"};
  static const char* const LocalNames[] = {"cbGDomLocal", "cbADomLocal"};
  for (int Tab = 0; Tab < 4; ++Tab) {
    auto* TabPage = new QWidget;
    auto* TabLayout = new QVBoxLayout(TabPage);
    TabLayout->setContentsMargins(0, 4, 0, 0);
    // Each tab stacks its list at index 0 and the empty-list caption panel at index 1;
    // ShowAddresses picks one.
    FListOrPanel[Tab] = new QStackedWidget;
    FDomainLists[Tab] = Named(new QListWidget, ListNames[Tab]);
    FEmptyPanels[Tab] = Named(new QLabel, PanelNames[Tab]);
    FEmptyPanels[Tab]->setAlignment(Qt::AlignCenter);
    FEmptyPanels[Tab]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    FEmptyPanels[Tab]->setStyleSheet("font-weight: bold;");
    FListOrPanel[Tab]->addWidget(FDomainLists[Tab]);
    FListOrPanel[Tab]->addWidget(FEmptyPanels[Tab]);
    TabLayout->addWidget(FListOrPanel[Tab], 1);
    // Only the game and admin tabs get a Local only box, matching TConfig::LocalOnly.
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
    // The filter catches the dot key, so a dot jumps between boxes instead of being typed.
    FEntryBoxes[Box]->installEventFilter(this);
    if (Box > 0) {
      // FEntryDots[Box - 1] sits in front of box Box and is shown or hidden with it.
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

void TConfigForm::ConnectAddressPage() {
  connect(FDomainTabs, &QTabBar::currentChanged, this, [this](int Tab) {
    FCore.ShowTab(static_cast<TAddressTab>(Tab));
    ShowAddresses();
  });
  for (int Tab = 0; Tab < 4; ++Tab) {
    // The filter turns the Delete key into a deletion of the selected entry.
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
      // Leaving local-only puts the cursor in the first entry box, ready for an address.
      if (!Checked) FEntryBoxes[0]->setFocus();
    });
  }
  for (int Box = 0; Box < 4; ++Box) {
    QLineEdit* Entry = FEntryBoxes[static_cast<size_t>(Box)];
    connect(Entry, &QLineEdit::textEdited, this, [this, Box, Entry](const QString& Text) {
      // A refused text is replaced by the stored text, selected so that the next keystroke
      // overwrites it.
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
    // Focus returns to the first box for the next address.
    FEntryBoxes[0]->setFocus();
  });
  connect(FDeleteIP, &QPushButton::clicked, this, [this] {
    FCore.DeleteAddress();
    ShowAddresses();
  });
}

bool TConfigForm::FilterAddressEvent(QObject* Watched, QEvent* Event) {
  if (Event->type() != QEvent::KeyPress) return false;
  auto* Key = static_cast<QKeyEvent*>(Event);
  for (int Tab = 0; Tab < 4; ++Tab) {
    // Delete in any list removes the selected entry of the current tab, the one whose list is
    // shown.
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
  return false;
}

void TConfigForm::ShowAddresses() {
  int Shown = FCore.Tab();
  if (FDomainTabs->currentIndex() != Shown) {
    // Blocked so that setting the index does not emit currentChanged and call ShowTab again.
    QSignalBlocker Block(FDomainTabs);
    FDomainTabs->setCurrentIndex(Shown);
  }
  FDomainStack->setCurrentIndex(Shown);
  for (int Tab = 0; Tab < 4; ++Tab) {
    auto Which = static_cast<TAddressTab>(Tab);
    QListWidget* List = FDomainLists[Tab];
    // Blocked so that the refill and setCurrentRow below do not send rows back into SelectEntry.
    QSignalBlocker Block(List);
    QStringList Wanted;
    for (const std::string& Entry : FCore.Entries(Which)) Wanted << Q(Entry);
    QStringList Present;
    for (int Row = 0; Row < List->count(); ++Row) Present << List->item(Row)->text();
    // Refilled only when its texts differ from the stored entries, so an unchanged list keeps its
    // items.
    if (Present != Wanted) {
      List->clear();
      List->addItems(Wanted);
    }
    List->setCurrentRow(FCore.SelectedEntry(Which));
    // With no selected entry, any remaining highlight is cleared as well.
    if (FCore.SelectedEntry(Which) < 0) List->clearSelection();
    List->setEnabled(FCore.ListEnabled(Which));
    FEmptyPanels[Tab]->setText(Q(FCore.EmptyListCaption(Which)));
    // An empty list is replaced by its caption panel.
    FListOrPanel[Tab]->setCurrentIndex(FCore.ListVisible(Which) ? 0 : 1);
    if (Tab < 2) SetChecked(FLocalOnly[Tab], FCore.LocalOnly(Which));
  }
  for (size_t Box = 0; Box < 4; ++Box) {
    SetText(FEntryBoxes[Box], FCore.EntryBoxes()[Box]);
    FEntryBoxes[Box]->setEnabled(FCore.EntryBoxesEnabled());
    // Boxes after an empty one are hidden together with their dots, following EntryBoxVisible.
    FEntryBoxes[Box]->setVisible(FCore.EntryBoxVisible(static_cast<int>(Box)));
    if (Box > 0) FEntryDots[Box - 1]->setVisible(FCore.EntryBoxVisible(static_cast<int>(Box)));
  }
  FAddIP->setEnabled(FCore.AddAddressEnabled());
  FDeleteIP->setEnabled(FCore.DeleteAddressEnabled());
}
