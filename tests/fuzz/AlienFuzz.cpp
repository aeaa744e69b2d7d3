// An alien server's output, in blocks cut as its writes might be, split into
// text and commands and written into its race's layer: nothing may crash,
// and no layer may grow past its rows or a line past its length.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "aliens/AlienOutput.h"
#include "spy/ScrollDisplay.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  TScrollDisplay Output;
  Output.SetLayerCount(3);
  Output.SetRowCount(8);
  bool EscapePending = false;
  int Layer = 1;
  // The first byte cuts the rest into blocks of 1 to 64 bytes.
  size_t Step = Size > 0 ? 1 + Data[0] % 64 : 1;
  for (size_t At = Size > 0 ? 1 : 0; At < Size; At += Step) {
    size_t Length = Size - At < Step ? Size - At : Step;
    ParseAlienOutput(
        EscapePending, Data + At, static_cast<int>(Length),
        [&](std::string_view Text) { Output.WriteTextTo(Layer, std::string(Text)); },
        [&](uint8_t Command) {
          // Any command moves the writing on to another layer, so that
          // layers shown and not shown both take text.
          Layer = 1 + Command % Output.LayerCount();
          Output.SetLayer(1 + (Command / 3) % Output.LayerCount());
        });
  }
  for (int Each = 1; Each <= Output.LayerCount(); ++Each) {
    if (Output.Lines(Each).size() > static_cast<size_t>(Output.RowCount())) std::abort();
    for (const std::string& Line : Output.Lines(Each))
      if (Line.size() > TScrollDisplay::MaxLineLength) std::abort();
  }
  return 0;
}
