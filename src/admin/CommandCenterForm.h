#pragma once
// The command center's window: the game list, the chosen game's directory
// and statistics, the program buttons, the operator options, and the
// Archive and Tools menus. It shows TQVCC's state, forwards clicks to its
// commands and supplies the dialogs it asks for.

#include <QMainWindow>
#include <QPointer>

#include "admin/CommandCenter.h"
#include "admin/ErrorLogForm.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;
class QStackedWidget;
class QTreeWidget;
class QGroupBox;

class TQVCCForm : public QMainWindow, public TQVCCDialogs {
 public:
  // MainWindow: the console window it is placed next to the first time it
  // is shown (not its parent: the two are separate windows).
  TQVCCForm(TQVCC& Core, QWidget* MainWindow = nullptr);
  ~TQVCCForm() override;

  // TQVCCDialogs.
  void Message(const std::string& Text, const std::string& Caption, TIcon Icon) override;
  bool Confirm(const std::string& Text, const std::string& Caption, bool CancelIsDefault, TIcon Icon) override;
  bool ChooseArchiveToSave(const std::string& Directory, const std::string& Proposed, std::string& Chosen) override;
  bool ChooseArchiveToOpen(const std::string& Directory, std::string& Chosen) override;
  bool AskNewGame(const std::vector<std::string>& Sources, TMigrateChoice& Choice) override;
  void RunArchive(TGameArchive& Archive, const std::string& Caption) override;
  void ShowLogViewer(TfErrorLog& Viewer) override;

  TfErrorLogForm* LogWindow() const { return FLogWindow; }

 protected:
  void changeEvent(QEvent* Event) override;
  void closeEvent(QCloseEvent* Event) override;

 private:
  void ShowState();
  void ShowOnRequest();

  TQVCC& FCore;
  QPointer<QWidget> FMainWindow;
  bool FPlaced = false;
  bool FBackFromDialog = false;  // the window that had the focus last was one of its dialogs
  QListWidget* FGames;
  QGroupBox* FGame;
  QLineEdit* FDirectory;
  QStackedWidget* FStatsArea;
  QTreeWidget* FStats;
  QLabel* FNoStats;
  QPushButton* FUniforge;
  QPushButton* FPlay;
  QPushButton* FEditors;
  QPushButton* FUpkeep;
  QPushButton* FLogs;
  QPushButton* FRefresh;
  QLineEdit* FUserName;
  QCheckBox* FGameMaster;
  QCheckBox* FCloseOnFinish;
  QMenu* FArchiveMenu;
  QPointer<TfErrorLogForm> FLogWindow;
};
