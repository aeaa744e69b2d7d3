/*
 * Checks the child's command-line helpers: percent encoding and decoding of single bytes,
 * splitting a command line into upper-cased keys and decoded values, keeping words with their
 * case, and taking the exact line from XARN_CMDLINE when it is set. Each case lists an input with
 * the exact result expected, and most are command lines of the forms the server builds. The
 * environment test uses TScopedVariable from the support code, so the variable is back as it was
 * after each block.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "kit/CommandLine.h"
#include "support/ScopedVariable.h"

namespace {

// The 256 byte values in order, so a round trip covers bytes that no listed case names.
std::string AllBytes() {
  std::string Bytes;
  for (int Each = 0; Each < 256; ++Each) Bytes += static_cast<char>(Each);
  return Bytes;
}

}  // namespace

TEST(PercentEncoding, KeepsLettersAndDigitsAndEncodesEveryOtherByte) {
  struct TCase {
    std::string Plain;
    std::string Encoded;
  };
  for (const TCase& Case : std::vector<TCase>{
           {"", ""},
           {"Kra", "Kra"},
           {"C:\\GAMES\\A1", "C%3A%5CGAMES%5CA1"},
           {"Red Fox", "Red%20Fox"},
           {"10.1.2.3", "10%2E1%2E2%2E3"},
           {"/srv/xarn/game", "%2Fsrv%2Fxarn%2Fgame"},
           {std::string("a\0b", 3), "a%00b"},
           {"\xC3\xA9\xFF%", "%C3%A9%FF%25"},
       }) {
    EXPECT_EQ(PercentEncode(Case.Plain), Case.Encoded) << Case.Encoded;
    EXPECT_EQ(PercentDecode(Case.Encoded), Case.Plain) << Case.Encoded;
  }
  EXPECT_EQ(PercentDecode(PercentEncode(AllBytes())), AllBytes());
  // 62 unchanged letters and digits plus 194 other bytes at three characters each give 644.
  EXPECT_EQ(PercentEncode(AllBytes()).size(), 62 + 3 * (256 - 62));
}

TEST(PercentEncoding, DecodingLeavesAPercentWithoutTwoHexDigitsAlone) {
  struct TCase {
    const char* Encoded;
    const char* Plain;
  };
  // A "%" not followed by two hex digits is copied as it stands; in "%%41" that keeps the first
  // "%", then "%41" becomes "A".
  for (const TCase& Case : std::vector<TCase>{
           {"100%", "100%"}, {"%4", "%4"}, {"%G1", "%G1"}, {"%%41", "%A"}, {"%3a%3A", "::"}, {"a%2", "a%2"}}) {
    EXPECT_EQ(PercentDecode(Case.Encoded), Case.Plain) << Case.Encoded;
  }
}

TEST(CommandLineParsing, ReadsTheCommandLinesTheServerBuilds) {
  struct TCase {
    const char* Line;
    std::map<std::string, std::string> Pairs;
  };
  for (const TCase& Case : std::vector<TCase>{
           // The game, for a player.
           {"QV QdMWtK DATA=C%3A%5CXARN%5CGAME%5CQV1 QVUSER=Red%20Fox IP=10%2E1%2E2%2E3 ",
            {{"QV", ""}, {"QDMWTK", ""}, {"DATA", "C:\\XARN\\GAME\\QV1"}, {"QVUSER", "Red Fox"}, {"IP", "10.1.2.3"}}},
           // The game for an operator: the flag runs into the address.
           {"QV QdMWtK QVUSER=Sysop  SYSOPIP=127%2E0%2E0%2E1 ",
            {{"QV", ""}, {"QDMWTK", ""}, {"QVUSER", "Sysop"}, {"SYSOP", ""}, {"IP", "127.0.0.1"}}},
           // The alien server: two blanks, then the race name.
           {"QV QdMWtK DATA=C%3A%5CGAMES%5CA1  Kra",
            {{"QV", ""}, {"QDMWTK", ""}, {"DATA", "C:\\GAMES\\A1"}, {"KRA", ""}}},
           // The tools shell: seven pairs, empty values too.
           {"APP=UPKEEP DIR=%2Fsrv%2Fgame USER= DATA=%2Fsrv%2Fqv1 DESC=%20Main%20 SHELL=CLOSE%20HIDE EXTRA= ",
            {{"APP", "UPKEEP"},
             {"DIR", "/srv/game"},
             {"USER", ""},
             {"DATA", "/srv/qv1"},
             {"DESC", " Main "},
             {"SHELL", "CLOSE HIDE"},
             {"EXTRA", ""}}},
           // Keys in any case; a later pair wins; a value may hold "=".
           {"data=one Data=two X=a%3Db=c", {{"DATA", "two"}, {"X", "a=b=c"}}},
           {"", {}},
       }) {
    // Keys are compared upper-cased; when a key comes twice the later value stays, as in "data=one
    // Data=two".
    EXPECT_EQ(ParseCommandLine(Case.Line), Case.Pairs) << Case.Line;
  }
}

TEST(CommandLineParsing, CommandWordsKeepTheirCase) {
  EXPECT_EQ(CommandWords("QV QdMWtK DATA=C%3A%5CGAMES%5CA1  Kra"),
            (std::vector<std::string>{"QV", "QdMWtK", "DATA=C%3A%5CGAMES%5CA1", "Kra"}));
  EXPECT_TRUE(CommandWords("   ").empty());
}

TEST(CommandLineParsing, TheExactLineComesFromTheEnvironmentWhenThere) {
  char Program[] = "VNTREL.EXE", First[] = "QV", Second[] = "DATA=x";
  char* Arguments[] = {Program, First, Second, nullptr};
  {
    TScopedVariable Line("XARN_CMDLINE", "QV  DATA=x ");
    // With the variable set, it is returned exactly, blanks included, and argv is not used.
    EXPECT_EQ(ChildCommandLine(3, Arguments), "QV  DATA=x ");
  }
  {
    TScopedVariable Line("XARN_CMDLINE", nullptr);
    // Without it, the line is rebuilt from argv after the program name with single blanks; argc 1
    // leaves nothing, so "".
    EXPECT_EQ(ChildCommandLine(3, Arguments), "QV DATA=x");
    EXPECT_EQ(ChildCommandLine(1, Arguments), "");
  }
}
