#pragma once
// The terminal of the spy window: an 80 x 24 screen of character cells on
// which the bytes sent to a watched caller are drawn, with the cursor, the
// colours and the few ANSI escape sequences a caller's screen understands.
// It has no widget: the spy window copies the cells that changed.
//
// The bytes come from a caller's game, so nothing they hold may take the
// terminal outside its screen or grow its memory: an escape sequence longer
// than MaxEscapeLength characters is dropped and what follows it is text.
//
// Feed runs on whichever thread sends to the watched caller; the main thread
// takes the changed cells meanwhile. One lock guards the screen, held only
// while bytes are drawn or cells are copied out.

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// Colour numbers 1..8: black, red, green, yellow, blue, magenta, cyan, white.
struct TRgb {
  uint8_t Red, Green, Blue;
  bool operator==(const TRgb&) const = default;
};
// The normal or the bright shade of a colour number (1..8).
TRgb ColourShade(int Number, bool Bright);

// One character cell: the byte shown, its text colour (number and shade)
// and its background colour (always the normal shade).
struct TAnsiCell {
  uint8_t Char = ' ';
  uint8_t Text = 8;
  bool Bright = false;
  uint8_t Back = 1;
  bool operator==(const TAnsiCell&) const = default;
};

// Cells Left..Right-1 of rows Top..Bottom-1; empty when Right <= Left.
struct TCellRect {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
  bool Empty() const { return Right <= Left || Bottom <= Top; }
  bool operator==(const TCellRect&) const = default;
};

class TANSITerminal {
 public:
  static constexpr int Columns = 80;
  static constexpr int Rows = 24;
  // The longest escape sequence taken, ESC and "[" included.
  static constexpr int MaxEscapeLength = 32;

  struct TCursor {
    int Row = 0;
    int Column = 0;  // 80 after a character in the last column: the next one wraps first
    bool operator==(const TCursor&) const = default;
  };
  struct TAttributes {
    int Foreground = 8;
    int Background = 1;
    int Intensity = 1;  // 1 normal, 2 bold
    bool Reverse = false;
    bool operator==(const TAttributes&) const = default;
  };

  TANSITerminal();

  // Draws a block of bytes; a sequence cut at the end of the block goes on
  // in the next. True when the screen had no changes waiting to be copied
  // before and has some now (the one moment the window needs telling).
  bool Feed(const uint8_t* Bytes, int Length);
  // A fresh screen for a new watch: no sequence open, attributes reset,
  // cleared, cursor home. All of it counts as changed.
  void Reset();

  // The changed part since the last call, with copies of its cells row by
  // row; false when nothing changed. The changed part is empty afterwards.
  bool TakeChanges(TCellRect& Rect, std::vector<TAnsiCell>& Cells);
  // Counts the whole screen as changed (a window that lost its picture).
  void MarkAllChanged();

  TAnsiCell Cell(int Row, int Column) const;
  // The characters of a row, trailing blanks removed.
  std::string RowText(int Row) const;
  TCursor Cursor() const;
  TAttributes Attributes() const;
  bool InEscape() const;
  int EscapeLength() const;

 private:
  void FeedLocked(const uint8_t* Bytes, int Length);
  void PutText(const uint8_t* Text, int Length);
  void Interpret();
  void SetAttribute(int Code);
  void LineFeeds(int Count);
  void ScrollUp(int Count);
  void ClearScreen();
  void ClearToEndOfRow();
  void Draw(int Row, int Column, uint8_t Char);
  void MoveTo(int Row, int Column);
  void Changed(int Left, int Top, int Right, int Bottom);
  TAnsiCell Blank() const;

  mutable std::mutex FLock;
  std::array<std::array<TAnsiCell, Columns>, Rows> FCells;
  TCursor FCursor, FSaved;
  TAttributes FAttributes;
  TCellRect FChanged;
  bool FInEscape = false;
  std::array<uint8_t, MaxEscapeLength> FEscape{};
  int FEscapeLength = 0;
};
