// Random blocks through the input filter and the line editor: nothing may
// crash, grow without bound or let a control byte into a line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "session/InputFilter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  std::string Block(reinterpret_cast<const char*>(Data), Size);
  std::string Copy = Block;
  if (FilterInput(Copy) > Block.size()) std::abort();

  bool Skip = false;
  TLineEditor Editor;
  Editor.SkipNextLF = &Skip;
  Editor.UpperCase = Size > 0 && (Data[0] & 1);
  Editor.Masked = Size > 0 && (Data[0] & 2);
  // The first byte splits the input into chunks as a socket might.
  size_t Step = Size > 0 ? 1 + Data[0] % 7 : 1;
  for (size_t At = 0; At < Block.size(); At += Step) {
    std::string Chunk = Block.substr(At, Step);
    bool Ends = Chunk.back() == '\r';
    if (Ends) Chunk.pop_back();
    Editor.Feed(Chunk, Ends);
    if (Ends) Editor.Clear();
  }
  if (Editor.Line().size() > TLineEditor::MaxLine) std::abort();
  for (char Each : Editor.Line())
    if (static_cast<unsigned char>(Each) < 32 || static_cast<unsigned char>(Each) > 126) std::abort();
  return 0;
}
