/*
 * Builds and drives the node grid: a six-column table sized to show exactly the console's visible
 * rows, a separate scroll bar, and a spy button laid over the header above the lights column.
 * ShowNodes copies each node's texts into the cells, and ShowConsole copies the console's scroll,
 * selection and spy state into the widgets with FSyncing set, so the widgets' own signals are not
 * sent back to the console. The Cell* methods are event-filter hooks that turn clicks, keys and
 * the wheel into console calls and report whether the event was the grid's. A private delegate
 * paints the lights column from sixteen preloaded pictures.
 */
#include "core/NodeGrid.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QToolButton>
#include <QWheelEvent>
#include <algorithm>

#include "core/ConsoleWidgets.h"
#include "core/Main.h"

namespace {

// The lights column: each node's light picture, on the button face while in use.
class TLightDelegate : public QStyledItemDelegate {
 public:
  // Set is held by reference, so a later change to the grid's FLightSet is seen at the next paint
  // without rebuilding the delegate.
  TLightDelegate(TXARN& Server, const std::array<QPixmap, 16>& Lights, const int& Set, QObject* Parent)
      : QStyledItemDelegate(Parent), FServer(Server), FLights(Lights), FSet(Set) {}
  void paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override {
    TOperatorConsole& Console = FServer.Console();
    int Row = Index.row();
    // The grid's own colours are black; the button face is the desktop's.
    Painter->fillRect(Option.rect, Console.RowInUse(Row) ? QApplication::palette().button() : QBrush(Qt::black));
    // The picture index is the light set's offset plus the row's light, so the set and every light
    // state must together stay within the sixteen pictures.
    const QPixmap& Light = FLights[static_cast<size_t>(FSet + Console.RowLight(Row))];
    // Centres the picture in the cell by moving back half its width and height from the cell's
    // centre.
    QPoint At = Option.rect.center() - QPoint(Light.width() / 2, Light.height() / 2);
    Painter->drawPixmap(At, Light);
  }

 private:
  TXARN& FServer;
  // Both references point into the owning TNodeGrid, which also parents the table that owns this
  // delegate, so they stay valid for as long as the delegate paints.
  const std::array<QPixmap, 16>& FLights;
  const int& FSet;
};

}  // namespace

TNodeGrid::TNodeGrid(TXARN& Server, const QRect& Area, QWidget* Parent) : QWidget(Parent), FServer(Server) {
  // Loads light00.png to light15.png from the resources; the number is padded to two digits with
  // leading zeros.
  for (size_t Index = 0; Index < FLights.size(); ++Index)
    FLights[Index] = QPixmap(QString(":/console/light%1.png").arg(Index, 2, 10, QChar('0')));
  QScreen* Screen = QGuiApplication::primaryScreen();
  // Without a primary screen a depth of 32 is assumed when choosing the light set.
  FLightSet = TOperatorConsole::LightSet(Screen ? Screen->depth() : 32);

  Named(this, "pGrid");
  setGeometry(Area);
  setStyleSheet("#pGrid { background: black; }");
  setAttribute(Qt::WA_StyledBackground);
  FGrid = Named(new QTableWidget(0, 6, this), "sgNodes");
  // Exactly the rows the scroll rules count on, so that the rows the grid
  // shows are the rows the console thinks it shows.
  constexpr int HeaderHeight = 22;
  // For example, with 10 visible rows and a 1-pixel frame the height is 22 + 10 * 17 + 2 = 194,
  // which leaves no partial row for the table to show.
  const int GridHeight = HeaderHeight + TOperatorConsole::VisibleRows * RowHeight + 2 * FGrid->frameWidth();
  // The rightmost 16 pixels are left free for FNodeScroll, which replaces the table's own vertical
  // bar.
  FGrid->setGeometry(0, 0, Area.width() - 16, GridHeight);
  FGrid->setHorizontalHeaderLabels({"#", "Mode", "", "User", "Status", "IP Address"});
  FGrid->verticalHeader()->hide();
  FGrid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // The minimum first: the font's own would hold the default above it.
  FGrid->verticalHeader()->setMinimumSectionSize(RowHeight);
  FGrid->verticalHeader()->setDefaultSectionSize(RowHeight);
  FGrid->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  FGrid->horizontalHeader()->setSectionsClickable(false);
  FGrid->horizontalHeader()->setHighlightSections(false);
  FGrid->horizontalHeader()->setFixedHeight(HeaderHeight);
  const int Widths[] = {26, 66, 15, 112, 201, 136};
  for (int Column = 0; Column < 6; ++Column) FGrid->setColumnWidth(Column, Widths[Column]);
  FGrid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  FGrid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Per-item scrolling makes the table's scroll value a row index, which ShowConsole relies on
  // when it sets the top row.
  FGrid->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
  FGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
  FGrid->setSelectionMode(QAbstractItemView::SingleSelection);
  FGrid->setWordWrap(false);
  FGrid->setStyleSheet(
      "QTableWidget { background: black; color: #808000; gridline-color: #303030; }"
      "QTableWidget::item:selected { background: #404000; color: #ffff80; }"
      "QHeaderView::section { background: #d4d0c8; color: black; padding-left: 3px; border: 1px solid #808080; }");
  FGrid->setItemDelegateForColumn(gcLights, new TLightDelegate(FServer, FLights, FLightSet, FGrid));
  FNodeScroll = Named(new QScrollBar(Qt::Vertical, this), "sbNodes");
  // The bar starts below the header so that it spans only the rows.
  FNodeScroll->setGeometry(Area.width() - 16, HeaderHeight, 16, GridHeight - HeaderHeight);
  FNodeScroll->setPageStep(TOperatorConsole::LargeStep);
  // The spy button above the lights, and the picture under it.
  QHeaderView* Header = FGrid->horizontalHeader();
  int LightsX = Header->sectionPosition(gcLights) + 1;
  // The picture and the spy button share one rectangle on the header; ShowConsole shows exactly
  // one of the two.
  FSpyUnder = Named(new QLabel(Header), "imgSpy");
  FSpyUnder->setPixmap(QPixmap(":/console/spy-under.png"));
  FSpyUnder->setAlignment(Qt::AlignCenter);
  FSpyUnder->setGeometry(LightsX, 2, Widths[gcLights] - 2, 18);
  FSpy = Named(new QToolButton(Header), "sbSpy");
  FSpy->setCheckable(true);
  FSpy->setIcon(QIcon(":/console/spy.png"));
  FSpy->setIconSize(QSize(11, 11));
  FSpy->setGeometry(LightsX, 2, Widths[gcLights] - 2, 18);
  FSpy->setToolTip("Spy on the selected node");
  FSpy->hide();

  connect(FSpy, &QToolButton::clicked, [this](bool Down) {
    // Only the operator's press reaches the console; setChecked in ShowConsole happens while
    // FSyncing is set.
    if (!FSyncing) FServer.Console().PressSpyButton(Down);
  });
  // Translates the operator's scroll-bar actions into the console's scroll codes; the console, not
  // the bar, decides the new position, and ShowConsole then writes it back.
  connect(FNodeScroll, &QScrollBar::actionTriggered, [this](int Action) {
    if (FSyncing) return;
    TScrollCode Code;
    switch (Action) {
      case QAbstractSlider::SliderSingleStepAdd:
        Code = scLineDown;
        break;
      case QAbstractSlider::SliderSingleStepSub:
        Code = scLineUp;
        break;
      case QAbstractSlider::SliderPageStepAdd:
        Code = scPageDown;
        break;
      case QAbstractSlider::SliderPageStepSub:
        Code = scPageUp;
        break;
      case QAbstractSlider::SliderToMinimum:
        Code = scTop;
        break;
      case QAbstractSlider::SliderToMaximum:
        Code = scBottom;
        break;
      case QAbstractSlider::SliderMove:
        Code = scTrack;
        break;
      // Any other slider action is dropped without telling the console.
      default:
        return;
    }
    // sliderPosition already holds the new position here, which matters for scTrack while the
    // thumb is dragged.
    FServer.Console().Scroll(Code, FNodeScroll->sliderPosition());
  });
}

void TNodeGrid::ShowNodes() {
  TOperatorConsole& Console = FServer.Console();
  int Count = Console.RowCount();
  // The row count is changed only when it differs, so an unchanged grid keeps its items.
  if (FGrid->rowCount() != Count) FGrid->setRowCount(Count);
  for (int Row = 0; Row < Count; ++Row) {
    // Grid rows are not slots: the console maps each shown row to the slot whose texts it
    // displays.
    const TNodeRow& Node = FServer.NodeRow(Console.SlotOfRow(Row));
    auto Cell = [&](int Column, const QString& Value) {
      QTableWidgetItem* Item = FGrid->item(Row, Column);
      // Items are created on first use, for example after setRowCount has added rows.
      if (!Item) {
        Item = new QTableWidgetItem;
        FGrid->setItem(Row, Column, Item);
      }
      // Text is set only when it changed, so repeated refreshes leave unchanged cells untouched.
      if (Item->text() != Value) Item->setText(Value);
    };
    Cell(gcNode, QString::number(Row + 1));
    Cell(gcMode, Text(Node.Mode));
    // The lights cell stays empty; TLightDelegate paints its contents.
    Cell(gcLights, QString());
    Cell(gcUser, Text(Node.User));
    Cell(gcStatus, Text(Node.Status));
    Cell(gcAddress, Text(Node.Address));
  }
  FGrid->viewport()->update();
}

void TNodeGrid::ShowConsole() {
  TOperatorConsole& Console = FServer.Console();
  FSyncing = true;
  // Rows are rebuilt first when the count changed, so that the range, the top row and the
  // selection below refer to rows that exist.
  if (FGrid->rowCount() != Console.RowCount()) ShowNodes();
  bool Scrolling = Console.ScrollBarShown();
  FNodeScroll->setVisible(Scrolling);
  FNodeScroll->setEnabled(Scrolling);
  // std::max keeps the range at 0..0 for an empty grid instead of 0..-1.
  FNodeScroll->setRange(0, std::max(0, Console.RowCount() - 1));
  FNodeScroll->setValue(Console.ScrollPosition());
  FGrid->verticalScrollBar()->setValue(Console.TopRow());
  // Selection is skipped on an empty grid, where there is no row to select.
  if (Console.RowCount() > 0) FGrid->selectRow(Console.SelectedRow());
  FSpy->setVisible(Console.SpyButtonVisible());
  FSpy->setChecked(Console.SpyButtonDown());
  FSpyUnder->setVisible(!Console.SpyButtonVisible());
  FGrid->viewport()->update();

  FSyncing = false;
}

bool TNodeGrid::CellMouse(QWidget* Widget, QMouseEvent* Event) {
  // Presses outside the cell area are left to the caller.
  if (Widget != FGrid->viewport()) return false;
  TOperatorConsole& Console = FServer.Console();
  // Row is -1 below the last row and is passed to PressRow as it is.
  int Row = FGrid->rowAt(Event->position().toPoint().y());
  int Column = FGrid->columnAt(Event->position().toPoint().x());
  // A press beside the columns is still consumed, but nothing is done with it.
  if (Column < 0) return true;
  bool Right = Event->button() == Qt::RightButton;
  Console.PressRow(Row, static_cast<TGridColumn>(Column), Right);
  if (Right) {
    QPoint Global = Event->globalPosition().toPoint();
    // A right click on a node's first columns, up to and including the lights, opens the node
    // menu; a right click on later columns or below the rows opens the help menu instead.
    if (Row >= 0 && Column <= gcLights) {
      if (OnNodeMenu) OnNodeMenu(Global);
    } else if (OnWhatsThisMenu) {
      OnWhatsThisMenu(Global);
    }
  }
  return true;
}

bool TNodeGrid::CellKey(QWidget* Widget, QKeyEvent* Event) {
  if (Widget != FGrid) return false;
  TOperatorConsole& Console = FServer.Console();
  // The target row starts from the console's selection and is moved by the key; the console
  // receives both the key code and the target row.
  int Row = Console.SelectedRow();
  uint16_t Code;
  switch (Event->key()) {
    case Qt::Key_Up:
      Code = 0x26;
      --Row;
      break;
    case Qt::Key_Down:
      Code = 0x28;
      ++Row;
      break;
    case Qt::Key_PageUp:
      Code = VK_PRIOR;
      Row -= TOperatorConsole::LargeStep;
      break;
    case Qt::Key_PageDown:
      Code = VK_NEXT;
      Row += TOperatorConsole::LargeStep;
      break;
    case Qt::Key_Home:
      Code = 0x24;
      Row = 0;
      break;
    case Qt::Key_End:
      Code = 0x23;
      Row = Console.RowCount() - 1;
      break;
    default:
      // Other keys are reported as not handled.
      return false;
  }
  Console.KeyInGrid(Code);
  Console.MoveSelection(Row);
  return true;
}

// Releases on the cells are consumed just as CellMouse consumes the presses, so the table never
// receives either half of a click.
bool TNodeGrid::CellRelease(QWidget* Widget) const { return Widget == FGrid->viewport(); }

bool TNodeGrid::CellWheel(QWidget* Widget, QWheelEvent* Event) {
  TOperatorConsole& Console = FServer.Console();
  if (Widget != FGrid->viewport() || Console.RowCount() <= 0) return false;
  // Qt reports 120 units per wheel notch; a delta of 240 gives 2 steps, and a delta under one
  // notch gives 0.
  int Steps = Event->angleDelta().y() / 120;
  // For example, at scroll position 5 with 2 steps up the target row is 3; at position 1 it clamps
  // to 0.
  int Row = std::clamp(Console.ScrollPosition() - Steps, 0, Console.RowCount() - 1);
  // A positive step count means the wheel turned away from the operator, so the view scrolls up;
  // zero steps count as down.
  Console.Scroll(Steps > 0 ? scLineUp : scLineDown, Row);
  return true;
}

bool TNodeGrid::ColumnContext(QWidget* Widget, const QPoint& GlobalPosition, int& Context) const {
  if (Widget == FGrid->viewport() || Widget == FGrid) {
    // Clicks on the table itself are mapped through the viewport, whose x coordinate is the one
    // columnAt expects.
    int Column = FGrid->columnAt(FGrid->viewport()->mapFromGlobal(GlobalPosition).x());
    // A position beside the columns gives context 0.
    Context = Column < 0 ? 0 : TOperatorConsole::ContextOfColumn(static_cast<TGridColumn>(Column));
    return true;
  }
  if (Widget == FGrid->horizontalHeader() || Widget == FGrid->horizontalHeader()->viewport()) {
    QHeaderView* Header = FGrid->horizontalHeader();
    int Column = Header->logicalIndexAt(Header->mapFromGlobal(GlobalPosition));
    Context = Column < 0 ? 0 : TOperatorConsole::ContextOfColumn(static_cast<TGridColumn>(Column));
    return true;
  }
  return false;
}
