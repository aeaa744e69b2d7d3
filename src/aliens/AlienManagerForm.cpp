/*
 * Builds the alien manager's window and keeps its widgets in step with TManager. Each button, menu
 * item, drop-down choice and tab choice is passed straight to the manager. The manager's OnChanged
 * then calls Refresh, which copies the manager's captions, lists, indices and visibility rules
 * into the widgets. The form's only state of its own is FRefreshing, which stops Refresh's own tab
 * changes from going back to the manager as operator choices. Showing the form swaps it with the
 * main window, and closing it only hides it.
 */
#include "aliens/AlienManagerForm.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QTabBar>
#include <QVBoxLayout>
#include <algorithm>

#include "aliens/AlienManager.h"
#include "spy/Cp437.h"
#include "spy/ScrollDisplayView.h"

TManagerForm::TManagerForm(TManager& Manager, QWidget* MainWindow) : FManager(Manager), FMainWindow(MainWindow) {
  setObjectName("Manager");
  setWindowTitle("Vantrel Alien Manager");
  QMenu* ManagerMenu = menuBar()->addMenu("&Manager");
  FToggleItem = ManagerMenu->addAction("Enable &Manager");
  FToggleItem->setObjectName("miManager");
  QMenu* Tools = menuBar()->addMenu("&Tools");
  QAction* ViewItem = Tools->addAction("&View Game Server");
  ViewItem->setObjectName("miViewServer");

  auto* Central = new QWidget(this);
  auto* Layout = new QVBoxLayout(Central);
  auto* Top = new QHBoxLayout;
  FToggle = new QPushButton("Enable &Manager", Central);
  FToggle->setObjectName("bManager");
  FGames = new QComboBox(Central);
  FGames->setObjectName("cbGameList");
  FGames->setMinimumWidth(220);
  auto* View = new QPushButton("&View Game Server", Central);
  View->setObjectName("bViewServer");
  Top->addWidget(FToggle);
  Top->addWidget(FGames);
  Top->addStretch();
  Top->addWidget(View);
  Layout->addLayout(Top);

  FTabs = new QTabBar(Central);
  FTabs->setObjectName("StatusBlocks");
  FTabs->setExpanding(false);
  Layout->addWidget(FTabs);
  FHeader = new QHeaderView(Qt::Horizontal, Central);
  FHeader->setObjectName("OutputHeader");
  auto* Columns = new QStandardItemModel(0, 5, FHeader);
  Columns->setHorizontalHeaderLabels({"Sectr", "Name", "ID", "Event", "Message"});
  FHeader->setModel(Columns);
  FHeader->setSectionResizeMode(QHeaderView::Fixed);
  FHeader->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  FHeader->setFixedHeight(FHeader->sizeHint().height());
  Layout->addWidget(FHeader);
  FOutput = new TScrollDisplayView(FManager.Output(), Central);
  FOutput->setObjectName("sdOutput");
  Layout->addWidget(FOutput, 1);
  FNotice = new QLabel(Central);
  FNotice->setObjectName("lNotice");
  FNotice->setWordWrap(true);
  FNotice->setAlignment(Qt::AlignCenter);
  FNotice->setMinimumHeight(228);
  Layout->addWidget(FNotice, 1);
  setCentralWidget(Central);

  statusBar()->setObjectName("sbStatus");
  FMessage = new QLabel(this);
  FMessage->setObjectName("MessagePanel");
  FCount = new QLabel(this);
  FCount->setObjectName("CountPanel");
  statusBar()->addWidget(FMessage, 1);
  statusBar()->addPermanentWidget(FCount);
  resize(640, 400);

  connect(FToggle, &QPushButton::clicked, this, [this] { FManager.Toggle(); });
  connect(FToggleItem, &QAction::triggered, this, [this] { FManager.Toggle(); });
  connect(View, &QPushButton::clicked, this, [this] { ViewServer(); });
  connect(ViewItem, &QAction::triggered, this, [this] { ViewServer(); });
  // activated fires only on the operator's choice, not on setCurrentIndex, so Refresh setting the
  // index never calls back into SelectGame.
  connect(FGames, qOverload<int>(&QComboBox::activated), this, [this](int Index) { FManager.SelectGame(Index); });
  // currentChanged also fires for Refresh's own removeTab, addTab and setCurrentIndex, and
  // FRefreshing filters those out; Index is -1 once the last tab is gone.
  connect(FTabs, &QTabBar::currentChanged, this, [this](int Index) {
    if (!FRefreshing && Index >= 0) FManager.SelectTab(Index);
  });
  // The destructor clears both hooks again, so the manager never calls into a form that no longer
  // exists.
  FManager.OnChanged = [this] { Refresh(); };
  FManager.OnViewRequested = [this] { ShowInPlace(); };
  Refresh();
}

TManagerForm::~TManagerForm() {
  // Controls may still signal while the children go; the manager no longer listens.
  FTabs->disconnect(this);
  FGames->disconnect(this);
  FManager.OnChanged = nullptr;
  FManager.OnViewRequested = nullptr;
}

void TManagerForm::Refresh() {
  FRefreshing = true;
  const QString Caption = QString::fromStdString(FManager.ToggleCaption());
  FToggle->setText(Caption);
  FToggle->setEnabled(FManager.ToggleEnabled());
  FToggleItem->setText(Caption);
  FToggleItem->setEnabled(FManager.ToggleEnabled());

  QStringList Games;
  for (const std::string& Title : FManager.GameList()) Games << Cp437ToUnicode(Title);
  QStringList Shown;
  for (int Index = 0; Index < FGames->count(); ++Index) Shown << FGames->itemText(Index);
  // The list is rebuilt only when the converted titles differ from those shown, so a refresh that
  // changes nothing else leaves the combo box as it is.
  if (Shown != Games) {
    FGames->clear();
    FGames->addItems(Games);
  }
  // Set after any rebuild, since clear() leaves the combo box without a current item.
  FGames->setCurrentIndex(FManager.GameIndex());
  FGames->setEnabled(FManager.GameListEnabled());

  QStringList Tabs;
  for (const std::string& Race : FManager.Tabs()) Tabs << Cp437ToUnicode(Race);
  QStringList ShownTabs;
  for (int Index = 0; Index < FTabs->count(); ++Index) ShownTabs << FTabs->tabText(Index);
  if (ShownTabs != Tabs) {
    while (FTabs->count() > 0) FTabs->removeTab(0);
    for (const QString& Tab : Tabs) FTabs->addTab(Tab);
  }
  // An empty tab bar has no tab to select.
  if (!Tabs.isEmpty()) FTabs->setCurrentIndex(FManager.TabIndex());
  // Entry 0 of the drop-down is the status window, which has no races, so the tabs show only for a
  // game.
  FTabs->setVisible(FManager.GameIndex() > 0);

  FHeader->setVisible(FManager.HeaderShown());
  const bool Notice = !FManager.Notice().empty();
  FNotice->setText(QString::fromStdString(FManager.Notice()));
  FNotice->setVisible(Notice);
  // The notice and the output share the same space, and exactly one of them is visible.
  FOutput->setVisible(!Notice);
  statusBar()->setVisible(FManager.StatusBarShown());
  FMessage->setText(QString::fromStdString(FManager.MessagePanel()));
  FCount->setText(QString::fromStdString(FManager.CountPanel()));
  // The header may have just been shown or the font changed, so its columns are measured again.
  SizeHeader();
  FRefreshing = false;
}

void TManagerForm::SizeHeader() {
  // Each column as wide as its field in the output's font, with the blank
  // that follows the field, so the titles stand over the fields.
  QFontMetrics Metrics(FOutput->font());
  int Used = 0;
  // Each sample is a field of x's plus its trailing blank, e.g. "xxxxx " for a five-character
  // field; the first column gets 2 extra pixels.
  const char* Samples[] = {"xxxxx ", "xxxxxxxxxxxxxxx ", "xxxx ", "xxxxx "};
  for (int Column = 0; Column < 4; ++Column) {
    int Width = Metrics.horizontalAdvance(QString(Samples[Column])) + (Column == 0 ? 2 : 0);
    FHeader->resizeSection(Column, Width);
    Used += Width;
  }
  // The last column takes the header's remaining width less 8 pixels, never below zero: a
  // 600-pixel header with 200 used gives 392.
  FHeader->resizeSection(4, std::max(0, FHeader->width() - Used - 8));
}

void TManagerForm::resizeEvent(QResizeEvent* Event) {
  // The base class runs first so that FHeader->width() in SizeHeader already reflects the new
  // size.
  QMainWindow::resizeEvent(Event);
  SizeHeader();
}

void TManagerForm::ShowInPlace() {
  // Without a main window the form simply shows at its own geometry.
  if (FMainWindow) {
    setGeometry(FMainWindow->geometry());
    FMainWindow->hide();
  }
  show();
  raise();
  activateWindow();
}

void TManagerForm::ViewServer() {
  hide();
  if (FMainWindow) {
    // Only the position is carried back; the main window keeps its own size.
    FMainWindow->move(pos());
    FMainWindow->show();
    FMainWindow->raise();
  }
}

void TManagerForm::closeEvent(QCloseEvent* Event) {
  ViewServer();
  // ViewServer has already hidden the form and brought the main window back.
  Event->ignore();  // only hidden: the manager lives as long as the program
}
