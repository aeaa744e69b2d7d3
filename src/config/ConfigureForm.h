#pragma once
// The configuration dialog as the operator sees it: five pages (Server,
// Settings, Games, IP Lists, Scheduler) with OK and Cancel below. Every entry
// goes to TConfig, which keeps the rules; the window shows what TConfig and
// the settings record hold after each one. Controls carry their component
// names as object names. Each page is built, wired and shown in a file of its
// own (ConfigureServerPage.cpp and its neighbours); this file's .cpp holds
// the frame and what the pages share.

#include <QDialog>
#include <array>

#include "config/Configure.h"
#include "config/SshConfig.h"

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSlider;
class QStackedWidget;
class QTabBar;
class QTabWidget;
class QToolButton;

class TConfigForm : public QDialog {
 public:
  explicit TConfigForm(QWidget* Parent = nullptr);
  ~TConfigForm() override;

  TConfig& Core() { return FCore; }

  // What the description editor is opened with; replaced by tests.
  std::function<void(const std::string& Path)> OnEditDescription;
  // The file dialogs' answers; replaced by tests. Empty: nothing chosen.
  std::function<std::string(const TConfig::TDescriptionDialog& Dialog)> OnChooseDescription;
  std::function<std::string()> OnChooseTaskProgram;
  // "What's This?" on a control: its help context, for the owner to show.
  std::function<void(int Context)> OnHelpPopup;

 public:
  void done(int Result) override;

 protected:
  void showEvent(QShowEvent* Event) override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  QWidget* BuildServerPage();
  QWidget* BuildSettingsPage();
  QWidget* BuildGamesPage();
  QWidget* BuildAddressPage();
  QWidget* BuildSchedulerPage();
  QWidget* BuildSshPage();
  void Connect();
  void ConnectServerPage();
  void ConnectSettingsPage();
  void ConnectGamesPage();
  void ConnectAddressPage();
  void ConnectSchedulerPage();
  void ConnectSshPage();
  // A page's keys and focus changes; true when the page took the event.
  bool FilterGamesEvent(QObject* Watched, QEvent* Event);
  bool FilterAddressEvent(QObject* Watched, QEvent* Event);
  bool FilterSchedulerEvent(QObject* Watched, QEvent* Event);

  // Shows the state after an entry.
  void ShowAll();
  void ShowServer();
  void ShowSettings();
  void ShowGames();
  void ShowAddresses();
  void ShowScheduler();
  void ShowSsh();

  void SelectDescription();
  void BrowseTask();
  void MessageChanged();

  TConfig FCore;
  TSshConfig FSshCore;
  bool FFilled = false;
  bool FMessageGuard = false;

  QTabWidget* FPages;
  QPushButton* FOk;
  QPushButton* FCancel;

  // Server page.
  QComboBox* FPriority;
  QLineEdit* FRootDir;
  QLineEdit* FRunAs;
  QComboBox* FAddrMode;
  std::array<QLineEdit*, 4> FNumberBoxes;
  QWidget* FNumberPanel;
  QLineEdit* FNameAddr;
  QCheckBox* FLocal;
  std::array<QComboBox*, 2> FPortBoxes;
  std::array<QComboBox*, 2> FProtocols;
  QCheckBox* FLockAdmin;
  QLineEdit* FAdminPassword;
  QCheckBox* FLockLocalAdmin;
  QRadioButton* FRLoginFirst;
  QRadioButton* FRLoginSecond;
  QLineEdit* FTotalConnections;
  QLineEdit* FSince;
  QComboBox* FStartupMode;
  QCheckBox* FMinimized;
  QCheckBox* FAutorun;
  QGroupBox* FTray;
  QCheckBox* FShowIcon;
  QCheckBox* FIconAdminOnly;

  // Settings page.
  QLineEdit* FNodeMax;
  QLineEdit* FTimeout;
  QComboBox* FUpkeepTime;
  QComboBox* FUpkeepAmPm;
  QCheckBox* FUpkeepShow;
  QLineEdit* FIntroMenu;
  QCheckBox* FDefIntro;
  QLineEdit* FDescMenu;
  QCheckBox* FDefDesc;
  QSlider* FMonitor;
  QLabel* FMonitorLabel;
  QCheckBox* FLog;
  QRadioButton* FLogAppend;
  QRadioButton* FLogNew;
  QCheckBox* FCycleAliens;
  QCheckBox* FCycleServer;
  QCheckBox* FLimitIP;
  QCheckBox* FRequireLoginName;

  // Games page.
  QListWidget* FGames;
  QPushButton* FNewGame;
  QPushButton* FDeleteGame;
  QLineEdit* FTitle;
  QLineEdit* FDirectory;
  QCheckBox* FInactive;
  QComboBox* FLetter;
  QLineEdit* FDescription;
  QToolButton* FDescFile;
  QMenu* FDescMenuPopup;
  QAction* FSelect;
  QAction* FModify;
  QAction* FClear;
  QLineEdit* FGamePassword;

  // IP Lists page.
  QTabBar* FDomainTabs;
  QStackedWidget* FDomainStack;
  std::array<QStackedWidget*, 4> FListOrPanel;
  std::array<QListWidget*, 4> FDomainLists;
  std::array<QLabel*, 4> FEmptyPanels;
  std::array<QCheckBox*, 2> FLocalOnly;

  // SSH page.
  std::array<QLineEdit*, 2> FSshPorts;
  QLineEdit* FSshGrace;
  QListWidget* FAdminKeys;
  QLineEdit* FNewKey;
  QPushButton* FAddKey;
  QPushButton* FDeleteKey;
  std::array<QLineEdit*, 4> FEntryBoxes;
  std::array<QLabel*, 4> FEntryDots;
  QLineEdit* FEntryText;
  QPushButton* FAddIP;
  QPushButton* FDeleteIP;

  // Scheduler page.
  QComboBox* FTasks;
  QPushButton* FAddTask;
  QPushButton* FDeleteTask;
  QGroupBox* FTaskBox;
  QLabel* FTaskLabel;
  QLineEdit* FTaskProgram;
  QPushButton* FBrowse;
  QLabel* FCommandLabel;
  QLineEdit* FCommand;
  QComboBox* FMode;
  QComboBox* FDay;
  QComboBox* FHour;
  QComboBox* FMinute;
  QComboBox* FAmPm;
  QLabel* FDayLabel;
  QLabel* FHourLabel;
  QLabel* FSummary;
  QCheckBox* FTaskActive;
  QCheckBox* FDisableServer;
  QComboBox* FDelay;
  QPlainTextEdit* FMessage;
};
