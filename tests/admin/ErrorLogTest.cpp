/*
 * Tests the log viewer TfErrorLog and its search helper TLogSearch with files in temporary
 * directories. The viewer keeps one tab list per log kind, lkError and lkGame, opens each path
 * only once, creates a missing log with an initial line stamped from its Now function, and tracks
 * the active page and tab. TLogSearch remembers where its last match was, so repeated Find calls
 * walk through a text. The initial line's date format is checked in the current locale and again
 * in a German one built for the test.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>

#include "admin/ErrorLog.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// std::tm counts years from 1900 and months from 0, so At(2024, 12, 9, ...) stores 124 and 11; the
// remaining fields stay zero.
std::tm At(int Year, int Month, int Day, int Hour, int Minute, int Second) {
  std::tm Time{};
  Time.tm_year = Year - 1900;
  Time.tm_mon = Month - 1;
  Time.tm_mday = Day;
  Time.tm_hour = Hour;
  Time.tm_min = Minute;
  Time.tm_sec = Second;
  return Time;
}

}  // namespace

// Each case uses a fresh TLogSearch and runs its steps in order. In "abab" going down, finds are
// at index 0, then 2, then none; going up starts from the end. Word needs a non-word character or
// an end on both sides, so in "a_log log2 log" only the last "log", at index 11, counts,
// underscore and digit both being word characters. Empty text and text longer than the log are
// never found.
TEST(LogSearch, FindsFromWhereTheLastMatchWas) {
  struct Step {
    const char* Text;
    TSearchOptions Options;
    int Found;  // 1-based place, 0 for "Text not found"
  };
  struct Case {
    const char* Log;
    std::vector<Step> Steps;
  };
  const TSearchOptions Down{true, false, false}, Up{false, false, false}, Word{true, true, false},
      WordUp{false, true, false}, Case_{true, false, true};
  for (const Case& C : std::vector<Case>{
           {"abab", {{"ab", Down, 1}, {"ab", Down, 3}, {"ab", Down, 0}}},
           {"aab", {{"aa", Up, 1}, {"aa", Up, 0}}},
           {"abab", {{"ab", Up, 3}, {"ab", Up, 1}, {"ab", Up, 0}}},
           {"catalog log", {{"log", Word, 9}, {"log", Word, 0}}},
           {"log catalog", {{"log", WordUp, 1}}},
           {"a_log log2 log", {{"log", Word, 12}}},
           // Without Match case both sides compare in upper case.
           {"Error ERROR error", {{"error", Down, 1}, {"error", Case_, 13}, {"ERROR", Case_, 7}}},
           // Another text starts from the beginning again.
           {"x y x y", {{"x", Down, 1}, {"x", Down, 5}, {"y", Down, 3}}},
           {"abc", {{"", Down, 0}, {"abcd", Down, 0}, {"abc", Up, 1}}},
       }) {
    TLogSearch Search;
    for (const Step& S : C.Steps) {
      size_t Got = Search.Find(C.Log, S.Text, S.Options);
      EXPECT_EQ(Got == TLogSearch::NotFound ? 0 : static_cast<int>(Got) + 1, S.Found)
          << "'" << S.Text << "' in '" << C.Log << "'";
    }
  }
}

TEST(ErrorLog, ALogIsOpenedOnceAndMadeWhenMissing) {
  TTempDir Dir;
  TfErrorLog Viewer;
  // A fixed Now makes the initial line written into a missing log predictable.
  Viewer.Now = [] { return At(2024, 12, 9, 18, 35, 7); };
  WriteWholeFile(Dir.File("QVERR.LOG"), "first\n");
  Viewer.OpenLog(lkError, Dir.File("QVERR.LOG"), " A ");
  WriteWholeFile(Dir.File("QVERR.LOG"), "first\nsecond\n");
  // Opening the same path again reloads its text but keeps the first caption and adds no tab.
  Viewer.OpenLog(lkError, Dir.File("QVERR.LOG"), " A again ");
  ASSERT_EQ(Viewer.Tabs(lkError).size(), 1u);
  EXPECT_EQ(Viewer.Tabs(lkError)[0].Text, "first\nsecond\n");  // reloaded
  EXPECT_EQ(Viewer.Tabs(lkError)[0].Caption, " A ");

  Viewer.OpenLog(lkGame, Dir.File("QVGAME.LOG"), " A ");
  // 18:35:07 is written as 06:35:07 PM, month before day.
  EXPECT_EQ(ReadWholeFile(Dir.File("QVGAME.LOG")), "QVGame log initialized 12/09/2024 06:35:07 PM\n");
  EXPECT_EQ(Viewer.ActivePage(), lkGame);
  EXPECT_EQ(Viewer.ActiveLog()->Path, Dir.File("QVGAME.LOG"));
}

TEST(ErrorLog, PurgeLeavesExactlyTheInitialLine) {
  TTempDir Dir;
  TfErrorLog Viewer;
  Viewer.Now = [] { return At(2024, 12, 9, 18, 35, 7); };
  WriteWholeFile(Dir.File("QVERR.LOG"), "one\ntwo\nthree\n");
  Viewer.OpenLog(lkError, Dir.File("QVERR.LOG"), "A");
  // Purge rewrites the active log so it holds only a fresh initial line, on disk and in the tab.
  Viewer.Purge();
  EXPECT_EQ(ReadWholeFile(Dir.File("QVERR.LOG")), "QVerror log initialized 12/09/2024 06:35:07 PM\n");
  EXPECT_EQ(Viewer.ActiveLog()->Text, "QVerror log initialized 12/09/2024 06:35:07 PM\n");
  // Hour 0 becomes 12 AM.
  EXPECT_EQ(InitialLogLine(lkGame, At(2025, 1, 2, 0, 5, 9)), "QVGame log initialized 01/02/2025 12:05:09 AM");
}

TEST(ErrorLog, TheInitialLineIsTheSameInEveryLocale) {
  // A German time locale has no AM and PM; it is made for this test, as
  // machines seldom have one installed.
  TTempDir Locales;
  // localedef builds the locale in a temporary directory, and LOCPATH makes setlocale look there.
  std::string Make = "localedef -i de_DE -f UTF-8 '" + Locales.File("de_DE.UTF-8") + "' >/dev/null 2>&1";
  if (std::system(Make.c_str()) != 0) GTEST_SKIP() << "localedef cannot make a German locale here";
  ::setenv("LOCPATH", Locales.Path().c_str(), 1);
  // LC_TIME is put back and LOCPATH removed before any skip or assertion, so later tests do not
  // run in the German locale.
  std::string Before = std::setlocale(LC_TIME, nullptr);
  bool German = std::setlocale(LC_TIME, "de_DE.UTF-8") != nullptr;
  std::string Evening = InitialLogLine(lkError, At(2024, 12, 9, 18, 35, 7));
  std::string Midnight = InitialLogLine(lkGame, At(2025, 1, 2, 0, 5, 9));
  std::setlocale(LC_TIME, Before.c_str());
  ::unsetenv("LOCPATH");
  if (!German) GTEST_SKIP() << "the German locale made by localedef does not load";
  EXPECT_EQ(Evening, "QVerror log initialized 12/09/2024 06:35:07 PM");
  EXPECT_EQ(Midnight, "QVGame log initialized 01/02/2025 12:05:09 AM");
}

TEST(ErrorLog, ClosingMakesThePreviousTabActive) {
  TTempDir Dir;
  TfErrorLog Viewer;
  for (const char* Name : {"a", "b", "c"}) {
    fs::create_directories(Dir.File(Name));
    Viewer.OpenGameLog(Dir.File(Name), Name);  // the error page is active at first
  }
  auto Captions = [&] {
    std::string Text;
    for (const TLogTab& Tab : Viewer.Tabs(lkError)) Text += Tab.Caption;
    return Text + ":" + (Viewer.ActiveLog() ? Viewer.ActiveLog()->Caption : "-");
  };
  EXPECT_EQ(Captions(), "abc:c");
  Viewer.SetActiveTab(lkError, 0);
  Viewer.CloseActive();  // wraps round to the last
  EXPECT_EQ(Captions(), "bc:c");
  Viewer.CloseActive();
  EXPECT_EQ(Captions(), "b:b");
  Viewer.CloseActive();
  // No tabs remain and ActiveLog is null.
  EXPECT_EQ(Captions(), ":-");
  Viewer.OpenLog(lkGame, Dir.File("a/QVGAME.LOG"), "g");
  Viewer.OpenLog(lkError, Dir.File("a/QVERR.LOG"), "e");
  Viewer.CloseAll();
  EXPECT_TRUE(Viewer.Tabs(lkGame).empty() && Viewer.Tabs(lkError).empty());
  EXPECT_TRUE(fs::exists(Dir.File("a/QVERR.LOG")));  // closing keeps the file
}
