/*
 * Tests QVShell.exe and its parts. ShellCommandLine must build the line each program expects from
 * a TShellRequest, and ReadShellRequest must read the seven percent-encoded pairs and the SHELL
 * flags. The program itself is run through TChildProcess, RunProgram and TTerminalProcess against
 * shell scripts that write how they were started to a report file. Those runs check that the exit
 * code passes through, that the working directory and line are right, that hidden programs get no
 * input, that bad names are refused and that the shell waits for Enter at a terminal.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kit/ChildKit.h"
#include "standins/GameData.h"
#include "standins/GameFiles.h"
#include "standins/StandinFixtures.h"
#include "standins/ToolsShell.h"
#include "support/TestSupport.h"

namespace {
// The shell's line as the command center builds it: seven pairs, each value
// encoded, each pair followed by a blank.
std::vector<std::string> ShellWords(const std::string& App, const std::string& Dir, const std::string& User,
                                    const std::string& Data, const std::string& Desc, const std::string& Shell,
                                    const std::string& Extra) {
  // Every value is encoded, so an empty value still gives a word such as "EXTRA=" and each pair
  // stays a single argument.
  return {"APP=" + PercentEncode(App),    "DIR=" + PercentEncode(Dir),   "USER=" + PercentEncode(User),
          "DATA=" + PercentEncode(Data),  "DESC=" + PercentEncode(Desc), "SHELL=" + PercentEncode(Shell),
          "EXTRA=" + PercentEncode(Extra)};
}

// A program directory whose VNTREL.EXE and QVEDIT.EXE report how they were started.
class TRecordingPrograms {
 public:
  TRecordingPrograms() {
    for (const char* Name : {"VNTREL.EXE", "QVEDIT.EXE"}) {
      // Each script writes its arguments, XARN_CMDLINE, working directory, XARN_STARTUPINFO
      // ("none" when unset) and one line of standard input to the file named by SHELLTEST_OUT. It
      // then prints a line and exits with 7, so a shell exit code of 7 can only have come from the
      // program.
      WriteWholeFile(Dir.File(Name),
                     "#!/bin/sh\n"
                     "{ echo \"ARGS:$*\"; echo \"CMDLINE:$XARN_CMDLINE\"; echo \"PWD:$(pwd)\";"
                     " echo \"STARTUP:${XARN_STARTUPINFO-none}\"; } > \"$SHELLTEST_OUT\"\n"
                     "if read LINE; then echo \"INPUT:$LINE\"; else echo \"INPUT:none\"; fi >> \"$SHELLTEST_OUT\"\n"
                     "echo program output\n"
                     "exit 7\n");
      ::chmod(Dir.File(Name).c_str(), 0755);
    }
  }
  std::string Report() const { return ReadWholeFile(Out.File("report")); }
  // Handed to the shell's environment so that the scripts it starts know where to write their
  // report.
  std::string Environment() const { return "SHELLTEST_OUT=" + Out.File("report"); }
  TTempDir Dir, Out;
};
}  // namespace

TEST(ShellCommandLine, EachProgramGetsTheLineItExpects) {
  struct TCase {
    const char* App;
    const char* User;
    const char* Desc;
    bool Sysop;
    const char* Extra;
    const char* Expected;
  };
  // The words after DATA depend on App and the request. A user adds QVUSER, Sysop turns IP= into
  // SYSOPIP=, and Extra is appended. UNIFORGE gets DESC with its outer blanks trimmed and IP left
  // out, and upkeep gets only DATA. Every line ends in a blank.
  for (const TCase& Case : std::vector<TCase>{
           {"VNTREL", "Red Fox", " A1 ", true, "",
            "QV QdMWtK DATA=C%3A%5CGAMES%5CA1 QVUSER=Red%20Fox  SYSOPIP=127%2E0%2E0%2E1 "},
           {"VNTREL", "", " A1 ", false, "", "QV QdMWtK DATA=C%3A%5CGAMES%5CA1 IP=127%2E0%2E0%2E1 "},
           {"QVEDIT", "Bob", " A1 ", true, "NOPASS",
            "QV QdMWtK DATA=C%3A%5CGAMES%5CA1 QVUSER=Bob IP=127%2E0%2E0%2E1 NOPASS "},
           {"UNIFORGE", "", " Red Space ", false, "", "QV QdMWtK DATA=C%3A%5CGAMES%5CA1 DESC=Red%20Space "},
           {"upkeep", "", "", false, "", "QV QdMWtK DATA=C%3A%5CGAMES%5CA1 "},
       }) {
    TShellRequest Request;
    Request.App = Case.App;
    Request.User = Case.User;
    Request.Data = "C:\\GAMES\\A1";
    Request.Desc = Case.Desc;
    Request.Sysop = Case.Sysop;
    Request.Extra = Case.Extra;
    EXPECT_EQ(ShellCommandLine(Request), Case.Expected) << Case.App;
  }
}

TEST(ShellRequest, ReadsTheSevenPairsAndTheFlags) {
  // SHELL holds flags separated by blanks, matched without regard to case, as the lowercase "close
  // hide" below shows.
  TShellRequest Request = ReadShellRequest(ParseCommandLine(
      "APP=VNTREL DIR=%2Fsrv%2Fxarn%2FGAME USER=Bob DATA=C%3A%5CGAMES%5CA1 DESC=%20A1%20 SHELL=SYSOP%20CLOSE EXTRA= "));
  EXPECT_EQ(Request.App, "VNTREL");
  EXPECT_EQ(Request.Dir, "/srv/xarn/GAME");
  EXPECT_EQ(Request.User, "Bob");
  EXPECT_EQ(Request.Data, "C:\\GAMES\\A1");
  EXPECT_EQ(Request.Desc, " A1 ");
  EXPECT_EQ(Request.Extra, "");
  EXPECT_TRUE(Request.Sysop);
  EXPECT_TRUE(Request.Close);
  EXPECT_FALSE(Request.Hide);
  Request = ReadShellRequest(ParseCommandLine("APP=UPKEEP DIR= USER= DATA= DESC= SHELL=close%20hide EXTRA= "));
  EXPECT_TRUE(Request.Close && Request.Hide && !Request.Sysop);
}

TEST(ShellProgram, StartsTheProgramWithItsLineInTheProgramDirectory) {
  TRecordingPrograms Programs;
  TChildProcess::TOptions Options;
  Options.Arguments = ShellWords("VNTREL", Programs.Dir.Path(), "Bob", "/g/A1", " A1 ", "SYSOP", "");
  // XARN_STARTUPINFO is set for the shell only; Report[3] checks that it never reaches the
  // program.
  Options.Environment = {Programs.Environment(), "XARN_STARTUPINFO=00"};
  TChildProcess Shell(GameProgram("QVShell.exe"), Options);
  Shell.Send("hello\n");
  Shell.CloseInput();
  EXPECT_EQ(Shell.Finish(), 7) << "the program's exit code is the shell's";
  std::string Expected = "QV QdMWtK DATA=%2Fg%2FA1 QVUSER=Bob  SYSOPIP=127%2E0%2E0%2E1 ";
  std::vector<std::string> Report = FileLines(Programs.Out.File("report"));
  ASSERT_EQ(Report.size(), 5u) << Programs.Report();
  // $* rejoins the words with single blanks, so the double blank seen in CMDLINE is gone here;
  // CMDLINE keeps the exact line.
  EXPECT_EQ(Report[0], "ARGS:QV QdMWtK DATA=%2Fg%2FA1 QVUSER=Bob SYSOPIP=127%2E0%2E0%2E1");
  EXPECT_EQ(Report[1], "CMDLINE:" + Expected);
  EXPECT_EQ(Report[2], "PWD:" + Programs.Dir.Path());
  EXPECT_EQ(Report[3], "STARTUP:none") << "a program run by the shell must not look for a channel";
  EXPECT_EQ(Report[4], "INPUT:hello");
  EXPECT_NE(Shell.Output().find("QVShell: starting VNTREL.EXE for A1"), std::string::npos) << Shell.Output();
  EXPECT_NE(Shell.Output().find("program output"), std::string::npos);
}

TEST(ShellProgram, AHiddenProgramGetsNoInputAndTheShellSaysNothing) {
  TRecordingPrograms Programs;
  TChildProcess::TOptions Options;
  // A lowercase name with HIDE: the program must get no standard input, and the shell must print
  // nothing of its own.
  Options.Arguments = ShellWords("qvedit", Programs.Dir.Path(), "", "/g", "", "CLOSE HIDE", "NOPASS");
  Options.Environment = {Programs.Environment()};
  TChildProcess Shell(GameProgram("QVShell.exe"), Options);
  Shell.Send("typed\n");  // left unread: nobody can type at a hidden program
  EXPECT_EQ(Shell.Finish(), 7);
  EXPECT_NE(Programs.Report().find("INPUT:none"), std::string::npos) << Programs.Report();
  EXPECT_NE(Programs.Report().find("ARGS:QV QdMWtK DATA=%2Fg IP=127%2E0%2E0%2E1 NOPASS"), std::string::npos);
  // Only the program's own line appears, with no banner from the shell.
  EXPECT_EQ(Shell.Output(), "program output\n");
}

TEST(ShellProgram, RefusesUnknownAndMissingPrograms) {
  TTempDir Empty;
  struct TCase {
    std::vector<std::string> Words;
    int ExitCode;
    const char* Message;
  };
  // Unknown names, a path, an empty name and a missing APP pair are refused as unknown, while a
  // known program absent from DIR gets its own exit code.
  for (const TCase& Case : std::vector<TCase>{
           {ShellWords("FORMAT", "", "", "/g", "", "CLOSE", ""), ShellUnknownProgram, "\"FORMAT\" is not a program"},
           {ShellWords("../../bin/sh", "", "", "/g", "", "CLOSE", ""), ShellUnknownProgram, "is not a program"},
           {ShellWords("", "", "", "/g", "", "CLOSE", ""), ShellUnknownProgram, "is not a program"},
           {ShellWords("UPKEEP", Empty.Path(), "", "/g", "", "CLOSE", ""), ShellMissingProgram,
            "UPKEEP.EXE is missing"},
           {{"DATA=%2Fg"}, ShellUnknownProgram, "APP=<program>"},
       }) {
    TProgramResult Shell = RunProgram(GameProgram("QVShell.exe"), Case.Words);
    EXPECT_EQ(Shell.ExitCode, Case.ExitCode) << Case.Message;
    EXPECT_NE(Shell.Errors.find(Case.Message), std::string::npos) << Shell.Errors;
  }
}

TEST(ShellProgram, RunsTheRealUpkeepAsTheUpkeepRunDoes) {
  TTempDir Game;
  // A forged game gives upkeep real data to work on.
  ForgeGame(Game.Path());
  // DIR empty: the programs are found beside the shell.
  TProgramResult Shell =
      RunProgram(GameProgram("QVShell.exe"), ShellWords("UPKEEP", "", "", Game.Path(), "Demo", "CLOSE HIDE", ""));
  EXPECT_EQ(Shell.ExitCode, 0) << Shell.Errors;
  EXPECT_EQ(Shell.Output.find("QVShell"), std::string::npos) << "hidden: the shell says nothing";
  TGameConfig Config;
  ASSERT_TRUE(TGameStore(Game.Path()).LoadConfig(Config));
  // Day 2 is what the test requires after this single upkeep run on the fresh game.
  EXPECT_EQ(Config.Day(), 2);
}

TEST(ShellProgram, AtATerminalWaitsForEnterUnlessToldToClose) {
  TRecordingPrograms Programs;
  {
    // Without CLOSE the shell must wait at the terminal after the program ends, so it must still
    // run 200 ms after the prompt shows.
    TTerminalProcess Shell(GameProgram("QVShell.exe"), ShellWords("VNTREL", Programs.Dir.Path(), "", "/g", "", "", ""),
                           {Programs.Environment()});
    // This is the one input line the recording script reads.
    Shell.Type("line for the game\r");
    ASSERT_TRUE(Shell.Shows("Press Enter to close this window..."));
    EXPECT_FALSE(Shell.Ended(200));
    Shell.Type("\r");
    EXPECT_TRUE(Shell.Ended(5000));
  }
  // With CLOSE the shell must end as soon as the program does, with no prompt to answer.
  TTerminalProcess Closing(GameProgram("QVShell.exe"),
                           ShellWords("VNTREL", Programs.Dir.Path(), "", "/g", "", "CLOSE", ""),
                           {Programs.Environment()});
  Closing.Type("line for the game\r");
  EXPECT_TRUE(Closing.Ended(5000));
}
