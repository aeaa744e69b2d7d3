/*
 * Drives the TQVCC administration window against a server root prepared by the fixture, checking
 * which controls each configured game turns on, what the operator is asked, and what ends up on
 * disk or in the configuration store. Each test adds games with AddGame, optionally builds their
 * files with ForgeGame, then constructs the window and calls Activate, which is where the game
 * list is first read. Dialogs records every question in Asked and answers it from Answers, NewGame
 * and ArchiveFile, so one object both steers a flow and is inspected after it. Programs started in
 * the background are waited for with PumpFor and PumpUntil.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "admin/AdminFixtures.h"
#include "admin/CommandCenter.h"
#include "admin/ErrorLog.h"
#include "admin/GameArchive.h"
#include "platform/Registry.h"

namespace fs = std::filesystem;

namespace {

// Flattens the statistics tree into text, one node per line, each level indented two spaces more
// than its parent, with a node's children written straight after it. A node Totals with child
// "Players = 12" gives "Totals", a newline, two spaces, "Players = 12" and a newline; an empty
// vector gives an empty string.
std::string Outline(const std::vector<TStatsNode>& Nodes, int Depth = 0) {
  std::string Text;
  for (const TStatsNode& Node : Nodes)
    Text += std::string(static_cast<size_t>(Depth) * 2, ' ') + Node.Text + "\n" + Outline(Node.Children, Depth + 1);
  return Text;
}

std::string Setting(const std::string& Name) {
  HKEY Key;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, ConfigurationKey, &Key) != ERROR_SUCCESS) return "<no key>";
  std::vector<uint8_t> Data;
  if (RegQueryValueEx(Key, Name, nullptr, &Data, 4096) != ERROR_SUCCESS) return "<none>";
  return RegDataText(Data);
}

// The fixture base gives the tests their server root; Dialogs records and answers every window the
// center opens.
class CommandCenter : public ::testing::Test, public TServerRootFixture {
 protected:
  TScriptedDialogs Dialogs;
};

}  // namespace

// ReadGameStats turns bracketed lines into section nodes and Name=Value lines into "Name = Value"
// children of the latest section, or into top-level nodes before any section; lines without "="
// and blank lines are dropped. In the third case "[x" loses both characters and becomes a section
// with an empty name, and "=empty key" becomes an empty name plus " = empty key", so under two
// spaces of indent it reads as three spaces before "=".
TEST(GameStats, SectionsAndSettingsMakeTheTree) {
  struct Case {
    const char* File;
    const char* Tree;
  };
  for (const Case& C : std::vector<Case>{
           {"[Totals]\nPlayers=12\n", "Totals\n  Players = 12\n"},
           // Settings before the first section stand at the top; a value keeps its own "=".
           {"Day=3\n[Game]\nName=A=B\nnoise\n\n[Universe]\nSectors=25",
            "Day = 3\nGame\n  Name = A=B\nUniverse\n  Sectors = 25\n"},
           // CR LF line ends; a section line loses its first and last character whatever they are.
           {"[Traders]\r\nTraders=0\r\n[x\r\n=empty key\r\n", "Traders\n  Traders = 0\n\n   = empty key\n"},
           {"[]\nA=\n", "\n  A = \n"},
           {"", ""},
       })
    EXPECT_EQ(Outline(ReadGameStats(C.File)), C.Tree) << C.File;
}

// ArchiveEnabled is a method rather than a flag, but it is expected off like the rest.
TEST_F(CommandCenter, WithoutGamesItSaysHowToConfigureOneAndOffersNothing) {
  TQVCC Center(&Dialogs);
  Center.Activate();
  ASSERT_EQ(Dialogs.Asked.size(), 1u);
  EXPECT_EQ(Dialogs.Asked[0].Text, TQVCC::NoGamesText);
  EXPECT_EQ(Dialogs.Asked[0].Icon, TQVCCDialogs::icInformation);
  EXPECT_FALSE(Center.UniforgeEnabled || Center.GameEnabled || Center.EditorsEnabled || Center.UpkeepEnabled ||
               Center.LogsEnabled || Center.RefreshEnabled || Center.TreeEnabled || Center.DirectoryVisible ||
               Center.ArchiveEnabled());
}

TEST_F(CommandCenter, AGameIsShownWithItsStatisticsAndRaces) {
  AddGame('A', "Vantrel", "vantrel");
  // Game C points at a directory with no forged files, so it is listed but has no game behind it.
  AddGame('C', "Empty", "none");
  ForgeGame(Root() + "/games/vantrel", "Vantrel");
  TQVCC Center(&Dialogs);
  Center.Activate();
  EXPECT_TRUE(Dialogs.Asked.empty());
  EXPECT_EQ(Center.GameLines(), (std::vector<std::string>{"A: Vantrel", "C: Empty"}));
  // Selected counts from 1, and SelectGame uses the same numbering below.
  EXPECT_EQ(Center.Selected(), 1);
  // The caption is the game's name with one space on each side; the same text comes back as the
  // launch caption and the log tab caption.
  EXPECT_EQ(Center.GroupCaption, " Vantrel ");
  EXPECT_EQ(Center.Directory, Root() + "/games/vantrel");
  EXPECT_TRUE(Center.UniforgeEnabled && Center.GameEnabled && Center.EditorsEnabled && Center.UpkeepEnabled &&
              Center.LogsEnabled && Center.RefreshEnabled && Center.TreeVisible && Center.DirectoryVisible);
  EXPECT_FALSE(Center.NoStatsVisible);
  std::string Tree = Outline(Center.Stats);
  EXPECT_EQ(Tree.find("Game\n  Name = Vantrel\n"), 0u) << Tree;
  // Besides the file's own sections, the tree holds a three-level branch for races whose leaf
  // reads "ID: Kra" rather than the "Name = Value" form of file settings.
  EXPECT_NE(Tree.find("\nSolvar Aliens\n  Kra\n    ID: Kra\n"), std::string::npos) << Tree;

  // A directory without a game: nothing to play, edit or keep up, no statistics.
  Center.SelectGame(2);
  EXPECT_FALSE(Center.GameEnabled || Center.EditorsEnabled || Center.UpkeepEnabled || Center.TreeVisible);
  EXPECT_TRUE(Center.NoStatsVisible);
  EXPECT_TRUE(Center.Stats.empty());
  // UniforgeEnabled does not depend on the directory holding a game.
  EXPECT_TRUE(Center.UniforgeEnabled);

  // A game without its statistics file shows the panel too.
  fs::remove(Root() + "/games/vantrel/GameStat.Lst");
  // GameEnabled follows the game's own files, while the tree also needs GameStat.Lst.
  Center.SelectGame(1);
  EXPECT_TRUE(Center.GameEnabled);
  EXPECT_FALSE(Center.TreeVisible);
  EXPECT_TRUE(Center.NoStatsVisible);
}

TEST_F(CommandCenter, TheUniverseCreatorIsOfferedOnlyWhileTheServerIsOffLine) {
  AddGame('A', "Vantrel", "vantrel");
  TQVCC Center(&Dialogs);
  Center.SetServerOnline(true);
  Center.Activate();
  // While on line, Uniforge neither asks anything nor makes the game directory.
  EXPECT_FALSE(Center.UniforgeEnabled);
  Center.Uniforge();
  EXPECT_TRUE(Dialogs.Asked.empty());
  EXPECT_FALSE(fs::exists(Root() + "/games/vantrel"));
  Center.SetServerOnline(false);
  // Going off line turns the button on at once, without another Activate.
  EXPECT_TRUE(Center.UniforgeEnabled);
  Center.Activate();
  EXPECT_TRUE(Center.UniforgeEnabled);
}

TEST_F(CommandCenter, TheGameListIsRebuiltOnlyAfterTheConfigurationChanged) {
  AddGame('A', "Vantrel", "vantrel");
  TQVCC Center(&Dialogs);
  Center.Activate();
  AddGame('B', "Second", "second");
  // A second Activate keeps the list it already built although a game was added.
  Center.Activate();
  EXPECT_EQ(Center.GameLines().size(), 1u);
  // Only after MarkGamesChanged does the next Activate read the configuration again.
  Center.MarkGamesChanged();
  Center.Activate();
  EXPECT_EQ(Center.GameLines(), (std::vector<std::string>{"A: Vantrel", "B: Second"}));
}

TEST_F(CommandCenter, TheOperatorOptionsLiveInTheStore) {
  AddGame('A', "Vantrel", "vantrel");
  {
    TQVCC Center(&Dialogs);
    // Defaults with an empty store: no user name, not game master, close on finish.
    EXPECT_EQ(Center.UserName, "");
    EXPECT_FALSE(Center.GameMaster);
    EXPECT_TRUE(Center.CloseOnFinish);
    Center.SetUserName(std::string(70, 'n'));
    Center.SetGameMaster(true);
    Center.SetCloseOnFinish(false);
  }
  // The user name is kept to 60 characters, so 70 'n's come back as 60; the flags are stored as
  // "T" and "F".
  EXPECT_EQ(Setting("GameOpUserName"), std::string(60, 'n'));
  EXPECT_EQ(Setting("GameMaster"), "T");
  EXPECT_EQ(Setting("CloseOnFinish"), "F");
  TQVCC Again(&Dialogs);
  EXPECT_EQ(Again.UserName, std::string(60, 'n'));
  EXPECT_TRUE(Again.GameMaster);
  EXPECT_FALSE(Again.CloseOnFinish);
}

TEST_F(CommandCenter, EachButtonTellsTheShellItsProgram) {
  AddGame('A', "Vantrel", "vantrel");
  TQVCC Center(&Dialogs);
  Center.Activate();
  const std::string Dir = Center.Directory;
  struct Case {
    TQVCCProgram Program;
    bool GameOp, Close;
    TShellLaunch Expected;
  };
  // UserName reaches only the game and the editors; SYSOP appears only with GameMaster and CLOSE
  // only with CloseOnFinish, joined by a space when both are set, and the editors also get NOPASS.
  for (const Case& C : std::vector<Case>{
           {qpGame, true, false, {"VNTREL", "Bob", Dir, " Vantrel ", "SYSOP", ""}},
           {qpGame, true, true, {"VNTREL", "Bob", Dir, " Vantrel ", "SYSOP CLOSE", ""}},
           {qpEditors, false, true, {"QVEDIT", "Bob", Dir, " Vantrel ", "CLOSE", "NOPASS"}},
           {qpUniforge, false, false, {"UNIFORGE", "", Dir, " Vantrel ", "", ""}},
           {qpUpkeep, true, true, {"UPKEEP", "", Dir, " Vantrel ", "SYSOP CLOSE", ""}},
       }) {
    Center.UserName = "Bob";
    Center.GameMaster = C.GameOp;
    Center.CloseOnFinish = C.Close;
    TShellLaunch Got = Center.LaunchFor(C.Program);
    // Both launches are compared as the command line the shell receives rather than field by
    // field.
    EXPECT_EQ(ShellLaunchCommandLine(Got, "/g"), ShellLaunchCommandLine(C.Expected, "/g"));
  }
  // As the shell reads it: USER=Bob and SHELL=SYSOP, every other pair present.
  Center.GameMaster = true;
  Center.CloseOnFinish = false;
  std::string Line = ShellLaunchCommandLine(Center.LaunchFor(qpGame), "/g");
  // The spaces around each pair make sure it is a whole word of the line and not part of a longer
  // value.
  EXPECT_NE(Line.find(" USER=Bob "), std::string::npos);
  EXPECT_NE(Line.find(" SHELL=SYSOP "), std::string::npos);
}

TEST_F(CommandCenter, UpkeepRunsOnlyAfterTheOperatorAgreed) {
  AddGame('A', "Vantrel", "vantrel");
  ForgeGame(Root() + "/games/vantrel", "Vantrel");
  TQVCC Center(&Dialogs);
  Center.Activate();
  Center.Upkeep();
  ASSERT_EQ(Dialogs.Asked.size(), 1u);
  EXPECT_EQ(Dialogs.Asked[0].Text, "Run external maintenance.  Are you sure?");
  EXPECT_EQ(Dialogs.Asked[0].Caption, "Run UPKEEP");
  // With Answers empty the confirmation is not agreed, and after pumping the game is still on day
  // 1.
  PumpFor(300);
  EXPECT_NE(ReadWholeFile(Root() + "/games/vantrel/GameStat.Lst").find("Day=1\n"), std::string::npos);
  Dialogs.Answers = {true};
  Center.Upkeep();
  // The shell starts the upkeep program, which moves the game to its next day.
  EXPECT_TRUE(PumpUntil(
      [&] { return ReadWholeFile(Root() + "/games/vantrel/GameStat.Lst").find("Day=2\n") != std::string::npos; },
      20000));
}

TEST_F(CommandCenter, TheUniverseCreatorMakesAGameInANewDirectory) {
  // The game's directory and its parents do not exist yet.
  AddGame('A', "Vantrel", "deep/new/vantrel");
  TQVCC Center(&Dialogs);
  Center.Activate();
  // mmCurrent leads straight to the new-game dialog; with one game configured no migration source
  // is offered.
  Dialogs.NewGame.Mode = mmCurrent;
  Center.Uniforge();
  EXPECT_EQ(Dialogs.Kinds(), std::vector<std::string>{"NewGame"});
  EXPECT_TRUE(Dialogs.NewGameSources.empty());
  // Uniforge makes the missing directories and starts the creator; first its files and then the
  // game's name in GameStat.Lst are polled for.
  EXPECT_TRUE(PumpUntil([&] { return GameFilesPresent(Root() + "/games/deep/new/vantrel"); }, 20000));
  EXPECT_TRUE(PumpUntil(
      [&] {
        return ReadWholeFile(Root() + "/games/deep/new/vantrel/GameStat.Lst").find("Name=Vantrel") != std::string::npos;
      },
      20000));
}

TEST_F(CommandCenter, TheUniverseCreatorStopsWhereTheOperatorSaysSo) {
  AddGame('A', "Vantrel", "vantrel");
  AddGame('B', "Second: Edition", "second");
  ForgeGame(Root() + "/games/vantrel", "Vantrel");
  ForgeGame(Root() + "/games/second", "Second");
  const std::string Config = Root() + "/games/vantrel/QVCFIG.DAT";
  const std::string Before = ReadWholeFile(Config);
  TQVCC Center(&Dialogs);
  Center.Activate();

  // The existing game is not given up.
  Center.Uniforge();
  ASSERT_EQ(Dialogs.Asked.size(), 1u);
  EXPECT_EQ(Dialogs.Asked[0].Text,
            "A game was found at this location.  If you\rcontinue, all data for this game will be "
            "lost!\r\rContinue with UNIFORGE?");
  EXPECT_EQ(Dialogs.Asked[0].Caption, "FORGE data for A: Vantrel");
  EXPECT_TRUE(Dialogs.Asked[0].CancelIsDefault);
  EXPECT_EQ(Dialogs.Asked[0].Icon, TQVCCDialogs::icWarning);

  // The new-game dialog is left with Cancel.
  Dialogs.Asked.clear();
  // Answers are used in order, one per confirmation; this true passes the overwrite warning so the
  // new-game dialog opens and is then cancelled.
  Dialogs.Answers = {true};
  Dialogs.NewGameOk = false;
  Dialogs.NewGame.Mode = mmDefault;
  Center.Uniforge();
  EXPECT_EQ(Dialogs.Kinds(), (std::vector<std::string>{"Confirm", "NewGame"}));
  // The sources are the other games as "Letter: Name", a colon inside the name kept as it is.
  EXPECT_EQ(Dialogs.NewGameSources, std::vector<std::string>{"B: Second: Edition"});

  // Overwriting the ship descriptions is not wanted.
  Dialogs.Asked.clear();
  // The second answer, false, declines the later warning about the Solvar ship description
  // records.
  Dialogs.Answers = {true, false};
  Dialogs.NewGameOk = true;
  Dialogs.NewGame = {mmMigrate, true, false, true, false, "Second: Edition"};
  Center.Uniforge();
  ASSERT_EQ(Dialogs.Kinds(), (std::vector<std::string>{"Confirm", "NewGame", "Confirm"}));
  EXPECT_EQ(Dialogs.Asked[2].Caption, "About to overwrite Solvar description records!");
  EXPECT_EQ(Dialogs.Asked[2].Text,
            "The Solvar ship description records in this directory will be\roverwritten by this "
            "operation!\r\rContinue with UNIFORGE?");
  PumpFor(300);
  // Declining that warning leaves QVCFIG.DAT exactly as before.
  EXPECT_EQ(ReadWholeFile(Config), Before);

  // A directory that cannot be made: nothing is started.
  Dialogs.Asked.clear();
  // A plain file named blocker stands where a directory is needed, so making blocker/game fails;
  // the new game is third in the list once MarkGamesChanged and Activate have run.
  WriteWholeFile(Root() + "/games/blocker", "a file");
  AddGame('C', "Blocked", "blocker/game");
  Center.MarkGamesChanged();
  Center.Activate();
  Center.SelectGame(3);
  Center.Uniforge();
  ASSERT_EQ(Dialogs.Asked.size(), 1u);
  EXPECT_EQ(Dialogs.Asked[0].Text,
            "Unable to create directory \"" + Root() + "/games/blocker/game\"!\r\nUNIFORGE cannot continue.");
  EXPECT_EQ(Dialogs.Asked[0].Caption, "UNIFORGE Error");
}

TEST_F(CommandCenter, AMigrationTakesTheChosenFilesFromTheSourceGame) {
  AddGame('A', "Vantrel", "vantrel");
  AddGame('B', "Second: Edition", "second");
  ForgeGame(Root() + "/games/second", "Second");
  WriteWholeFile(Root() + "/games/second/SOLVAR/SHIPD.DAT", "ships of the second game");
  TQVCC Center(&Dialogs);
  Center.Activate();
  Dialogs.NewGame = {mmMigrate, false, false, true, false, "Second: Edition"};
  Center.Uniforge();
  // No game was there: no question about overwriting.
  EXPECT_EQ(Dialogs.Kinds(), std::vector<std::string>{"NewGame"});
  // The source game's SHIPD.DAT is already copied when Uniforge returns, before any pumping.
  EXPECT_EQ(ReadWholeFile(Root() + "/games/vantrel/SOLVAR/SHIPD.DAT"), "ships of the second game");
  EXPECT_TRUE(PumpUntil([&] { return GameFilesPresent(Root() + "/games/vantrel"); }, 20000));
}

TEST_F(CommandCenter, ArchivesAreMadeAndRestoredOnlyWhileTheServerIsOffLine) {
  AddGame('A', "Vantrel", "vantrel");
  ForgeGame(Root() + "/games/vantrel", "Vantrel");
  TQVCC Center(&Dialogs);
  Center.Activate();
  Center.SetServerOnline(true);
  Center.ExportGame();
  Center.ImportGame();
  // On line, each of ExportGame and ImportGame shows one message and nothing else.
  ASSERT_EQ(Dialogs.Kinds(), (std::vector<std::string>{"Message", "Message"}));
  EXPECT_EQ(Dialogs.Asked[0].Text, "Can't export while server is online.  Some files may be in use.");
  EXPECT_EQ(Dialogs.Asked[0].Caption, "Export Game");
  EXPECT_EQ(Dialogs.Asked[1].Text, "Can't import while server is online.  Some files may be in use.");
  EXPECT_EQ(Dialogs.Asked[1].Caption, "Import Game");

  Center.SetServerOnline(false);
  Dialogs.Asked.clear();
  // ArchiveFile is the path the save dialog hands back; the dialog proposes GAMEA.QVA for game A.
  Dialogs.ArchiveFile = Root() + "/backup/GAMEA.QVA";
  // The global file is written so every global item the export may include exists.
  WriteWholeFile(Root() + "/GAME/QVGLOB.DAT", "global");
  fs::create_directories(Root() + "/backup");
  Center.ExportGame();
  EXPECT_EQ(Dialogs.Kinds(), (std::vector<std::string>{"Save", "Archive"}));
  EXPECT_EQ(Dialogs.Asked[0].Text, Root() + "/games/vantrel");
  EXPECT_EQ(Dialogs.ProposedArchive, "GAMEA.QVA");
  EXPECT_EQ(Dialogs.ArchiveCaption, "Export \"Vantrel\" to GAMEA.QVA");
  EXPECT_TRUE(Dialogs.ArchiveOk);

  // Without QVUSER.DAT, Refresh no longer sees a game there until the import brings the file back.
  fs::remove(Root() + "/games/vantrel/QVUSER.DAT");
  Center.Refresh();
  EXPECT_FALSE(Center.GameEnabled);
  Center.ImportGame();
  EXPECT_EQ(Dialogs.ArchiveCaption, "Import GAMEA.QVA into \"Vantrel\"");
  EXPECT_TRUE(Dialogs.ArchiveOk);
  EXPECT_TRUE(Center.GameEnabled);  // shown again after the import
}

// A scheduled task that took the server off line may end while the archive
// dialog is open; so may another server on the machine come on line.
TEST_F(CommandCenter, AServerThatComesOnLineWhileTheArchiveDialogIsOpenStopsTheWork) {
  AddGame('A', "Vantrel", "vantrel");
  ForgeGame(Root() + "/games/vantrel", "Vantrel");
  const std::string Game = Root() + "/games/vantrel";
  // These steps make SAVED.QVA once while everything is off line, for the imports of the loop.
  WriteWholeFile(Root() + "/GAME/QVGLOB.DAT", "global");
  fs::create_directories(Root() + "/backup");
  const std::string Saved = Root() + "/backup/SAVED.QVA";
  TQVCC Center(&Dialogs);
  Center.Activate();
  Dialogs.ArchiveFile = Saved;
  Center.ExportGame();
  ASSERT_TRUE(Dialogs.ArchiveOk);
  // The game changes after SAVED.QVA was made, so any import that did run would show in
  // QVUSER.DAT.
  WriteWholeFile(Game + "/QVUSER.DAT", "played since");

  bool OtherServes = false;
  // The lambda reads OtherServes by reference, so setting the flag later changes what the center
  // sees.
  Center.ServedOnMachine = [&] { return OtherServes; };
  struct Case {
    const char* Name;
    std::function<void()> ComesOnLine;
  };
  for (const Case& C : std::vector<Case>{{"this server", [&] { Center.SetServerOnline(true); }},
                                         {"another server on the machine", [&] { OtherServes = true; }}}) {
    SCOPED_TRACE(C.Name);
    // Each step resets both states, since the case's callback left one of them on line.
    Center.SetServerOnline(false);
    OtherServes = false;
    // BeforeGo runs after the archive dialog opened and before its work starts, so the check made
    // when the menu item was chosen has passed and only the archive layer's own check can refuse.
    Dialogs.BeforeGo = C.ComesOnLine;
    Dialogs.ArchiveFile = Root() + "/backup/NEW.QVA";
    Center.ExportGame();
    EXPECT_FALSE(Dialogs.ArchiveOk);
    EXPECT_EQ(Dialogs.ArchiveError, TGameArchive::ExportOnLineText);
    EXPECT_FALSE(fs::exists(Dialogs.ArchiveFile));

    Center.SetServerOnline(false);
    OtherServes = false;
    Dialogs.ArchiveFile = Saved;
    Center.ImportGame();
    EXPECT_FALSE(Dialogs.ArchiveOk);
    EXPECT_EQ(Dialogs.ArchiveError, TGameArchive::ImportOnLineText);
    EXPECT_EQ(ReadWholeFile(Game + "/QVUSER.DAT"), "played since");
  }
  // Another server serving when the item is chosen: only the refusal.
  Center.SetServerOnline(false);
  // A server already serving when the item is chosen is refused before any dialog, with the
  // archive layer's texts.
  OtherServes = true;
  Dialogs.BeforeGo = nullptr;
  Dialogs.Asked.clear();
  Center.ExportGame();
  Center.ImportGame();
  ASSERT_EQ(Dialogs.Kinds(), (std::vector<std::string>{"Message", "Message"}));
  EXPECT_EQ(Dialogs.Asked[0].Text, TGameArchive::ExportOnLineText);
  EXPECT_EQ(Dialogs.Asked[1].Text, TGameArchive::ImportOnLineText);
}

TEST_F(CommandCenter, TheLogsButtonOpensBothLogsOnce) {
  // The game's directory does not exist yet; Logs makes it before opening the logs.
  AddGame('A', "Vantrel", "not/yet");
  TQVCC Center(&Dialogs);
  Center.Activate();
  Center.Logs();
  ASSERT_NE(Center.LogViewer(), nullptr);
  EXPECT_EQ(Dialogs.ShownViewer, Center.LogViewer());
  EXPECT_TRUE(fs::is_directory(Root() + "/games/not/yet"));
  const TLogViewer& Viewer = *Center.LogViewer();
  ASSERT_EQ(Viewer.Tabs(lkGame).size(), 1u);
  ASSERT_EQ(Viewer.Tabs(lkError).size(), 1u);
  // The game log is QVGAME.LOG inside the game's directory.
  EXPECT_EQ(Viewer.Tabs(lkGame)[0].Path, Root() + "/games/not/yet/QVGAME.LOG");
  EXPECT_EQ(Viewer.Tabs(lkError)[0].Caption, " Vantrel ");
  EXPECT_EQ(Viewer.ActivePage(), lkError);  // opened last
  // An existing viewer is only shown again.
  Center.Logs();
  EXPECT_EQ(Center.LogViewer()->Tabs(lkGame).size(), 1u);
  Center.CloseLogViewer();
  EXPECT_EQ(Center.LogViewer(), nullptr);
}

TEST_F(CommandCenter, ToolsComeFromTheStoreAndRunInTheirOwnDirectory) {
  {
    TQVCC Center(&Dialogs);
    // With no Tools key in the store the list is empty and ToolsMissing explains this in a single
    // message carrying no web address.
    EXPECT_TRUE(Center.Tools.empty());
    Center.ToolsMissing();
    ASSERT_EQ(Dialogs.Asked.size(), 1u);
    EXPECT_EQ(Dialogs.Asked[0].Caption, "XARN Tools not found");
    EXPECT_EQ(Dialogs.Asked[0].Text.rfind("XARN Tools has not been installed.", 0), 0u);
    EXPECT_EQ(Dialogs.Asked[0].Text.find("http"), std::string::npos);
    EXPECT_EQ(Dialogs.Asked[0].Text.find("www."), std::string::npos);
  }
  fs::create_directories(Root() + "/TOOLS");
  WriteWholeFile(Root() + "/TOOLS/mark.sh", "#!/bin/sh\necho ran > here.txt\n");
  fs::permissions(Root() + "/TOOLS/mark.sh", fs::perms::owner_all);
  HKEY Key;
  // Each value under the product's Tools key maps a caption to a file name looked up in the server
  // root's TOOLS directory.
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, std::string(ProductKey) + "\\Tools", &Key), ERROR_SUCCESS);
  RegSetString(Key, "Mark the place", "MARK.SH");  // found whatever its letter case
  TQVCC Center(&Dialogs);
  ASSERT_EQ(Center.Tools.size(), 1u);
  EXPECT_EQ(Center.Tools[0].Caption, "Mark the place");
  Center.ChooseTool(0);
  // The script writes here.txt into its working directory, so finding it under TOOLS shows the
  // tool ran there.
  EXPECT_TRUE(PumpUntil([&] { return fs::exists(Root() + "/TOOLS/here.txt"); }));
}
