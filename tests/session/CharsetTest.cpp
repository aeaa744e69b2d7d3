#include <gtest/gtest.h>

#include "session/Charset.h"

using namespace std::literals;

namespace {

std::string Typed(std::string_view Utf8) {
  TUtf8Decoder Decoder;
  return Decoder.Translate(Utf8);
}

std::string Byte(int Value) { return std::string(1, static_cast<char>(Value)); }

}  // namespace

TEST(Charset, EveryCp437ByteComesBackAsItself) {
  std::string All;
  for (int Value = 0; Value < 256; ++Value) {
    All += Byte(Value);
    EXPECT_EQ(Typed(Cp437ToUtf8(Byte(Value))), Byte(Value)) << "byte " << Value;
  }
  EXPECT_EQ(Typed(Cp437ToUtf8(All)), All);
}

TEST(Charset, ScreenBytesReachAUtf8CallerAsTheCharactersTheyDraw) {
  struct TCase {
    std::string Cp437;
    std::string Utf8;
  };
  const std::vector<TCase> Cases = {
      {"\xC4\xB3\xDA\xBF\xC0\xD9", "─│┌┐└┘"},
      {"\xC9\xCD\xBB\xBA\xC8\xBC", "╔═╗║╚╝"},
      {"\xB0\xB1\xB2\xDB", "░▒▓█"},
      {"\x82\xE1\x9C\xF8", "éß£°"},
      {"\xFF", "\u00A0"},
      // Controls are the controls themselves, never their pictures: escapes,
      // line ends, backspace, bell, a control key and delete arrive intact.
      {"\x1B[1;33m\xC9\xCD\xBB\x1B[0m\r\n", "\x1B[1;33m╔═╗\x1B[0m\r\n"},
      {"\b \b\a\x01\x7F", "\b \b\a\x01\x7F"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const TCase& Case : Cases) EXPECT_EQ(Cp437ToUtf8(Case.Cp437), Case.Utf8);
}

TEST(Charset, TheSpyDrawsTheControlCodesPictures) {
  // The same bytes the caller's line keeps as controls.
  struct TCase {
    uint8_t Byte;
    char32_t Glyph;
  };
  for (TCase Case :
       std::vector<TCase>{{0x00, U' '}, {0x01, U'☺'}, {0x1B, U'←'}, {0x7F, U'⌂'}, {'A', U'A'}, {0xC4, U'─'}})
    EXPECT_EQ(Cp437Glyph(Case.Byte), Case.Glyph) << "byte " << int(Case.Byte);
}

TEST(Charset, TypedCharactersBecomeTheirCp437Bytes) {
  struct TCase {
    std::string Utf8;
    std::string Cp437;
  };
  const std::vector<TCase> Cases = {
      {"quit\r", "quit\r"},
      {"\x1B[A\b\x7F", "\x1B[A\b\x7F"},  // an arrow key, backspace and delete as typed
      {"─│┌┐└┘╔═╗", "\xC4\xB3\xDA\xBF\xC0\xD9\xC9\xCD\xBB"},
      {"░▒▓█", "\xB0\xB1\xB2\xDB"},
      {"é", "\x82"},
      {"ß", "\xE1"},
      {"β", "\xE1"},     // the same glyph
      {"a€b", "ab"},     // no CP437 form: dropped
      {"x😀y", "xy"},     // four bytes, none
      {"☺⌂", ""},        // a picture never becomes a control key
      {"\xC2\x85", ""},  // a C1 control
      {"\u00A0", "\xFF"},
  };
  for (const TCase& Case : Cases) EXPECT_EQ(Typed(Case.Utf8), Case.Cp437) << Case.Utf8;
}

TEST(Charset, MalformedUtf8IsDroppedWithoutTakingWhatFollows) {
  struct TCase {
    std::string Utf8;
    std::string Cp437;
  };
  const std::vector<TCase> Cases = {
      {"\xC0\xAF", ""},                  // overlong '/'
      {"\xC1\xBF", ""},                  // overlong DEL
      {"\xE0\x80\xAF", ""},              // overlong in three bytes
      {"\xE0\x9F\xBF", ""},              // the last overlong three-byte form
      {"\xF0\x80\x80\xAF", ""},          // overlong in four
      {"\xF0\x8F\xBF\xBF", ""},          // U+FFFF in four
      {"\xED\xA0\x80", ""},              // surrogate U+D800
      {"\xED\xBF\xBF", ""},              // surrogate U+DFFF
      {"\xED\xA0\xBD\xED\xB8\x80", ""},  // a surrogate pair, as CESU-8 writes one
      {"\xF4\x90\x80\x80", ""},          // beyond U+10FFFF
      {"\xF5\x80\x80\x80\xFE\xFF", ""},  // bytes UTF-8 never uses
      {"\x80\xBF", ""},                  // continuations with no start
      {"\xE2\x94\r", "\r"},              // a character cut short keeps the CR after it
      {"\xC3"
       "A",
       "A"},
      {"\xF0\x9F\x98"
       "A",
       "A"},
      {"\xE2\x94\xC3\xA9", "\x82"},  // a cut character, then é
      {"\xE2\xC0\x80", ""},          // ...then a lead UTF-8 never uses
      {"a\x80"
       "b\xE2\x94\x80"
       "c",
       "ab\xC4"
       "c"},
  };
  for (const TCase& Case : Cases) EXPECT_EQ(Typed(Case.Utf8), Case.Cp437);
}

TEST(Charset, ACharacterSplitAcrossReadsIsCompletedOnTheNextRead) {
  const std::string Text =
      "a╔é😀ß\xE2\x94\r€\x80"
      "b";
  const std::string Whole = Typed(Text);
  ASSERT_EQ(Whole,
            "a\xC9\x82\xE1\r"
            "b");
  for (size_t Cut = 0; Cut <= Text.size(); ++Cut) {
    TUtf8Decoder Decoder;
    std::string Got = Decoder.Translate(std::string_view(Text).substr(0, Cut));
    EXPECT_LE(Decoder.Pending(), TUtf8Decoder::MaxPending);
    Got += Decoder.Translate(std::string_view(Text).substr(Cut));
    EXPECT_EQ(Got, Whole) << "cut at " << Cut;
  }
  TUtf8Decoder OneByteAtATime;
  std::string Got;
  for (char Each : Text) {
    OneByteAtATime.Translate(std::string_view(&Each, 1), Got);
    EXPECT_LE(OneByteAtATime.Pending(), TUtf8Decoder::MaxPending);
  }
  EXPECT_EQ(Got, Whole);

  // Held until the rest comes; a new connection forgets it.
  TUtf8Decoder Decoder;
  EXPECT_EQ(Decoder.Translate("\xF0\x9F\x98"), "");
  EXPECT_EQ(Decoder.Pending(), 3u);
  Decoder.Reset();
  EXPECT_EQ(Decoder.Translate("\x80x"), "x");
}

TEST(CallerCharset, TheLocaleOrElseTheTerminalTypeDecides) {
  struct TCase {
    TTerminalInfo Info;
    TCharset Expected;
  };
  const std::string LongLocale = std::string(MaxLocaleValue, 'a') + ".UTF-8";
  const std::string LongTerm = "ansi-" + std::string(MaxTermType, 'x');
  const std::vector<TCase> Cases = {
      {{"", "", "", ""}, csCP437},  // told nothing: as before
      {{"", "", "", "syncterm"}, csCP437},
      {{"", "", "", "SyncTERM"}, csCP437},
      {{"", "", "", "ANSI"}, csCP437},
      {{"", "", "", "ansi-bbs"}, csCP437},
      {{"", "", "", "ansi-256color"}, csCP437},
      {{"", "", "", "ansi.sys"}, csCP437},
      {{"", "", "", "pcansi-25"}, csCP437},
      {{"", "", "", "scoansi"}, csCP437},
      {{"", "", "", "xterm-256color"}, csUTF8},
      {{"", "", "", "vt100"}, csUTF8},
      {{"", "", "", "linux"}, csUTF8},
      {{"", "", "", "ansiterm"}, csUTF8},  // not a variant of "ansi"
      {{"", "", "", "syncter"}, csUTF8},
      {{"", "", "", "ansi\xC4"}, csUTF8},
      {{"", "", "", LongTerm}, csUTF8},  // too long to be one of them
      // A UTF-8 locale wins over a BBS terminal type, in any of its spellings.
      {{"", "", "en_US.UTF-8", "syncterm"}, csUTF8},
      {{"", "", "C.utf8", "ansi"}, csUTF8},
      {{"", "", "de_DE.UTF-8@euro", "ansi"}, csUTF8},
      {{"", "UTF-8", "", "ansi"}, csUTF8},
      {{"", "", "en_US.ISO-8859-1", "ansi"}, csCP437},
      {{"", "", "en_US", "ansi"}, csCP437},
      {{"", "", "utf8x.latin1", "ansi"}, csCP437},
      {{"", "", "\xFF\x00.UTF-8"sv, "ansi"}, csUTF8},  // any bytes before the codeset
      {{"", "", LongLocale, "ansi"}, csCP437},
      // LC_ALL over LC_CTYPE over LANG; an empty value is no value.
      {{"C", "en_US.UTF-8", "en_US.UTF-8", "ansi"}, csCP437},
      {{"", "en_US.UTF-8", "C", "ansi"}, csUTF8},
      {{"", "POSIX", "en_US.UTF-8", "ansi"}, csCP437},
      {{"en_US.UTF-8", "C", "C", "ansi"}, csUTF8},
      {{"C", "", "", "xterm"}, csUTF8},  // no UTF-8 locale, but a terminal of today
  };
  for (const TCase& Case : Cases)
    EXPECT_EQ(CharsetForTerminal(Case.Info), Case.Expected)
        << "LC_ALL=" << Case.Info.LcAll << " LC_CTYPE=" << Case.Info.LcCtype << " LANG=" << Case.Info.Lang
        << " TERM=" << Case.Info.TermType;
}
