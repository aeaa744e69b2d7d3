/*
 * Drives TGameEditor through a scripted terminal, one chunk of keys per read, then checks what it
 * saved. Edit runs the editor to the end and requires three things: one close of the terminal,
 * every chunk consumed, and output that the screen model finds no faults in. Config and RaceIds
 * reload the files afterwards. RaceIds also requires the master file to match the race list byte
 * for byte.
 */
#include <gtest/gtest.h>

#include "standins/GameEditor.h"
#include "standins/GameFiles.h"
#include "standins/StandinFixtures.h"
#include "support/TestSupport.h"

namespace {
class GameEditorTest : public ::testing::Test {
 protected:
  void SetUp() override { ForgeGame(Dir.Path()); }

  // When Result is given it receives Run's exit code.
  std::string Edit(std::vector<std::string> Chunks, int* Result = nullptr) {
    TScriptTerminal Terminal(std::move(Chunks));
    TGameOptions Options;
    Options.Directory = Dir.Path();
    Options.UserName = "Op";
    int Code = TGameEditor(Terminal, Options).Run();
    if (Result) *Result = Code;
    EXPECT_EQ(Terminal.Closes(), 1);
    // Leftover input would mean the editor stopped before the script did.
    EXPECT_FALSE(Terminal.InputLeft());
    TScreenModel Screen;
    Screen.Feed(Terminal.Output());
    EXPECT_TRUE(Screen.Faults().empty()) << ::testing::PrintToString(Screen.Faults());
    return Terminal.Output();
  }

  TGameConfig Config() {
    TGameConfig Result;
    EXPECT_TRUE(TGameStore(Dir.Path()).LoadConfig(Result));
    return Result;
  }

  std::vector<std::string> RaceIds() {
    std::string Text;
    EXPECT_TRUE(ReadGameFile(Dir.File(RaceListFile), Text));
    std::string Master;
    EXPECT_TRUE(ReadGameFile(Dir.File(RaceMasterFile), Master));
    EXPECT_EQ(Master, Text) << "the definitions follow the list";
    return ReadRaceIds(Text);
  }

  TTempDir Dir;
};
}  // namespace

TEST_F(GameEditorTest, ChangesSettingsOnlyWithinTheirRanges) {
  int Result = -1;
  // Sets TurnsPerDay to 60, then tries 0 and "many", both refused. It sets the name with CR LF and
  // then gives a bare Enter for the name, which leaves "Red Space" in place.
  std::string Output = Edit({"2", "60\r", "2", "0\r", "2", "many\r", "1", "Red Space\r\n", "1", "\r", "q"}, &Result);
  EXPECT_EQ(Result, 0);
  EXPECT_EQ(Config().TurnsPerDay(), 60);
  EXPECT_EQ(Config().GameName(), "Red Space");
  EXPECT_NE(Output.find("\"0\" is not a number from 1 to 10000."), std::string::npos);
  EXPECT_NE(Output.find("\"many\" is not a number"), std::string::npos);
  // Each accepted change is logged with the user name passed in Options.
  EXPECT_NE(ReadWholeFile(Dir.File(GameLogFile)).find("QVEDIT (Op): TurnsPerDay set to 60."), std::string::npos);
}

TEST_F(GameEditorTest, AddsAndDeletesRacesInTheListTheServerReads) {
  std::vector<std::string> Before = RaceIds();
  // Races menu, add, plural, ID, start count 4, Enter for the default maximum, then quit twice.
  // The new race goes to the end with MaxNumber 10.
  Edit({"a", "a", "Greys\r", "Grey\r", "4\r", "\r", "q", "q"});
  std::vector<std::string> After = Before;
  After.push_back("Grey");
  EXPECT_EQ(RaceIds(), After);
  TRaceList List;
  ASSERT_TRUE(List.Load(Dir.File(RaceListFile)));
  EXPECT_EQ(List.Races.back().Value("RacePlural"), "Greys");
  EXPECT_EQ(List.Races.back().Value("StartNumber"), "4");
  EXPECT_EQ(List.Races.back().Value("MaxNumber"), "10");

  // Deletes race 1 and then asks for 99, which matches nothing, so only the first ID leaves the
  // list.
  Edit({"a", "d", "1\r", "d", "99\r", "q", "q"});
  After.erase(After.begin());
  EXPECT_EQ(RaceIds(), After);
}

TEST_F(GameEditorTest, RefusesRaceIdsTheServerCouldNotPassOn) {
  std::vector<std::string> Before = RaceIds();
  struct TCase {
    const char* Id;
    bool CountsAsked;  // a malformed ID is refused at once, a taken one after the counts
    const char* Message;
  };
  for (const TCase& Case : std::vector<TCase>{{"Two Words", false, "A race ID is one word"},
                                              {"A=B", false, "A race ID is one word"},
                                              {"kra", true, "There is a race with the ID kra already."}}) {
    std::vector<std::string> Script = {"a", "a", "Bad\r", std::string(Case.Id) + "\r"};
    // A taken ID is refused only after the two counts, so those cases feed two Enters first.
    if (Case.CountsAsked) Script.insert(Script.end(), {"\r", "\r"});
    Script.insert(Script.end(), {"q", "q"});
    std::string Output = Edit(Script);
    EXPECT_EQ(RaceIds(), Before) << Case.Id;
    EXPECT_NE(Output.find(Case.Message), std::string::npos) << Case.Id;
  }
}

TEST_F(GameEditorTest, ADirectoryWithoutAGameIsToldAndClosed) {
  TTempDir Empty;
  TScriptTerminal Terminal;
  TGameOptions Options;
  Options.Directory = Empty.Path();
  // With no game files, Run returns 1, names the directory, and still closes the terminal once.
  EXPECT_EQ(TGameEditor(Terminal, Options).Run(), 1);
  EXPECT_NE(Terminal.Output().find("There is no game to edit in " + Empty.Path()), std::string::npos);
  EXPECT_EQ(Terminal.Closes(), 1);
}
