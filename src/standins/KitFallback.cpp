// The command-line helpers of the child-program kit, for builds that do not
// have the kit yet. Removed once the kit is part of every build.

#include <cstdlib>

#include "kit/ChildKit.h"

std::string ChildCommandLine(int argc, char** argv) {
  // When XARN_CMDLINE is set, it is taken as the whole command line. Otherwise the arguments are
  // joined with single spaces and no quoting, so an argument containing a space reaches
  // ParseCommandLine as two words.
  if (const char* Line = std::getenv("XARN_CMDLINE")) return Line;
  std::string Line;
  for (int Index = 1; Index < argc; ++Index) Line += (Index > 1 ? " " : "") + std::string(argv[Index]);
  return Line;
}

std::string PercentEncode(const std::string& Text) {
  static const char Hex[] = "0123456789ABCDEF";
  std::string Result;
  for (char Byte : Text) {
    auto Code = static_cast<unsigned char>(Byte);
    // Only ASCII letters and digits pass unchanged; every other byte becomes '%' and two
    // upper-case hex digits, so a space becomes "%20" and byte 0xE9 becomes "%E9".
    if ((Code >= 'A' && Code <= 'Z') || (Code >= 'a' && Code <= 'z') || (Code >= '0' && Code <= '9')) {
      Result += Byte;
    } else {
      Result += '%';
      Result += Hex[Code >> 4];
      Result += Hex[Code & 15];
    }
  }
  return Result;
}

static int HexDigit(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  return -1;
}

std::string PercentDecode(const std::string& Text) {
  std::string Result;
  for (size_t Index = 0; Index < Text.size(); ++Index) {
    // A '%' not followed by two hex digits of either case stays literal, so "%4G" is kept as
    // "%4G".
    if (Text[Index] == '%' && Index + 2 < Text.size() && HexDigit(Text[Index + 1]) >= 0 &&
        HexDigit(Text[Index + 2]) >= 0) {
      Result += static_cast<char>(HexDigit(Text[Index + 1]) * 16 + HexDigit(Text[Index + 2]));
      Index += 2;
    } else {
      Result += Text[Index];
    }
  }
  return Result;
}

std::map<std::string, std::string> ParseCommandLine(const std::string& CommandLine) {
  std::map<std::string, std::string> Words;
  // Words are split on single spaces, and the empty words left by repeated spaces are skipped. The
  // key is the text before the first '=', upper-cased in ASCII; the value is percent-decoded. A
  // word without '=' gets an empty value, and a repeated key keeps its last value. For example,
  // "node=3 Name=A%20B help" gives NODE "3", NAME "A B" and HELP empty.
  for (size_t Start = 0; Start < CommandLine.size();) {
    size_t End = CommandLine.find(' ', Start);
    if (End == std::string::npos) End = CommandLine.size();
    std::string Word = CommandLine.substr(Start, End - Start);
    Start = End + 1;
    if (Word.empty()) continue;
    size_t Equals = Word.find('=');
    std::string Key = Word.substr(0, Equals);
    for (char& C : Key)
      if (C >= 'a' && C <= 'z') C = static_cast<char>(C - 32);
    Words[Key] = Equals == std::string::npos ? std::string() : PercentDecode(Word.substr(Equals + 1));
  }
  return Words;
}

bool ReadStartupInfo(TStartupInfo& Info) {
  const char* Text = std::getenv("XARN_STARTUPINFO");
  if (!Text) return false;
  std::string Hex = Text;
  // 136 hex digits make the 68-byte record, with the high digit first in each pair.
  if (Hex.size() != 136) return false;
  unsigned char Record[68];
  for (size_t Index = 0; Index < sizeof Record; ++Index) {
    int High = HexDigit(Hex[2 * Index]), Low = HexDigit(Hex[2 * Index + 1]);
    if (High < 0 || Low < 0) return false;
    Record[Index] = static_cast<unsigned char>(High * 16 + Low);
  }
  // Reads the four bytes at Offset as a little-endian 32-bit number.
  auto Field = [&](size_t Offset) {
    return static_cast<uint32_t>(Record[Offset]) | static_cast<uint32_t>(Record[Offset + 1]) << 8 |
           static_cast<uint32_t>(Record[Offset + 2]) << 16 | static_cast<uint32_t>(Record[Offset + 3]) << 24;
  };
  if (Field(16) != ChannelStartupMarker) return false;
  Info.ServerWindow = Field(20);
  Info.ServerProcessId = Field(24);
  // The word at offset 28 holds two 16-bit values: bytes 03 00 10 00 give 0x00100003, so Channel
  // is 3 and ChannelMax is 16.
  Info.Channel = static_cast<int>(Field(28) & 0xFFFF);
  Info.ChannelMax = static_cast<int>(Field(28) >> 16);
  Info.MappingHandle = static_cast<int>(Field(32));
  Info.ReadBufferSize = static_cast<int>(Field(36));
  Info.WriteBufferSize = static_cast<int>(Field(40));
  return true;
}
