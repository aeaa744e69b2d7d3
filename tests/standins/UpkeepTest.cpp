/*
 * Tests the upkeep program as a separate process against a game forged in a temporary directory.
 * Each test seeds or damages the game files, either through TGameStore or by writing files
 * directly, then runs UPKEEP.EXE with the directory percent-encoded in a DATA= argument and reads
 * the files back. The tests cover four cases: a day's reset of traders and ports, the report on a
 * directory with no game, eight overlapping runs that must each advance the day, and removal of
 * temporary files whose process id is no longer running.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "kit/ChildKit.h"
#include "standins/GameData.h"
#include "standins/GameFiles.h"
#include "standins/StandinFixtures.h"
#include "standins/Upkeep.h"
#include "support/TestSupport.h"

TEST(UpkeepProgram, StartsTheNextDayForTradersAndPorts) {
  TTempDir Dir;
  ForgeGame(Dir.Path());
  TGameStore Store(Dir.Path());
  // Two traders on purpose: "Spent" keeps the default values, while "Rich" has credits and turns
  // left over, so the checks show that turns reset whatever remained but credits carry over.
  std::vector<TPlayer> Players(2);
  Players[0].Name = "Spent";
  Players[1].Name = "Rich";
  Players[1].Credits = 50000;
  Players[1].Turns = 3;
  ASSERT_TRUE(Store.SavePlayers(Players));
  std::vector<TPort> Ports;
  ASSERT_TRUE(Store.LoadPorts(Ports));
  ASSERT_GE(Ports.size(), 2u);
  // Port 0 is emptied and port 1 has one good full and one a unit short, so the refill can be seen
  // to raise empty goods and to stop at capacity.
  Ports[0].Stock = {0, 0, 0};
  Ports[1].Stock = {Ports[1].Capacity, Ports[1].Capacity - 1, 0};
  ASSERT_TRUE(Store.SavePorts(Ports));

  // DESC carries blanks around the name, percent-encoded; the output check for "Upkeep of Demo"
  // expects it decoded and trimmed.
  TProgramResult Upkeep =
      RunProgram(GameProgram("UPKEEP.EXE"), {"QV", "QdMWtK", "DATA=" + PercentEncode(Dir.Path()), "DESC=%20Demo%20"});
  ASSERT_EQ(Upkeep.ExitCode, 0) << Upkeep.Output << Upkeep.Errors;
  const std::string& Output = Upkeep.Output;
  TGameConfig Config;
  ASSERT_TRUE(Store.LoadConfig(Config) && Store.LoadPlayers(Players) && Store.LoadPorts(Ports));
  EXPECT_EQ(Config.Day(), 2);
  for (const TPlayer& Player : Players) EXPECT_EQ(Player.Turns, Config.TurnsPerDay()) << Player.Name;
  EXPECT_EQ(Players[1].Credits, 50000);
  // Integer division: a capacity of 1000 gives 250 of each good for the emptied port, and 1001
  // would give 250 as well.
  int Quarter = Ports[0].Capacity / 4;
  EXPECT_EQ(Ports[0].Stock, (std::array<int, GoodCount>{Quarter, Quarter, Quarter}));
  // The full good stays at capacity, and the good one short is raised only to capacity, not by a
  // quarter beyond it.
  EXPECT_EQ(Ports[1].Stock[0], Ports[1].Capacity) << "never beyond capacity";
  EXPECT_EQ(Ports[1].Stock[1], Ports[1].Capacity);

  std::vector<std::string> Stats = FileLines(Dir.File(StatsFile));
  EXPECT_NE(std::find(Stats.begin(), Stats.end(), "Day=2"), Stats.end());
  // The stats file ranks traders and writes credits with thousands separators, so 50000 appears as
  // "50,000 cr".
  EXPECT_NE(std::find(Stats.begin(), Stats.end(), "1. Rich=50,000 cr"), Stats.end());
  EXPECT_NE(ReadWholeFile(Dir.File(GameLogFile)).find("Upkeep: day 2 begins; 2 traders"), std::string::npos);
  EXPECT_NE(Output.find("Upkeep of Demo"), std::string::npos) << Output;
}

TEST(UpkeepProgram, ReportsAMissingGameAsAFailure) {
  TTempDir Dir;
  // Nothing is forged here, so the directory is empty and upkeep must exit with 1 and name the
  // directory it searched.
  TProgramResult Upkeep = RunProgram(GameProgram("UPKEEP.EXE"), {"DATA=" + PercentEncode(Dir.Path())});
  EXPECT_EQ(Upkeep.ExitCode, 1);
  const std::string& Output = Upkeep.Output;
  EXPECT_NE(Output.find("there is no game in " + Dir.Path()), std::string::npos) << Output;
}

TEST(UpkeepProgram, RunsSideBySideWithoutLosingAnUpdate) {
  TTempDir Dir;
  ForgeGame(Dir.Path());
  // All eight runs start before any is waited on, so they overlap; the day reaches 1 + 8 = 9 only
  // if no run's read-and-write of the config is lost to another's.
  constexpr int Runs = 8;
  std::vector<std::unique_ptr<TChildProcess>> Processes;
  TChildProcess::TOptions Options;
  Options.Arguments = {"DATA=" + PercentEncode(Dir.Path())};
  for (int Run = 0; Run < Runs; ++Run)
    Processes.push_back(std::make_unique<TChildProcess>(GameProgram("UPKEEP.EXE"), Options));
  for (auto& Process : Processes) EXPECT_EQ(Process->Finish(), 0) << Process->Output();
  TGameConfig Config;
  ASSERT_TRUE(TGameStore(Dir.Path()).LoadConfig(Config));
  EXPECT_EQ(Config.Day(), 1 + Runs);
}

TEST(UpkeepProgram, RemovesWhatAKilledWriterLeftBehind) {
  TTempDir Dir;
  ForgeGame(Dir.Path());
  // This process is alive, so a temporary name with its pid must survive, while the names with the
  // two large pids are expected gone; "notes.tmpx" has no numeric suffix and is also left alone.
  std::string Mine = std::string(UserFile) + ".tmp" + std::to_string(::getpid());  // a live writer's
  for (const std::string& Name : {std::string(UserFile) + ".tmp999999999", std::string(RaceListFile) + ".tmp999999998",
                                  Mine, std::string("notes.tmpx")})
    WriteWholeFile(Dir.File(Name), "half");
  ASSERT_EQ(RunProgram(GameProgram("UPKEEP.EXE"), {"DATA=" + PercentEncode(Dir.Path())}).ExitCode, 0);
  EXPECT_FALSE(IsFile(Dir.File(std::string(UserFile) + ".tmp999999999")));
  EXPECT_FALSE(IsFile(Dir.File(std::string(RaceListFile) + ".tmp999999998")));
  EXPECT_TRUE(IsFile(Dir.File(Mine)));
  EXPECT_TRUE(IsFile(Dir.File("notes.tmpx")));
  EXPECT_NE(ReadWholeFile(Dir.File(ErrorLogFile)).find("UPKEEP removed QVUSER.DAT.tmp999999999"), std::string::npos);
}
