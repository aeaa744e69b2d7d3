#pragma once
// The main window as the operator sees it: the Log view, the node Grid and
// the status line. It shows the controller's state and calls its commands;
// it keeps no state of its own.

#include <QMainWindow>

class QCheckBox;
class QLabel;
class QPushButton;
class QTabWidget;
class QTableWidget;
class QTextEdit;
class TXARN;
struct TScreenLine;

class TMainForm : public QMainWindow {
 public:
  explicit TMainForm(TXARN& Server);
  ~TMainForm() override;

  // Without a display the log goes to standard output as well.
  static bool Headless();

  QTextEdit* LogView() const { return FLogView; }
  QTableWidget* Grid() const { return FGrid; }
  QLabel* StatusLine() const { return FStatus; }

 protected:
  void closeEvent(QCloseEvent* Event) override;

 private:
  void ShowLog();
  void ShowStatus();
  void ShowNodes();
  void ShowServing();
  void Configure();

  TXARN& FServer;
  QTabWidget* FViews;
  QTextEdit* FLogView;
  QTableWidget* FGrid;
  QLabel* FStatus;
  QPushButton* FStartStop;
  QPushButton* FExit;
  QPushButton* FConfigure;
  QCheckBox* FDisableLogins;
  bool FShownOnline = true;  // so that the first showing picks the view
};
