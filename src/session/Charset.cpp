#include "session/Charset.h"

#include <algorithm>
#include <array>

namespace {

// What 0x00..0x1F show on a text screen (their pictures) and what 0x7F..0xFF
// are; the rest is ASCII.
constexpr char16_t Low[32] = {0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
                              0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
                              0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};
constexpr char16_t High[129] = {
    0x2302,                                                                                          // 7F
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,  // 80
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 8C
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,  // 98
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A4
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,  // B0
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // BC
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,  // C8
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D4
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,  // E0
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // EC
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};                                 // F8

constexpr char32_t Glyph(uint8_t Byte) {
  if (Byte < 0x20) return Low[Byte];
  if (Byte < 0x7F) return Byte;
  return High[Byte - 0x7F];
}

// On a caller's line a control byte is the control itself.
constexpr char32_t LineCharacter(uint8_t Byte) { return Byte < 0x20 || Byte == 0x7F ? Byte : Glyph(Byte); }

struct TUtf8Form {
  uint8_t Length;
  char Bytes[MaxUtf8PerCp437];
};

// Every character of the table is below U+10000, so three bytes at most.
constexpr TUtf8Form Encode(char32_t Character) {
  if (Character < 0x80) return {1, {static_cast<char>(Character)}};
  if (Character < 0x800)
    return {2, {static_cast<char>(0xC0 | (Character >> 6)), static_cast<char>(0x80 | (Character & 0x3F))}};
  return {3,
          {static_cast<char>(0xE0 | (Character >> 12)), static_cast<char>(0x80 | ((Character >> 6) & 0x3F)),
           static_cast<char>(0x80 | (Character & 0x3F))}};
}

constexpr std::array<TUtf8Form, 256> MakeUtf8Forms() {
  std::array<TUtf8Form, 256> Forms{};
  for (int Byte = 0; Byte < 256; ++Byte) Forms[Byte] = Encode(LineCharacter(static_cast<uint8_t>(Byte)));
  return Forms;
}
constexpr std::array<TUtf8Form, 256> Utf8Forms = MakeUtf8Forms();

struct TByteOf {
  char32_t Character;
  uint8_t Byte;
};

// 0x80..0xFF by the character each stands for, for a binary search. One
// character more: 0xE1 is drawn for both sharp s and beta, and a caller
// typing beta means that byte.
constexpr std::array<TByteOf, 129> MakeBytesOf() {
  std::array<TByteOf, 129> Bytes{};
  for (int Byte = 0x80; Byte < 0x100; ++Byte)
    Bytes[Byte - 0x80] = {Glyph(static_cast<uint8_t>(Byte)), static_cast<uint8_t>(Byte)};
  Bytes[128] = {U'\u03B2', 0xE1};
  std::sort(Bytes.begin(), Bytes.end(), [](const TByteOf& A, const TByteOf& B) { return A.Character < B.Character; });
  return Bytes;
}
constexpr std::array<TByteOf, 129> BytesOf = MakeBytesOf();

constexpr bool EachCharacterOnce() {
  for (size_t At = 1; At < BytesOf.size(); ++At)
    if (BytesOf[At - 1].Character == BytesOf[At].Character) return false;
  return true;
}
static_assert(EachCharacterOnce(), "a character with two CP437 bytes would not come back as the byte it was sent as");

// Letter case without the C library's locale, which may be anything and
// takes no negative char.
char Folded(char Each) { return Each >= 'A' && Each <= 'Z' ? static_cast<char>(Each - 'A' + 'a') : Each; }

// "name.codeset@modifier"; a value with no dot is taken as the codeset alone.
bool LocaleIsUtf8(std::string_view Locale) {
  if (Locale.size() > MaxLocaleValue) return false;
  Locale = Locale.substr(0, Locale.find('@'));
  size_t Dot = Locale.find('.');
  std::string_view Codeset = Dot == std::string_view::npos ? Locale : Locale.substr(Dot + 1);
  std::string Name;
  for (char Each : Codeset)
    if (Each != '-' && Each != '_') Name += Folded(Each);
  return Name == "utf8";
}

bool IsBbsTerminal(std::string_view TermType) {
  if (TermType.size() > MaxTermType) return false;
  for (std::string_view Family : {"syncterm", "ansi", "pcansi", "scoansi"}) {
    if (TermType.size() < Family.size()) continue;
    bool Same = true;
    for (size_t At = 0; At < Family.size() && Same; ++At) Same = Folded(TermType[At]) == Family[At];
    if (!Same) continue;
    if (TermType.size() == Family.size() || TermType[Family.size()] == '-' || TermType[Family.size()] == '.')
      return true;
  }
  return false;
}

}  // namespace

char32_t Cp437Glyph(uint8_t Byte) { return Glyph(Byte); }

int Cp437FromUnicode(char32_t Character) {
  if (Character < 0x80) return static_cast<int>(Character);
  auto At = std::lower_bound(BytesOf.begin(), BytesOf.end(), Character,
                             [](const TByteOf& Each, char32_t Sought) { return Each.Character < Sought; });
  return At != BytesOf.end() && At->Character == Character ? At->Byte : -1;
}

void AppendCp437AsUtf8(std::string& Out, std::string_view Bytes) {
  Out.reserve(Out.size() + Bytes.size() * 2);
  for (char Each : Bytes) {
    const TUtf8Form& Form = Utf8Forms[static_cast<uint8_t>(Each)];
    Out.append(Form.Bytes, Form.Length);
  }
}

std::string Cp437ToUtf8(std::string_view Bytes) {
  std::string Out;
  AppendCp437AsUtf8(Out, Bytes);
  return Out;
}

void TUtf8Decoder::Take(uint8_t Byte, std::string& Out) {
  if (FHeld != 0) {
    // The second byte also rules out overlong forms, surrogates and codes
    // beyond U+10FFFF, so every character completed here is well formed.
    uint8_t Least = 0x80, Most = 0xBF;
    if (FHeld == 1) {
      if (FLead == 0xE0) Least = 0xA0;
      if (FLead == 0xED) Most = 0x9F;
      if (FLead == 0xF0) Least = 0x90;
      if (FLead == 0xF4) Most = 0x8F;
    }
    if (Byte >= Least && Byte <= Most) {
      FCode = (FCode << 6) | (Byte & 0x3F);
      if (++FHeld < FLength) return;
      FHeld = 0;
      int Cp437 = Cp437FromUnicode(FCode);
      if (Cp437 >= 0) Out += static_cast<char>(Cp437);
      return;
    }
    FHeld = 0;  // cut short: what was held goes, this byte is read afresh
  }
  if (Byte < 0x80) {
    Out += static_cast<char>(Byte);
    return;
  }
  if (Byte >= 0xC2 && Byte <= 0xDF) {
    FLength = 2;
    FCode = Byte & 0x1F;
  } else if (Byte >= 0xE0 && Byte <= 0xEF) {
    FLength = 3;
    FCode = Byte & 0x0F;
  } else if (Byte >= 0xF0 && Byte <= 0xF4) {
    FLength = 4;
    FCode = Byte & 0x07;
  } else {
    return;  // a continuation with no start, or a byte UTF-8 never uses
  }
  FLead = Byte;
  FHeld = 1;
}

void TUtf8Decoder::Translate(std::string_view Bytes, std::string& Out) {
  Out.reserve(Out.size() + Bytes.size());
  for (char Each : Bytes) Take(static_cast<uint8_t>(Each), Out);
}

std::string TUtf8Decoder::Translate(std::string_view Bytes) {
  std::string Out;
  Translate(Bytes, Out);
  return Out;
}

TCharset CharsetForTerminal(const TTerminalInfo& Info) {
  std::string_view Locale = !Info.LcAll.empty() ? Info.LcAll : !Info.LcCtype.empty() ? Info.LcCtype : Info.Lang;
  if (LocaleIsUtf8(Locale)) return csUTF8;
  if (Info.TermType.empty()) return csCP437;
  return IsBbsTerminal(Info.TermType) ? csCP437 : csUTF8;
}
