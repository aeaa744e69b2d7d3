/*
 * A modal dialog that runs one TGameArchive export or import and serves as its progress sink. When
 * first shown, it asks the archive to prepare and fills two checkable lists from the archive's
 * Local and Global items. Only Global items can be switched on and off. Go runs the archive on the
 * main thread, which is why every report repaints at once. The dialog accepts itself one second
 * later. Every way out of the dialog calls the archive's Discard.
 */
#include "admin/DebugProgress.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>

#include "admin/GameArchive.h"
#include "admin/KXProgressBar.h"

namespace {

// Each byte maps to one character, and a carriage return is shown as a line break.
QString Shown(const std::string& Text) {
  QString Result = QString::fromLatin1(Text.data(), static_cast<qsizetype>(Text.size()));
  return Result.replace('\r', '\n');
}

// Keeps 64-bit sizes inside the progress bar's int32 range. A 5 GiB total shows as INT32_MAX.
int32_t Clamped(int64_t Value) { return static_cast<int32_t>(std::clamp<int64_t>(Value, INT32_MIN, INT32_MAX)); }

}  // namespace

TDebugProgress::TDebugProgress(TGameArchive& Archive, QWidget* Parent) : QDialog(Parent), FArchive(Archive) {
  setWindowTitle(DefaultCaption);
  setModal(true);
  auto* Layout = new QVBoxLayout(this);
  auto* Lists = new QHBoxLayout;
  auto MakeList = [&](const char* Caption, const char* Name) {
    auto* Group = new QGroupBox(Caption, this);
    auto* Inside = new QVBoxLayout(Group);
    auto* List = new QListWidget(Group);
    List->setObjectName(Name);
    Inside->addWidget(List);
    Lists->addWidget(Group);
    return List;
  };
  FLocal = MakeList(" Game Files ", "lbLocal");
  FGlobal = MakeList(" Global Files ", "lbGlobal");
  Layout->addLayout(Lists);
  FProgress = new TKXProgressBar(this);
  FProgress->setObjectName("pbProgress");
  Layout->addWidget(FProgress);
  auto* Buttons = new QHBoxLayout;
  Buttons->addStretch();
  FGo = new QPushButton(FArchive.Mode() == amExport ? "Export" : "Import", this);
  FGo->setObjectName("bGo");
  FGo->setDefault(true);
  FCancel = new QPushButton("Cancel", this);
  FCancel->setObjectName("bCancel");
  Buttons->addWidget(FGo);
  Buttons->addWidget(FCancel);
  Layout->addLayout(Buttons);
  auto* Bar = new QStatusBar(this);
  Bar->setObjectName("sbStatus");
  Bar->setSizeGripEnabled(false);
  FStatus = new QLabel(Bar);
  Bar->addWidget(FStatus, 1);
  Layout->addWidget(Bar);
  resize(560, 380);

  FGo->setEnabled(false);  // until the lists are filled
  connect(FGo, &QPushButton::clicked, this, [this] { Go(); });
  connect(FCancel, &QPushButton::clicked, this, [this] { reject(); });
  connect(FLocal, &QListWidget::itemChanged, this, [this](QListWidgetItem* Item) { ItemChanged(Item); });
  connect(FGlobal, &QListWidget::itemChanged, this, [this](QListWidgetItem* Item) { ItemChanged(Item); });
}

// Discards the archive even if the dialog ends some other way than Cancel or Go.
TDebugProgress::~TDebugProgress() { FArchive.Discard(); }

void TDebugProgress::SetMax(int64_t Max) {
  FProgress->SetMax(Clamped(Max));
  FProgress->repaint();
}

void TDebugProgress::SetPosition(int64_t Position) {
  FProgress->SetPosition(Clamped(Position));
  FProgress->repaint();
}

void TDebugProgress::SetStatus(const std::string& Text) {
  FStatus->setText(Shown(Text));
  FStatus->repaint();
}

void TDebugProgress::showEvent(QShowEvent* Event) {
  QDialog::showEvent(Event);
  // Later shows of the same dialog do not prepare the archive a second time.
  if (FOpened) return;
  FOpened = true;
  // Once the dialog is on screen: unpacking an archive takes a while.
  QTimer::singleShot(0, this, [this] { Prepare(); });
}

void TDebugProgress::Prepare() {
  bool Ok = FArchive.Prepare(this);
  // While the lists are filled, setting check states must not reach ItemChanged and write back
  // into the archive.
  const QSignalBlocker HoldLocal(FLocal), HoldGlobal(FGlobal);
  FLocal->clear();
  FGlobal->clear();
  for (const TArchiveItem& Item : FArchive.Local) {
    auto* Row = new QListWidgetItem(Shown(Item.Label), FLocal);
    Row->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    Row->setCheckState(Qt::PartiallyChecked);  // always taken
  }
  for (const TArchiveItem& Item : FArchive.Global) {
    auto* Row = new QListWidgetItem(Shown(Item.Label), FGlobal);
    Row->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    Row->setCheckState(Item.Checked ? Qt::Checked : Qt::Unchecked);
  }
  // An empty list is disabled rather than left clickable.
  FLocal->setEnabled(FLocal->count() > 0);
  FGlobal->setEnabled(FGlobal->count() > 0);
  FGo->setEnabled(Ok);
  if (!Ok) Error();
}

void TDebugProgress::ItemChanged(QListWidgetItem* Item) {
  // Blocks signals so that the setCheckState below does not call this method again.
  const QSignalBlocker Hold(Item->listWidget());
  if (Item->listWidget() == FLocal) {
    Item->setCheckState(Qt::PartiallyChecked);  // the game's own files cannot be left out
    return;
  }
  // Rows were added in the order of FArchive.Global, so a row index is also an index into it.
  int Row = FGlobal->row(Item);
  if (Row >= 0 && Row < static_cast<int>(FArchive.Global.size()))
    FArchive.Global[static_cast<size_t>(Row)].Checked = Item->checkState() == Qt::Checked;
}

void TDebugProgress::Go() {
  FGo->setEnabled(false);
  FCancel->setEnabled(false);
  // From here until the timer below fires, Cancel, Escape and closing the window are all ignored
  // through reject.
  FRunning = true;
  bool Ok = FArchive.Run(this);
  FArchive.Discard();
  if (!Ok) Error();
  // The last status stays readable for a moment.
  QTimer::singleShot(1000, this, [this] {
    FRunning = false;
    accept();
  });
}

void TDebugProgress::reject() {
  // A running archive cannot be stopped from here.
  if (FRunning) return;
  FArchive.Discard();
  QDialog::reject();
}

void TDebugProgress::Error() { QMessageBox::warning(this, FArchive.ErrorCaption(), Shown(FArchive.ErrorText())); }
