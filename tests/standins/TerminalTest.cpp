/*
 * Tests TKeyReader against TScriptTerminal scripts, where each chunk is one read, so a case can
 * place a split anywhere. Every line-end form must become one KeyEnter, and telnet commands and
 * terminal escape sequences must vanish however reads split them. A Timeout chunk must give
 * KeyTimeout, and ReadLine must edit, echo and limit a line. The last test checks that ScreenText
 * turns control bytes and byte 255 into '?' and cuts text to a width.
 */
#include <gtest/gtest.h>

#include "standins/StandinFixtures.h"
#include "standins/Terminal.h"

namespace {
// Every key the reader makes of the chunks, up to the end of input.
std::vector<int> Keys(std::vector<std::string> Chunks) {
  TScriptTerminal Terminal(std::move(Chunks));
  TKeyReader Reader(Terminal);
  std::vector<int> Result;
  // Reads with a 100 ms timeout until KeyEnd. None of these scripts has a Timeout chunk, so every
  // key collected is real input.
  for (int Key; (Key = Reader.ReadKey(100)) != KeyEnd;) Result.push_back(Key);
  return Result;
}

// Widens each char to int; the 255 case below is written as an int because a high char may widen
// to a negative value.
std::vector<int> Bytes(const std::string& Text) { return std::vector<int>(Text.begin(), Text.end()); }

const std::string Iac = "\xFF";
}  // namespace

TEST(KeyReader, EveryLineEndFormIsOneEnter) {
  struct TCase {
    std::vector<std::string> Chunks;
    std::vector<int> Expected;
  };
  const int E = KeyEnter;
  // CR LF, CR NUL, a lone CR and a lone LF each give one KeyEnter, even with the pair split
  // between reads. Only a byte following a CR is absorbed, so LF then CR gives two.
  for (const TCase& Case : std::vector<TCase>{
           {{"a\r\nb"}, {'a', E, 'b'}},
           {{"a\r", "\nb"}, {'a', E, 'b'}},  // the pair split between reads
           {{std::string("a\r\0b", 4)}, {'a', E, 'b'}},
           {{"a\r", std::string("\0b", 2)}, {'a', E, 'b'}},
           {{"a\rb"}, {'a', E, 'b'}},
           {{"a\nb"}, {'a', E, 'b'}},
           {{"\r\r"}, {E, E}},
           {{"\n\n"}, {E, E}},
           {{"\r\n\r\n"}, {E, E}},
           {{"\n\r"}, {E, E}},                 // LF first: two line ends, as typed
           {{"\r", Iac + "\xF1", "\n"}, {E}},  // a NOP between CR and LF
       }) {
    // PrintToString names the chunks of the case that failed.
    EXPECT_EQ(Keys(Case.Chunks), Case.Expected) << ::testing::PrintToString(Case.Chunks);
  }
}

TEST(KeyReader, TelnetCommandsAreSkippedWhereverReadsSplitThem) {
  struct TCase {
    std::vector<std::string> Chunks;
    std::string Expected;
  };
  for (const TCase& Case : std::vector<TCase>{
           {{Iac + "\xFB\x01x"}, "x"},  // IAC WILL ECHO
           {{"a" + Iac, "\xFD",
             "\x03"
             "b"},
            "ab"},  // IAC DO SGA over three reads
           {{Iac +
             "\xFA\x18\x00"
             "ANSI" +
             Iac + "\xF0q"},
            "q"},                                                         // terminal type subnegotiation
           {{Iac + "\xFA\x1F\x00\x50", "\x00\x18" + Iac, "\xF0z"}, "z"},  // window size, split
           {{Iac + "\xFA\x01" + Iac + Iac + "x" + Iac + "\xF0y"}, "y"},   // escaped 255 inside SB
           {{Iac + "\xF6m"}, "m"},                                        // IAC AYT
           {{"\x1b[A\x1b[12;5Hk"}, "k"},                                  // cursor keys dropped
           {{"\x1bOPj"}, "j"},                                            // an SS3 function key
       }) {
    EXPECT_EQ(Keys(Case.Chunks), Bytes(Case.Expected)) << ::testing::PrintToString(Case.Chunks);
  }
  // IAC IAC is the data byte 255.
  EXPECT_EQ(Keys({Iac + Iac}), std::vector<int>{255});
}

// A subnegotiation that never ends must not hold back later bytes for good: after 5000 filler
// bytes, 'Q' must still come out as the last key.
TEST(KeyReader, AnEndlessSubnegotiationDoesNotSwallowTheCallerForGood) {
  std::string Flood = Iac + "\xFA\x18" + std::string(5000, 'x') + "Q";
  std::vector<int> Result = Keys({Flood});
  ASSERT_FALSE(Result.empty());
  EXPECT_EQ(Result.back(), 'Q');
}

TEST(KeyReader, ReportsTimeOutAndEnd) {
  TScriptTerminal Terminal({"a", TScriptTerminal::Timeout(), "b"});
  TKeyReader Reader(Terminal);
  EXPECT_EQ(Reader.ReadKey(10), 'a');
  EXPECT_EQ(Reader.ReadKey(10), KeyTimeout);
  EXPECT_EQ(Reader.ReadKey(10), 'b');
  EXPECT_EQ(Reader.ReadKey(10), KeyEnd);
  // KeyEnd repeats on every call after the end.
  EXPECT_EQ(Reader.ReadKey(10), KeyEnd);
  EXPECT_TRUE(Reader.Ended());
}

TEST(KeyReader, ReadLineEditsEchoesAndStopsAtAnyLineEnd) {
  // Each line-end form is tried in turn. The "next" chunk after it shows whether the whole line
  // end, such as both bytes of CR LF, was consumed.
  for (const std::string& End : {std::string("\r\n"), std::string("\r\0", 2), std::string("\r"), std::string("\n")}) {
    TScriptTerminal Terminal(
        {"ab\bc\x7f"
         "d" +
             Iac +
             "\xFB\x01"
             "e" +
             End,
         "next"});
    TKeyReader Reader(Terminal);
    std::string Line;
    ASSERT_EQ(Reader.ReadLine(Line, 40, 100), TKeyReader::lrLine);
    EXPECT_EQ(Line, "ade");
    // Backspace and DEL each remove a character and echo "\b \b" to wipe it. The telnet command is
    // neither stored nor echoed, and the line always ends with an echoed CR LF, whatever ending
    // was typed.
    EXPECT_EQ(Terminal.Output(), "ab\b \bc\b \bde\r\n");
    EXPECT_EQ(Reader.ReadKey(100), 'n') << "the line end was taken whole";
  }
}

TEST(KeyReader, ReadLineKeepsToItsLengthAndDropsControlBytes) {
  TScriptTerminal Terminal(
      {"ab\x01\x09"
       "cdef" +
       Iac + Iac + "\r"});
  TKeyReader Reader(Terminal);
  std::string Line;
  // With a limit of 4 only "abcd" is kept: ^A and TAB are dropped, and bytes past the limit,
  // including the 255 from IAC IAC, are not stored.
  ASSERT_EQ(Reader.ReadLine(Line, 4, 100), TKeyReader::lrLine);
  EXPECT_EQ(Line, "abcd");

  TScriptTerminal Ending({"abc"});
  TKeyReader Short(Ending);
  // Input that ends before any line end gives lrEnd.
  EXPECT_EQ(Short.ReadLine(Line, 10, 100), TKeyReader::lrEnd);
}

TEST(KeyReader, SkipsOnlyAnEnterThatArrivedWithTheCommand) {
  struct TCase {
    std::vector<std::string> Chunks;
    int After;  // the key read after the command key and the skip
  };
  // Only an Enter already read in along with the command key is skipped, including one after a
  // telnet NOP. An Enter in a later read, or one behind another key, stays.
  for (const TCase& Case : std::vector<TCase>{
           {{"M\r\nx"}, 'x'},
           {{"M" + Iac + "\xF1\rx"}, 'x'},
           {{"M", "\r"}, KeyEnter},  // not yet arrived: never waited for
           {{"Mx\r"}, 'x'},
       }) {
    TScriptTerminal Terminal(Case.Chunks);
    TKeyReader Reader(Terminal);
    ASSERT_EQ(Reader.ReadKey(100), 'M');
    Reader.SkipBufferedEnter();
    EXPECT_EQ(Reader.ReadKey(100), Case.After) << ::testing::PrintToString(Case.Chunks);
  }
}

TEST(ScreenText, ControlBytesAndTheTelnetEscapeCannotReachTheScreen) {
  // ESC, CR, LF and byte 255 each become '?', while the rest of the escape sequence stays as text.
  EXPECT_EQ(ScreenText("Red\x1b[2JFox\r\n\xFF", 40), "Red?[2JFox???");
  // A width of 3 keeps only the first three characters.
  EXPECT_EQ(ScreenText("abcdef", 3), "abc");
  EXPECT_EQ(ScreenText("Caf\x82", 10), "Caf\x82");  // CP437 letters stay
}
