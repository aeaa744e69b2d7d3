// Through the real programs: a game made from the command center is served
// by the real server, and xarnarc saves and restores games as a cron job
// would. Both need the machine's server instance to themselves.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "admin/AdminFixtures.h"
#include "admin/GameArchive.h"
#include "core/ProgramEntry.h"
#include "platform/InstanceLock.h"
#include "platform/Registry.h"
#include "platform/WireMessage.h"
#include "support/Caller.h"
#include "support/ForeignHolder.h"
#include "support/XarnServer.h"

namespace fs = std::filesystem;

namespace {

// XARN_BINARY_DIR is set at build time and points at the tree with the built programs.
const std::string XarnArc = std::string(XARN_BINARY_DIR) + "/bin/xarnarc";

// Maps each regular file's path, relative to Root, to its contents. Comparing two such maps checks
// both the names and the bytes of whole directory trees.
std::map<std::string, std::string> Tree(const std::string& Root) {
  std::map<std::string, std::string> Files;
  for (const auto& Entry : fs::recursive_directory_iterator(Root))
    if (Entry.is_regular_file())
      Files[fs::relative(Entry.path(), Root).string()] = ReadWholeFile(Entry.path().string());
  return Files;
}

class XarnArcProgram : public ::testing::Test, public TServerRootFixture {
 protected:
  XarnArcProgram() {
    // The global file is 11 bytes long, which the listing tests below expect.
    ForgeGame(Game, "Vantrel");
    WriteWholeFile(Root() + "/GAME/QVGLOB.DAT", "global data");
  }
  // Appends --server-root unless WithRoot is false. XARN_REGISTRY points the program at the test's
  // own store.
  TProgramResult Run(std::vector<std::string> Arguments, bool WithRoot = true) {
    if (WithRoot) Arguments.insert(Arguments.end(), {"--server-root", Root()});
    return RunProgram(XarnArc, Arguments, {{"XARN_REGISTRY", RegistryPath()}});
  }
  // Members are set up after the fixture base and before the constructor body, so Game and Root()
  // are ready for ForgeGame.
  const std::string Game = Root() + "/games/vantrel";
  const std::string Archive = Root() + "/backup.qva";
};

}  // namespace

TEST_F(XarnArcProgram, ExportsListsAndImportsAGame) {
  // The global name is given in lower case; the listing shows it in upper case.
  TProgramResult Saved = Run({"export", Game, Archive, "--global", "[serverroot]\\game\\qvglob.dat"});
  ASSERT_EQ(Saved.ExitCode, 0) << Saved.Errors;

  TProgramResult Listed = Run({"list", Archive});
  ASSERT_EQ(Listed.ExitCode, 0) << Listed.Errors;
  std::string Expected;
  for (const char* Name :
       {"QVCFIG.DAT", "QVCORP.DAT", "QVPLAN.DAT", "QVPORT.DAT", "QVSECT.DAT", "QVSHIP.DAT", "QVUSER.DAT", "QVERR.LOG",
        "QVGAME.LOG", "GameStat.Lst", "SOLVAR/XNON.DAT", "SOLVAR/XNONS.LST"}) {
    std::string Label = std::string("[GAMEDIR]/") + Name;
    // Builds the expected label: slashes become backslashes and letters are upper-cased. For
    // example, SOLVAR/XNONS.LST becomes [GAMEDIR]\SOLVAR\XNONS.LST and GameStat.Lst becomes
    // [GAMEDIR]\GAMESTAT.LST.
    for (char& C : Label) C = C == '/' ? '\\' : static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
    // Each listing line is a label, a tab, the size in bytes and a newline, in archive order.
    Expected += Label + "\t" + std::to_string(fs::file_size(Game + "/" + Name)) + "\n";
  }
  Expected += "[SERVERROOT]\\GAME\\QVGLOB.DAT\t11\n";
  EXPECT_EQ(Listed.Output, Expected);

  // Into a new directory, global file included.
  WriteWholeFile(Root() + "/GAME/QVGLOB.DAT", "changed");
  std::string Second = Root() + "/games/second";
  // The wildcard selects every archived entry under [SERVERROOT]\GAME.
  TProgramResult Restored = Run({"import", Archive, Second, "--global", "[SERVERROOT]\\GAME\\*"});
  ASSERT_EQ(Restored.ExitCode, 0) << Restored.Errors;
  EXPECT_EQ(Tree(Second), Tree(Game));
  EXPECT_EQ(ReadWholeFile(Root() + "/GAME/QVGLOB.DAT"), "global data");
}

TEST_F(XarnArcProgram, FailuresSayTheSaveOrRestoreMessage) {
  struct Case {
    const char* Name;
    std::vector<std::string> Arguments;
    int ExitCode;
    const char* Says;
  };
  WriteWholeFile(Root() + "/damaged.qva", "no archive");
  // Removing the global file makes an export that names it fail.
  fs::remove(Root() + "/GAME/QVGLOB.DAT");
  for (const Case& C : std::vector<Case>{
           {"damaged archive", {"import", Root() + "/damaged.qva", Game}, 1, "Unable to restore files.  Shutdown"},
           {"missing global file",
            {"export", Game, Archive, "--global", "[SERVERROOT]\\GAME\\QVGLOB.DAT"},
            1,
            "Unable to save files.  Shutdown"},
           {"unknown global file",
            {"export", Game, Archive, "--global", "[SERVERROOT]\\GAME\\OTHER.DAT"},
            1,
            "xarnarc: no global file"},
           {"no such archive", {"list", Root() + "/none.qva"}, 1, "Unable to restore files."},
           {"usage", {"export", Game}, 2, "Usage: xarnarc"},
       }) {
    SCOPED_TRACE(C.Name);
    TProgramResult Result = Run(C.Arguments);
    EXPECT_EQ(Result.ExitCode, C.ExitCode);
    EXPECT_NE(Result.Errors.find(C.Says), std::string::npos) << Result.Errors;
    // None of the failing runs leaves an archive behind.
    EXPECT_FALSE(fs::exists(Archive));
  }
  // The failed import left the game's files in place.
  EXPECT_TRUE(GameFilesPresent(Game));
}

TEST_F(XarnArcProgram, TheServerRootComesFromTheStore) {
  HKEY Key;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, ConfigurationKey, &Key), ERROR_SUCCESS);
  RegSetString(Key, "ServerRoot", Root());
  // Without --server-root, the program takes its root from the ServerRoot value just stored.
  TProgramResult Saved = Run({"export", Game, Archive, "--global", "[SERVERROOT]\\GAME\\QVGLOB.DAT"}, false);
  ASSERT_EQ(Saved.ExitCode, 0) << Saved.Errors;
  // The global entry resolves, showing the stored root was used.
  EXPECT_NE(Run({"list", Archive}).Output.find("[SERVERROOT]\\GAME\\QVGLOB.DAT\t11\n"), std::string::npos);
}

TEST_F(XarnArcProgram, NothingIsDoneWhileTheServerIsOnLine) {
  // A server that runs but is off line (a scheduled task with DisableServer) is no hindrance.
  TInstanceLock Running(ServerInstanceName);
  ASSERT_TRUE(Running.Create());
  // The instance lock alone does not stop an export.
  ASSERT_EQ(Run({"export", Game, Archive}).ExitCode, 0);
  std::string Before = ReadWholeFile(Archive);
  WriteWholeFile(Game + "/QVUSER.DAT", "changed while serving");
  // Holding the serving name makes both export and import refuse.
  TInstanceLock Serving(ServerServingName);
  ASSERT_TRUE(Serving.Create());
  for (const std::vector<std::string>& Arguments :
       {std::vector<std::string>{"export", Game, Archive}, {"import", Archive, Game}}) {
    TProgramResult Result = Run(Arguments);
    EXPECT_EQ(Result.ExitCode, 1);
    EXPECT_NE(Result.Errors.find("on line"), std::string::npos) << Result.Errors;
  }
  EXPECT_EQ(ReadWholeFile(Archive), Before);
  EXPECT_EQ(ReadWholeFile(Game + "/QVUSER.DAT"), "changed while serving");
  EXPECT_EQ(Run({"list", Archive}).ExitCode, 0);  // reading an archive touches no game
}

// Root's cron job and a server run by an operator's account: the job must
// see the server whichever name it holds (the machine-wide one, or its
// account's own when another account sits on that), and so must the command
// center of a server run by root.
TEST_F(XarnArcProgram, AServerOfAnotherAccountKeepsRootsArchivesAway) {
  // Holding the name as another account requires root; otherwise the test is skipped.
  if (::getuid() != 0) GTEST_SKIP() << "needs root to hold the name as another account";
  ASSERT_EQ(Run({"export", Game, Archive}).ExitCode, 0);
  WriteWholeFile(Game + "/QVUSER.DAT", "played since");
  const std::string Serving = std::string("xarn.instance.") + ServerServingName;
  // The loop tries the machine-wide serving name and then the one with an account suffix, each
  // held in turn.
  for (const std::string& Name : {Serving, Serving + ".65534"}) {
    SCOPED_TRACE(Name);
    TForeignHolder Server(Name, SOCK_STREAM);
    ASSERT_TRUE(Server.Holding);
    for (const std::vector<std::string>& Arguments :
         {std::vector<std::string>{"export", Game, Root() + "/new.qva"}, {"import", Archive, Game}}) {
      TProgramResult Result = Run(Arguments);
      EXPECT_EQ(Result.ExitCode, 1);
      EXPECT_NE(Result.Errors.find("of account nobody) is on line"), std::string::npos) << Result.Errors;
    }
    // The refused export made no file, and the refused import left the played game unchanged.
    EXPECT_FALSE(fs::exists(Root() + "/new.qva"));
    EXPECT_EQ(ReadWholeFile(Game + "/QVUSER.DAT"), "played since");

    AddGame('A', "Vantrel", "vantrel");
    TScriptedDialogs Dialogs;
    Dialogs.ArchiveFile = Archive;
    TQVCC Center(&Dialogs);
    // The command center asks GamesServedOnMachine, so it too sees the foreign server.
    Center.ServedOnMachine = [] { return GamesServedOnMachine(); };
    Center.Activate();
    Center.ExportGame();
    Center.ImportGame();
    // Both commands answer with a single message each and open no file chooser.
    ASSERT_EQ(Dialogs.Kinds(), (std::vector<std::string>{"Message", "Message"}));
    EXPECT_EQ(Dialogs.Asked[0].Text, TGameArchive::ExportOnLineText);
    EXPECT_EQ(Dialogs.Asked[1].Text, TGameArchive::ImportOnLineText);
    // Cleared before the next pass, which adds game A again.
    FreeLists();
  }
  EXPECT_EQ(Run({"import", Archive, Game}).ExitCode, 0);  // the server gone, the job runs
  EXPECT_NE(ReadWholeFile(Game + "/QVUSER.DAT"), "played since");
}

// A missing or emptied game directory gives no archive, and no archive
// without the game's files empties a game.
TEST_F(XarnArcProgram, NoGameFilesNoArchive) {
  fs::create_directories(Root() + "/games/empty");
  // The first directory does not exist and the second is empty; each export must fail the same
  // way.
  for (const std::string& Directory : {Root() + "/games/none", Root() + "/games/empty"}) {
    SCOPED_TRACE(Directory);
    TProgramResult Result = Run({"export", Directory, Archive});
    EXPECT_EQ(Result.ExitCode, 1);
    EXPECT_NE(Result.Errors.find("Unable to save files."), std::string::npos) << Result.Errors;
    EXPECT_FALSE(fs::exists(Archive));
  }
}

// The operator creates a second game with the universe creator from the
// command center; the server then lets a caller play it.
TEST(CommandCenterProgram, AGameMadeWithTheUniverseCreatorIsServed) {
  TXarnServer Server;
  // The configuration is filled by hand with the server's game A and a new game B.
  FreeLists();
  Config.ServerRoot = Server.Root();
  const std::string Directory = Server.Root() + "/games/second";
  for (auto [Letter, Title, Path] : {std::tuple{'A', "Vantrel", Server.GameDirectory()}, {'B', "Second", Directory}}) {
    auto Game = std::make_unique<TGameNode>();
    Game->Letter = Letter;
    Game->Title = Title;
    Game->Directory = Path;
    Config.Games.Add(std::move(Game));
  }
  {
    TScriptedDialogs Dialogs;
    Dialogs.NewGame = {mmMigrate, true, true, false, false, "Vantrel"};
    TQVCC Center(&Dialogs);
    Center.Activate();
    // Selects the second game, B, which the creator is to make.
    Center.SelectGame(2);
    Center.Uniforge();
    ASSERT_EQ(Dialogs.Kinds(), std::vector<std::string>{"NewGame"});
    // The creator runs outside the call, so the test pumps events for up to 20 s, first for the
    // game files and then for the Solvar list.
    ASSERT_TRUE(PumpUntil([&] { return GameFilesPresent(Directory); }, 20000));
    ASSERT_TRUE(PumpUntil([&] { return fs::exists(Directory + "/SOLVAR/XNONS.LST"); }, 20000));
  }
  FreeLists();
  // Emptied before the server starts; game B is then entered into the server's own settings.
  Config.ServerRoot.clear();
  Server.SetGame('B', "Deleted", "F");
  Server.SetGame('B', "Active", "T");
  Server.SetGame('B', "Directory", Directory);
  Server.SetGame('B', "Title", "Second");
  Server.SetGame('B', "Description", "Vantrel.txt");
  ASSERT_TRUE(Server.Start()) << Server.Output();
  {
    TCaller Caller(Server.PlayerPort());
    ASSERT_TRUE(Caller.TelnetLogin("Red Fox"));
    Caller.Send("B");
    Caller.Expect("Welcome to Vantrel, Red Fox!");
    EXPECT_TRUE(Server.WaitForLog("Enter Game B"));
    // While it serves, xarnarc leaves the game alone.
    TProgramResult Refused = RunProgram(XarnArc, {"export", Directory, Server.Root() + "/B.QVA"});
    EXPECT_EQ(Refused.ExitCode, 1);
    EXPECT_NE(Refused.Errors.find("on line"), std::string::npos) << Refused.Errors;
  }
  EXPECT_TRUE(Server.Stop()) << Server.Output();
  // Stopping the server releases the serving name.
  EXPECT_FALSE(TInstanceLock(ServerServingName).Exists());
}
