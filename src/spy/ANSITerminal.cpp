/*
 * Keeps an ANSI text screen as a grid of coloured cells: raw bytes go in, and a display reads the
 * cells back. Feed splits the bytes into text runs, which PutText writes cell by cell, and escape
 * sequences, which are gathered in FEscape and run by Interpret once their final byte arrives; a
 * sequence split across two Feed calls picks up on the next one. Every write grows a single
 * changed rectangle, FChanged, which TakeChanges copies out and clears, so a reader fetches only
 * what changed since its last take. One mutex guards all state: the outward methods lock it, and
 * the helpers run under that lock.
 */
#include "spy/ANSITerminal.h"

#include <algorithm>

namespace {

constexpr uint8_t Esc = 27;
// A parameter beyond this reads as this: no screen is that large, and the
// arithmetic stays far from overflowing.
constexpr int LargestNumber = 9999;

// Entries are colour number minus one, number 1 being black; the bright table's first entry is
// light grey, so bold black text shows as grey.
constexpr TRgb NormalShades[8] = {{0, 0, 0},   {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
                                  {0, 0, 128}, {128, 0, 128}, {0, 128, 128}, {128, 128, 128}};
constexpr TRgb BrightShades[8] = {{192, 192, 192}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
                                  {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};

}  // namespace

// Out-of-range numbers take the nearest end, so 0 reads as black; attribute 31 stores 2, giving
// (128, 0, 0), or (255, 0, 0) when bright.
TRgb ColourShade(int Number, bool Bright) {
  int Index = std::clamp(Number, 1, 8) - 1;
  return Bright ? BrightShades[Index] : NormalShades[Index];
}

TANSITerminal::TANSITerminal() { Reset(); }

void TANSITerminal::Reset() {
  std::lock_guard<std::mutex> Guard(FLock);
  FInEscape = false;
  FEscapeLength = 0;
  // Attributes are reset before ClearScreen, so the blanks take the default colours.
  FAttributes = TAttributes();
  FSaved = TCursor();
  ClearScreen();
}

bool TANSITerminal::Feed(const uint8_t* Bytes, int Length) {
  // Null or empty input returns false without taking the lock.
  if (!Bytes || Length <= 0) return false;
  std::lock_guard<std::mutex> Guard(FLock);
  bool WasClean = FChanged.Empty();
  FeedLocked(Bytes, Length);
  // True only when the screen goes from no pending changes to some, so a reader hears once per
  // batch until TakeChanges empties FChanged.
  return WasClean && !FChanged.Empty();
}

void TANSITerminal::FeedLocked(const uint8_t* Bytes, int Length) {
  for (int At = 0; At < Length; ++At) {
    uint8_t Byte = Bytes[At];
    if (FInEscape) {
      // A length of 1 means only ESC has been seen so far.
      if (FEscapeLength == 1) {
        if (Byte == '[') {
          FEscape[FEscapeLength++] = Byte;
          continue;
        }
        // An escape not followed by "[" is no sequence of ours: it is
        // dropped and the byte after it counts as it comes.
        FInEscape = false;
        FEscapeLength = 0;
      } else if (Byte >= 0x40 && Byte <= 0x7E) {
        // The final character ends any sequence, known or not, so an unknown
        // one never swallows the text after it.
        FEscape[FEscapeLength++] = Byte;
        FInEscape = false;
        Interpret();
        FEscapeLength = 0;
        continue;
      } else if (Byte >= 0x20 && Byte <= 0x3F) {
        // The last slot stays free, so a final byte always fits at the branch above.
        if (FEscapeLength < MaxEscapeLength - 1) {
          FEscape[FEscapeLength++] = Byte;
        } else {
          // Longer than any sequence we know: dropped, and the rest is text.
          FInEscape = false;
          FEscapeLength = 0;
        }
        continue;
      } else {
        // A control or non-ASCII byte cannot belong to a sequence: it ends
        // the sequence unread and is taken as it comes.
        FInEscape = false;
        FEscapeLength = 0;
      }
    }
    // A new ESC starts a sequence even in the middle of text; any sequence still open has already
    // been ended above.
    if (Byte == Esc) {
      FInEscape = true;
      FEscape[0] = Esc;
      FEscapeLength = 1;
      continue;
    }
    // The whole run up to the next ESC goes to PutText at once; At is set to End - 1 so the loop's
    // step lands on that ESC. For "ab" then ESC, PutText gets two bytes and At becomes 1.
    int End = At;
    while (End < Length && Bytes[End] != Esc) ++End;
    PutText(Bytes + At, End - At);
    At = End - 1;
  }
}

void TANSITerminal::PutText(const uint8_t* Text, int Length) {
  for (int At = 0; At < Length; ++At) {
    switch (uint8_t Byte = Text[At]) {
      case 8:  // backspace: a blank where the cursor steps back to
        if (FCursor.Column > 0) {
          --FCursor.Column;
          Draw(FCursor.Row, FCursor.Column, ' ');
        }
        break;
      // Tab moves five columns, not to a tab stop; from column 77 it reaches 82, passes the edge,
      // and goes to column 0 of the next row.
      case 9:
        FCursor.Column += 5;
        if (FCursor.Column >= Columns) {
          LineFeeds(1);
          FCursor.Column = 0;
        }
        break;
      // Line feed keeps the column; only 13 returns to column 0.
      case 10:
        LineFeeds(1);
        break;
      case 13:
        FCursor.Column = 0;
        break;
      default:
        // After the last cell of a row the column stays at Columns until the next printable byte,
        // so a full row followed by CR LF leaves no blank row.
        if (FCursor.Column >= Columns) {
          // Text that passes the right edge goes on at the start of the next row.
          LineFeeds(1);
          FCursor.Column = 0;
        }
        Draw(FCursor.Row, FCursor.Column, Byte);
        ++FCursor.Column;
        break;
    }
  }
}

void TANSITerminal::Interpret() {
  // FEscape holds ESC "[" parameters final.
  const uint8_t Final = FEscape[FEscapeLength - 1];
  int Numbers[MaxEscapeLength];
  bool Given[MaxEscapeLength];
  int Count = 0;
  int Number = 0;
  bool Digits = false;
  // Parameters lie between ESC "[" at 0 and 1 and the final byte.
  for (int At = 2; At < FEscapeLength - 1; ++At) {
    uint8_t Byte = FEscape[At];
    if (Byte >= '0' && Byte <= '9') {
      // A long digit string such as "123456" stops at 9999.
      Number = std::min(Number * 10 + (Byte - '0'), LargestNumber);
      Digits = true;
    } else if (Byte == ';') {
      // There is at most one entry per parameter byte, plus one, so Count stays below
      // MaxEscapeLength.
      Numbers[Count] = Number;
      Given[Count++] = Digits;
      Number = 0;
      Digits = false;
    } else {
      return;  // private or intermediate characters: a sequence we do not know
    }
  }
  // ESC "[;5H" gives Numbers {0, 5} with Given {false, true}, so Place(0) is 1 and the cursor goes
  // to row 1, column 5.
  if (FEscapeLength > 3) {  // anything between "[" and the final is at least one parameter
    Numbers[Count] = Number;
    Given[Count++] = Digits;
  }
  // A missing row or column counts as 1, a missing attribute as 0.
  auto Place = [&](int Index) { return Given[Index] ? Numbers[Index] : 1; };
  const int N = Count > 0 ? Numbers[0] : 0;
  switch (Final) {
    case 'A':
      // Up stops at the top row; down goes through LineFeeds, so on row 22 of 24 ESC "[5B" moves
      // one row and scrolls four.
      if (Count <= 1) FCursor.Row = std::max(0, FCursor.Row - (Count == 0 ? 1 : N));
      break;
    case 'B':
      if (Count <= 1) LineFeeds(Count == 0 ? 1 : N);
      break;
    case 'C':
      if (Count <= 1) {
        // From column 78 on an 80 column screen, ESC "[5C" reaches 83: one line feed, then column
        // 3.
        FCursor.Column += Count == 0 ? 1 : N;
        if (FCursor.Column >= Columns) {
          // Past the right edge: on a following row.
          LineFeeds(FCursor.Column / Columns);
          FCursor.Column %= Columns;
        }
      }
      break;
    case 'D':
      // A column left at Columns after a full row counts as the edge before stepping left.
      if (Count <= 1) FCursor.Column = std::max(0, std::min(FCursor.Column, Columns) - (Count == 0 ? 1 : N));
      break;
    case 'F':
    // F is handled exactly like H here.
    case 'H':
      if (Count == 0)
        MoveTo(1, 1);
      else if (Count == 1)
        MoveTo(Place(0), 1);
      else
        MoveTo(Place(0), Place(1));
      break;
    case 'f':
      // Unlike H, f with no parameters does nothing.
      if (Count == 1)
        MoveTo(Place(0), 1);
      else if (Count >= 2)
        MoveTo(Place(0), Place(1));
      break;
    case 'J':
      // Only exactly one parameter, whatever its value, clears the whole screen and resets the
      // cursor.
      if (Count == 1) ClearScreen();
      break;
    case 'K':
      if (Count == 0) ClearToEndOfRow();
      break;
    case 's':
      if (Count == 0) FSaved = FCursor;
      break;
    case 'u':
      if (Count == 0) FCursor = FSaved;
      break;
    case 'm':
      // Parameters apply in order, so ESC "[0;1;31m" resets, sets bold, then sets red text.
      for (int Index = 0; Index < Count; ++Index) SetAttribute(Given[Index] ? Numbers[Index] : 0);
      break;
    default:
      break;
  }
}

void TANSITerminal::SetAttribute(int Code) {
  if (Code == 0)
    FAttributes = TAttributes();
  else if (Code == 1)
    FAttributes.Intensity = 2;
  else if (Code == 7)
    FAttributes.Reverse = true;
  else if (Code >= 30 && Code <= 37)
    FAttributes.Foreground = Code - 29;
  else if (Code >= 40 && Code <= 47)
    FAttributes.Background = Code - 39;
  // 5 (blink) and every other code change nothing.
}

void TANSITerminal::MoveTo(int Row, int Column) {
  // Coordinates are 1-based and clamped to the screen: (0, 100) gives row 0 and the last column.
  FCursor.Row = std::clamp(Row, 1, Rows) - 1;
  FCursor.Column = std::clamp(Column, 1, Columns) - 1;
}

void TANSITerminal::LineFeeds(int Count) {
  if (Count <= 0) return;
  // The cursor moves down as far as the bottom row, and the rest becomes scrolling, at most one
  // screenful.
  int Down = std::min(Count, Rows - 1 - FCursor.Row);
  FCursor.Row += Down;
  if (Count > Down) ScrollUp(std::min(Count - Down, Rows));
}

void TANSITerminal::ScrollUp(int Count) {
  // Rows move up whole; the freed rows at the bottom take blanks in the current colours, and the
  // whole screen counts as changed.
  std::move(FCells.begin() + Count, FCells.end(), FCells.begin());
  const TAnsiCell Clear = Blank();
  for (int Row = Rows - Count; Row < Rows; ++Row) FCells[static_cast<size_t>(Row)].fill(Clear);
  Changed(0, 0, Columns, Rows);
}

void TANSITerminal::ClearScreen() {
  const TAnsiCell Clear = Blank();
  // The blanks carry the current colours, so clearing while a blue background is set paints the
  // screen blue.
  for (auto& Row : FCells) Row.fill(Clear);
  Changed(0, 0, Columns, Rows);
  FCursor = TCursor();
}

void TANSITerminal::ClearToEndOfRow() {
  // At Columns, after a full row, there is nothing to the right to clear.
  if (FCursor.Column >= Columns) return;
  const TAnsiCell Clear = Blank();
  auto& Row = FCells[static_cast<size_t>(FCursor.Row)];
  std::fill(Row.begin() + FCursor.Column, Row.end(), Clear);
  Changed(FCursor.Column, FCursor.Row, Columns, FCursor.Row + 1);
}

// Blanks take the current colours as they are, ignoring Reverse and bold.
TAnsiCell TANSITerminal::Blank() const {
  TAnsiCell Cell;
  Cell.Back = static_cast<uint8_t>(FAttributes.Background);
  Cell.Text = static_cast<uint8_t>(FAttributes.Foreground);
  return Cell;
}

void TANSITerminal::Draw(int Row, int Column, uint8_t Char) {
  TAnsiCell& Cell = FCells[static_cast<size_t>(Row)][static_cast<size_t>(Column)];
  Cell.Char = Char;
  // Reverse swaps the two colours; bold brightens whichever colour the text has.
  Cell.Text = static_cast<uint8_t>(FAttributes.Reverse ? FAttributes.Background : FAttributes.Foreground);
  Cell.Back = static_cast<uint8_t>(FAttributes.Reverse ? FAttributes.Foreground : FAttributes.Background);
  Cell.Bright = FAttributes.Intensity == 2;
  Changed(Column, Row, Column + 1, Row + 1);
}

void TANSITerminal::Changed(int Left, int Top, int Right, int Bottom) {
  if (FChanged.Empty()) {
    FChanged = {Left, Top, Right, Bottom};
    return;
  }
  // The rectangle is a bounding box with exclusive right and bottom: changes at (2, 1) and (5, 3)
  // give 2, 1, 6, 4, so twelve cells are taken for two changes.
  FChanged.Left = std::min(FChanged.Left, Left);
  FChanged.Top = std::min(FChanged.Top, Top);
  FChanged.Right = std::max(FChanged.Right, Right);
  FChanged.Bottom = std::max(FChanged.Bottom, Bottom);
}

bool TANSITerminal::TakeChanges(TCellRect& Rect, std::vector<TAnsiCell>& Cells) {
  std::lock_guard<std::mutex> Guard(FLock);
  if (FChanged.Empty()) return false;
  Rect = FChanged;
  Cells.clear();
  Cells.reserve(static_cast<size_t>((Rect.Right - Rect.Left) * (Rect.Bottom - Rect.Top)));
  for (int Row = Rect.Top; Row < Rect.Bottom; ++Row)
    for (int Column = Rect.Left; Column < Rect.Right; ++Column)
      Cells.push_back(FCells[static_cast<size_t>(Row)][static_cast<size_t>(Column)]);
  // Clearing the rectangle here lets the next write make Feed report changes again.
  FChanged = TCellRect();
  return true;
}

void TANSITerminal::MarkAllChanged() {
  std::lock_guard<std::mutex> Guard(FLock);
  Changed(0, 0, Columns, Rows);
}

TAnsiCell TANSITerminal::Cell(int Row, int Column) const {
  std::lock_guard<std::mutex> Guard(FLock);
  // Outside the screen the answer is a default cell.
  if (Row < 0 || Row >= Rows || Column < 0 || Column >= Columns) return TAnsiCell();
  return FCells[static_cast<size_t>(Row)][static_cast<size_t>(Column)];
}

std::string TANSITerminal::RowText(int Row) const {
  std::lock_guard<std::mutex> Guard(FLock);
  if (Row < 0 || Row >= Rows) return {};
  std::string Text;
  for (const TAnsiCell& Cell : FCells[static_cast<size_t>(Row)]) Text += static_cast<char>(Cell.Char);
  // Trailing spaces go; for an all-space row find_last_not_of gives npos, npos + 1 wraps to 0, and
  // the result is empty.
  Text.erase(Text.find_last_not_of(' ') + 1);
  return Text;
}

TANSITerminal::TCursor TANSITerminal::Cursor() const {
  std::lock_guard<std::mutex> Guard(FLock);
  return FCursor;
}

TANSITerminal::TAttributes TANSITerminal::Attributes() const {
  std::lock_guard<std::mutex> Guard(FLock);
  return FAttributes;
}

bool TANSITerminal::InEscape() const {
  std::lock_guard<std::mutex> Guard(FLock);
  return FInEscape;
}

int TANSITerminal::EscapeLength() const {
  std::lock_guard<std::mutex> Guard(FLock);
  return FEscapeLength;
}
