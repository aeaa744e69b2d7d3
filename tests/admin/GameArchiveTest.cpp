/*
 * Tests TGameArchive, which exports a game directory plus chosen global files of the server root
 * into one zlib-compressed container and imports such a container back. Each use goes Prepare,
 * then setting the Checked flags of the Global items, then Run, then Discard; preparing an import
 * leaves a QVD-prefixed temporary file beside the archive that Discard removes. TSandbox gives
 * each test a server root, a game and an outside directory that no archive may reach, and many
 * tests compare whole directory trees before and after, so a refused import must leave every file
 * as it was.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <map>

#include "admin/ArchiveContainer.h"
#include "admin/GameArchive.h"
#include "platform/Files.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// Every file below a directory with its contents, by relative path.
std::map<std::string, std::string> Tree(const std::string& Root) {
  // A missing root gives an empty map. Links are left out and the iterator does not follow
  // directory links, so the map holds only regular files really below Root.
  std::map<std::string, std::string> Files;
  if (!fs::exists(Root)) return Files;
  for (const auto& Entry : fs::recursive_directory_iterator(Root)) {
    if (Entry.is_symlink() || !Entry.is_regular_file()) continue;
    Files[fs::relative(Entry.path(), Root).string()] = ReadWholeFile(Entry.path().string());
  }
  return Files;
}

void Put(const std::string& Path, const std::string& Bytes) {
  fs::create_directories(fs::path(Path).parent_path());
  WriteWholeFile(Path, Bytes);
}

// compressBound gives room for the largest possible output and the string is trimmed to what
// compress2 wrote; level 0 stores the bytes uncompressed.
std::string Zlib(const std::string& Bytes, int Level = 9) {
  uLongf Size = compressBound(Bytes.size());
  std::string Out(Size, '\0');
  compress2(reinterpret_cast<Bytef*>(Out.data()), &Size, reinterpret_cast<const Bytef*>(Bytes.data()), Bytes.size(),
            Level);
  Out.resize(Size);
  return Out;
}

std::string Unzlib(const std::string& Bytes) {
  // Output room is fixed at 1 << 24 bytes, and Size becomes the true decompressed length.
  std::string Out(1 << 24, '\0');
  uLongf Size = Out.size();
  EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(Out.data()), &Size, reinterpret_cast<const Bytef*>(Bytes.data()),
                       Bytes.size()),
            Z_OK);
  Out.resize(Size);
  return Out;
}

std::string Entry(const std::string& Label, const std::string& Data) {
  // One container entry: the head for this label and data size, then the data.
  return ContainerEntryHead(Label, static_cast<int32_t>(Data.size())) + Data;
}

// Writes the value little-endian, lowest byte first: Int32(256) gives 00 01 00 00, and Int32(-5)
// gives FB FF FF FF.
std::string Int32(int32_t Value) {
  std::string Bytes;
  for (int Shift = 0; Shift < 32; Shift += 8)
    Bytes += static_cast<char>((static_cast<uint32_t>(Value) >> Shift) & 0xFF);
  return Bytes;
}

void MakeGame(const std::string& Directory, const std::string& Title) {
  // Runs the universe creator from XARN_GAME_DIR with a data directory, a title and SEED=7, and
  // fails the test with the program's output on a nonzero exit.
  TProgramResult Made =
      RunProgram(std::string(XARN_GAME_DIR) + "/UNIFORGE.EXE", {"DATA=" + Directory, "DESC=" + Title, "SEED=7"});
  ASSERT_EQ(Made.ExitCode, 0) << Made.Output << Made.Errors;
}

std::vector<std::string> Temporaries(const std::string& Directory) {
  // Only the directory itself is searched, not its subdirectories.
  std::vector<std::string> Found;
  for (const auto& Entry : fs::directory_iterator(Directory))
    if (Entry.path().filename().string().rfind("QVD", 0) == 0) Found.push_back(Entry.path().string());
  return Found;
}

// A server root with its GAME directory, a game directory, and a directory
// beside them that no archive may reach.
struct TSandbox {
  TTempDir Dir;
  // Members are initialized in declaration order, so Dir exists before the paths below are taken
  // from it.
  std::string Root = Dir.File("server");
  std::string Game = Dir.File("server/games/a");
  std::string Outside = Dir.File("outside");
  std::string Archives = Dir.File("archives");
  TSandbox() {
    // KEEP.DAT is the outside file the hostile cases must leave alone, and GAME/QVGLOB.DAT the
    // global file an export can include.
    for (const std::string& Path : {Root + "/GAME/SOLVAR", Game, Outside, Archives}) fs::create_directories(Path);
    Put(Outside + "/KEEP.DAT", "not the game's");
    Put(Root + "/GAME/QVGLOB.DAT", "global");
  }
  std::string Archive(const std::string& Name = "GAMEA.QVA") const { return Archives + "/" + Name; }
};

// Runs a whole export with every global item set to Globals, returning false if Prepare or Run
// fails.
bool Export(const TSandbox& Box, const std::string& Game, const std::string& Archive, bool Globals = false) {
  TGameArchive Saving(amExport, Game, Archive, Box.Root);
  if (!Saving.Prepare()) return false;
  for (TArchiveItem& Item : Saving.Global) Item.Checked = Globals;
  return Saving.Run();
}

}  // namespace

TEST(GameArchive, AnExportHoldsTheLocalFilesInTheContainerFormat) {
  TSandbox Box;
  Put(Box.Game + "/QVUSER.DAT", std::string(1000, 'u'));
  Put(Box.Game + "/SOLVAR/XNONS.LST", std::string(50, 'x'));
  ASSERT_TRUE(Export(Box, Box.Game, Box.Archive()));
  std::string Archive = ReadWholeFile(Box.Archive());
  ASSERT_GE(Archive.size(), 2u);
  EXPECT_EQ(static_cast<unsigned char>(Archive[0]), 0x78);  // a zlib stream
  EXPECT_EQ(static_cast<unsigned char>(Archive[1]), 0xDA);  // of level 9
  // An entry is a 4-byte little-endian name length, one byte with the label's length, the label, a
  // 4-byte data size and the data. "[GAMEDIR]\QVUSER.DAT" has 20 characters, so the byte is 0x14,
  // the name length 0x15 (21) and the size 1000 is E8 03 00 00.
  std::string First = std::string("\x15\0\0\0", 4) + "\x14" + "[GAMEDIR]\\QVUSER.DAT" + std::string("\xE8\x03\0\0", 4);
  EXPECT_EQ(Unzlib(Archive), First + std::string(1000, 'u') + std::string("\x1B\0\0\0", 4) + "\x1A" +
                                 "[GAMEDIR]\\SOLVAR\\XNONS.LST" + std::string("\x32\0\0\0", 4) + std::string(50, 'x'));
  EXPECT_TRUE(Temporaries(Box.Archives).empty());
}

TEST(GameArchive, TheLongestLabelHasNameLength256) {
  std::string Label = "[GAMEDIR]\\" + std::string(245, 'A');
  ASSERT_EQ(Label.size(), 255u);
  std::string Head = ContainerEntryHead(Label, 7);
  // 255 is the most the single length byte holds, and the name length counts that byte too, giving
  // 256.
  EXPECT_EQ(Head.substr(0, 5), Int32(256) + "\xFF");
  EXPECT_EQ(Head.substr(5 + 255), Int32(7));
}

TEST(GameArchive, AGameMadeByTheUniverseCreatorMovesToAnotherDirectory) {
  TSandbox Box;
  MakeGame(Box.Game, "First");
  Put(Box.Game + "/ansi/Intro.ans", "\x1b[2Jhello");
  Put(Box.Game + "/QVSECT.NDX", "not an index of ours");  // only QV*.NDX goes along
  Put(Box.Game + "/notes.bak", "left behind");
  ASSERT_TRUE(Export(Box, Box.Game, Box.Archive()));

  // The second directory has files of its own that the archive does not hold.
  std::string Second = Box.Dir.File("server/games/b");
  Put(Second + "/OLD.DAT", "old");
  Put(Second + "/SOLVAR/deep/OLDER.LST", "older");
  Put(Second + "/QVGLOB.DAT", "a global copy");
  Put(Second + "/ansi/Intro.ans", "old screen");
  TGameArchive Restoring(amImport, Second, Box.Archive(), Box.Root);
  ASSERT_TRUE(Restoring.Prepare());
  ASSERT_TRUE(Restoring.Run()) << Restoring.FailureDetail();
  Restoring.Discard();

  // Expected is the first directory's tree without the file no export takes.
  auto Expected = Tree(Box.Game);
  Expected.erase("notes.bak");
  // Names found in the second directory keep their spelling there; new
  // ones are spelt as the game programs spell them.
  Expected["QVGLOB.DAT"] = "a global copy";
  auto Restored = Tree(Second);
  // The second directory's OLD.DAT, OLDER.LST and old screen are gone, so the import emptied its
  // files before writing.
  EXPECT_EQ(Restored, Expected);
  EXPECT_TRUE(fs::is_directory(Second + "/SOLVAR/deep"));  // directories stay
  EXPECT_TRUE(Temporaries(Box.Archives).empty());
  // The export took no global items, so the server's own global file is untouched.
  EXPECT_EQ(ReadWholeFile(Box.Root + "/GAME/QVGLOB.DAT"), "global");
}

TEST(GameArchive, GlobalFilesGoAlongOnlyWhenChosen) {
  TSandbox Box;
  Put(Box.Game + "/QVUSER.DAT", "user");
  Put(Box.Root + "/GAME/SOLVAR/ELITE.RNK", "ranks");
  Put(Box.Root + "/GAME/SOLVAR/names.nam", "names");
  ASSERT_TRUE(Export(Box, Box.Game, Box.Archive(), true));

  TGameArchive Listing(amImport, Box.Game, Box.Archive(), Box.Root);
  ASSERT_TRUE(Listing.Prepare());
  std::vector<std::string> Globals;
  for (const TArchiveItem& Item : Listing.Global) Globals.push_back(Item.Label);
  // Mask by mask: the names before the ranks.
  EXPECT_EQ(Globals,
            (std::vector<std::string>{"[SERVERROOT]\\GAME\\QVGLOB.DAT", "[SERVERROOT]\\GAME\\SOLVAR\\NAMES.NAM",
                                      "[SERVERROOT]\\GAME\\SOLVAR\\ELITE.RNK"}));
  Listing.Discard();

  Put(Box.Root + "/GAME/QVGLOB.DAT", "changed");
  Put(Box.Root + "/GAME/SOLVAR/names.nam", "changed");
  TGameArchive Restoring(amImport, Box.Game, Box.Archive(), Box.Root);
  ASSERT_TRUE(Restoring.Prepare());
  // Only index 1, the names file, is checked, so the QVGLOB.DAT change stays and names.nam gets
  // its exported text back.
  Restoring.Global[1].Checked = true;  // the names only
  ASSERT_TRUE(Restoring.Run()) << Restoring.FailureDetail();
  EXPECT_EQ(ReadWholeFile(Box.Root + "/GAME/QVGLOB.DAT"), "changed");
  EXPECT_EQ(ReadWholeFile(Box.Root + "/GAME/SOLVAR/names.nam"), "names");
  // The existing lower-case file is written in place rather than a second upper-case one.
  EXPECT_FALSE(fs::exists(Box.Root + "/GAME/SOLVAR/NAMES.NAM"));
}

TEST(GameArchive, AFailedExportLeavesTheOldArchiveAndNoTemporaryFile) {
  TSandbox Box;
  Put(Box.Game + "/QVUSER.DAT", "user");
  Put(Box.Archive(), "the archive of yesterday");
  fs::remove(Box.Root + "/GAME/QVGLOB.DAT");
  TGameArchive Saving(amExport, Box.Game, Box.Archive(), Box.Root);
  ASSERT_TRUE(Saving.Prepare());
  ASSERT_EQ(Saving.Global.size(), 1u);  // listed although it does not exist
  Saving.Global[0].Checked = true;
  // A checked global that does not exist makes Run fail with the save error.
  EXPECT_FALSE(Saving.Run());
  EXPECT_STREQ(Saving.ErrorText(), TGameArchive::SaveErrorText);
  Saving.Discard();
  // The earlier archive keeps its bytes and no temporary file is left.
  EXPECT_EQ(ReadWholeFile(Box.Archive()), "the archive of yesterday");
  EXPECT_TRUE(Temporaries(Box.Archives).empty());
}

// A mistyped or vanished game directory must not give an archive that
// restores an empty game.
TEST(GameArchive, AnExportThatFindsNoneOfTheGamesFilesIsRefused) {
  struct Case {
    const char* Name;
    std::function<std::string(const TSandbox&)> Directory;
  };
  for (const Case& C : std::vector<Case>{
           {"missing", [](const TSandbox& Box) { return Box.Dir.File("no/such/game"); }},
           {"empty", [](const TSandbox& Box) { return Box.Game; }},
           {"other files only",
            [](const TSandbox& Box) {
              Put(Box.Game + "/notes.md", "not a game file");
              Put(Box.Game + "/SOLVAR/README", "nor this");
              return Box.Game;
            }},
       }) {
    SCOPED_TRACE(C.Name);
    TSandbox Box;
    TGameArchive Saving(amExport, C.Directory(Box), Box.Archive(), Box.Root);
    // Prepare already refuses, and Run still fails with every global checked.
    EXPECT_FALSE(Saving.Prepare());
    EXPECT_STREQ(Saving.ErrorText(), TGameArchive::SaveErrorText);
    for (TArchiveItem& Item : Saving.Global) Item.Checked = true;
    EXPECT_FALSE(Saving.Run());
    Saving.Discard();
    EXPECT_FALSE(fs::exists(Box.Archive()));
    EXPECT_TRUE(Temporaries(Box.Archives).empty());
  }
}

// An archive with nothing for the game directory would only empty it.
TEST(GameArchive, AnImportOfAnArchiveWithoutGameFilesEmptiesNothing) {
  struct Case {
    const char* Name;
    std::string Container;
  };
  for (const Case& C : std::vector<Case>{
           {"no entry at all", ""},
           {"a global file only", Entry("[SERVERROOT]\\GAME\\QVGLOB.DAT", "old global")},
       }) {
    SCOPED_TRACE(C.Name);
    TSandbox Box;
    Put(Box.Game + "/QVUSER.DAT", "user");
    Put(Box.Game + "/ANSI/TITLE.ANS", "screen");
    // An empty container compresses to a valid zlib stream holding no entry.
    Put(Box.Archive(), Zlib(C.Container));
    auto Before = Tree(Box.Dir.Path());
    TGameArchive Restoring(amImport, Box.Game, Box.Archive(), Box.Root);
    ASSERT_TRUE(Restoring.Prepare());
    for (TArchiveItem& Item : Restoring.Global) Item.Checked = true;
    // Run fails even with the global file checked, and the whole sandbox tree is unchanged, so
    // nothing was emptied.
    EXPECT_FALSE(Restoring.Run());
    EXPECT_STREQ(Restoring.ErrorText(), TGameArchive::RestoreErrorText);
    Restoring.Discard();
    EXPECT_EQ(Tree(Box.Dir.Path()), Before);
  }
}

TEST(GameArchive, CancellingAfterThePreparationLeavesNoTemporaryFile) {
  TSandbox Box;
  Put(Box.Game + "/QVUSER.DAT", "user");
  ASSERT_TRUE(Export(Box, Box.Game, Box.Archive()));
  {
    TGameArchive Restoring(amImport, Box.Game, Box.Archive(), Box.Root);
    ASSERT_TRUE(Restoring.Prepare());
    // Prepare leaves exactly one temporary file beside the archive, and Discard removes it.
    EXPECT_EQ(Temporaries(Box.Archives).size(), 1u);
    Restoring.Discard();
    EXPECT_TRUE(Temporaries(Box.Archives).empty());
  }
  EXPECT_EQ(ReadWholeFile(Box.Game + "/QVUSER.DAT"), "user");
}

TEST(GameArchive, AnArchiveInTheGameDirectorySurvivesItsOwnImport) {
  TSandbox Box;
  Put(Box.Game + "/QVUSER.DAT", "user");
  std::string Archive = Box.Game + "/GAMEA.QVA";
  ASSERT_TRUE(Export(Box, Box.Game, Archive));
  Put(Box.Game + "/QVUSER.DAT", "changed");
  TGameArchive Restoring(amImport, Box.Game, Archive, Box.Root);
  ASSERT_TRUE(Restoring.Prepare());
  ASSERT_TRUE(Restoring.Run()) << Restoring.FailureDetail();
  Restoring.Discard();
  // Emptying the game directory spares the archive being read, and its temporary file is gone
  // afterwards too.
  EXPECT_EQ(ReadWholeFile(Box.Game + "/QVUSER.DAT"), "user");
  EXPECT_TRUE(fs::exists(Archive));
  EXPECT_TRUE(Temporaries(Box.Game).empty());
}

// Archives made to harm: each one is refused with the restore error before
// anything is deleted or written.
TEST(GameArchive, HostileArchivesAreRefused) {
  struct Case {
    const char* Name;
    std::function<std::string(const TSandbox&)> Archive;  // the archive file's bytes
    std::function<void(const TSandbox&)> Setup = nullptr;
  };
  // Good is a valid entry put first in some cases, so a bad entry after it must still stop the
  // import before anything is written.
  const std::string Good = Entry("[GAMEDIR]\\QVUSER.DAT", "fine");
  // Plain turns a container built in advance into an archive-making function that compresses it.
  auto Plain = [](std::string Container) { return [Container](const TSandbox&) { return Zlib(Container); }; };
  std::vector<Case> Cases = {
      {"traversal", Plain(Good + Entry("[GAMEDIR]\\..\\..\\..\\outside\\KEEP.DAT", "owned"))},
      {"traversal in a folder", Plain(Entry("[GAMEDIR]\\SOLVAR\\..\\..\\X.DAT", "owned"))},
      {"absolute path", [](const TSandbox& Box) { return Zlib(Entry(Box.Outside + "/KEEP.DAT", "owned")); }},
      {"bare path", Plain(Entry("KEEP.DAT", "owned"))},
      {"placeholder not at the start", Plain(Entry("..\\[GAMEDIR]\\KEEP.DAT", "owned"))},
      {"a slash inside a name", Plain(Entry("[GAMEDIR]\\..\\/KEEP.DAT", "owned"))},
      {"a program of the server", Plain(Entry("[SERVERROOT]\\GAME\\QVSHELL.EXE", "#!/bin/sh"))},
      {"a file no export writes", Plain(Entry("[GAMEDIR]\\RUN.SH", "#!/bin/sh"))},
      {"name length 0", Plain(Good + Int32(0) + Int32(0))},
      {"name length 257", Plain(Good + Int32(257) + std::string(257, 'A') + Int32(0))},
      {"name length negative", Plain(Int32(-5) + "xxxx")},
      {"length byte disagrees", Plain(Int32(5) + "\x09" + "ABCD" + Int32(0))},
      {"size beyond the data", Plain(ContainerEntryHead("[GAMEDIR]\\QVUSER.DAT", 0x7FFFFFFF) + "short")},
      {"size negative", Plain(ContainerEntryHead("[GAMEDIR]\\QVUSER.DAT", -1) + "data")},
      {"head cut short", Plain(Good + std::string("\x15\0", 2))},
      {"truncated stream",
       [Good](const TSandbox&) {
         // Level 0 keeps the 5000 bytes uncompressed, so cutting the stream in half surely cuts
         // into the entries.
         std::string Stream = Zlib(Good + Entry("[GAMEDIR]\\QVSHIP.DAT", std::string(5000, 's')), 0);
         return Stream.substr(0, Stream.size() / 2);
       }},
      {"corrupt stream",
       [Good](const TSandbox&) {
         std::string Stream = Zlib(Good + Good);
         Stream[Stream.size() - 3] ^= 0x55;  // the checksum no longer agrees
         return Stream;
       }},
      {"not a zlib stream at all", [](const TSandbox&) { return std::string("PK\x03\x04 not ours"); }},
      {"empty file", [](const TSandbox&) { return std::string(); }},
      {"zip bomb", Plain(Entry("[GAMEDIR]\\QVUSER.DAT", std::string(TCompress::DefaultMaxOutput / 64, '\0')))},
      {"a folder linking out", Plain(Entry("[GAMEDIR]\\SOLVAR\\KEEP.DAT", "owned")),
       [](const TSandbox& Box) { fs::create_directory_symlink(Box.Outside, Box.Game + "/SOLVAR"); }},
      {"a global file linking out", Plain(Good + Entry("[SERVERROOT]\\GAME\\QVGLOB.DAT", "owned")),
       [](const TSandbox& Box) {
         fs::remove(Box.Root + "/GAME/QVGLOB.DAT");
         // The global file becomes a link to the outside file.
         fs::create_symlink(Box.Outside + "/KEEP.DAT", Box.Root + "/GAME/QVGLOB.DAT");
       }},
      {"a dangling link where a file goes", Plain(Entry("[GAMEDIR]\\ANSI\\NEW.ANS", "owned")),
       [](const TSandbox& Box) {
         fs::create_directories(Box.Game + "/ANSI");
         // A dangling link stands where the archive would put a new file.
         fs::create_symlink(Box.Outside + "/NEW.ANS", Box.Game + "/ANSI/NEW.ANS");
       }},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    TSandbox Box;
    Put(Box.Game + "/QVUSER.DAT", "the game");
    if (C.Setup) C.Setup(Box);
    Put(Box.Archive(), C.Archive(Box));
    auto Before = Tree(Box.Dir.Path());
    TGameArchive Restoring(amImport, Box.Game, Box.Archive(), Box.Root);
    // The limit becomes 1/128 of the default, while the zero-filled entry holds 1/64 of it, twice
    // the limit.
    Restoring.Compressor.MaxOutput = TCompress::DefaultMaxOutput / 128;
    // Some cases are refused already by Prepare; Run is then not tried, but the restore error text
    // and a failure detail are still required.
    bool Prepared = Restoring.Prepare();
    if (Prepared) {
      for (TArchiveItem& Item : Restoring.Global) Item.Checked = true;
      EXPECT_FALSE(Restoring.Run()) << "restored";
    }
    EXPECT_STREQ(Restoring.ErrorText(), TGameArchive::RestoreErrorText);
    EXPECT_FALSE(Restoring.FailureDetail().empty());
    Restoring.Discard();
    auto After = Tree(Box.Dir.Path());
    EXPECT_EQ(ReadWholeFile(Box.Outside + "/KEEP.DAT"), "not the game's");
    EXPECT_FALSE(fs::exists(Box.Outside + "/NEW.ANS"));
    EXPECT_EQ(After, Before);  // refused before the game directory is emptied
    EXPECT_TRUE(Temporaries(Box.Archives).empty());
  }
}

TEST(GameArchive, EmptyingNeverLeavesTheGameDirectory) {
  TSandbox Box;
  Put(Box.Game + "/QVUSER.DAT", "user");
  ASSERT_TRUE(Export(Box, Box.Game, Box.Archive()));
  Put(Box.Outside + "/deeper/MORE.DAT", "more");
  fs::create_directory_symlink(Box.Outside, Box.Game + "/linked");
  // One link to an outside directory and one to an outside file are placed inside the game.
  fs::create_symlink(Box.Outside + "/KEEP.DAT", Box.Game + "/LINKED.DAT");
  TGameArchive Restoring(amImport, Box.Game, Box.Archive(), Box.Root);
  ASSERT_TRUE(Restoring.Prepare());
  ASSERT_TRUE(Restoring.Run()) << Restoring.FailureDetail();
  EXPECT_EQ(ReadWholeFile(Box.Outside + "/KEEP.DAT"), "not the game's");
  EXPECT_EQ(ReadWholeFile(Box.Outside + "/deeper/MORE.DAT"), "more");
  // The file link is removed as a link, the directory link is kept, and nothing behind either
  // changes.
  EXPECT_FALSE(fs::exists(fs::symlink_status(Box.Game + "/LINKED.DAT")));  // the link itself went
  EXPECT_TRUE(fs::is_symlink(Box.Game + "/linked"));
}

TEST(GameArchive, EmptyingIsRefusedWhereItWouldTakeMoreThanTheGame) {
  struct Case {
    const char* Directory;
    bool Refused;
  };
  const std::vector<std::string> Others = {"/srv/xarn", "/home/op", "/srv/games/b"};
  // Refused are the empty path, the root, each of Others and any ancestor of one. /srv/xarnish
  // only shares a name prefix with /srv/xarn and is not above it, and /srv/xarn/games/a lies below
  // one of Others, so both are allowed.
  for (const Case& C : std::vector<Case>{{"/", true},
                                         {"", true},
                                         {"/srv/xarn", true},
                                         {"/srv", true},
                                         {"/home/op", true},
                                         {"/home", true},
                                         {"/srv/games", true},
                                         {"/srv/games/a", false},
                                         {"/srv/xarn/games/a", false},
                                         {"/srv/xarnish", false},
                                         {"/home/op2", false}})
    EXPECT_EQ(EmptyingTakesMore(C.Directory, Others), C.Refused) << C.Directory;
}

TEST(GameArchive, AnImportIntoTheServerRootAHomeAProgramsFolderOrAboveAnotherGameChangesNothing) {
  struct Case {
    const char* Name;
    std::function<std::string(const TSandbox&)> Target;
  };
  std::vector<Case> Cases = {
      {"the server root", [](const TSandbox& Box) { return Box.Root; }},
      {"above the server root", [](const TSandbox& Box) { return Box.Dir.Path(); }},
      {"the home directory", [](const TSandbox& Box) { return Box.Dir.File("home"); }},
      {"above another game", [](const TSandbox& Box) { return Box.Root + "/games"; }},
      // A game configured in the programs folder would lose every program.
      {"the game programs' folder", [](const TSandbox& Box) { return Box.Root + "/GAME"; }},
      {"the tools' folder", [](const TSandbox& Box) { return Box.Root + "/TOOLS"; }},
  };
  // HOME is saved here and restored after the loop, since each case points it into its own sandbox
  // for the home check.
  std::string Home = HomeDirectory();
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    TSandbox Box;
    Put(Box.Game + "/QVUSER.DAT", "user");
    Put(Box.Dir.File("home/.profile"), "mine");
    Put(Box.Root + "/GAME/VNTREL.EXE", "the game");
    Put(Box.Root + "/TOOLS/tidy", "a tool");
    ::setenv("HOME", Box.Dir.File("home").c_str(), 1);
    ASSERT_TRUE(Export(Box, Box.Game, Box.Archive()));
    auto Before = Tree(Box.Dir.Path());
    TGameArchive Restoring(amImport, C.Target(Box), Box.Archive(), Box.Root);
    // Protected adds the real game to the directories an import must not reach, so "above another
    // game" has a game to find.
    Restoring.Protected.push_back(Box.Game);
    ASSERT_TRUE(Restoring.Prepare());
    EXPECT_FALSE(Restoring.Run());
    Restoring.Discard();
    // Prepare succeeds but Run refuses, and every file in the sandbox stays as it was.
    EXPECT_EQ(Tree(Box.Dir.Path()), Before);
  }
  ::setenv("HOME", Home.c_str(), 1);
}
