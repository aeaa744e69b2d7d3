#pragma once
// The grid that shows a TScrollDisplay: one column, rows 14 pixels high, the
// shown layer's lines from the top, in a fixed-pitch font on the button-face
// colour, with a vertical scroll bar only. It draws what its display holds
// and repaints when the display says its shown layer changed.

#include <QAbstractScrollArea>

class TScrollDisplay;

class TScrollDisplayView : public QAbstractScrollArea {
 public:
  static constexpr int RowHeight = 14;

  TScrollDisplayView(TScrollDisplay& Display, QWidget* Parent = nullptr);
  ~TScrollDisplayView() override;

 protected:
  void paintEvent(QPaintEvent* Event) override;
  void resizeEvent(QResizeEvent* Event) override;

 private:
  void UpdateScrollBar();

  TScrollDisplay& FDisplay;
};
