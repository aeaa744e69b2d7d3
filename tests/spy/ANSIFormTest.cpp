/*
 * Checks the spy window: the sizing rule SpyBoxSize, the form's named controls, how the
 * visible-line count is clamped, and the timed copy of the spy terminal's changes onto the screen
 * widget. The fixture builds a TNodeSpy and a TANSIForm bound to it and to a TTimerSet. Tests can
 * therefore feed bytes into the spy, watch the DrawAnsi timer and grab the drawn picture. A last
 * test shows that StartSpy on a node without a caller watches nothing.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include "spy/ANSIForm.h"
#include "spy/NodeSpy.h"
#include "support/TestSupport.h"
#include "timing/TimerSet.h"

TEST(SpyBox, FitsTheScreenOrAddsScrollBars) {
  struct TCase {
    int Rows, PanelWidth, DisplayWidth, DisplayHeight;
    TSpyBox Box;
  };
  // Cells of 8 x 12: the screen is 640 x 288; scroll bars are 16 wide.
  const std::vector<TCase> Cases = {
      {24, 500, 1024, 768, {640, 288, false, false}},
      {24, 700, 1024, 768, {700, 288, false, false}},  // as wide as the top panel
      {4, 500, 1024, 768, {656, 48, false, true}},
      {24, 500, 600, 300, {576, 276, true, true}},  // the display less 40 pixels, bars added
  };
  for (const TCase& Case : Cases) {
    // With 4 rows the box shows 48 of 288 pixels, so a vertical bar is needed and the width grows
    // by 16 to 656. On a 600 x 300 display the screen is cut to 560 x 260, and both bars add 16,
    // giving 576 x 276.
    TSpyBox Box = SpyBoxSize(8, 12, Case.Rows, Case.PanelWidth, Case.DisplayWidth, Case.DisplayHeight, 16);
    EXPECT_EQ(Box.Width, Case.Box.Width) << Case.Rows << " rows, display " << Case.DisplayWidth;
    EXPECT_EQ(Box.Height, Case.Box.Height) << Case.Rows << " rows, display " << Case.DisplayWidth;
    EXPECT_EQ(Box.HorizontalBar, Case.Box.HorizontalBar);
    EXPECT_EQ(Box.VerticalBar, Case.Box.VerticalBar);
  }
}

class ANSIFormTest : public ::testing::Test {
 protected:
  // Looks a child up by object name and records a non-fatal failure naming it when none is found;
  // the result is returned either way.
  template <typename T>
  T* Control(const char* Name) {
    T* Found = Form.findChild<T*>(Name);
    EXPECT_NE(Found, nullptr) << Name;
    return Found;
  }
  void Feed(const std::string& Bytes) {
    Spy.Feed(reinterpret_cast<const uint8_t*>(Bytes.data()), static_cast<int>(Bytes.size()));
  }

  // Timers and Spy are declared before Form, so both exist when Form is built with references to
  // them.
  TTimerSet Timers;
  TNodeSpy Spy;
  TANSIForm Form{Spy, Timers};
};

TEST_F(ANSIFormTest, HasItsControlsUnderTheirNames) {
  EXPECT_EQ(Form.windowTitle(), "Spy Window");
  for (const char* Name : {"labNode", "labName", "labGame"}) Control<QLabel>(Name);
  EXPECT_EQ(Control<QLineEdit>("SpyLines")->text(), "24");
  Control<QWidget>("udLines");
  QComboBox* Pitch = Control<QComboBox>("cbSize");
  QStringList Items;
  for (int Index = 0; Index < Pitch->count(); ++Index) Items << Pitch->itemText(Index);
  EXPECT_EQ(Items, (QStringList{"5", "6", "9", "12", "14"}));
  EXPECT_EQ(Pitch->currentText(), "9");
  EXPECT_EQ(Control<QPushButton>("bClose")->text(), "&Close");
  Control<QScrollArea>("ANSIScroll");
  Control<QWidget>("ANSIScreen");
}

TEST_F(ANSIFormTest, VisibleLinesStayBetweenFourAndTwentyFour) {
  struct TCase {
    const char* Typed;
    int Rows;
  };
  Form.show();
  QLineEdit* Lines = Control<QLineEdit>("SpyLines");
  auto* Scroll = Control<QScrollArea>("ANSIScroll");
  // Typed values are clamped: 2 and 0 become 4, and 99 becomes 24. The viewport height follows as
  // rows times the cell height, so 10 rows give 10 * CellHeight().
  for (const TCase& Case : std::vector<TCase>{{"2", 4}, {"99", 24}, {"10", 10}, {"4", 4}, {"0", 4}}) {
    Lines->setText(Case.Typed);
    emit Lines->editingFinished();
    EXPECT_EQ(Lines->text(), QString::number(Case.Rows)) << Case.Typed;
    EXPECT_EQ(Spy.VisibleRows(), Case.Rows) << Case.Typed;
    EXPECT_EQ(Scroll->viewport()->height(), std::min(24, Case.Rows) * Form.CellHeight()) << Case.Typed;
  }
  // The arrows step by one and stop at the ends.
  Lines->setText("24");
  emit Lines->editingFinished();
  // At 24 the up arrow leaves the count unchanged; the down arrow then steps it to 23.
  QTest::mouseClick(Control<QToolButton>("udLinesUp"), Qt::LeftButton);
  EXPECT_EQ(Lines->text(), "24");
  QTest::mouseClick(Control<QToolButton>("udLinesDown"), Qt::LeftButton);
  EXPECT_EQ(Lines->text(), "23");
}

TEST_F(ANSIFormTest, DrawAnsiCopiesTheChangesThenWaitsForMore) {
  Form.show();
  auto Armed = [&] { return Timers.FindTimer("DrawAnsi")->Enabled(); };
  // Showing the form arms a first copy, and this waits until it has finished before feeding.
  ASSERT_TRUE(PumpUntil([&] { return !Armed(); }, 2000));  // the first copy is done
  // Sets a blue background, clears the screen with it and writes a bold red X in the top-left
  // cell.
  Feed("\x1b[44m\x1b[2J\x1b[1;31mX");
  // The feed arms the copy, which runs within its 100 ms and disarms itself.
  EXPECT_TRUE(PumpUntil(Armed, 1000));
  EXPECT_TRUE(PumpUntil([&] { return !Armed(); }, 1000));
  TCellRect Rect;
  std::vector<TAnsiCell> Cells;
  // After the timed copy the terminal has no changes left to hand out.
  EXPECT_FALSE(Spy.Terminal().TakeChanges(Rect, Cells));
  QImage Picture = Form.Screen()->grab().toImage();
  // The cell at row 5, column 5 is blank, so one pixel inside it shows the cleared background
  // blue.
  EXPECT_EQ(Picture.pixelColor(5 * Form.CellWidth() + 1, 5 * Form.CellHeight() + 1), QColor(0, 0, 128));
  // The X is bright red on blue somewhere in the first cell.
  bool Red = false;
  for (int X = 0; X < Form.CellWidth(); ++X)
    for (int Y = 0; Y < Form.CellHeight(); ++Y) Red = Red || Picture.pixelColor(X, Y).red() > 128;
  EXPECT_TRUE(Red);
}

TEST_F(ANSIFormTest, ClosingHidesTheWindow) {
  Form.show();
  QTest::mouseClick(Control<QPushButton>("bClose"), Qt::LeftButton);
  EXPECT_FALSE(Form.isVisible());
  // Closing also stops the watch, leaving no slot watched.
  EXPECT_EQ(Spy.WatchedSlot(), 0);
}

TEST(NodeSpy, ANodeWithoutACallerIsNotWatched) {
  TNodeSpy Spy;
  bool Shown = false;
  Spy.OnShow = [&] { Shown = true; };
  // With these arguments the spy records no slot or socket and never calls OnShow.
  Spy.StartSpy(5, "None", "Idle");
  EXPECT_EQ(Spy.WatchedSlot(), 0);
  EXPECT_EQ(Spy.WatchedSocket(), 0);
  EXPECT_FALSE(Shown);
}
