#include <gtest/gtest.h>

#include <filesystem>

#include "standins/GameData.h"
#include "standins/GameFiles.h"
#include "standins/StandinFixtures.h"
#include "support/TestSupport.h"

// Names hold tabs, CR LF, a percent sign, escape sequences and high bytes, and each must come back
// byte for byte.
TEST(GameStore, PlayerNamesOfAnyBytesRoundTrip) {
  TTempDir Dir;
  TGameStore Store(Dir.Path());
  std::vector<TPlayer> Players(4);
  Players[0].Name = "Red Fox";
  Players[1].Name = "Tab\there%41\r\nand line";
  Players[2].Name = "\x1b[31mEvil\x7f";
  Players[3].Name = "Caf\x82 \xFF";
  // Credits of 0, 1000, 2000 and 3000 make each record distinguishable.
  for (size_t Index = 0; Index < Players.size(); ++Index) Players[Index].Credits = static_cast<int64_t>(Index) * 1000;
  ASSERT_TRUE(Store.SavePlayers(Players));
  std::vector<TPlayer> Loaded;
  ASSERT_TRUE(Store.LoadPlayers(Loaded));
  ASSERT_EQ(Loaded.size(), Players.size());
  for (size_t Index = 0; Index < Players.size(); ++Index) {
    EXPECT_EQ(Loaded[Index].Name, Players[Index].Name);
    EXPECT_EQ(Loaded[Index].Credits, Players[Index].Credits);
  }
  // One record per line whatever the names hold.
  EXPECT_EQ(FileLines(Dir.File(UserFile)).size(), 2 + Players.size());
}

TEST(GameStore, ADamagedRecordIsReportedOnceAndWrittenBackUntouched) {
  TTempDir Dir;
  // A header and five records, of which only Ann's is valid.
  WriteWholeFile(Dir.File(UserFile),
                 "# VANTREL QVUSER.DAT 1\n"
                 "Ann\t3\t500\t1\t20\t0\t0\t0\t10\t0\t0\t0\n"
                 "Bob\tlots\t500\t1\t20\t0\t0\t0\t10\t0\t0\t0\n"  // sector not a number
                 "Cy\t2\t-5\t1\t20\t0\t0\t0\t10\t0\t0\t0\n"       // negative credits
                 "Dee\t2\t500\n"                                  // cut short
                 "ann\t4\t900\t1\t20\t0\t0\t0\t10\t0\t0\t0\n");   // the same player twice
  TGameStore Store(Dir.Path());
  std::vector<TPlayer> Players;
  ASSERT_TRUE(Store.LoadPlayers(Players));
  // Only Ann is kept, so "ann" counts as the same player, and the later of the two records is
  // dropped.
  ASSERT_EQ(Players.size(), 1u);
  EXPECT_EQ(Players[0].Name, "Ann");
  Players[0].Credits = 777;
  ASSERT_TRUE(Store.SavePlayers(Players));
  ASSERT_TRUE(Store.LoadPlayers(Players));  // a second load reports nothing new

  std::string Saved = ReadWholeFile(Dir.File(UserFile));
  // Ann's record is rewritten with the new credits, while each refused line stays as it was read.
  EXPECT_NE(Saved.find("Ann\t3\t777\t"), std::string::npos);
  for (const char* Kept : {"Bob\tlots\t500", "Cy\t2\t-5", "Dee\t2\t500\n", "ann\t4\t900"})
    EXPECT_NE(Saved.find(Kept), std::string::npos) << Kept;
  std::vector<std::string> Errors = FileLines(Dir.File(ErrorLogFile));
  ASSERT_EQ(Errors.size(), 5u) << ReadWholeFile(Dir.File(ErrorLogFile));  // the initial line and four reports
  EXPECT_EQ(Errors[0].rfind("QVerror log initialized ", 0), 0u);
  EXPECT_NE(Errors[1].find("QVUSER.DAT line 3 cannot be read"), std::string::npos);
}

TEST(GameStore, ReplacingAFileLeavesNoTemporaryAndKeepsTheOldOneOnFailure) {
  TTempDir Dir;
  std::string Path = Dir.File("QVCFIG.DAT");
  ASSERT_TRUE(ReplaceGameFile(Path, "one"));
  ASSERT_TRUE(ReplaceGameFile(Path, "two"));
  EXPECT_EQ(ReadWholeFile(Path), "two");
  // After two replacements only the target is in the directory, so no temporary is left.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir.Path()), {}), 1);
  // A directory in the way of the rename: the write fails, the temporary goes.
  std::filesystem::create_directory(Dir.File("QVUSER.DAT"));
  // A non-empty directory at the target path makes the rename fail.
  std::filesystem::create_directory(Dir.File("QVUSER.DAT/x"));
  EXPECT_FALSE(ReplaceGameFile(Dir.File("QVUSER.DAT"), "data"));
  // Afterwards the directory holds just the first file and that directory, so the temporary was
  // removed.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir.Path()), {}), 2);
}

TEST(GameConfig, ValuesStayOnOneLineAndNumbersInRange) {
  TTempDir Dir;
  TGameStore Store(Dir.Path());
  TGameConfig Config = DefaultConfig();
  // The CR LF in the name is saved as two spaces, so "Lines=Evil" cannot turn into a key of its
  // own.
  Config.Set("GameName", "Two\r\nLines=Evil");
  Config.Set("TurnsPerDay", "99999999");
  Config.Set("Custom", "kept");
  ASSERT_TRUE(Store.SaveConfig(Config));
  TGameConfig Loaded;
  ASSERT_TRUE(Store.LoadConfig(Loaded));
  EXPECT_EQ(Loaded.GameName(), "Two  Lines=Evil");
  EXPECT_EQ(Loaded.Get("Lines"), "");
  // TurnsPerDay is clamped to 10000, and an unknown key survives the round trip.
  EXPECT_EQ(Loaded.TurnsPerDay(), 10000);
  EXPECT_EQ(Loaded.Get("Custom"), "kept");
  Loaded.Set("IdleMinutes", "soon");
  // A non-numeric IdleMinutes reads as 10.
  EXPECT_EQ(Loaded.IdleMinutes(), 10);
}

TEST(PortPrices, ScarceGoodsCostMoreAndWantedGoodsPayMore) {
  TPort Port;
  Port.Trades = "SBS";
  Port.Capacity = 1000;
  Port.Stock = {1000, 1000, 0};
  int64_t FullSell = Port.Price(gdOre), EmptySell = Port.Price(gdEquipment);
  EXPECT_EQ(FullSell, GoodBasePrice[gdOre]);
  // Full stock sells at the base price, and empty stock at base × 3 / 2 in integer arithmetic, so
  // a base of 101 gives 151.
  EXPECT_EQ(EmptySell, GoodBasePrice[gdEquipment] * 3 / 2);
  int64_t Keen = Port.Price(gdOrganics);
  Port.Stock[gdOrganics] = 0;
  // Emptying the organics stock must lower the price from Keen.
  EXPECT_LT(Port.Price(gdOrganics), Keen);
  // A damaged stock figure cannot make a price negative or free.
  Port.Stock = {-50, 5000, 0};
  Port.Capacity = 0;
  for (int Good = 0; Good < GoodCount; ++Good) EXPECT_GT(Port.Price(Good), 0);
}

TEST(GameLock, KeepsOtherProcessesOutUntilReleased) {
  TTempDir Dir;
  ForgeGame(Dir.Path());
  auto Lock = std::make_unique<TGameLock>(Dir.Path());
  ASSERT_TRUE(Lock->Held());
  TChildProcess::TOptions Options;
  Options.Arguments = {"DATA=" + Dir.Path()};
  TChildProcess Upkeep(GameProgram("UPKEEP.EXE"), Options);
  ASSERT_TRUE(Upkeep.Started());
  // While the lock object lives, UPKEEP.EXE on the same directory is still running after 300 ms.
  // Once the lock is released it finishes with code 0.
  EXPECT_FALSE(Upkeep.EndsWithin(300)) << "upkeep ran while the game was locked";
  Lock.reset();
  EXPECT_EQ(Upkeep.Finish(), 0) << Upkeep.Output() << Upkeep.Errors();
}
