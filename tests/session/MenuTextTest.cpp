// The texts the menus and the game launch build from rules: the two-column
// game list, the game's command line and the word-wrapped description.

#include <gtest/gtest.h>

#include "session/GSMenus.h"
#include "session/GameRelay.h"

// Each case gives GameListText a list of entries and whether the viewer is an administrator, then
// compares the whole text: entries go two to a row, each row ends in "\n\r", and an entry with its
// marks is cut to 37 characters.
TEST(GameList, EntriesFillTwoColumnsCutToThirtySevenWithTheirMarks) {
  // Exactly 40 characters, longer than any entry may show, so each cut can be counted.
  const std::string Forty = "Forty characters of a title for the list";
  struct TCase {
    const char* What;
    std::vector<TGameListEntry> Games;
    bool Admin;
    std::string Expected;
  };
  // An entry is a letter, a title and two flags: the first flag false adds " (INACTIVE)", and the
  // second false adds " [LOCKED]" for an administrator only. In a shared row "<A> One" is 7
  // characters, and 32 blanks bring "<B>" to column 40; with both marks the entry is 4 + 13 + 20 =
  // 37 characters, so 2 blanks do the same.
  const std::vector<TCase> Cases = {
      {"one game", {{'A', "Vantrel", true, true}}, false, "<A> Vantrel\n\r"},
      {"two games share a row, the second at column 40",
       {{'A', "One", true, true}, {'B', "Two", true, true}},
       false,
       "<A> One" + std::string(32, ' ') + "<B> Two\n\r"},
      {"a third game starts a row of its own",
       {{'A', "One", true, true}, {'B', "Two", true, true}, {'C', "Three", true, true}},
       false,
       "<A> One" + std::string(32, ' ') + "<B> Two\n\r<C> Three\n\r"},
      {"an inactive game with a long title keeps 26 characters of its entry",
       {{'C', Forty, false, true}},
       true,
       "<C> " + Forty.substr(0, 22) + " (INACTIVE)\n\r"},
      {"an administrator without access sees it locked",
       {{'D', "Locked Game", true, false}},
       true,
       "<D> Locked Game [LOCKED]\n\r"},
      {"both marks leave 17 characters",
       {{'E', Forty, false, false}, {'F', "Next", true, true}},
       true,
       "<E> " + Forty.substr(0, 13) + " (INACTIVE) [LOCKED]  <F> Next\n\r"},
      {"a player is never shown a lock", {{'G', "Game", true, false}}, false, "<G> Game\n\r"},
      {"no games, no lines", {}, false, ""},
  };
  for (const TCase& Case : Cases) EXPECT_EQ(GameListText(Case.Games, Case.Admin), Case.Expected) << Case.What;
}

// Every value is percent-encoded: letters and digits pass, and any other byte in these cases, the
// 0xf6 byte too, becomes % and two upper-case hex digits. An empty directory or user drops its
// DATA= or QVUSER= word, but the address word is written even when empty. An operator gets "
// SYSOPIP=" with a blank of its own in place of "IP=", and a blank ends the line.
TEST(GameCommandLine, EncodesEveryValueAndPutsTheOperatorRightBeforeTheAddress) {
  struct TCase {
    std::string Directory, User;
    bool Operator;
    std::string Address, Expected;
  };
  const std::vector<TCase> Cases = {
      {"C:\\XARN\\GAME\\QV1", "Red Fox", false, "10.1.2.3",
       "QV QdMWtK DATA=C%3A%5CXARN%5CGAME%5CQV1 QVUSER=Red%20Fox IP=10%2E1%2E2%2E3 "},
      {"/srv/xarn/games/qv1", "Red Fox", true, "10.1.2.3",
       "QV QdMWtK DATA=%2Fsrv%2Fxarn%2Fgames%2Fqv1 QVUSER=Red%20Fox  SYSOPIP=10%2E1%2E2%2E3 "},
      {"", "", false, "127.0.0.1", "QV QdMWtK IP=127%2E0%2E0%2E1 "},
      {"", "", true, "", "QV QdMWtK  SYSOPIP= "},
      {"d", "J\xf6rg=%&x", false, "1.2.3.4", "QV QdMWtK DATA=d QVUSER=J%F6rg%3D%25%26x IP=1%2E2%2E3%2E4 "},
  };
  for (const TCase& Case : Cases)
    EXPECT_EQ(GameCommandLine(Case.Directory, Case.User, Case.Operator, Case.Address), Case.Expected);
}

// Lines may be at most 79 characters. CRLF or LF ends a paragraph, an empty paragraph gives an
// empty line and a final newline adds none; leading blanks stay and a tab becomes one blank.
TEST(WordWrap, BreaksAtBlanksWithinTheWidthAndKeepsParagraphs) {
  const std::string Long79(79, 'x');
  struct TCase {
    const char* What;
    std::string Text;
    std::vector<std::string> Lines;
  };
  // In the break case the first line is 70 + 1 + 8 = 79 characters, so " cc" must go on. In the
  // last case 75 a's and 5 blanks overrun by one, and the blanks are dropped from both lines.
  const std::vector<TCase> Cases = {
      {"a short line stays", "Buy low, sell high.", {"Buy low, sell high."}},
      {"nothing gives no lines", "", {}},
      {"a break at the last blank that fits",
       std::string(70, 'a') + " bbbbbbbb cc",
       {std::string(70, 'a') + " bbbbbbbb", "cc"}},
      {"a word longer than a line is cut", std::string(100, 'w'), {std::string(79, 'w'), std::string(21, 'w')}},
      {"a blank right after a full line makes no empty line", Long79 + " y", {Long79, "y"}},
      {"paragraphs, blank lines and their indent stay", "one\r\n\r\n   two\ttabs\n", {"one", "", "   two tabs"}},
      {"blanks at a break are not carried to the next line",
       std::string(75, 'a') + "     bb",
       {std::string(75, 'a'), "bb"}},
  };
  for (const TCase& Case : Cases) {
    std::vector<std::string> Lines = WordWrap(Case.Text, 79);
    EXPECT_EQ(Lines, Case.Lines) << Case.What;
    // Every line returned is held to the width as well as matched.
    for (const std::string& Line : Lines) EXPECT_LE(Line.size(), 79u) << Case.What;
  }
}
