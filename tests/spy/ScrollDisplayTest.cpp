/*
 * Checks the layered scroll buffer. A layer keeps its 16 newest lines, and text is broken into
 * lines at carriage returns, with an unfinished last line continued by the next write. Only the
 * shown layer reports changes through OnRowChanged and OnAllChanged. Layer numbers start at 1 and
 * are bounds-checked, and a line that never ends is capped at MaxLineLength.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "spy/ScrollDisplay.h"

namespace {
// Copies a layer's lines into a vector so gtest can compare and print them.
std::vector<std::string> LinesOf(const TScrollDisplay& Display, int Layer) {
  return {Display.Lines(Layer).begin(), Display.Lines(Layer).end()};
}
}  // namespace

// Seventeen lines into one layer: line "1" is dropped and "2" to "17" remain.
TEST(ScrollDisplay, AFullLayerDropsItsOldestLine) {
  TScrollDisplay Display;
  for (int Line = 1; Line <= 17; ++Line) Display.WriteLine(std::to_string(Line));
  std::vector<std::string> Expected;
  for (int Line = 2; Line <= 17; ++Line) Expected.push_back(std::to_string(Line));
  EXPECT_EQ(LinesOf(Display, 1), Expected);
}

TEST(ScrollDisplay, SplitsTextIntoLinesAtCarriageReturns) {
  struct TCase {
    std::vector<std::string> Writes;  // WriteText calls, in order
    std::vector<std::string> Lines;
    bool Complete;
  };
  // "\r\n" and "\n\r" each count as one break and a lone "\r" breaks too, while a lone "\n" stays
  // inside the line. Complete is false when the text ends mid-line, as "c" does until "d\r"
  // finishes it as "cd".
  const std::vector<TCase> Cases = {
      {{"a\r\nb\n\rc"}, {"a", "b", "c"}, false},
      {{"a\r\nb\n\rc", "d\r"}, {"a", "b", "cd"}, true},
      {{"Loading ", "done\r\n"}, {"Loading done"}, true},
      {{"one\rtwo\r"}, {"one", "two"}, true},
      {{"x\ny\r\n"}, {"x\ny"}, true},  // a line feed alone is not a line break
      {{"\r\n\r\n"}, {"", ""}, true},
      {{"abc"}, {"abc"}, false},
  };
  for (const TCase& Case : Cases) {
    TScrollDisplay Display;
    for (const std::string& Text : Case.Writes) Display.WriteText(Text);
    EXPECT_EQ(LinesOf(Display, 1), Case.Lines) << Case.Writes.front();
    EXPECT_EQ(Display.LineComplete(1), Case.Complete) << Case.Writes.front();
  }
}

TEST(ScrollDisplay, APartialLineIsContinuedByTheNextWrite) {
  TScrollDisplay Display;
  // WritePartial leaves the line open, so the next WriteLine appends to it and then closes it.
  Display.WritePartial("Loading");
  Display.WriteLine("done");
  Display.WriteLine("next");
  EXPECT_EQ(LinesOf(Display, 1), (std::vector<std::string>{"Loadingdone", "next"}));
}

// Writes and clears on hidden layers 2 and 3 fire no callback. A write to the shown layer 1 fires
// one row change, and switching to layer 2 fires one full repaint.
TEST(ScrollDisplay, ALayerNotShownChangesNothingOnScreenUntilShown) {
  TScrollDisplay Display;
  Display.SetLayerCount(3);
  int Rows = 0, All = 0;
  Display.OnRowChanged = [&](int) { ++Rows; };
  Display.OnAllChanged = [&] { ++All; };
  Display.WriteLineTo(2, "hidden");
  Display.WriteTextTo(3, "also\r\nhidden\r\n");
  Display.ClearLayer(3);
  EXPECT_EQ(Rows + All, 0);
  EXPECT_EQ(Display.Layer(), 1);
  EXPECT_EQ(LinesOf(Display, 2), std::vector<std::string>{"hidden"});
  Display.WriteLineTo(1, "shown");
  EXPECT_EQ(Rows, 1);
  Display.SetLayer(2);
  EXPECT_EQ(All, 1);
}

TEST(ScrollDisplay, ALayerOutsideTheCountIsRefused) {
  TScrollDisplay Display;
  Display.SetLayerCount(2);
  // Layers 0 and 3 lie outside a count of 2. Both switching and writing throw out_of_range, and
  // the shown layer stays 1.
  for (int Bad : {0, 3}) {
    try {
      Display.SetLayer(Bad);
      ADD_FAILURE() << "layer " << Bad << " taken";
    } catch (const std::out_of_range& Error) {
      EXPECT_STREQ(Error.what(), "Invalid Layer Index");
    }
    EXPECT_THROW(Display.WriteLineTo(Bad, "x"), std::out_of_range);
  }
  EXPECT_EQ(Display.Layer(), 1);
}

TEST(ScrollDisplay, FewerLayersKeepTheFirstAndMoveTheShownOneDown) {
  TScrollDisplay Display;
  Display.SetLayerCount(4);
  Display.WriteLineTo(2, "two");
  Display.WriteLineTo(4, "four");
  Display.SetLayer(4);
  // Shrinking from 4 to 2 layers keeps layers 1 and 2 and moves the shown layer from 4 down to 2.
  Display.SetLayerCount(2);
  EXPECT_EQ(Display.Layer(), 2);
  EXPECT_EQ(LinesOf(Display, 2), std::vector<std::string>{"two"});
  Display.SetLayerCount(4);
  EXPECT_TRUE(Display.Lines(4).empty());  // a new layer starts empty
}

TEST(ScrollDisplay, AnEndlessLineIsKeptToItsLimit) {
  TScrollDisplay Display;
  // One hundred blocks of 1000 bytes with no break stay a single line cut to MaxLineLength. The
  // later "\r\n" still ends it, so "after" becomes a line of its own.
  for (int Block = 0; Block < 100; ++Block) Display.WriteText(std::string(1000, 'x'));
  ASSERT_EQ(Display.Lines(1).size(), 1u);
  EXPECT_EQ(Display.Lines(1).front().size(), TScrollDisplay::MaxLineLength);
  Display.WriteText("\r\nafter\r\n");
  EXPECT_EQ(Display.Lines(1).back(), "after");
}
