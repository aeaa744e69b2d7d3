#pragma once
// The new-game dialog: what the universe creator starts from, and for a
// migration which data come from which other game.

#include <QDialog>
#include <string>
#include <vector>

#include "admin/MigrateGame.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QRadioButton;

class TfMigrateForm : public QDialog {
 public:
  static constexpr const char* Caption = "Create New Game";
  // Sources: the lines of the command center's game list but the new game's.
  explicit TfMigrateForm(const std::vector<std::string>& Sources, QWidget* Parent = nullptr);

  // The choice as it stood when the dialog closed (with OK or Cancel).
  const TMigrateChoice& Choice() const { return FChoice; }

  void done(int Result) override;

 private:
  void ShowMigration();

  TMigrateChoice FChoice;
  QRadioButton* FMigrate;
  QRadioButton* FDefault;
  QRadioButton* FCurrent;
  QGroupBox* FMigration;
  QCheckBox* FGeneral;
  QCheckBox* FAliens;
  QCheckBox* FShips;
  QCheckBox* FPlanets;
  QComboBox* FGameList;
};
