#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "spy/ANSITerminal.h"

namespace {

using TScreen = std::vector<TAnsiCell>;

struct TState {
  TScreen Cells;
  TANSITerminal::TCursor Cursor;
  TANSITerminal::TAttributes Attributes;
  bool operator==(const TState&) const = default;
};

TState StateOf(const TANSITerminal& Terminal) {
  TState State;
  for (int Row = 0; Row < TANSITerminal::Rows; ++Row)
    for (int Column = 0; Column < TANSITerminal::Columns; ++Column) State.Cells.push_back(Terminal.Cell(Row, Column));
  State.Cursor = Terminal.Cursor();
  State.Attributes = Terminal.Attributes();
  return State;
}

void Feed(TANSITerminal& Terminal, const std::string& Bytes) {
  Terminal.Feed(reinterpret_cast<const uint8_t*>(Bytes.data()), static_cast<int>(Bytes.size()));
}

TState Play(const std::vector<std::string>& Blocks) {
  TANSITerminal Terminal;
  for (const std::string& Block : Blocks) Feed(Terminal, Block);
  return StateOf(Terminal);
}

std::string Printable(const std::string& Bytes) {
  std::string Text;
  for (unsigned char Byte : Bytes) Text += Byte == 27 ? std::string("ESC") : std::string(1, static_cast<char>(Byte));
  return Text;
}

// One cell a case looks at: its character, its text colour and shade, its background.
struct TCellCheck {
  int Row, Column;
  char Char;
  int Text;
  bool Bright;
  int Back;
};

struct TCase {
  std::string Bytes;
  std::vector<TCellCheck> Cells;
  TANSITerminal::TCursor Cursor;
  std::vector<std::pair<int, std::string>> RowTexts;  // rows to compare whole
};

const std::string Esc = "\x1b";

}  // namespace

TEST(ANSITerminal, ColoursHaveTheirNormalAndBrightShades) {
  EXPECT_EQ(ColourShade(1, false), (TRgb{0, 0, 0}));
  EXPECT_EQ(ColourShade(1, true), (TRgb{192, 192, 192}));  // bright black is light grey
  EXPECT_EQ(ColourShade(4, false), (TRgb{128, 128, 0}));
  EXPECT_EQ(ColourShade(4, true), (TRgb{255, 255, 0}));
  EXPECT_EQ(ColourShade(8, false), (TRgb{128, 128, 128}));  // normal white is mid grey
  EXPECT_EQ(ColourShade(8, true), (TRgb{255, 255, 255}));
}

// Every case gives the same screen whole, cut in two at each of its bytes,
// and one byte at a time: a sequence may be cut anywhere between blocks.
TEST(ANSITerminal, DrawsTextAndSequencesAlikeWhereverTheBlocksAreCut) {
  const std::vector<TCase> Cases = {
      // Bold, yellow text on blue.
      {Esc + "[1;33;44mX", {{0, 0, 'X', 4, true, 5}}, {0, 1}, {}},
      {Esc + "[31mR", {{0, 0, 'R', 2, false, 1}}, {0, 1}, {}},
      // Clearing takes the background colour and homes the cursor.
      {"abc" + Esc + "[44m" + Esc + "[2J", {{0, 0, ' ', 8, false, 5}, {23, 79, ' ', 8, false, 5}}, {0, 0}, {{0, ""}}},
      {"abc" + Esc + "[2;2J", {}, {0, 3}, {{0, "abc"}}},  // with two parameters J does nothing
      // A backspace at column 0 changes nothing; elsewhere it blanks the cell it steps onto.
      {"\b", {{0, 0, ' ', 8, false, 1}}, {0, 0}, {{0, ""}}},
      {"ab\bc", {}, {0, 2}, {{0, "ac"}}},
      {"a\tb", {{0, 6, 'b', 8, false, 1}}, {0, 7}, {}},
      {"abc\rX", {}, {0, 1}, {{0, "Xbc"}}},
      {"ab\ncd", {}, {1, 4}, {{0, "ab"}, {1, "  cd"}}},  // a line feed keeps the column
      // Thirty line feeds leave the cursor on the last row, the first lines scrolled away.
      {"A" + std::string(30, '\n'), {}, {23, 1}, {{0, ""}, {23, ""}}},
      // Text past the right edge goes on at the start of the next row; a line
      // ended right at the edge gives no empty row.
      {std::string(81, 'x'), {{1, 0, 'x', 8, false, 1}}, {1, 1}, {{0, std::string(80, 'x')}}},
      {std::string(80, 'x') + "\r\ny", {}, {1, 1}, {{1, "y"}}},
      {std::string(78, '-') + "\t", {}, {1, 0}, {}},
      // Cursor positions, 1-based, missing parts counting as 1.
      {Esc + "[5;10H*", {{4, 9, '*', 8, false, 1}}, {4, 10}, {}},
      {Esc + "[5;10H" + Esc + "[H*", {{0, 0, '*', 8, false, 1}}, {0, 1}, {}},
      {Esc + "[3H*", {{2, 0, '*', 8, false, 1}}, {2, 1}, {}},
      {Esc + "[3F*", {{2, 0, '*', 8, false, 1}}, {2, 1}, {}},
      {Esc + "[;7H*", {{0, 6, '*', 8, false, 1}}, {0, 7}, {}},
      {Esc + "[4;3f*", {{3, 2, '*', 8, false, 1}}, {3, 3}, {}},
      {"ab" + Esc + "[f*", {}, {0, 3}, {{0, "ab*"}}},  // f without a parameter does nothing
      // Up, down, right and left, stopping at the edges.
      {Esc + "[10;10H" + Esc + "[3A", {}, {6, 9}, {}},
      {Esc + "[10;10H" + Esc + "[A", {}, {8, 9}, {}},
      {Esc + "[10;10H" + Esc + "[99A", {}, {0, 9}, {}},
      {Esc + "[10;10H" + Esc + "[2;2A", {}, {9, 9}, {}},
      {Esc + "[10;10H" + Esc + "[B", {}, {10, 9}, {}},
      {Esc + "[24;1HZ" + Esc + "[2B", {{21, 0, 'Z', 8, false, 1}}, {23, 1}, {}},  // scrolls at the bottom
      {Esc + "[10;10H" + Esc + "[5C", {}, {9, 14}, {}},
      {Esc + "[10;10H" + Esc + "[C", {}, {9, 10}, {}},
      {Esc + "[10;10H" + Esc + "[75C", {}, {10, 4}, {}},  // past the edge: on the next row
      {Esc + "[10;10H" + Esc + "[4D", {}, {9, 5}, {}},
      {Esc + "[10;10H" + Esc + "[D", {}, {9, 8}, {}},
      {Esc + "[10;10H" + Esc + "[99D", {}, {9, 0}, {}},
      // Clear to the end of the row; with a parameter K does nothing.
      {"abcdef" + Esc + "[1;3H" + Esc + "[K", {}, {0, 2}, {{0, "ab"}}},
      {"abcdef" + Esc + "[1;3H" + Esc + "[1K", {}, {0, 2}, {{0, "abcdef"}}},
      {Esc + "[44mab" + Esc + "[1;2H" + Esc + "[0m" + Esc + "[K",
       {{0, 0, 'a', 8, false, 5}, {0, 1, ' ', 8, false, 1}},
       {0, 1},
       {}},
      // Save and restore the cursor.
      {Esc + "[5;5H" + Esc + "[s" + Esc + "[1;1H" + Esc + "[u*", {{4, 4, '*', 8, false, 1}}, {4, 5}, {}},
      // Attributes: reverse swaps the colours, 0 resets, 5 (blink) changes nothing,
      // no parameter does nothing, a missing one counts as 0.
      {Esc + "[7;31;42mR", {{0, 0, 'R', 3, false, 2}}, {0, 1}, {}},
      {Esc + "[1;7;31;42mR", {{0, 0, 'R', 3, true, 2}}, {0, 1}, {}},
      {Esc + "[1;31m" + Esc + "[0mN", {{0, 0, 'N', 8, false, 1}}, {0, 1}, {}},
      {Esc + "[5;36mB", {{0, 0, 'B', 7, false, 1}}, {0, 1}, {}},
      {Esc + "[31m" + Esc + "[mX", {{0, 0, 'X', 2, false, 1}}, {0, 1}, {}},
      {Esc + "[31m" + Esc + "[;1mX", {{0, 0, 'X', 8, true, 1}}, {0, 1}, {}},
      {Esc + "[031mX", {{0, 0, 'X', 2, false, 1}}, {0, 1}, {}},  // more than two digits read as a number
      {Esc + "[30;47mX", {{0, 0, 'X', 1, false, 8}}, {0, 1}, {}},
      // A sequence we do not know ends at its final and leaves the text after it alone.
      {Esc + "[?25lText", {}, {0, 4}, {{0, "Text"}}},
      {Esc + "[2;5xText", {}, {0, 4}, {{0, "Text"}}},
      // An escape not followed by "[" is dropped; what follows it is text.
      {"a" + Esc + "Xb", {}, {0, 3}, {{0, "aXb"}}},
      {"a" + Esc + Esc + "[31mb", {{0, 1, 'b', 2, false, 1}}, {0, 2}, {{0, "ab"}}},
      // A control byte inside a sequence ends it unread and is taken as it comes.
      {Esc + "[3\n1mX", {}, {1, 3}, {{0, ""}, {1, "1mX"}}},
      // Parameters beyond the screen stop at its edge.
      {Esc + "[99;200H*", {{23, 79, '*', 8, false, 1}}, {23, 80}, {}},
      {Esc + "[0;0H*", {{0, 0, '*', 8, false, 1}}, {0, 1}, {}},
      {Esc + "[99999999999999;99999999999999H*", {{23, 79, '*', 8, false, 1}}, {23, 80}, {}},
      {Esc + "[9999C", {}, {23, 79}, {}},
      {"top" + Esc + "[9999B", {}, {23, 3}, {{0, ""}}},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Printable(Case.Bytes));
    const TState Whole = Play({Case.Bytes});
    for (size_t Cut = 1; Cut < Case.Bytes.size(); ++Cut)
      ASSERT_EQ(Play({Case.Bytes.substr(0, Cut), Case.Bytes.substr(Cut)}), Whole) << "cut after byte " << Cut;
    std::vector<std::string> Single;
    for (char Byte : Case.Bytes) Single.emplace_back(1, Byte);
    ASSERT_EQ(Play(Single), Whole) << "one byte at a time";

    TANSITerminal Terminal;
    Feed(Terminal, Case.Bytes);
    EXPECT_EQ(Terminal.Cursor(), Case.Cursor) << Terminal.Cursor().Row << "," << Terminal.Cursor().Column;
    for (const TCellCheck& Check : Case.Cells) {
      TAnsiCell Cell = Terminal.Cell(Check.Row, Check.Column);
      EXPECT_EQ(Cell, (TAnsiCell{static_cast<uint8_t>(Check.Char), static_cast<uint8_t>(Check.Text), Check.Bright,
                                 static_cast<uint8_t>(Check.Back)}))
          << "cell " << Check.Row << "," << Check.Column << ": '" << Cell.Char << "' text " << int(Cell.Text)
          << (Cell.Bright ? " bright" : "") << " back " << int(Cell.Back);
    }
    for (const auto& [Row, Text] : Case.RowTexts) EXPECT_EQ(Terminal.RowText(Row), Text) << "row " << Row;
  }
}

TEST(ANSITerminal, ASequenceThatNeverEndsIsCappedAndTheRestIsText) {
  TANSITerminal Terminal;
  Feed(Terminal, Esc + "[");
  for (int Block = 0; Block < 1000; ++Block) {
    Feed(Terminal, std::string(1000, '1'));
    ASSERT_LE(Terminal.EscapeLength(), TANSITerminal::MaxEscapeLength);
  }
  EXPECT_FALSE(Terminal.InEscape());
  EXPECT_EQ(Terminal.RowText(0).substr(0, 10), "1111111111");
  Feed(Terminal, Esc + "[2J" + Esc + "[1;1Hfree");  // and the terminal works on
  EXPECT_EQ(Terminal.RowText(0), "free");
  // Parameters and separators alone, within the cap, do no harm either.
  Feed(Terminal, Esc + "[" + std::string(29, ';') + "m" + Esc + "[" + std::string(29, ';') + "H*");
  EXPECT_EQ(Terminal.Cell(0, 0).Char, '*');
}

TEST(ANSITerminal, ArbitraryBytesStayOnTheScreen) {
  std::mt19937 Random(1234);
  TANSITerminal Terminal;
  const std::string Alphabet = std::string("\x1b[;0123456789ABCDFHJKfmsu\b\t\n\r ?x\xff\x80");
  for (int Round = 0; Round < 20000; ++Round) {
    std::string Block;
    int Length = static_cast<int>(Random() % 40);
    for (int Index = 0; Index < Length; ++Index)
      Block += Random() % 4 == 0 ? static_cast<char>(Random() % 256) : Alphabet[Random() % Alphabet.size()];
    Feed(Terminal, Block);
    TANSITerminal::TCursor Cursor = Terminal.Cursor();
    ASSERT_TRUE(Cursor.Row >= 0 && Cursor.Row < TANSITerminal::Rows) << Cursor.Row;
    ASSERT_TRUE(Cursor.Column >= 0 && Cursor.Column <= TANSITerminal::Columns) << Cursor.Column;
    ASSERT_LE(Terminal.EscapeLength(), TANSITerminal::MaxEscapeLength);
  }
}

TEST(ANSITerminal, HandsOutOnlyTheCellsThatChanged) {
  TANSITerminal Terminal;
  TCellRect Rect;
  std::vector<TAnsiCell> Cells;
  ASSERT_TRUE(Terminal.TakeChanges(Rect, Cells));  // a new screen is all new
  EXPECT_EQ(Rect, (TCellRect{0, 0, 80, 24}));
  EXPECT_FALSE(Terminal.TakeChanges(Rect, Cells));

  // The first change after a copy is the one the window must hear of.
  std::string Text = Esc + "[5;10Hab" + Esc + "[7;2Hc";
  EXPECT_TRUE(Terminal.Feed(reinterpret_cast<const uint8_t*>(Text.data()), static_cast<int>(Text.size())));
  EXPECT_FALSE(Terminal.Feed(reinterpret_cast<const uint8_t*>("d"), 1));
  ASSERT_TRUE(Terminal.TakeChanges(Rect, Cells));
  EXPECT_EQ(Rect, (TCellRect{1, 4, 11, 7}));
  ASSERT_EQ(Cells.size(), 30u);
  EXPECT_EQ(Cells[8].Char, 'a');   // row 5, column 10
  EXPECT_EQ(Cells[20].Char, 'c');  // row 7, column 2
  EXPECT_EQ(Cells[21].Char, 'd');
  EXPECT_FALSE(Terminal.TakeChanges(Rect, Cells));
}

TEST(ANSITerminal, AThreadFeedsWhileAnotherCopiesTheChanges) {
  // The game's output as a session thread would send it, in blocks of any size.
  std::string Output;
  for (int Line = 0; Line < 400; ++Line)
    Output += Esc + "[" + std::to_string(Line % 24 + 1) + ";1H" + Esc + "[1;3" + std::to_string(Line % 8) + "mline " +
              std::to_string(Line) + Esc + "[K\r\n";
  TANSITerminal Terminal;
  std::atomic<bool> Done{false};
  std::thread Feeder([&] {
    std::mt19937 Random(7);
    for (size_t At = 0; At < Output.size();) {
      size_t Length = std::min<size_t>(1 + Random() % 64, Output.size() - At);
      Terminal.Feed(reinterpret_cast<const uint8_t*>(Output.data() + At), static_cast<int>(Length));
      At += Length;
    }
    Done = true;
  });
  TCellRect Rect;
  std::vector<TAnsiCell> Cells;
  int Copies = 0;
  while (!Done) Copies += Terminal.TakeChanges(Rect, Cells);
  Feeder.join();
  // The feeder may finish before this thread is first scheduled; what is left is still handed out.
  Copies += Terminal.TakeChanges(Rect, Cells);
  EXPECT_EQ(StateOf(Terminal), Play({Output}));
  EXPECT_GT(Copies, 0);
}
