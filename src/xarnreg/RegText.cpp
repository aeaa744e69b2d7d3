/*
 * Converts the configuration store to and from the line format described in the header.
 * FormatValueData and ParseValueData form a pair, so a value written by one reads back as the same
 * type and bytes. Texts go through EscapeText and UnescapeText; other types go through the
 * comma-separated hex helpers. ExportKey dumps a key depth first. ImportText parses every line
 * into steps before it calls the store, then replays them in order against HKEY_LOCAL_MACHINE.
 */
#include "xarnreg/RegText.h"

#include <cstdio>
#include <istream>
#include <ostream>

namespace {

// Gives the value of one hex digit in either case, or -1, which every caller treats as malformed
// input.
int HexDigit(char Each) {
  if (Each >= '0' && Each <= '9') return Each - '0';
  if (Each >= 'a' && Each <= 'f') return Each - 'a' + 10;
  if (Each >= 'A' && Each <= 'F') return Each - 'A' + 10;
  return -1;
}

// Writes two lowercase digits per byte, joined by commas: {0x01, 0xff} gives "01,ff", and an empty
// vector gives an empty text. Byte holds the two digits and the terminator.
std::string Hex(const std::vector<uint8_t>& Data) {
  std::string Text;
  char Byte[4];
  for (size_t Index = 0; Index < Data.size(); ++Index) {
    std::snprintf(Byte, sizeof Byte, "%02x", Data[Index]);
    if (Index) Text += ',';
    Text += Byte;
  }
  return Text;
}

// Reads what Hex writes, two digits at a time, each pair followed by a comma or the end. "01,ff"
// gives {1, 255}, while "1", "0g" and "01;ff" fail. An empty text gives an empty vector.
bool ParseHex(const std::string& Text, std::vector<uint8_t>& Data) {
  Data.clear();
  size_t At = 0;
  while (At < Text.size()) {
    if (At + 1 >= Text.size() || HexDigit(Text[At]) < 0 || HexDigit(Text[At + 1]) < 0) return false;
    Data.push_back(static_cast<uint8_t>(HexDigit(Text[At]) * 16 + HexDigit(Text[At + 1])));
    At += 2;
    if (At < Text.size() && Text[At++] != ',') return false;
  }
  return true;
}

// A quoted text at the start of Line; Rest is what follows the closing quote.
bool TakeQuoted(const std::string& Line, std::string& Text, std::string& Rest) {
  if (Line.empty() || Line[0] != '"') return false;
  for (size_t At = 1; At < Line.size(); ++At) {
    // A backslash hides the next character, so an escaped quote does not end the text.
    // UnescapeText undoes the escapes afterwards.
    if (Line[At] == '\\') {
      ++At;
      continue;
    }
    if (Line[At] == '"') {
      Rest = Line.substr(At + 1);
      return UnescapeText(Line.substr(1, At - 1), Text);
    }
  }
  // Reached when there is no closing quote before the end of the line.
  return false;
}

// Only a text type ending in exactly one NUL, with none before it, is shown quoted. "16\0"
// qualifies. "a\0b\0", or data with no terminator, falls to the hex form, so no byte is lost.
bool IsPlainText(DWORD Type, const std::vector<uint8_t>& Data) {
  if ((Type != REG_SZ && Type != REG_EXPAND_SZ) || Data.empty() || Data.back() != 0) return false;
  for (size_t Index = 0; Index + 1 < Data.size(); ++Index)
    if (Data[Index] == 0) return false;
  return true;
}

}  // namespace

// Any type without a name here shows as REG_NONE in a listing, and TypeFromName does not accept
// that name.
const char* TypeName(DWORD Type) {
  switch (Type) {
    case REG_SZ:
      return "REG_SZ";
    case REG_EXPAND_SZ:
      return "REG_EXPAND_SZ";
    case REG_BINARY:
      return "REG_BINARY";
    case REG_DWORD:
      return "REG_DWORD";
    default:
      return "REG_NONE";
  }
}

bool TypeFromName(const std::string& Name, DWORD& Type) {
  for (DWORD Each : {REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD})
    if (Name == TypeName(Each)) {
      Type = Each;
      return true;
    }
  return false;
}

std::string EscapeText(const std::string& Text) {
  std::string Escaped;
  // The byte is unsigned, so bytes from 128 up compare above 126 and get escaped. Byte 0xE9
  // becomes \xe9, a tab becomes \x09, and a quote becomes \".
  for (unsigned char Each : Text) {
    if (Each == '\\' || Each == '"') {
      Escaped += '\\';
      Escaped += static_cast<char>(Each);
    } else if (Each < 32 || Each > 126) {
      char Code[8];
      std::snprintf(Code, sizeof Code, "\\x%02x", Each);
      Escaped += Code;
    } else {
      Escaped += static_cast<char>(Each);
    }
  }
  return Escaped;
}

bool UnescapeText(const std::string& Escaped, std::string& Text) {
  Text.clear();
  for (size_t At = 0; At < Escaped.size(); ++At) {
    if (Escaped[At] != '\\') {
      Text += Escaped[At];
      continue;
    }
    // A trailing lone backslash is malformed. So is a backslash followed by anything other than
    // \\, \" or x with two hex digits: "\x4" fails, while "\x41" gives A.
    if (++At >= Escaped.size()) return false;
    if (Escaped[At] == '\\' || Escaped[At] == '"') {
      Text += Escaped[At];
    } else if (Escaped[At] == 'x' && At + 2 < Escaped.size() && HexDigit(Escaped[At + 1]) >= 0 &&
               HexDigit(Escaped[At + 2]) >= 0) {
      Text += static_cast<char>(HexDigit(Escaped[At + 1]) * 16 + HexDigit(Escaped[At + 2]));
      At += 2;
    } else {
      return false;
    }
  }
  return true;
}

std::string FormatValueData(DWORD Type, const std::vector<uint8_t>& Data) {
  // The stored terminator is dropped before escaping; ParseValueData adds it back.
  if (IsPlainText(Type, Data))
    return std::string(TypeName(Type)) + ":\"" + EscapeText(std::string(Data.begin(), Data.end() - 1)) + "\"";
  if (Type == REG_DWORD && Data.size() == 4) {
    // The bytes are little-endian: 10 00 00 00 reads as 16. The top byte is widened first, so a
    // byte of 0x80 or more is not shifted into the sign bit of an int.
    uint32_t Value = Data[0] | Data[1] << 8 | Data[2] << 16 | static_cast<uint32_t>(Data[3]) << 24;
    return "REG_DWORD:" + std::to_string(Value);
  }
  if (Type == REG_BINARY) return "REG_BINARY:" + Hex(Data);
  // Every other case keeps the raw bytes under the type's number, for example a REG_DWORD of three
  // bytes, or a text with a NUL inside.
  return "hex(" + std::to_string(Type) + "):" + Hex(Data);
}

bool ParseValueData(const std::string& Text, DWORD& Type, std::vector<uint8_t>& Data) {
  size_t Colon = Text.find(':');
  if (Colon == std::string::npos) return false;
  std::string Kind = Text.substr(0, Colon), Rest = Text.substr(Colon + 1);
  // hex(N) carries any type number. The digits between the parentheses must parse with stoul, so
  // "hex()" or "hex(x)" is refused through the catch.
  if (Kind.rfind("hex(", 0) == 0 && Kind.back() == ')') {
    try {
      Type = static_cast<DWORD>(std::stoul(Kind.substr(4, Kind.size() - 5)));
    } catch (...) {
      return false;
    }
    return ParseHex(Rest, Data);
  }
  if (!TypeFromName(Kind, Type)) return false;
  if (Type == REG_BINARY) return ParseHex(Rest, Data);
  if (Type == REG_DWORD) {
    // Only digits are allowed, at most ten of them, so stoull cannot overflow. The range check
    // then refuses values like 4294967296, which also has ten digits.
    if (Rest.empty() || Rest.find_first_not_of("0123456789") != std::string::npos || Rest.size() > 10) return false;
    uint64_t Value = std::stoull(Rest);
    if (Value > 0xFFFFFFFFull) return false;
    // Stored little-endian, matching FormatValueData.
    Data = {static_cast<uint8_t>(Value), static_cast<uint8_t>(Value >> 8), static_cast<uint8_t>(Value >> 16),
            static_cast<uint8_t>(Value >> 24)};
    return true;
  }
  // What remains is a text type. The quoted text must end the data, and a NUL is appended so the
  // value is plain text again on export.
  std::string Value, After;
  if (!TakeQuoted(Rest, Value, After) || !After.empty()) return false;
  Data.assign(Value.begin(), Value.end());
  Data.push_back(0);
  return true;
}

bool ExportKey(HKEY Key, const std::string& Path, std::ostream& Out) {
  // The key's line comes before its values, and its sub-keys follow, so replaying the dump creates
  // each parent before its children.
  Out << "[" << EscapeText(Path) << "]\n";
  std::string Name;
  DWORD Type = 0;
  std::vector<uint8_t> Data;
  LONG Result;
  DWORD Index = 0;
  for (; (Result = RegEnumValue(Key, Index, &Name, &Type, &Data)) == ERROR_SUCCESS; ++Index)
    Out << "\"" << EscapeText(Name) << "\"=" << FormatValueData(Type, Data) << "\n";
  // Enumeration ends with ERROR_NO_MORE_ITEMS; any other result is a store failure, and the output
  // written so far is incomplete.
  if (Result != ERROR_NO_MORE_ITEMS) return false;
  Out << "\n";
  for (Index = 0; (Result = RegEnumKeyEx(Key, Index, &Name)) == ERROR_SUCCESS; ++Index) {
    HKEY Child;
    if (RegOpenKeyEx(Key, Name, &Child) != ERROR_SUCCESS) return false;
    // Sub-key paths are joined with backslashes; below the root (an empty path), a child's path is
    // its name alone.
    if (!ExportKey(Child, Path.empty() ? Name : Path + "\\" + Name, Out)) return false;
  }
  return Result == ERROR_NO_MORE_ITEMS;
}

bool ImportText(std::istream& In, std::string& Error) {
  // One step of the text: a key to empty out, a key to create, or a value.
  struct TStep {
    // Kept so that a store failure in the second pass is reported against the step's own line.
    int Line = 0;
    enum { Remove, Create, Value } Kind = Create;
    std::string Path, Name;
    DWORD Type = 0;
    std::vector<uint8_t> Data;
  };
  std::vector<TStep> Steps;
  std::string Line;
  int Number = 0;
  auto Fail = [&](const std::string& Why) {
    Error = "line " + std::to_string(Number) + ": " + Why;
    return false;
  };
  // The whole text is read before the store is touched: a malformed line
  // changes nothing.
  bool HaveKey = false;
  while (std::getline(In, Line)) {
    ++Number;
    // Drops the carriage return left by CRLF line endings.
    if (!Line.empty() && Line.back() == '\r') Line.pop_back();
    // Skips blank lines and ';' comments, such as the heading that xarnreg's export writes.
    if (Line.empty() || Line[0] == ';') continue;
    TStep Step;
    Step.Line = Number;
    if (Line[0] == '[') {
      // [-path] loses three framing characters and [path] loses two, so "[-A\B]" gives a removal
      // of A\B. The path may use the same escapes as texts.
      bool Remove = Line.size() > 1 && Line[1] == '-';
      if (Line.back() != ']' || !UnescapeText(Line.substr(Remove ? 2 : 1, Line.size() - (Remove ? 3 : 2)), Step.Path))
        return Fail("a key line is [path], or [-path] to delete the key first");
      if (Remove && Step.Path.empty()) return Fail("the whole store cannot be deleted");
      Step.Kind = Remove ? TStep::Remove : TStep::Create;
      // After a removal, a value line needs a new [path] first. This way every value in the second
      // pass follows a created key.
      HaveKey = !Remove;
      Steps.push_back(std::move(Step));
      continue;
    }
    std::string Rest;
    if (!TakeQuoted(Line, Step.Name, Rest) || Rest.empty() || Rest[0] != '=')
      return Fail("a value line is \"name\"=TYPE:data");
    if (!HaveKey) return Fail("a value before any [key] line");
    if (!ParseValueData(Rest.substr(1), Step.Type, Step.Data))
      return Fail("the data of \"" + Step.Name + "\" cannot be read");
    Step.Kind = TStep::Value;
    Steps.push_back(std::move(Step));
  }
  // The key created last; each value step sets its value in it.
  HKEY Key{};
  // Steps already replayed stay in the store when a later one fails.
  for (const TStep& Step : Steps) {
    Number = Step.Line;
    switch (Step.Kind) {
      case TStep::Remove:
        // A key that is already absent counts as removed.
        if (LONG Result = RegDeleteKey(HKEY_LOCAL_MACHINE, Step.Path);
            Result != ERROR_SUCCESS && Result != ERROR_FILE_NOT_FOUND)
          return Fail("cannot delete key " + Step.Path + " (" + RegistryLastError() + ")");
        break;
      case TStep::Create:
        if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, Step.Path, &Key) != ERROR_SUCCESS)
          return Fail("cannot create key " + Step.Path + " (" + RegistryLastError() + ")");
        break;
      case TStep::Value:
        if (RegSetValueEx(Key, Step.Name, Step.Type, Step.Data.data(), static_cast<DWORD>(Step.Data.size())) !=
            ERROR_SUCCESS)
          return Fail("cannot set \"" + Step.Name + "\" (" + RegistryLastError() + ")");
        break;
    }
  }
  return true;
}
