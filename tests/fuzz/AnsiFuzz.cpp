// A watched caller's bytes through the spy's terminal, in blocks cut as a
// game's writes might be: nothing may crash, leave the screen or grow.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "spy/ANSITerminal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  TANSITerminal Terminal;
  // The first byte cuts the rest into blocks of 1 to 64 bytes.
  size_t Step = Size > 0 ? 1 + Data[0] % 64 : 1;
  for (size_t At = Size > 0 ? 1 : 0; At < Size; At += Step) {
    size_t Length = Size - At < Step ? Size - At : Step;
    Terminal.Feed(Data + At, static_cast<int>(Length));
    TANSITerminal::TCursor Cursor = Terminal.Cursor();
    if (Cursor.Row < 0 || Cursor.Row >= TANSITerminal::Rows) std::abort();
    if (Cursor.Column < 0 || Cursor.Column > TANSITerminal::Columns) std::abort();
    if (Terminal.EscapeLength() > TANSITerminal::MaxEscapeLength) std::abort();
  }
  TCellRect Rect;
  std::vector<TAnsiCell> Cells;
  if (Terminal.TakeChanges(Rect, Cells)) {
    if (Rect.Left < 0 || Rect.Top < 0 || Rect.Right > TANSITerminal::Columns || Rect.Bottom > TANSITerminal::Rows)
      std::abort();
    for (const TAnsiCell& Cell : Cells)
      if (Cell.Text < 1 || Cell.Text > 8 || Cell.Back < 1 || Cell.Back > 8) std::abort();
  }
  return 0;
}
