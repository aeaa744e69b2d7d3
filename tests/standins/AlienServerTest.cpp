#include <gtest/gtest.h>

#include <cstdlib>

#include "kit/ChildKit.h"
#include "standins/AlienServer.h"
#include "standins/GameFiles.h"
#include "standins/StandinFixtures.h"
#include "support/TestSupport.h"

namespace {
// The commands that follow the escape bytes, in order; -1 for an escape
// followed by anything else or by nothing.
std::vector<int> Commands(const std::string& Stream) {
  std::vector<int> Result;
  // The index skips the byte after each escape, so that byte is never itself checked as an escape.
  for (size_t Index = 0; Index < Stream.size(); ++Index)
    if (static_cast<unsigned char>(Stream[Index]) == AlienEscape) {
      // An escape as the very last byte has no follower and records -1.
      int Next = Index + 1 < Stream.size() ? static_cast<unsigned char>(Stream[Index + 1]) : -1;
      // Only bytes in the closed range from AlienRestartOn to AlienReady count as commands.
      // Anything else becomes -1, so a stray escape shows up as a mismatch against the expected
      // vector.
      Result.push_back(Next >= AlienRestartOn && Next <= AlienReady ? Next : -1);
      ++Index;
    }
  return Result;
}

// Lines the server prints after its ready command.
size_t EventsAfterReady(const std::string& Stream) {
  // Only the first ready sequence counts. Without one the result is 0, whatever lines were
  // printed.
  size_t Ready = Stream.find("\xFF\x82");
  if (Ready == std::string::npos) return 0;
  size_t Lines = 0;
  // Each step moves past both bytes of a CR LF, and a last line without CR LF is not counted.
  for (size_t At = Stream.find("\r\n", Ready); At != std::string::npos; At = Stream.find("\r\n", At + 2)) ++Lines;
  return Lines;
}
}  // namespace

TEST(AlienCommandLine, TakesTheDirectoryTheOptionsAndTheRaceAsWritten) {
  TAlienOptions Options;
  std::string Error;
  // DATA's value is percent-decoded, so %3A and %5C become the colon and backslashes of the
  // expected directory. The race is the word after the double blank.
  ASSERT_TRUE(ReadAlienOptions("QV QdMWtK DATA=C%3A%5CGAMES%5CA1  Kra", Options, Error)) << Error;
  EXPECT_EQ(Options.Directory, "C:\\GAMES\\A1");
  EXPECT_EQ(Options.Race, "Kra");
  // Without a restart word the flag stays false.
  EXPECT_FALSE(Options.Restart);

  Options = TAlienOptions();
  // Lowercase "restart" and mixed-case "Split" still set their flags, and FLOOD takes a number.
  ASSERT_TRUE(ReadAlienOptions("QV QdMWtK DATA=%2Fg restart Split FLOOD=500  zhul", Options, Error)) << Error;
  EXPECT_EQ(Options.Race, "zhul");
  EXPECT_TRUE(Options.Restart);
  EXPECT_TRUE(Options.Split);
  EXPECT_EQ(Options.Flood, 500);

  // Refused lines: no race after the blanks, an unknown word, FAIL=x with no DATA pair, and an
  // empty line.
  for (const char* Bad : {"QV QdMWtK DATA=%2Fg ", "QV QdMWtK DATA=%2Fg BOGUS  Kra", "QV QdMWtK FAIL=x  Kra", ""}) {
    // Resetting Options each time means no field left over from an earlier case can make a bad
    // line look accepted.
    Options = TAlienOptions();
    EXPECT_FALSE(ReadAlienOptions(Bad, Options, Error)) << Bad;
  }
}

TEST(AlienCommandLine, TakesOptionsFromTheEnvironmentForAllOrOneRace) {
  ::setenv("XENOSERV_OPTIONS", "NORESTART EVERY=5", 1);
  ::setenv("XENOSERV_OPTIONS_Kra", "FAIL=2", 1);
  TAlienOptions Kra, Zhul;
  std::string Error;
  EXPECT_TRUE(ReadAlienOptions("QV QdMWtK DATA=%2Fg  Kra", Kra, Error));
  EXPECT_TRUE(ReadAlienOptions("QV QdMWtK DATA=%2Fg  Zhul", Zhul, Error));
  ::unsetenv("XENOSERV_OPTIONS");
  ::unsetenv("XENOSERV_OPTIONS_Kra");
  EXPECT_TRUE(Kra.NoRestart && Zhul.NoRestart);
  EXPECT_EQ(Kra.EveryMs, 5);
  EXPECT_EQ(Kra.FailAfter, 2);
  // Zhul gets no FAIL option, and -1 is what FailAfter holds then.
  EXPECT_EQ(Zhul.FailAfter, -1);
}

// Each run gets a scripted terminal whose only input is a timeout. The server therefore prints its
// startup, one event and ends.
TEST(AlienServer, SplitsEachEscapeFromItsCommandOnlyWhenAsked) {
  for (bool Split : {false, true}) {
    TAlienOptions Options;
    Options.Race = "Kra";
    Options.Restart = true;
    Options.Split = Split;
    Options.EveryMs = 1;
    TScriptTerminal Terminal({TScriptTerminal::Timeout()});
    EXPECT_EQ(TAlienServer(Terminal, Options).Run(), 0);
    const std::vector<std::string>& Writes = Terminal.Writes();
    std::vector<std::string> Escapes;
    // A write counts as escape traffic when it holds the escape byte or is a lone command byte.
    // With Split the escape and its command arrive as separate writes, otherwise as one two-byte
    // write.
    for (const std::string& Write : Writes)
      if (Write.find('\xFF') != std::string::npos || Write == "\x80" || Write == "\x82") Escapes.push_back(Write);
    if (Split)
      EXPECT_EQ(Escapes, (std::vector<std::string>{"\xFF", "\x80", "\xFF", "\x82"}));
    else
      EXPECT_EQ(Escapes, (std::vector<std::string>{"\xFF\x80", "\xFF\x82"}));
    EXPECT_EQ(EventsAfterReady(Terminal.Output()), 1u) << "one event, then the input ended";
    // The server closes its terminal exactly once per run.
    EXPECT_EQ(Terminal.Closes(), 1);
  }
}

// The escape byte appears both in the race file and in the race ID, yet the output must hold
// exactly one escape, the ready command. Every other copy of the byte is therefore altered before
// it is written.
TEST(AlienServer, ItsTextNeverCarriesTheEscapeByte) {
  TTempDir Dir;
  ForgeGame(Dir.Path());
  // A hand-edited race file and a race name with the escape byte in them.
  WriteWholeFile(Dir.File(RaceListFile), "RacePlural=K\xFFra\nRaceID=K\xFF\x80\nDescription=Bad\xFF\x81\n");
  TAlienOptions Options;
  Options.Directory = Dir.Path();
  Options.Race = "K\xFF\x80";
  Options.Flood = 300;
  Options.EveryMs = 1;
  TScriptTerminal Terminal({TScriptTerminal::Timeout()});
  TAlienServer(Terminal, Options).Run();
  // The escape byte after "Bad" in the description shows as a question mark.
  EXPECT_NE(Terminal.Output().find("Bad?"), std::string::npos) << "the race's record was found and shown";
  EXPECT_EQ(Commands(Terminal.Output()), std::vector<int>{AlienReady});
}

class XenoservProgram : public ::testing::Test {
 protected:
  void SetUp() override { ForgeGame(Dir.Path()); }
  // Builds the arguments the way the manager does: the fixed pair and the percent-encoded DATA,
  // then each word of Words, then an empty argument and the race.
  std::unique_ptr<TChildProcess> Start(const std::string& Words, const std::vector<std::string>& Environment = {}) {
    TChildProcess::TOptions Options;
    Options.Arguments = {"QV", "QdMWtK", "DATA=" + PercentEncode(Dir.Path())};
    for (size_t Start = 0; Start < Words.size();) {
      // When no space is left, find returns npos, which is clamped to the end of the string.
      size_t End = std::min(Words.find(' ', Start), Words.size());
      // Empty pieces are dropped, so "A  B" gives just A and B.
      if (End > Start) Options.Arguments.push_back(Words.substr(Start, End - Start));
      Start = End + 1;
    }
    Options.Arguments.push_back("");  // the two blanks before the race
    Options.Arguments.push_back("Kra");
    Options.Environment = Environment;
    return std::make_unique<TChildProcess>(GameProgram("XENOSERV.EXE"), Options);
  }
  TTempDir Dir;
};

TEST_F(XenoservProgram, WritesTheProtocolEachOptionAsksFor) {
  struct TCase {
    const char* Words;
    int ExitCode;
    std::vector<int> Commands;
    size_t Events;  // at least this many event lines after ready
    const char* Shown;
  };
  const int On = AlienRestartOn, Off = AlienRestartOff, Ready = AlienReady;
  // A NOREADY run writes no commands at all. FAIL and CRASH end with codes 1 and 3, and RESTART or
  // NORESTART put their command before ready.
  for (const TCase& Case : std::vector<TCase>{
           {"EVENTS=2 EVERY=10", 0, {Ready}, 2, "Kra: 3 ships at the start, at most 12."},
           {"RESTART EVENTS=1 EVERY=10", 0, {On, Ready}, 1, "Ready."},
           {"NORESTART EVENTS=1 EVERY=10", 0, {Off, Ready}, 1, "Ready."},
           {"SPLIT RESTART EVENTS=1 EVERY=10", 0, {On, Ready}, 1, "Ready."},
           {"NOREADY EVENTS=2 EVERY=10", 0, {}, 0, "Swarming raiders"},
           {"FAIL=0", 1, {Ready}, 0, "Fatal error in the Kra server"},
           {"RESTART FAIL=2 EVERY=10", 1, {On, Ready}, 3, "Fatal error in the Kra server"},
           {"CRASH", 3, {Ready}, 0, "Ready."},
       }) {
    auto Server = Start(Case.Words);
    int Code = Server->Finish();
    EXPECT_EQ(Code, Case.ExitCode) << Case.Words << ": " << Server->Errors();
    EXPECT_EQ(Commands(Server->Output()), Case.Commands) << Case.Words;
    // Events is a lower bound because timing can let more events through before the program ends.
    EXPECT_GE(EventsAfterReady(Server->Output()), Case.Events) << Case.Words;
    EXPECT_NE(Server->Output().find(Case.Shown), std::string::npos) << Case.Words << ": " << Server->Output();
  }
}

TEST_F(XenoservProgram, FloodsBeforeReadyAndFailsBeforeStartingWhenTold) {
  auto Flood = Start("FLOOD=200000 EVENTS=1 EVERY=10");
  EXPECT_EQ(Flood->Finish(), 0);
  // The ready sequence sits at offset 200000 or later, so all the flooded output comes before it.
  EXPECT_GE(Flood->Output().find("\xFF\x82"), 200000u);
  EXPECT_EQ(Commands(Flood->Output()), std::vector<int>{AlienReady});

  // FAILSTART in the race's own variable makes the program exit with 1 before writing anything to
  // its output; the reason goes to the error stream.
  auto Failing = Start("", {"XENOSERV_OPTIONS_Kra=FAILSTART"});
  EXPECT_EQ(Failing->Finish(), 1);
  EXPECT_EQ(Failing->Output(), "") << "nothing written: it never opened its channel";
  EXPECT_NE(Failing->Errors().find("told to fail"), std::string::npos);
}

TEST_F(XenoservProgram, EndsWhenItsInputEndsAndHangsWhenTold) {
  auto Server = Start("");
  ASSERT_TRUE(Server->WaitForOutput("\xFF\x82"));
  Server->CloseInput();
  // A normal server must end within 1.5 seconds of its input closing, with code 0.
  EXPECT_TRUE(Server->EndsWithin(1500)) << "it keeps running without its manager";
  EXPECT_EQ(Server->Finish(), 0);

  auto Hanging = Start("HANG");
  ASSERT_TRUE(Hanging->WaitForOutput("Hanging"));
  Hanging->CloseInput();
  // With HANG it is still running 300 ms after its input closed, and it wrote no command before
  // that.
  EXPECT_FALSE(Hanging->EndsWithin(300));
  EXPECT_TRUE(Commands(Hanging->Output()).empty());
}
