/*
 * Tests the universe generator and the UNIFORGE.EXE program. Maps of several sizes and seeds are
 * checked for warp limits, two-way warps, reachability from sector 1 and ports holding both 'B'
 * and 'S'. The program is run on fresh and existing directories to check the files it writes, what
 * it keeps between runs and how it fails. The last test runs each program with "/?" and checks its
 * help text.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "kit/ChildKit.h"
#include "standins/GameFiles.h"
#include "standins/RaceList.h"
#include "standins/StandinFixtures.h"
#include "standins/UniverseForge.h"
#include "support/TestSupport.h"

TEST(GenerateUniverse, EveryMapIsConnectedTwoWayAndTradeable) {
  for (int Sectors : {10, 25, 60, 500})
    for (uint32_t Seed : {1u, 7u, 99u, 123456u}) {
      // Four sizes by four seeds give sixteen maps.
      TUniverse Universe = GenerateUniverse(Sectors, Seed);
      ASSERT_EQ(Universe.Sectors.size(), static_cast<size_t>(Sectors));
      for (const TSector& Sector : Universe.Sectors) {
        // At most six warps per sector, none back to itself, each to an existing sector and each
        // matched by a warp the other way.
        EXPECT_LE(Sector.Warps.size(), 6u);
        for (int Warp : Sector.Warps) {
          const TSector* Other = Universe.FindSector(Warp);
          ASSERT_NE(Other, nullptr);
          EXPECT_NE(Warp, Sector.Number);
          EXPECT_NE(std::find(Other->Warps.begin(), Other->Warps.end(), Sector.Number), Other->Warps.end())
              << "the warp " << Sector.Number << " to " << Warp << " has no way back";
        }
      }
      // Depth-first walk from sector 1 along warps; the set both marks and counts visited sectors,
      // so its size must equal the sector count.
      std::set<int> Reached = {1};
      std::vector<int> Queue = {1};
      while (!Queue.empty()) {
        int Here = Queue.back();
        Queue.pop_back();
        for (int Warp : Universe.FindSector(Here)->Warps)
          if (Reached.insert(Warp).second) Queue.push_back(Warp);
      }
      EXPECT_EQ(Reached.size(), static_cast<size_t>(Sectors)) << Sectors << " sectors, seed " << Seed;
      ASSERT_NE(Universe.FindPort(1), nullptr);
      for (const TPort& Port : Universe.Ports) {
        // Every port must have both 'B' and 'S' in Trades.
        EXPECT_NE(Port.Trades.find('B'), std::string::npos);
        EXPECT_NE(Port.Trades.find('S'), std::string::npos);
      }
    }
}

class UniforgeProgram : public ::testing::Test {
 protected:
  int Forge(const std::vector<std::string>& Arguments, std::string* Output = nullptr) {
    TProgramResult Result = RunProgram(GameProgram("UNIFORGE.EXE"), Arguments);
    // Standard output and errors are joined so a failure message shows both.
    if (Output) *Output = Result.Output + Result.Errors;
    return Result.ExitCode;
  }
  TTempDir Dir;
};

TEST_F(UniforgeProgram, CreatesACompleteGameTheServerCanRead) {
  std::string Game = Dir.File("games/new one");  // missing parents, a blank in the name
  std::string Output;
  // The line as the shell would pass it: two leading words, DATA percent-encoded and DESC with
  // outer blanks, which must become Name=Red Space.
  ASSERT_EQ(Forge({"QV", "QdMWtK", "DATA=" + PercentEncode(Game), "DESC=%20Red%20Space%20"}, &Output), 0) << Output;
  EXPECT_TRUE(MissingGameFiles(Game).empty());

  // GameStat.Lst: sections and key=value lines only.
  std::vector<std::string> Stats = FileLines(GamePath(Game, StatsFile));
  ASSERT_FALSE(Stats.empty());
  EXPECT_EQ(Stats[0], "[Game]");
  // Every stats line must be a [section] header or contain '='.
  for (const std::string& Line : Stats)
    EXPECT_TRUE((Line.front() == '[' && Line.back() == ']') || Line.find('=') != std::string::npos) << Line;
  EXPECT_NE(std::find(Stats.begin(), Stats.end(), "Name=Red Space"), Stats.end());

  std::string Races;
  ASSERT_TRUE(ReadGameFile(GamePath(Game, RaceListFile), Races));
  std::vector<std::string> Ids = ReadRaceIds(Races);
  ASSERT_GE(Ids.size(), 3u);
  for (const std::string& Id : Ids) EXPECT_TRUE(ValidRaceId(Id)) << Id;
  TRaceList List;
  List.Parse(Races);
  EXPECT_TRUE(List.Preamble.empty()) << "every race line belongs to a RacePlural record";
  EXPECT_EQ(List.Races.size(), Ids.size());

  // rfind from position 0 checks that the first line starts with the given text.
  EXPECT_EQ(FileLines(GamePath(Game, GameLogFile))[0].rfind("QVGame log initialized ", 0), 0u);
  EXPECT_EQ(FileLines(GamePath(Game, ErrorLogFile))[0].rfind("QVerror log initialized ", 0), 0u);
}

TEST_F(UniforgeProgram, KeepsCurrentSettingsAndRacesAndRestoresDefaultsWhenTheyAreGone) {
  std::string Game = Dir.File("game");
  // SEED=1 makes the first universe; the second run below passes no seed.
  ASSERT_EQ(Forge({"DATA=" + PercentEncode(Game), "SEED=1"}), 0);
  // The operator's own settings and races, and a player of the old universe.
  TGameStore Store(Game);
  TGameConfig Config;
  ASSERT_TRUE(Store.LoadConfig(Config));
  // Changed settings that the next run must keep; Sectors 40 must size the new universe.
  Config.SetNumber("TurnsPerDay", 7);
  Config.SetNumber("Sectors", 40);
  ASSERT_TRUE(Store.SaveConfig(Config));
  WriteWholeFile(GamePath(Game, RaceMasterFile), "RacePlural=Mine\nRaceID=Mine\n");
  std::vector<TPlayer> Players(1);
  Players[0].Name = "Old";
  ASSERT_TRUE(Store.SavePlayers(Players));

  ASSERT_EQ(Forge({"DATA=" + PercentEncode(Game)}), 0);
  TUniverse Universe;
  ASSERT_TRUE(Store.LoadConfig(Config) && Store.LoadUniverse(Universe) && Store.LoadPlayers(Players));
  EXPECT_EQ(Config.TurnsPerDay(), 7);
  EXPECT_EQ(Universe.Sectors.size(), 40u);
  EXPECT_TRUE(Players.empty()) << "a new universe starts without traders";
  EXPECT_EQ(ReadRaceIds(ReadWholeFile(GamePath(Game, RaceListFile))), std::vector<std::string>{"Mine"});

  // What the command center does for "default data".
  std::filesystem::remove(GamePath(Game, ConfigFile));
  std::filesystem::remove(GamePath(Game, RaceMasterFile));
  ASSERT_EQ(Forge({"DATA=" + PercentEncode(Game)}), 0);
  ASSERT_TRUE(Store.LoadConfig(Config));
  // With the settings and race files removed, defaults come back and the race list is rebuilt from
  // the built-in races.
  EXPECT_EQ(Config.TurnsPerDay(), DefaultConfig().TurnsPerDay());
  EXPECT_EQ(ReadRaceIds(ReadWholeFile(GamePath(Game, RaceListFile))).size(), DemoRaces().size());
}

TEST_F(UniforgeProgram, RunsHeadlessWithoutWaitingForInput) {
  TChildProcess::TOptions Options;
  Options.Arguments = {"DATA=" + PercentEncode(Dir.File("g"))};
  // Finish leaves standard input open, so a program waiting for input would run out the 10 seconds
  // and give -1.
  TChildProcess Forge(GameProgram("UNIFORGE.EXE"), Options);
  // Its input stays open and silent: it must end anyway.
  EXPECT_EQ(Forge.Finish(10000), 0) << Forge.Output() << Forge.Errors();
}

TEST_F(UniforgeProgram, FailsClearlyWhereNoDirectoryCanBeMade) {
  WriteWholeFile(Dir.File("file"), "x");
  std::string Output;
  // A regular file sits where a parent directory is needed, so the run must fail with exit code 1
  // and a message.
  EXPECT_EQ(Forge({"DATA=" + PercentEncode(Dir.File("file/game"))}, &Output), 1);
  EXPECT_NE(Output.find("Unable to create the directory"), std::string::npos) << Output;
}

TEST(StandinPrograms, EachSaysInItsHelpThatItIsAStandIn) {
  for (const char* Program :
       {"VNTREL.EXE", "QVEDIT.EXE", "XENOSERV.EXE", "UNIFORGE.EXE", "UPKEEP.EXE", "QVShell.exe"}) {
    // Each program must answer "/?" with exit code 0 and name itself, its file name without the
    // extension, in the help.
    TProgramResult Help = RunProgram(GameProgram(Program), {"/?"});
    EXPECT_EQ(Help.ExitCode, 0) << Program;
    const std::string& Output = Help.Output;
    std::string Name = std::string(Program).substr(0, std::string(Program).find('.'));
    EXPECT_NE(Output.find("stand-in for the Vantrel"), std::string::npos) << Program << ": " << Output;
    EXPECT_NE(Output.find(Name), std::string::npos) << Program;
  }
}
