/*
 * Builds the new-game dialog in code: three mode buttons, a migration group with the source list
 * and four data boxes, and OK and Cancel. Every toggle of a mode button reruns ShowMigration,
 * which enables the migration group only while Migrate is checked. When the dialog closes, done
 * turns the state of the controls into a TMigrateChoice, which the caller reads afterwards through
 * Choice.
 */
#include "admin/MigrateGameForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

// Game lines go into the list as Latin-1 bytes, and done turns the current text back with
// toLatin1, so each byte keeps its value both ways.
QString Shown(const std::string& Text) { return QString::fromLatin1(Text.data(), static_cast<qsizetype>(Text.size())); }

}  // namespace

TfMigrateForm::TfMigrateForm(const std::vector<std::string>& Sources, QWidget* Parent) : QDialog(Parent) {
  setWindowTitle(Caption);
  setModal(true);
  auto* Layout = new QVBoxLayout(this);
  auto* NewGame = new QGroupBox(" New Game ", this);
  NewGame->setObjectName("gbNewGame");
  auto* Modes = new QVBoxLayout(NewGame);
  FMigrate = new QRadioButton("Migrate data from existing game", NewGame);
  FMigrate->setObjectName("rbMigrate");
  FDefault = new QRadioButton("Start with default data files", NewGame);
  FDefault->setObjectName("rbDefault");
  FCurrent = new QRadioButton("Start with current data (if any)", NewGame);
  FCurrent->setObjectName("rbCurrent");
  for (QRadioButton* Button : {FMigrate, FDefault, FCurrent}) Modes->addWidget(Button);
  Layout->addWidget(NewGame);

  FMigration = new QGroupBox(" Data Migration ", this);
  FMigration->setObjectName("gbMigration");
  auto* Data = new QVBoxLayout(FMigration);
  FGameList = new QComboBox(FMigration);
  FGameList->setObjectName("cbGameList");
  Data->addWidget(FGameList);
  auto MakeBox = [&](const char* Text, const char* Name) {
    auto* Box = new QCheckBox(Text, FMigration);
    Box->setObjectName(Name);
    Data->addWidget(Box);
    return Box;
  };
  FGeneral = MakeBox("General Settings", "cbGeneral");
  FAliens = MakeBox("Solvar Aliens", "cbAliens");
  FShips = MakeBox("Solvar Ships", "cbShips");
  FPlanets = MakeBox("Solvar Planets", "cbPlanets");
  Layout->addWidget(FMigration);

  auto* Buttons = new QHBoxLayout;
  Buttons->addStretch();
  auto* Ok = new QPushButton("&OK", this);
  Ok->setObjectName("bOK");
  Ok->setDefault(true);
  auto* Cancel = new QPushButton("&Cancel", this);
  Cancel->setObjectName("bCancel");
  Buttons->addWidget(Ok);
  Buttons->addWidget(Cancel);
  Layout->addLayout(Buttons);

  setMinimumWidth(340);

  for (const std::string& Line : Sources) FGameList->addItem(Shown(Line));
  if (FGameList->count() > 0) FGameList->setCurrentIndex(0);
  // Migrate can be chosen only when there is a source game. Current is checked so that a dialog
  // with an empty list still opens in a usable mode.
  FMigrate->setEnabled(FGameList->count() > 0);
  FCurrent->setChecked(true);
  // This is called by hand because the toggled connections are only made below, so the setChecked
  // above does not reach ShowMigration.
  ShowMigration();

  for (QRadioButton* Button : {FMigrate, FDefault, FCurrent})
    connect(Button, &QRadioButton::toggled, this, [this] { ShowMigration(); });
  connect(Ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(Cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TfMigrateForm::ShowMigration() {
  bool On = FMigrate->isChecked();
  FMigration->setEnabled(On);
  // The list shows the button face while it cannot be used, the window colour while it can.
  QPalette Colours = FGameList->palette();
  Colours.setColor(QPalette::Base, palette().color(On ? QPalette::Base : QPalette::Button));
  FGameList->setPalette(Colours);
}

void TfMigrateForm::done(int Result) {
  // FChoice is rebuilt on every close, with OK or Cancel. The check boxes count only under
  // Migrate; otherwise they stay false.
  FChoice = TMigrateChoice{};
  if (FMigrate->isChecked()) {
    FChoice.Mode = mmMigrate;
    // The title drops the list prefix up to the first ": ". An empty list gives empty text, which
    // yields an empty title.
    FChoice.SourceTitle = TitleOfGameLine(FGameList->currentText().toLatin1().toStdString());
    FChoice.General = FGeneral->isChecked();
    FChoice.Aliens = FAliens->isChecked();
    FChoice.Ships = FShips->isChecked();
    FChoice.Planets = FPlanets->isChecked();
  } else {
    FChoice.Mode = FDefault->isChecked() ? mmDefault : mmCurrent;
  }
  QDialog::done(Result);
}
