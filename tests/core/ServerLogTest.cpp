/*
 * Tests the server log inside a temporary working directory. The tests cover the file lines with
 * their time stamps and padded tag fields, and the screen list kept beside the file. They also
 * cover falling back to another file name or to no file, the status history, the escaping of
 * control characters and the permissions of the log file.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "core/ServerLog.h"
#include "platform/SystemInfo.h"
#include "support/TestSupport.h"

namespace {

// Runs the test inside a temporary directory, as the server runs inside ServerRoot.
class ServerLogTest : public ::testing::Test {
 protected:
  ServerLogTest() : FOld(GetCurrentDir()) { SetCurrentDir(Dir.Path()); }
  ~ServerLogTest() override { SetCurrentDir(FOld); }
  // Splits the file on newlines. Text after the last newline is not returned, so every line
  // counted was written complete.
  std::vector<std::string> FileLines(const std::string& Name) {
    std::vector<std::string> Lines;
    std::string All = ReadWholeFile(Dir.File(Name)), Line;
    for (char Each : All) {
      if (Each == '\n') {
        Lines.push_back(Line);
        Line.clear();
      } else {
        Line += Each;
      }
    }
    return Lines;
  }
  TTempDir Dir;
  TServerLog Log;

 private:
  std::string FOld;
};

}  // namespace

TEST_F(ServerLogTest, FileLinesCarryTimeTagFieldAndText) {
  Log.OpenLog(true);
  ASSERT_TRUE(Log.LoggingOn());
  Log.LogLine("Initializing Winsock...", "INIT");
  Log.LogLine("", "INIT");  // an empty screen line, no file line
  Log.LogLine("banner");
  Log.LogError("Unable to handle 200 nodes");
  Log.LogNode(3, "10.1.2.3", "Connect Player");
  Log.LogNode(12, "", "Logout");
  auto Lines = FileLines("XARN.LOG");
  ASSERT_EQ(Lines.size(), 5u);
  std::regex Stamp(R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d - )");
  for (const std::string& Line : Lines) EXPECT_TRUE(std::regex_search(Line, Stamp)) << Line;
  // Ten date characters, a space, eight time characters and " - " make 22, so substr(22) leaves
  // the tag field and the text. Tag and colon are padded to eight characters.
  EXPECT_EQ(Lines[0].substr(22), "INIT:   Initializing Winsock...");
  EXPECT_EQ(Lines[1].substr(22), ":       banner");
  EXPECT_EQ(Lines[2].substr(22), "ERROR:  Unable to handle 200 nodes");
  EXPECT_EQ(Lines[3].substr(22), "TRACE:  Node 3   IP: 10.1.2.3        Connect Player");
  // An empty address is written as Unknown. The node number is padded to four characters and the
  // address to sixteen.
  EXPECT_EQ(Lines[4].substr(22), "TRACE:  Node 12  IP: Unknown         Logout");
  // The empty line is kept on the screen but not in the file, and node lines go to the file only.
  EXPECT_EQ(Log.Screen().size(), 4u);  // node lines stay off the screen
  EXPECT_EQ(Log.Screen()[1].Text, "");
  EXPECT_EQ(Log.Screen()[3].Colour, clRed);
  EXPECT_EQ(Log.Screen()[0].Colour, clOlive);
  EXPECT_EQ(TServerLog::TagField("UPKEEP"), "UPKEEP: ");
  // A tag too long for eight characters is written whole, with no space after the colon.
  EXPECT_EQ(TServerLog::TagField("LONGTAGNAME"), "LONGTAGNAME:");
}

TEST_F(ServerLogTest, TheScreenKeepsTheLastEighteenLines) {
  for (int Index = 1; Index <= 25; ++Index) Log.LogLine(std::to_string(Index));
  ASSERT_EQ(Log.Screen().size(), 18u);
  // Of the 25 lines only 8 to 25 remain: 25 less 18 means the first 7 were dropped.
  EXPECT_EQ(Log.Screen().front().Text, "8");
  EXPECT_EQ(Log.Screen().back().Text, "25");
}

TEST_F(ServerLogTest, ALockedLogFileMovesToTheNextName) {
  TLogFile Holder;
  ASSERT_TRUE(Holder.Open(Dir.File("XARN.LOG"), false));
  // With XARN.LOG held open elsewhere, the log moves to XARN.LOG1 and writes there.
  Log.OpenLog(false);
  EXPECT_EQ(Log.LogFileName(), "XARN.LOG1");
  Log.LogLine("to the second file", "TRACE");
  EXPECT_EQ(FileLines("XARN.LOG1").size(), 1u);
  EXPECT_TRUE(FileLines("XARN.LOG").empty());
}

TEST_F(ServerLogTest, AppendingKeepsOldLinesAndNewStartsEmpty) {
  Log.OpenLog(true);
  Log.LogLine("first run", "INIT");
  Log.CloseLog();
  Log.OpenLog(false);
  Log.LogLine("second run", "INIT");
  Log.CloseLog();
  EXPECT_EQ(FileLines("XARN.LOG").size(), 2u);
  // OpenLog(true) empties an existing file, while OpenLog(false) above appended to it.
  Log.OpenLog(true);
  Log.CloseLog();
  EXPECT_TRUE(FileLines("XARN.LOG").empty());
  Log.LogLine("while closed", "INIT");  // screen only
  EXPECT_TRUE(FileLines("XARN.LOG").empty());
}

TEST_F(ServerLogTest, WithoutAnyUsableNameTheServerRunsWithoutAFile) {
  // /proc takes no new files, so every name fails and logging stays off while the screen still
  // gets its lines.
  SetCurrentDir("/proc");  // nothing can be created here
  Log.OpenLog(true);
  EXPECT_FALSE(Log.LoggingOn());
  Log.LogLine("still shown", "INIT");
  EXPECT_EQ(Log.Screen().back().Text, "still shown");
}

TEST_F(ServerLogTest, StatusKeepsElevenTextsAndItsColours) {
  // A set colour holds for the next status only; the status after it is shown in green.
  Log.SetStatusColour(clCyan);
  Log.SetStatus("Server offline");
  EXPECT_EQ(Log.StatusColour(), clCyan);
  Log.SetStatus("Server online");
  EXPECT_EQ(Log.StatusColour(), clGreen);  // green after each use
  for (int Index = 3; Index <= 12; ++Index) Log.SetStatus("status " + std::to_string(Index));
  ASSERT_EQ(Log.StatusHistory().size(), 11u);
  EXPECT_EQ(Log.StatusHistory().front(), "Server online");  // the twelfth dropped the oldest
  EXPECT_EQ(Log.StatusText(), "status 12");
  // The hint joins the history with CRLF. "Server online" is 13 characters, and with the 2 of CRLF
  // that makes 15.
  EXPECT_EQ(Log.StatusHint().substr(0, 15), "Server online\r\n");
  EXPECT_EQ(Log.StatusHint().substr(Log.StatusHint().size() - 9), "status 12");
}

TEST_F(ServerLogTest, NoTextStartsALineOfItsOwnOrDrivesTheTerminal) {
  Log.OpenLog(true);
  // A name as a hostile caller might give it: a forged line, a screen clear, a bell.
  Log.LogNode(1, "127.0.0.1", "Name evil\r\n01/01/2000 00:00:00 - ADMIN:  forged\x1b[2J\a");
  Log.LogLine("tab\tand delete\x7f", "TRACE");
  auto Lines = FileLines("XARN.LOG");
  ASSERT_EQ(Lines.size(), 2u);
  EXPECT_EQ(Lines[0].substr(22),
            "TRACE:  Node 1   IP: 127.0.0.1       Name evil##01/01/2000 00:00:00 - ADMIN:  forged#[2J#");
  EXPECT_EQ(Lines[1].substr(22), "TRACE:  tab#and delete#");
  EXPECT_EQ(Log.Screen().back().Text, "tab#and delete#");
}

TEST_F(ServerLogTest, TheLogFileIsPrivateToTheServersAccount) {
  auto Mode = [&](const std::string& Name) {
    struct stat Info;
    return ::stat(Dir.File(Name).c_str(), &Info) == 0 ? static_cast<int>(Info.st_mode & 0777) : -1;
  };
  Log.OpenLog(false);
  EXPECT_EQ(Mode("XARN.LOG"), 0600);
  Log.CloseLog();
  // One left readable by everybody keeps only what its account and group had.
  ASSERT_EQ(::chmod(Dir.File("XARN.LOG").c_str(), 0644), 0);
  Log.OpenLog(false);
  // Reopening an existing file clears the bits for others and keeps those of owner and group, so
  // 0644 becomes 0640.
  EXPECT_EQ(Mode("XARN.LOG"), 0640);
}
