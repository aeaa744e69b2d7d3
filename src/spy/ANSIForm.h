#pragma once
// The spy window: the watched node's number, caller and game above an
// 80 x 24 text screen in a scroll box. Every 100 ms (the "DrawAnsi" timer,
// armed only while changes wait) it copies the part of the terminal that
// changed onto its paint area and scrolls the cursor's row into view.
// State and commands belong to TNodeSpy.

#include <QImage>
#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class TNodeSpy;
class TTimerSet;

class TANSIForm : public QWidget {
 public:
  // DrawAnsi lives in Timers (the main window's "ServerTimers").
  TANSIForm(TNodeSpy& Spy, TTimerSet& Timers, QWidget* Parent = nullptr);
  ~TANSIForm() override;

  // Copies the changed cells to the paint area; with Scroll, then brings the
  // cursor's row into view (what "DrawAnsi" does).
  void DrawAnsi(bool Scroll = true);
  QWidget* Screen() const;
  int CellWidth() const { return FCellWidth; }
  int CellHeight() const { return FCellHeight; }

 protected:
  void closeEvent(QCloseEvent* Event) override;

 private:
  class TPaintArea;
  void MeasureAndLayOut();
  void ShowLabels();
  void LinesEntered();

  TNodeSpy& FSpy;
  TTimerSet& FTimers;
  QWidget* FTopPanel;
  QLabel* FNode;
  QLabel* FName;
  QLabel* FGame;
  QLineEdit* FLines;
  QComboBox* FPitch;
  QPushButton* FClose;
  QScrollArea* FScroll;
  TPaintArea* FScreen;
  QFont FFont;
  QImage FPicture;
  int FCellWidth = 8;
  int FCellHeight = 12;
};
