#pragma once
// The alien manager's window, "Vantrel Alien Manager": the manager's toggle,
// the drop-down of the status window and the games, a tab per race of the
// chosen game, the output of the race or the status window under a column
// header, and the status bar. It shows TManager's state and forwards the
// operator's commands; it takes the main window's place while shown.

#include <QMainWindow>

class QAction;
class QComboBox;
class QHeaderView;
class QLabel;
class QPushButton;
class QTabBar;
class TManager;
class TScrollDisplayView;

class TManagerForm : public QMainWindow {
 public:
  // MainWindow is the window this one stands in for (none in a test).
  TManagerForm(TManager& Manager, QWidget* MainWindow = nullptr);
  ~TManagerForm() override;

  // "View Alien Manager": in the main window's place.
  void ShowInPlace();
  // "View Game Server": the main window comes back where this one was.
  void ViewServer();

 protected:
  void closeEvent(QCloseEvent* Event) override;
  void resizeEvent(QResizeEvent* Event) override;

 private:
  void Refresh();
  void SizeHeader();

  TManager& FManager;
  QWidget* FMainWindow;
  QAction* FToggleItem;
  QPushButton* FToggle;
  QComboBox* FGames;
  QTabBar* FTabs;
  QHeaderView* FHeader;
  TScrollDisplayView* FOutput;
  QLabel* FNotice;
  QLabel* FMessage;
  QLabel* FCount;
  bool FRefreshing = false;
};
