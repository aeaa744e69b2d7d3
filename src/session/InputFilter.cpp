/*
 * Cleans and edits what a caller types. FilterInput strips Telnet commands and RLogin window-size
 * messages in place. Feed then drops a line feed that follows an ended line, filters the chunk,
 * and applies backspaces through EditChunk. It upper-cases the result if asked, caps the line at
 * MaxLine, and builds the echo, masked or not.
 */
#include "session/InputFilter.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr uint8_t IAC = 255, SB = 250, SE = 240, RLoginSize = 115;
}

size_t FilterInput(uint8_t* Block, size_t Length) {
  // Blocks of two bytes or fewer come back unchanged even when they hold IAC.
  if (Length <= 2) return Length;
  size_t At = 0;
  while (At < Length) {
    if (Block[At] != IAC) {
      ++At;
      continue;
    }
    size_t Remove;
    if (At + 1 < Length && Block[At + 1] == SB) {
      uint8_t* End = static_cast<uint8_t*>(std::memchr(Block + At + 2, SE, Length - (At + 2)));
      if (!End) break;  // its end is not in this block: keep the rest as it is
      // The subnegotiation is removed through its SE byte inclusive.
      Remove = static_cast<size_t>(End - (Block + At)) + 1;
    } else if (At + 1 < Length && Block[At + 1] == IAC) {
      // A 12-byte window-size message needs all 12 bytes in the block. Otherwise only the doubled
      // IAC pair is removed.
      bool WindowSize = Length - At >= 12 && Block[At + 2] == RLoginSize && Block[At + 3] == RLoginSize;
      Remove = WindowSize ? 12 : 2;
    } else {
      // Any other command is IAC and the next two bytes, fewer at the block's end. At is not
      // advanced, so the byte moved into place is examined next.
      Remove = std::min<size_t>(3, Length - At);
    }
    std::memmove(Block + At, Block + At + Remove, Length - At - Remove);
    Length -= Remove;
  }
  return Length;
}

size_t FilterInput(std::string& Block) {
  size_t Length = FilterInput(reinterpret_cast<uint8_t*>(Block.data()), Block.size());
  Block.resize(Length);
  return Length;
}

std::string EditChunk(const std::string& Chunk, std::string& Line, std::string& Echo) {
  std::string Text = Chunk.substr(0, Chunk.find('\0'));
  size_t At = 0;
  while ((At = Text.find('\b', At)) != std::string::npos) {
    // A backspace at the start erases from Line, built by earlier chunks. Elsewhere it removes
    // itself and the character before: "ab\bc" becomes "ac".
    if (At == 0) {
      Text.erase(0, 1);
      if (!Line.empty()) {
        Line.pop_back();
        Echo += "\b \b";
      }
    } else {
      Text.erase(At - 1, 2);
      --At;
    }
  }
  for (char& Each : Text)
    if (static_cast<unsigned char>(Each) < 32 || static_cast<unsigned char>(Each) > 126) Each = '#';
  return Text;
}

std::string TLineEditor::Feed(std::string Chunk, bool EndsLine) {
  if (SkipNextLF && *SkipNextLF && !Chunk.empty() && Chunk[0] == '\n') {
    *SkipNextLF = false;
    Chunk.erase(0, 1);
  }
  FilterInput(Chunk);
  std::string Echoed;
  std::string Edited = EditChunk(Chunk, FLine, Echoed);
  if (UpperCase)
    for (char& Each : Edited)
      if (Each >= 'a' && Each <= 'z') Each = static_cast<char>(Each - 'a' + 'A');
  // Truncating the new text keeps FLine at no more than MaxLine characters; the dropped part is
  // neither kept nor echoed.
  if (FLine.size() + Edited.size() > MaxLine) Edited.resize(MaxLine - std::min(MaxLine, FLine.size()));
  FLine += Edited;
  if (Echo) {
    Echoed += Masked ? std::string(Edited.size(), '*') : Edited;
    if (EndsLine && !Masked && !NoNewline) Echoed += "\n\r";
  }
  if (EndsLine && SkipNextLF) *SkipNextLF = true;
  return Echoed;
}
