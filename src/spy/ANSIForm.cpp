/*
 * Builds the spy window: a row of labels and controls above a scroll box holding a paint area,
 * which shows FPicture, an image of the terminal screen kept off screen. TNodeSpy drives the form
 * through callbacks set in the constructor and cleared in the destructor: label changes refresh
 * the three labels, layout changes re-measure the font and rebuild the image, and screen changes
 * only arm the "DrawAnsi" timer. A timer tick copies the terminal's changed rectangle into
 * FPicture, repaints just that region, disarms the timer and scrolls the cursor's row into view.
 * MeasureAndLayOut sets the cell size and FPicture, so it runs before the first draw.
 */
#include "spy/ANSIForm.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "spy/Cp437.h"
#include "spy/NodeSpy.h"
#include "spy/Video.h"
#include "timing/TimerSet.h"

namespace {
// Milliseconds between draws while the timer is armed; DrawTimer is the key for every TTimerSet
// call below.
constexpr int DrawInterval = 100;
const char* const DrawTimer = "DrawAnsi";

// ColourShade clamps Number to 1..8, so any value gives a colour.
QColor Shade(int Number, bool Bright) {
  TRgb Rgb = ColourShade(Number, Bright);
  return QColor(Rgb.Red, Rgb.Green, Rgb.Blue);
}
}  // namespace

// The paint area: shows the window's picture of the screen.
class TANSIForm::TPaintArea : public QWidget {
 public:
  TPaintArea(TANSIForm& Form, QWidget* Parent) : QWidget(Parent), FForm(Form) {
    setObjectName("ANSIScreen");
    // The paint event covers its whole region from FPicture, so Qt need not clear the background
    // first.
    setAttribute(Qt::WA_OpaquePaintEvent);
  }

 protected:
  void paintEvent(QPaintEvent* Event) override {
    // A repaint brings in whatever changed meanwhile, without scrolling.
    FForm.DrawAnsi(false);
    QPainter Painter(this);
    // The area is given FPicture's exact size in MeasureAndLayOut, so the source rectangle always
    // lies inside the image.
    Painter.drawImage(Event->rect(), FForm.FPicture, Event->rect());
  }

 private:
  TANSIForm& FForm;
};

TANSIForm::TANSIForm(TNodeSpy& Spy, TTimerSet& Timers, QWidget* Parent)
    : QWidget(Parent, Qt::Window), FSpy(Spy), FTimers(Timers) {
  setObjectName("ANSIForm");
  setWindowTitle("Spy Window");
  auto* Layout = new QVBoxLayout(this);
  Layout->setContentsMargins(4, 4, 4, 4);

  FTopPanel = new QWidget(this);
  auto* Top = new QHBoxLayout(FTopPanel);
  Top->setContentsMargins(0, 0, 2, 0);
  FNode = new QLabel(FTopPanel);
  FNode->setObjectName("labNode");
  FName = new QLabel(FTopPanel);
  FName->setObjectName("labName");
  FGame = new QLabel(FTopPanel);
  FGame->setObjectName("labGame");
  for (QLabel* Label : {FNode, FName, FGame}) {
    Label->setMinimumWidth(90);
    Top->addWidget(Label);
  }
  Top->addStretch();
  Top->addWidget(new QLabel("Lines", FTopPanel));
  FLines = new QLineEdit("24", FTopPanel);
  FLines->setObjectName("SpyLines");
  // The box takes 0 to 99, but it always ends up showing what SetVisibleRows returns, not what was
  // typed.
  FLines->setValidator(new QIntValidator(0, 99, FLines));
  FLines->setMaxLength(2);
  FLines->setFixedWidth(32);
  Top->addWidget(FLines);
  auto* UpDown = new QWidget(FTopPanel);
  UpDown->setObjectName("udLines");
  auto* Arrows = new QVBoxLayout(UpDown);
  Arrows->setContentsMargins(0, 0, 0, 0);
  Arrows->setSpacing(0);
  auto* Up = new QToolButton(UpDown);
  Up->setArrowType(Qt::UpArrow);
  Up->setObjectName("udLinesUp");
  auto* Down = new QToolButton(UpDown);
  Down->setArrowType(Qt::DownArrow);
  Down->setObjectName("udLinesDown");
  for (QToolButton* Arrow : {Up, Down}) {
    Arrow->setFixedSize(16, 11);
    Arrows->addWidget(Arrow);
  }
  Top->addWidget(UpDown);
  Top->addWidget(new QLabel("Pitch", FTopPanel));
  FPitch = new QComboBox(FTopPanel);
  FPitch->setObjectName("cbSize");
  FPitch->addItems({"5", "6", "9", "12", "14"});
  FPitch->setCurrentText("9");
  Top->addWidget(FPitch);
  FClose = new QPushButton("&Close", FTopPanel);
  FClose->setObjectName("bClose");
  Top->addWidget(FClose);
  Layout->addWidget(FTopPanel);

  FScroll = new QScrollArea(this);
  FScroll->setObjectName("ANSIScroll");
  FScroll->setBackgroundRole(QPalette::Dark);
  FScreen = new TPaintArea(*this, FScroll);
  FScroll->setWidget(FScreen);
  Layout->addWidget(FScroll, 0, Qt::AlignLeft | Qt::AlignTop);
  Layout->addStretch();

  connect(FClose, &QPushButton::clicked, this, [this] { FSpy.Close(); });
  connect(FLines, &QLineEdit::editingFinished, this, [this] { LinesEntered(); });
  // Each arrow asks the spy for one row more or fewer and shows the count the spy actually took.
  connect(Up, &QToolButton::clicked, this,
          [this] { FLines->setText(QString::number(FSpy.SetVisibleRows(FSpy.VisibleRows() + 1))); });
  connect(Down, &QToolButton::clicked, this,
          [this] { FLines->setText(QString::number(FSpy.SetVisibleRows(FSpy.VisibleRows() - 1))); });
  connect(FPitch, &QComboBox::currentTextChanged, this, [this](const QString& Text) { FSpy.SetPitch(Text.toInt()); });

  FSpy.OnShow = [this] {
    show();
    raise();
  };
  FSpy.OnHide = [this] { hide(); };
  FSpy.OnLabelsChanged = [this] { ShowLabels(); };
  FSpy.OnLayoutChanged = [this] { MeasureAndLayOut(); };
  // Output only arms the timer, so a burst of screen changes is drawn at most once per tick.
  FSpy.OnScreenChanged = [this] { FTimers.EnableTimer(DrawTimer); };

  // Starts by asking for TNodeSpy::MaxRows and shows whatever the spy accepts.
  FLines->setText(QString::number(FSpy.SetVisibleRows(TNodeSpy::MaxRows)));
  MeasureAndLayOut();
  ShowLabels();
  // The timer starts after MeasureAndLayOut, so the first tick draws onto an image of the right
  // size.
  FTimers.StartTimer(DrawTimer, DrawInterval, [this] { DrawAnsi(true); });
  FTimers.SetRepeating(DrawTimer);
  FTimers.EnableTimer(DrawTimer);
}

TANSIForm::~TANSIForm() {
  // The line box reports losing its focus while the children go; nobody listens by then.
  FLines->disconnect(this);
  FPitch->disconnect(this);
  // With the timer removed and the callbacks cleared, neither can reach this form after it is
  // gone.
  FTimers.RemoveTimer(DrawTimer);
  FSpy.OnShow = nullptr;
  FSpy.OnHide = nullptr;
  FSpy.OnLabelsChanged = nullptr;
  FSpy.OnLayoutChanged = nullptr;
  FSpy.OnScreenChanged = nullptr;
}

QWidget* TANSIForm::Screen() const { return FScreen; }

void TANSIForm::closeEvent(QCloseEvent* Event) {
  // Closing the window goes through the spy, just as the Close button does.
  FSpy.Close();
  Event->accept();
}

void TANSIForm::ShowLabels() {
  FNode->setText(Cp437ToUnicode(FSpy.NodeText()));
  FName->setText(Cp437ToUnicode(FSpy.CallerName()));
  FGame->setText(Cp437ToUnicode(FSpy.GameText()));
}

// Text that is not a number reads as 0; the box is then rewritten with the count the spy took.
void TANSIForm::LinesEntered() { FLines->setText(QString::number(FSpy.SetVisibleRows(FLines->text().toInt()))); }

void TANSIForm::MeasureAndLayOut() {
  // The boxes show what the spy holds, however it was set.
  FLines->setText(QString::number(FSpy.VisibleRows()));
  if (FPitch->currentText() != QString::number(FSpy.Pitch())) {
    // Without the blocker, setting the index would call SetPitch again; a pitch missing from the
    // list leaves the box as it is.
    const QSignalBlocker Quiet(FPitch);
    int Index = FPitch->findText(QString::number(FSpy.Pitch()));
    if (Index >= 0) FPitch->setCurrentIndex(Index);
  }
  // There is no "Terminal" font here; the system's fixed-pitch font stands in.
  FFont = QFont("Terminal");
  FFont.setStyleHint(QFont::TypeWriter);
  FFont.setFixedPitch(true);
  FFont.setPointSize(FSpy.Pitch());
  QFontMetrics Metrics(FFont);
  // Cells are at least one pixel each way, so the image is never empty; with 7 by 14 pixel cells
  // on an 80 by 24 screen the picture is 560 by 336.
  FCellWidth = std::max(1, Metrics.horizontalAdvance(QLatin1Char('X')));
  FCellHeight = std::max(1, Metrics.height());
  const int ScreenWidth = TANSITerminal::Columns * FCellWidth;
  const int ScreenHeight = TANSITerminal::Rows * FCellHeight;
  // A new image drops everything drawn before, which is why the whole screen is marked changed
  // below.
  FPicture = QImage(ScreenWidth, ScreenHeight, QImage::Format_RGB32);
  FPicture.fill(Qt::black);
  FScreen->setFixedSize(ScreenWidth, ScreenHeight);

  TVideo Video;
  TSpyBox Box = SpyBoxSize(FCellWidth, FCellHeight, FSpy.VisibleRows(), FTopPanel->sizeHint().width(), Video.Width(),
                           Video.Height(), Video.ScrollWidth());
  FScroll->setHorizontalScrollBarPolicy(Box.HorizontalBar ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  FScroll->setVerticalScrollBarPolicy(Box.VerticalBar ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  const int Frame = 2 * FScroll->frameWidth();
  // The frame is added on both sides, so the viewport itself gets Box's size.
  FScroll->setFixedSize(Box.Width + Frame, Box.Height + Frame);
  adjustSize();
  // The new picture is drawn from the whole screen.
  FSpy.Terminal().MarkAllChanged();
  FTimers.EnableTimer(DrawTimer);
}

void TANSIForm::DrawAnsi(bool Scroll) {
  TCellRect Rect;
  std::vector<TAnsiCell> Cells;
  // TakeChanges hands the rectangle's cells row by row, so Index walks them in the same order as
  // these loops; with Left 2, Right 5, Top 1 and Bottom 2 it reads three cells.
  if (FSpy.Terminal().TakeChanges(Rect, Cells)) {
    QPainter Painter(&FPicture);
    Painter.setFont(FFont);
    size_t Index = 0;
    for (int Row = Rect.Top; Row < Rect.Bottom; ++Row)
      for (int Column = Rect.Left; Column < Rect.Right; ++Column) {
        const TAnsiCell& Cell = Cells[Index++];
        QRect Place(Column * FCellWidth, Row * FCellHeight, FCellWidth, FCellHeight);
        Painter.fillRect(Place, Shade(Cell.Back, false));
        // Spaces and NUL need only the background fill.
        if (Cell.Char != ' ' && Cell.Char != 0) {
          Painter.setPen(Shade(Cell.Text, Cell.Bright));
          Painter.drawText(Place, Qt::AlignLeft | Qt::AlignTop, QString(Cp437Char(Cell.Char)));
        }
      }
    Painter.end();
    QRect Changed(Rect.Left * FCellWidth, Rect.Top * FCellHeight, (Rect.Right - Rect.Left) * FCellWidth,
                  (Rect.Bottom - Rect.Top) * FCellHeight);
    FScreen->update(Changed);
  }
  // A call from a paint event stops here, leaving the timer and the scroll position alone.
  if (!Scroll) return;
  // The timer stays off until OnScreenChanged or MeasureAndLayOut arms it again.
  FTimers.DisableTimer(DrawTimer);
  // With the cursor on row 23 and 14 pixel cells, Bottom is 336; a 200 pixel viewport scrolls to
  // 136, and a screen that fits scrolls to 0.
  const int Bottom = (FSpy.Terminal().Cursor().Row + 1) * FCellHeight;
  FScroll->verticalScrollBar()->setValue(std::max(0, Bottom - FScroll->viewport()->height()));
}
