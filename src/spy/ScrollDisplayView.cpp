/*
 * Draws the display's shown layer, with the vertical scroll bar's value as the index of the top
 * line. The constructor installs the view as the display's OnRowChanged and OnAllChanged handlers,
 * and the destructor removes them. Each change first updates the scroll range, then asks for a
 * repaint, and paintEvent reads the lines straight from the display.
 */
#include "spy/ScrollDisplayView.h"

#include <QFontDatabase>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>

#include "spy/Cp437.h"
#include "spy/ScrollDisplay.h"

TScrollDisplayView::TScrollDisplayView(TScrollDisplay& Display, QWidget* Parent)
    : QAbstractScrollArea(Parent), FDisplay(Display) {
  QFont Font("Courier New");
  Font.setStyleHint(QFont::TypeWriter);
  Font.setFixedPitch(true);
  Font.setPixelSize(12);
  setFont(Font);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setMinimumHeight(228);
  viewport()->setBackgroundRole(QPalette::Button);
  viewport()->setAutoFillBackground(true);
  // Row indexes the layer's lines. It becomes a viewport offset after UpdateScrollBar may have
  // followed the end. Example: row 20 with the bar at 10 repaints the strip at y 140.
  FDisplay.OnRowChanged = [this](int Row) {
    UpdateScrollBar();
    int Top = (Row - verticalScrollBar()->value()) * RowHeight;
    viewport()->update(0, Top, viewport()->width(), RowHeight);
  };
  FDisplay.OnAllChanged = [this] {
    UpdateScrollBar();
    viewport()->update();
  };
  // Any scroll repaints the whole viewport, since every row shifts.
  connect(verticalScrollBar(), &QScrollBar::valueChanged, viewport(), qOverload<>(&QWidget::update));
}

TScrollDisplayView::~TScrollDisplayView() {
  // The handlers capture this; they are cleared so the display never calls into a destroyed view.
  FDisplay.OnRowChanged = nullptr;
  FDisplay.OnAllChanged = nullptr;
}

void TScrollDisplayView::UpdateScrollBar() {
  const int Lines = static_cast<int>(FDisplay.Lines(FDisplay.Layer()).size());
  // Whole rows only, at least 1. Example: 228 pixels give 16 rows.
  const int Visible = std::max(1, viewport()->height() / RowHeight);
  QScrollBar* Bar = verticalScrollBar();
  // Read before the range changes, so a reader at the bottom stays at the bottom and one who
  // scrolled up stays put. Example: 40 lines with 16 visible give the range 0..24.
  bool AtEnd = Bar->value() == Bar->maximum();
  Bar->setRange(0, std::max(0, Lines - Visible));
  Bar->setPageStep(Visible);
  if (AtEnd) Bar->setValue(Bar->maximum());  // new lines stay in view
}

void TScrollDisplayView::resizeEvent(QResizeEvent* Event) {
  QAbstractScrollArea::resizeEvent(Event);
  UpdateScrollBar();
}

void TScrollDisplayView::paintEvent(QPaintEvent*) {
  QPainter Painter(viewport());
  Painter.setPen(Qt::black);
  const auto& Lines = FDisplay.Lines(FDisplay.Layer());
  const int First = verticalScrollBar()->value();
  const int Width = viewport()->width() - 4;
  // Stops after the last line or once a row starts below the viewport, so a part-visible last row
  // is still drawn.
  for (int Row = 0; First + Row < static_cast<int>(Lines.size()); ++Row) {
    int Top = Row * RowHeight;
    if (Top > viewport()->height()) break;
    // Bytes shown as code page 437 characters with a 2-pixel margin each side; a long line is
    // clipped at the right, not wrapped.
    Painter.drawText(QRect(2, Top, Width, RowHeight), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     Cp437ToUnicode(Lines[static_cast<size_t>(First + Row)]));
  }
}
