// Random bytes as a line of the administrators' key list. Nothing may crash; a
// line taken as a key has a type and a blob without blanks, and its fields
// written out again in their order read back as the same fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config/AuthorizedKey.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  std::string_view Line(reinterpret_cast<const char*>(Data), Size);
  TAuthorizedKey Key;
  if (!SplitAuthorizedKey(Line, Key)) return 0;
  for (const std::string* Field : {&Key.Type, &Key.Base64}) {
    if (Field->empty()) std::abort();
    for (char Each : *Field)
      if (Each == ' ' || Each == '\t' || Each == '\r' || Each == '\n') std::abort();
  }
  std::string Again = (Key.Options.empty() ? "" : Key.Options + " ") + Key.Type + " " + Key.Base64 +
                      (Key.Comment.empty() ? "" : " " + Key.Comment);
  TAuthorizedKey Reread;
  if (Again.size() <= MaxAuthorizedKeyLine &&
      (!SplitAuthorizedKey(Again, Reread) || Reread.Options != Key.Options || Reread.Type != Key.Type ||
       Reread.Base64 != Key.Base64 || Reread.Comment != Key.Comment))
    std::abort();
  return 0;
}
