// Random bytes as a caller's UTF-8 input, cut into reads as a socket might cut
// them, and as the CP437 screens sent to him; and as what his SSH session says
// about his terminal. Nothing may crash, the decoder may hold no more than a
// character's worth, where the reads are cut may change nothing, and a screen
// sent as UTF-8 must read back as the very bytes it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "session/Charset.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  std::string_view Bytes(reinterpret_cast<const char*>(Data), Size);

  TUtf8Decoder WholeReader;
  const std::string Whole = WholeReader.Translate(Bytes);
  if (Whole.size() > Bytes.size()) std::abort();

  // The first byte gives the length of the reads.
  size_t Step = Size > 0 ? 1 + Data[0] % 5 : 1;
  TUtf8Decoder Reader;
  std::string Pieces;
  for (size_t At = 0; At < Bytes.size(); At += Step) {
    Reader.Translate(Bytes.substr(At, Step), Pieces);
    if (Reader.Pending() > TUtf8Decoder::MaxPending) std::abort();
  }
  if (Pieces != Whole || Reader.Pending() != WholeReader.Pending()) std::abort();

  std::string Sent = Cp437ToUtf8(Bytes);
  if (Sent.size() > Bytes.size() * MaxUtf8PerCp437) std::abort();
  TUtf8Decoder Back;
  if (Back.Translate(Sent) != Bytes || Back.Pending() != 0) std::abort();

  // Four values split at zero bytes, the way they might arrive.
  std::string_view Values[4];
  std::string_view Rest = Bytes;
  for (std::string_view& Value : Values) {
    size_t End = Rest.find('\0');
    Value = Rest.substr(0, End);
    Rest = End == std::string_view::npos ? std::string_view() : Rest.substr(End + 1);
  }
  TCharset Charset = CharsetForTerminal({Values[0], Values[1], Values[2], Values[3]});
  if (Charset != csCP437 && Charset != csUTF8) std::abort();
  return 0;
}
