/*
 * Checks the game-migration helpers against fixed answers and real files. The overwrite question
 * and the source list are compared as strings. PrepareNewGameData runs on temporary source and
 * target trees; then every regular file under the target is read back into a map of relative path
 * to contents. That map is compared with the target's starting files as changed by each case's
 * expected differences.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "admin/MigrateGame.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

// The seven cases are every non-empty mix of the three kinds: one kind stands alone, two are
// joined by "and", and all three take commas with a final ", and".
TEST(MigrateGame, TheQuestionNamesTheSolvarKindsChosen) {
  struct Case {
    bool Aliens, Ships, Planets;
    const char* Kinds;
  };
  for (const Case& C : std::vector<Case>{{true, false, false, " alien "},
                                         {false, true, false, " ship "},
                                         {false, false, true, " planet "},
                                         {true, true, false, " alien and ship "},
                                         {true, false, true, " alien and planet "},
                                         {false, true, true, " ship and planet "},
                                         {true, true, true, " alien, ship, and planet "}}) {
    // Only the three kind flags vary here; general settings are off and the source title is a
    // fixed "X", and the expected text mentions neither.
    TMigrateChoice Choice{mmMigrate, false, C.Aliens, C.Ships, C.Planets, "X"};
    // The expected message breaks its lines with bare carriage returns, two of them before the
    // closing question.
    EXPECT_EQ(SolvarOverwriteQuestion(Choice), std::string("The Solvar") + C.Kinds +
                                                   "description records in this directory will be\roverwritten by "
                                                   "this operation!\r\rContinue with UNIFORGE?");
  }
}

TEST(MigrateGame, SourcesAreTheOtherGamesFoundByTheirWholeTitle) {
  // The game index is 1-based: with one game and index 1 nothing is left, and with index 2 "B:
  // Two" is dropped while the others keep their whole lines in order.
  EXPECT_TRUE(MigrationSources({"A: Only"}, 1).empty());
  EXPECT_EQ(MigrationSources({"A: One", "B: Two", "C: Three"}, 2), (std::vector<std::string>{"A: One", "C: Three"}));
  // The title is taken after the first ": " only, so a colon inside the title survives.
  EXPECT_EQ(TitleOfGameLine("B: Second: Edition"), "Second: Edition");
}

TEST(MigrateGame, EachModePreparesTheDirectoryItsWay) {
  const std::map<std::string, std::string> Source = {
      {"QVCFIG.DAT", "source settings"},      {"SOLVAR/XNOND.DAT", "source alien descriptions"},
      {"SOLVAR/XNON.DAT", "source aliens"},   {"SOLVAR/SHIPD.DAT", "source ships"},
      {"SOLVAR/PLAND.DAT", "source planets"}, {"QVUSER.DAT", "source players"}};
  const std::map<std::string, std::string> Target = {{"QVCFIG.DAT", "own settings"},
                                                     {"SOLVAR/XNON.DAT", "own aliens"},
                                                     {"SOLVAR/SHIPD.DAT", "own ships"},
                                                     {"QVUSER.DAT", "own players"},
                                                     {"SOLVAR/XNONS.LST", "own races"}};
  struct Case {
    const char* Name;
    TMigrateChoice Choice;
    std::map<std::string, std::string> Expected;  // what differs from the target's own files; "" for gone
  };
  // mmCurrent leaves the target alone. mmDefault deletes QVCFIG.DAT and SOLVAR/XNON.DAT but keeps
  // players, ships and the race list. mmMigrate copies only the chosen kinds, and aliens bring
  // both XNOND.DAT and XNON.DAT. In these cases QVUSER.DAT and XNONS.LST always keep the target's
  // own contents.
  std::vector<Case> Cases = {
      {"current data", {mmCurrent, true, true, true, true, "Source"}, {}},
      {"default data", {mmDefault, true, true, true, true, "Source"}, {{"QVCFIG.DAT", ""}, {"SOLVAR/XNON.DAT", ""}}},
      {"general settings", {mmMigrate, true, false, false, false, "Source"}, {{"QVCFIG.DAT", "source settings"}}},
      {"aliens",
       {mmMigrate, false, true, false, false, "Source"},
       {{"SOLVAR/XNOND.DAT", "source alien descriptions"}, {"SOLVAR/XNON.DAT", "source aliens"}}},
      {"ships and planets",
       {mmMigrate, false, false, true, true, "Source"},
       {{"SOLVAR/SHIPD.DAT", "source ships"}, {"SOLVAR/PLAND.DAT", "source planets"}}},
      {"no source game", {mmMigrate, true, true, true, true, "Gone"}, {}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    TTempDir Dir;
    for (const auto& [Name, Text] : Source) {
      fs::create_directories(fs::path(Dir.File("source/" + Name)).parent_path());
      WriteWholeFile(Dir.File("source/" + Name), Text);
    }
    for (const auto& [Name, Text] : Target) {
      fs::create_directories(fs::path(Dir.File("target/" + Name)).parent_path());
      WriteWholeFile(Dir.File("target/" + Name), Text);
    }
    // The "Gone" case passes an empty source directory, and the target must then come through
    // unchanged.
    PrepareNewGameData(C.Choice, Dir.File("target"), C.Choice.SourceTitle == "Gone" ? "" : Dir.File("source"));
    // The expectation starts from the target's own files; an empty text in a case removes that
    // path, and any other text replaces or adds it.
    std::map<std::string, std::string> Expected = Target;
    for (const auto& [Name, Text] : C.Expected) {
      if (Text.empty())
        Expected.erase(Name);
      else
        Expected[Name] = Text;
    }
    std::map<std::string, std::string> Found;
    for (const auto& Entry : fs::recursive_directory_iterator(Dir.File("target")))
      if (Entry.is_regular_file())
        Found[fs::relative(Entry.path(), Dir.File("target")).string()] = ReadWholeFile(Entry.path().string());
    // Comparing whole maps also fails on any extra file left in the target, not just on wrong
    // contents.
    EXPECT_EQ(Found, Expected);
  }
}

TEST(MigrateGame, SolvarFilesGoIntoANewSolvarDirectory) {
  TTempDir Dir;
  // The source directory is lower-case and the target has none; the copy must still find it and
  // create an upper-case SOLVAR in the target.
  fs::create_directories(Dir.File("source/solvar"));  // found whatever its letter case
  WriteWholeFile(Dir.File("source/solvar/PLAND.DAT"), "planets");
  fs::create_directories(Dir.File("target"));
  PrepareNewGameData({mmMigrate, false, false, false, true, "S"}, Dir.File("target"), Dir.File("source"));
  EXPECT_EQ(ReadWholeFile(Dir.File("target/SOLVAR/PLAND.DAT")), "planets");
}
