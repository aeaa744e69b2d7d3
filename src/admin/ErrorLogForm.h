#pragma once
// The log viewer's window: two pages of log tabs, the File, Edit and Search
// menus, a context menu per log and the search dialog. The logs and the
// search rules are TfErrorLog's.

#include <QDialog>
#include <QMainWindow>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "admin/ErrorLog.h"

class QCheckBox;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QRadioButton;
class QTabWidget;
class TQVCC;

// The search dialog: text, whole word, match case, direction.
class TFindDialog : public QDialog {
 public:
  explicit TFindDialog(QWidget* Parent = nullptr);
  std::string Text() const;
  TSearchOptions Options() const;
  void SetText(const std::string& Text);
  std::function<void()> OnFindNext;

 private:
  QLineEdit* FText;
  QCheckBox* FWholeWord;
  QCheckBox* FMatchCase;
  QRadioButton* FUp;
  QRadioButton* FDown;
};

class TfErrorLogForm : public QMainWindow {
 public:
  // The File → Open menu lists the command center's games.
  TfErrorLogForm(TfErrorLog& Viewer, TQVCC* CommandCenter, QWidget* Parent = nullptr);
  ~TfErrorLogForm() override;

  // Find Next of the search dialog, and Search Again (which opens the
  // dialog while there is nothing to search for yet).
  void FindNext(const std::string& Text, const TSearchOptions& Options);
  void SearchAgain();
  void Purge();  // asks first
  QPlainTextEdit* ActiveEditor() const;
  TFindDialog* FindDialog() const { return FFind; }

  // The viewer is done with (Exit Log View, or the window closed).
  std::function<void()> OnClosed;

 protected:
  void closeEvent(QCloseEvent* Event) override;

 private:
  void Sync();
  void BuildOpenMenu();
  void ShowContextMenu(QPlainTextEdit* Editor, const QPoint& At);
  QPlainTextEdit* MakeEditor();

  TfErrorLog& FViewer;
  TQVCC* FCommandCenter;
  QTabWidget* FPages;
  std::array<QTabWidget*, 2> FPageTabs;
  std::array<std::vector<std::string>, 2> FShownPaths;
  std::array<std::vector<std::string>, 2> FShownTexts;
  QMenu* FOpenMenu;
  TFindDialog* FFind;
  bool FSyncing = true;  // until the window is built
  bool FClosed = false;
};
