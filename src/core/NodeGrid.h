#pragma once
// The node grid of the main window ("pGrid"): one row per node with its
// number, mode, light, caller, status and address ("sgNodes"), the scroll bar
// the console's scroll rules drive ("sbNodes"), and the spy button above the
// lights column. It shows the console's rows and selection and forwards the
// operator's mouse, keys and scrolling to TOperatorConsole.

#include <QPixmap>
#include <QWidget>
#include <array>
#include <functional>

class QKeyEvent;
class QLabel;
class QMouseEvent;
class QScrollBar;
class QTableWidget;
class QToolButton;
class QWheelEvent;
class TXARN;

class TNodeGrid : public QWidget {
 public:
  static constexpr int RowHeight = 17;

  TNodeGrid(TXARN& Server, const QRect& Area, QWidget* Parent);

  QTableWidget* Table() const { return FGrid; }

  // The rows from the node table.
  void ShowNodes();
  // Rows, scroll bar, selection and spy button as the console has them.
  void ShowConsole();

  // The operator on the grid's cells; true when the event was the grid's.
  bool CellMouse(QWidget* Widget, QMouseEvent* Event);
  bool CellRelease(QWidget* Widget) const;
  bool CellKey(QWidget* Widget, QKeyEvent* Event);
  bool CellWheel(QWidget* Widget, QWheelEvent* Event);
  // The help context of a column under a global position; false when Widget
  // is not the grid's table or header.
  bool ColumnContext(QWidget* Widget, const QPoint& GlobalPosition, int& Context) const;

  // A right click on a node (its number, mode or light) or elsewhere in the grid.
  std::function<void(const QPoint& Global)> OnNodeMenu;
  std::function<void(const QPoint& Global)> OnWhatsThisMenu;

 private:
  TXARN& FServer;
  bool FSyncing = false;  // the view follows the model: its own signals are ignored
  std::array<QPixmap, 16> FLights;
  int FLightSet = 0;
  QTableWidget* FGrid;
  QScrollBar* FNodeScroll;
  QToolButton* FSpy;
  QLabel* FSpyUnder;
};
