/*
 * Exercises the dialog's logic class TConfig directly, without widgets, over a private temporary
 * store. The fixture builds defaults, frees the lists and points ServerRoot at a temporary
 * directory. Tests may seed values or games, call Open to hook questions and messages and fill the
 * dialog, drive it through its Enter, Leave, Set and Choose methods, and then check both the
 * global Config and the store. OkAndReload closes with OK and loads the store again as the console
 * would, so later checks see what was written. Several tests build a second TConfig after
 * FreeLists to check the state on reopening.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "config/Configure.h"
#include "platform/Console.h"
#include "platform/Registry.h"
#include "platform/SystemInfo.h"
#include "support/TestSupport.h"

namespace {

const std::string Configuration = ConfigurationKey;
const std::string Product = ProductKey;

// The dialog's state over a store of its own; the operator's answers and the
// messages he is shown are recorded.
class ConfigureTest : public ::testing::Test {
 protected:
  ConfigureTest() {
    SetFatalHook([](const std::vector<std::string>&) { throw std::runtime_error("fatal"); });
    BuildDefaults();
    // The global lists start empty; StoreGames and OkAndReload create them again when they load.
    FreeLists();
    Set("ServerRoot", Root.Path());
  }
  ~ConfigureTest() override {
    FreeLists();
    SetFatalHook(nullptr);
  }

  void Set(const std::string& Name, const std::string& Text, const std::string& Key = Configuration) {
    HKEY Handle;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, Key, &Handle), ERROR_SUCCESS);
    ASSERT_EQ(RegSetString(Handle, Name, Text), ERROR_SUCCESS);
  }
  std::string Stored(const std::string& Name, const std::string& Key = Configuration) {
    HKEY Handle;
    std::vector<uint8_t> Data;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, Key, &Handle) != ERROR_SUCCESS) return "<no key>";
    if (RegQueryValueEx(Handle, Name, nullptr, &Data, 4096) != ERROR_SUCCESS) return "<missing>";
    return RegDataText(Data);
  }
  // Games in the store, made the way the program saves them.
  void StoreGames(const std::vector<std::string>& Titles) {
    CreateLists();
    LoadSettings();
    for (size_t Index = 0; Index < Titles.size(); ++Index) {
      auto Game = std::make_unique<TGameNode>();
      Game->Letter = MenuLetters()[Index];
      Game->Title = Titles[Index];
      Game->Directory = Root.Path() + "/Game/QV" + std::to_string(Index + 1);
      Game->Active = true;
      Config.Games.Add(std::move(Game));
    }
    SaveSettings();
    FreeLists();
  }
  void Open() {
    // The hooks are set before Fill, so nothing asked or shown once the dialog is filled escapes
    // the record.
    Dialog.OnAsk = [this](const TQuestion& Question) {
      Asked.push_back(Question);
      return Answer;
    };
    Dialog.OnMessage = [this](const std::string& Text, const std::string& Caption, bool Warning) {
      Shown.push_back({Text, Caption, Warning});
    };
    Dialog.Fill();
  }
  // Closes with OK and loads the store as the console does afterwards.
  void OkAndReload() {
    // Ok writes the store; the reload refills Config from it, so later checks of Config show what
    // was stored.
    Dialog.Ok();
    CreateLists();
    LoadSettings();
  }

  struct TShown {
    std::string Text, Caption;
    bool Warning;
  };
  TTempRegistry Registry;
  TTempDir Root;
  TConfig Dialog;
  // Every question is answered No unless a test sets Answer.
  bool Answer = false;
  std::vector<TQuestion> Asked;
  std::vector<TShown> Shown;
};

}  // namespace

TEST_F(ConfigureTest, PortEntriesFollowTheirRulesOneAfterAnother) {
  Open();
  struct TStep {
    const char* Name;
    TListener Listener;
    const char* Text;
    uint16_t Port, AdminPort;
    const char* Shown;
    int GameProtocol, AdminProtocol;
    bool GameProtocolEnabled, AdminProtocolEnabled, RLoginName;
  };
  // Steps share state, with Port at 23 and AdminPort at 2003 at first. 2003 for games equals the
  // admin port, so Port stays 23 with the protocol locked; 7000 is taken and remembered; 513 sets
  // protocol 1 and locks it; 2002 unlocks but keeps 1; none sets AdminPort 0. Admin 2002 then
  // equals the game port and is refused, as are 1a, 70000 and a game port of -1; 23 goes back to
  // Telnet, locked.
  for (const TStep& Step : std::vector<TStep>{
           {"game port equal to the admin port", lsGame, "2003", 23, 2003, "23", 0, 0, false, true, false},
           {"a port of the operator's own", lsGame, "7000", 7000, 2003, "7000", 0, 0, true, true, false},
           {"513 is RLogin", lsGame, "513", 513, 2003, "513", 1, 0, false, true, true},
           {"2002 frees the choice and keeps it", lsGame, "2002", 2002, 2003, "2002", 1, 0, true, true, true},
           {"no administrative listener", lsAdmin, "none", 2002, 0, "None", 1, 0, true, false, true},
           {"admin port equal to the game port", lsAdmin, "2002", 2002, 0, "None", 1, 0, true, false, true},
           {"not a number", lsAdmin, "1a", 2002, 0, "None", 1, 0, true, false, true},
           {"above 65535", lsAdmin, "70000", 2002, 0, "None", 1, 0, true, false, true},
           {"negative", lsGame, "-1", 2002, 0, "2002", 1, 0, true, false, true},
           {"23 is Telnet", lsGame, "23", 23, 0, "23", 0, 0, false, false, false}}) {
    SCOPED_TRACE(Step.Name);
    Dialog.EnterPort(Step.Listener, Step.Text);
    EXPECT_EQ(Config.Port, Step.Port);
    EXPECT_EQ(Config.AdminPort, Step.AdminPort);
    EXPECT_EQ(Dialog.PortBox(Step.Listener).Text, Step.Shown);
    EXPECT_EQ(Config.GameProtocol, Step.GameProtocol);
    EXPECT_EQ(Config.AdminProtocol, Step.AdminProtocol);
    EXPECT_EQ(Dialog.PortBox(lsGame).ProtocolEnabled, Step.GameProtocolEnabled);
    EXPECT_EQ(Dialog.PortBox(lsAdmin).ProtocolEnabled, Step.AdminProtocolEnabled);
    EXPECT_EQ(Dialog.RLoginNameEnabled(), Step.RLoginName);
  }
  OkAndReload();
  // Only 7000 is remembered: built-in ports and refused entries never enter the lists, and the
  // admin list stays empty.
  EXPECT_EQ(Stored("Port"), "23");
  EXPECT_EQ(Stored("AdminPort"), "0");
  EXPECT_EQ(Stored("GamePortList"), "7000");
  EXPECT_EQ(Stored("AdminPortList"), "");
  EXPECT_EQ(Stored("GameProtocol"), "0");
}

TEST_F(ConfigureTest, ChangingALockedProtocolPutsItBack) {
  Open();
  Dialog.EnterPort(lsGame, "513");
  // At 513 the protocol is locked at RLogin and a change is put back; at 4000 it is free, and the
  // RLogin name setting follows the chosen protocol.
  Dialog.SetProtocol(lsGame, 0);
  EXPECT_EQ(Config.GameProtocol, 1);
  Dialog.EnterPort(lsGame, "4000");
  Dialog.SetProtocol(lsGame, 1);
  EXPECT_EQ(Config.GameProtocol, 1);
  EXPECT_TRUE(Dialog.RLoginNameEnabled());
  Dialog.SetProtocol(lsGame, 0);
  EXPECT_FALSE(Dialog.RLoginNameEnabled());
}

TEST_F(ConfigureTest, RememberedPortsComeBackAsItemsOfTheBox) {
  // Built-in items come first, then remembered ports in stored order, skipping 23 as it is already
  // an item.
  Set("GamePortList", "7000;23;6000");  // a built-in port typed into the store by hand shows once
  Open();
  EXPECT_EQ(Dialog.PortBox(lsGame).Items, (std::vector<std::string>{"23", "513", "2002", "7000", "6000"}));
  EXPECT_EQ(Dialog.PortBox(lsAdmin).Items, AdminPortItems);
  EXPECT_EQ(Dialog.PortBox(lsGame).Text, "23");
  EXPECT_FALSE(Dialog.PortBox(lsGame).ProtocolEnabled);
}

TEST_F(ConfigureTest, NewIsDisabledWithTwentyFiveGamesWhenOpenedAndAfterAddingTheLast) {
  std::vector<std::string> Titles;
  // Titles Game 2 to Game 48 leave Game 1 free, the title NewGame picks; the new game is the 25th,
  // gets Z and QV25, and New is then disabled.
  for (int Number = 1; Number <= 24; ++Number) Titles.push_back("Game " + std::to_string(Number * 2));
  StoreGames(Titles);
  Open();
  EXPECT_TRUE(Dialog.NewGameEnabled());
  Dialog.NewGame();
  EXPECT_FALSE(Dialog.NewGameEnabled());
  ASSERT_EQ(Dialog.SelectedGame(), 25);
  const TGameNode* Added = Dialog.Game();
  EXPECT_EQ(Added->Title, "Game 1");
  EXPECT_EQ(Added->Letter, 'Z');
  EXPECT_EQ(Added->Directory, Root.Path() + "/Game/QV25");
  EXPECT_TRUE(Added->Active);
  Dialog.NewGame();  // nothing more
  EXPECT_EQ(Config.Games.Count(), 25);
  OkAndReload();
  EXPECT_EQ(Stored("Title", Product + "\\Games\\Z"), "Game 1");
  FreeLists();

  // A fresh dialog on the reloaded store starts with New disabled; deleting re-enables it, and
  // Cancel leaves the store as it was.
  TConfig Again;
  Again.Fill();
  EXPECT_FALSE(Again.NewGameEnabled());
  Again.DeleteGame();
  EXPECT_TRUE(Again.NewGameEnabled());
  Again.Cancel();
}

TEST_F(ConfigureTest, DeletingSelectsTheGameAtThatPlaceAndTheLastOneClearsTheControls) {
  StoreGames({"Prime", "Second", "Third"});
  Open();
  struct TStep {
    int Select;
    int SelectedAfter;
    const char* TitleAfter;
  };
  // Positions count from 1. Deleting the third of Prime, Second, Third selects 2, Second; deleting
  // the first moves Second into place 1; deleting the last leaves 0 and no game.
  for (const TStep& Step : std::vector<TStep>{{3, 2, "Second"}, {1, 1, "Second"}, {1, 0, nullptr}}) {
    Dialog.SelectGame(Step.Select);
    Dialog.DeleteGame();
    EXPECT_EQ(Dialog.SelectedGame(), Step.SelectedAfter);
    if (Step.TitleAfter) {
      EXPECT_EQ(Dialog.Game()->Title, Step.TitleAfter);
    }
  }
  EXPECT_FALSE(Dialog.GameControlsEnabled());
  EXPECT_EQ(Dialog.Game(), nullptr);
  EXPECT_TRUE(Dialog.NewGameEnabled());
  Dialog.LeaveTitle("Ghost");  // no game to take it
  OkAndReload();
  EXPECT_EQ(Config.Games.Count(), 0);
  // Every deleted game keeps its subkey, marked Deleted = T.
  for (const char* Letter : {"A", "B", "C"}) EXPECT_EQ(Stored("Deleted", Product + "\\Games\\" + Letter), "T");
}

TEST_F(ConfigureTest, ARenameToAnotherGamesExactTitleIsRefused) {
  StoreGames({"Prime", "Second"});
  Open();
  Dialog.SelectGame(1);
  struct TStep {
    const char* Typed;
    const char* Title;
  };
  for (const TStep& Step :
       std::vector<TStep>{{"Second", "Prime"}, {"", "Prime"}, {"second", "second"}, {"Prime Two", "Prime Two"}}) {
    SCOPED_TRACE(Step.Typed);
    Dialog.LeaveTitle(Step.Typed);
    EXPECT_EQ(Dialog.Game()->Title, Step.Title);
  }
  // An empty directory puts back the one the game had.
  Dialog.LeaveDirectory("");
  EXPECT_EQ(Dialog.Game()->Directory, Root.Path() + "/Game/QV1");
  Dialog.LeaveDirectory(Root.Path() + "/Game/QV2");  // the same as another game's: allowed
  EXPECT_EQ(Dialog.Game()->Directory, Root.Path() + "/Game/QV2");
}

TEST_F(ConfigureTest, AGameTakesAFreeLetterOnly) {
  StoreGames({"Prime", "Second"});
  Open();
  Dialog.SelectGame(1);
  // B is held by Second, so the game keeps A.
  Dialog.ChooseLetter('B');  // the other game's
  Dialog.ChooseLetter('Q');  // never a menu letter
  EXPECT_EQ(Dialog.Game()->Letter, 'A');
  Dialog.ChooseLetter('M');
  EXPECT_EQ(Dialog.Game()->Letter, 'M');
  // Moving to M frees A in LettersInUse, which lets Second take it.
  EXPECT_FALSE(Config.LettersInUse.test('A'));
  EXPECT_TRUE(Config.LettersInUse.test('M'));
  Dialog.SelectGame(2);
  Dialog.ChooseLetter('A');  // free again
  EXPECT_EQ(Dialog.Game()->Letter, 'A');
  OkAndReload();
  ASSERT_EQ(Config.Games.Count(), 2);
  EXPECT_EQ(FindGameByLetter('A')->Title, "Second");
  EXPECT_EQ(FindGameByLetter('M')->Title, "Prime");
  // After Second moves to A, B's subkey is left marked deleted.
  EXPECT_EQ(Stored("Deleted", Product + "\\Games\\B"), "T");
}

TEST_F(ConfigureTest, RootDirectoryAndRealtimePriorityAskFirst) {
  Set("Priority", "2");
  Open();
  std::string Old = Config.ServerRoot;
  Answer = false;
  // No keeps the old root. The same root with a trailing slash, and an empty root, ask nothing.
  Dialog.LeaveRootDirectory("/srv/Other/");
  EXPECT_EQ(Config.ServerRoot, Old);
  ASSERT_EQ(Asked.size(), 1u);
  EXPECT_EQ(Asked[0].Caption, "Change server root directory");
  EXPECT_EQ(
      Asked[0].Text,
      "CAUTION:  Changing this setting can cause problems with the server!\r\n\r\nAre you sure you want to proceed?");
  Dialog.LeaveRootDirectory(Old + "/");  // the same directory: no question
  Dialog.LeaveRootDirectory("");         // no root at all: put back without a question
  EXPECT_EQ(Asked.size(), 1u);
  Answer = true;
  Dialog.LeaveRootDirectory("/srv/Other/");
  EXPECT_EQ(Config.ServerRoot, "/srv/Other");  // letter case kept

  Answer = false;
  // Realtime priority 3 is asked about: No leaves 2 and Yes sets 3, while 0 needs no question.
  Dialog.SetPriority(3);
  EXPECT_EQ(Config.Priority, 2);
  EXPECT_EQ(Asked.back().Caption, "Set realtime priority");
  Dialog.SetPriority(0);
  EXPECT_EQ(Config.Priority, 0);
  Answer = true;
  Dialog.SetPriority(3);
  EXPECT_EQ(Config.Priority, 3);
  // Four questions in all: the root refused, the root taken, priority 3 refused and priority 3
  // granted.
  EXPECT_EQ(Asked.size(), 4u);
}

TEST_F(ConfigureTest, LocalBindsToTheLoopbackAddressInDottedMode) {
  Set("AddrMode", "2");
  Set("IPAddr", "10.0.0.5");
  Open();
  // With AddrMode 2 the number boxes are disabled; mode 0 enables them.
  EXPECT_FALSE(Dialog.NumberBoxesEnabled());  // Auto
  Dialog.SetAddrMode(0);
  EXPECT_TRUE(Dialog.NumberBoxesEnabled());
  Dialog.EditNumberBox(3, "x");
  EXPECT_EQ(Dialog.NumberBoxText(3), "0");
  Dialog.LeaveNumberBox(3, "300");
  EXPECT_EQ(Dialog.NumberBoxText(3), "44");
  OkAndReload();
  // The fourth box's value replaces the last number of the stored address.
  EXPECT_EQ(Stored("IPAddr"), "10.0.0.44");
  FreeLists();

  TConfig Again;
  Again.Fill();
  Again.SetLocal(true);
  EXPECT_EQ(Config.AddrMode, 0);
  EXPECT_FALSE(Again.AddrModeEnabled());
  EXPECT_FALSE(Again.NumberBoxesEnabled());
  EXPECT_EQ(Again.NumberBoxText(0), "127");
  Again.SetAddrMode(1);  // the list is locked
  EXPECT_EQ(Config.AddrMode, 0);
  Again.Ok();
  EXPECT_EQ(Stored("IPAddr"), "127.0.0.1");
  EXPECT_EQ(Stored("LocalMode"), "T");
  EXPECT_EQ(Stored("AddrMode"), "0");
}

TEST_F(ConfigureTest, AChangedNameAddressIsResolvedAgainOnlyInNameMode) {
  struct TCase {
    const char* Name;
    int Mode;
    const char* Typed;
    bool Resolve;
    int ModeAfter;
  };
  // Each case writes NameAddr and AddrMode afresh and fills a new dialog. Resolving is asked for
  // on OK only when the name changed in mode 1, and emptying the name falls back to mode 0.
  for (const TCase& Case : std::vector<TCase>{{"changed in Name mode", 1, "game.example", true, 1},
                                              {"unchanged", 1, "old.example", false, 1},
                                              {"changed in Auto mode", 2, "game.example", false, 2},
                                              {"emptied", 1, "", false, 0}}) {
    SCOPED_TRACE(Case.Name);
    Set("NameAddr", "old.example");
    Set("AddrMode", std::to_string(Case.Mode));
    TConfig Each;
    bool Resolved = false;
    Each.OnResolveNeeded = [&] { Resolved = true; };
    Each.Fill();
    EXPECT_EQ(Each.NameBoxVisible(), Case.Mode == 1);
    Each.LeaveNameBox(Case.Typed);
    Each.Ok();
    EXPECT_EQ(Resolved, Case.Resolve);
    EXPECT_EQ(Stored("AddrMode"), std::to_string(Case.ModeAfter));
  }
}

TEST_F(ConfigureTest, AdminPasswordBoxesFollowTheirCheckBoxes) {
  StoreGames({"Prime"});
  Set("LockAdmin", "T");
  Set("LockLocalAdmin", "T");
  Open();
  EXPECT_TRUE(Dialog.GameAdminPasswordEnabled());
  // Clearing LockAdmin clears LockLocalAdmin as well, and LockLocalAdmin cannot be set again until
  // LockAdmin is.
  Dialog.SetLockAdmin(false);
  EXPECT_FALSE(Config.LockLocalAdmin);
  EXPECT_FALSE(Dialog.GameAdminPasswordEnabled());
  Dialog.SetLockLocalAdmin(true);  // not without the admin password
  EXPECT_FALSE(Config.LockLocalAdmin);
  Dialog.SetLockAdmin(true);
  Dialog.SetLockLocalAdmin(true);
  EXPECT_TRUE(Dialog.GameAdminPasswordEnabled());
}

TEST_F(ConfigureTest, NumberFieldsKeepTheirWidthAndRefuseWords) {
  Set("TotalConnections", "17");
  Open();
  struct TCase {
    // Points at a TConfig member that takes the typed text and returns what the field shows, so
    // one table covers several fields.
    std::string (TConfig::*Leave)(const std::string&);
    const char* Typed;
    const char* Shown;
  };
  // A refused entry keeps what the field held: NodeMax shows 44 for both 300 and abc, and Timeout
  // keeps 4464 for 70000 and for empty text.
  for (const TCase& Case : std::vector<TCase>{{&TConfig::LeaveNodeMax, "300", "44"},
                                              {&TConfig::LeaveNodeMax, "abc", "44"},
                                              {&TConfig::LeaveNodeMax, "20", "20"},
                                              {&TConfig::LeaveTimeout, "70000", "4464"},
                                              {&TConfig::LeaveTimeout, "", "4464"},
                                              {&TConfig::LeaveTimeout, "90", "90"}}) {
    SCOPED_TRACE(Case.Typed);
    EXPECT_EQ((Dialog.*Case.Leave)(Case.Typed), Case.Shown);
  }
  // A non-digit returns the old 17 unchanged; 120 is taken into Config at once.
  EXPECT_EQ(Dialog.EditTotalConnections("12x"), "17");
  EXPECT_EQ(Dialog.EditTotalConnections("120"), "120");
  EXPECT_EQ(Config.TotalConnections, 120);
  Dialog.SetTotalSince("03/01/2024");
  EXPECT_EQ(Dialog.TotalSinceText(), "03/01/2024");
  OkAndReload();
  EXPECT_EQ(Stored("NodeMax"), "20");
  // TotalSince is shown with slashes but stored as digits only.
  EXPECT_EQ(Stored("TotalSince"), "03012024");
  EXPECT_EQ(Stored("TotalConnections"), "120");
}

TEST_F(ConfigureTest, LocalOnlyEmptiesAndLocksTheEntryBoxes) {
  Set("0", "10.1.*.*", Product + "\\Domains\\Game");
  Set("1", "10.2.*.*", Product + "\\Domains\\Game");
  Open();
  EXPECT_EQ(Dialog.SelectedEntry(atGame), 0);
  // 300 in box 0 is clamped to 255 and shows box 1; a minus or a letter in box 1 is refused,
  // leaving it empty.
  ASSERT_TRUE(Dialog.EditEntryBox(0, "300"));
  EXPECT_EQ(Dialog.EntryBoxes()[0], "255");
  EXPECT_TRUE(Dialog.EntryBoxVisible(1));
  EXPECT_FALSE(Dialog.EntryBoxVisible(2));
  EXPECT_FALSE(Dialog.EditEntryBox(1, "-1"));
  EXPECT_FALSE(Dialog.EditEntryBox(1, "1a"));
  EXPECT_EQ(Dialog.EntryBoxes()[1], "");
  EXPECT_TRUE(Dialog.AddAddressEnabled());

  // Local only empties and locks the boxes, list and buttons and drops the selection, so
  // AddAddress adds nothing.
  Dialog.SetLocalOnly(atGame, true);
  EXPECT_EQ(Dialog.EntryBoxes(), (std::array<std::string, 4>{}));
  EXPECT_FALSE(Dialog.EntryBoxesEnabled());
  EXPECT_FALSE(Dialog.AddAddressEnabled());
  EXPECT_FALSE(Dialog.DeleteAddressEnabled());
  EXPECT_FALSE(Dialog.ListEnabled(atGame));
  EXPECT_EQ(Dialog.SelectedEntry(atGame), -1);
  EXPECT_FALSE(Dialog.EditEntryBox(0, "10"));
  Dialog.AddAddress();
  EXPECT_EQ(Dialog.Entries(atGame).size(), 2u);

  // Each tab has its own empty-list caption, and the Game tab has none.
  Dialog.ShowTab(atBanned);  // a tab without Local only
  EXPECT_TRUE(Dialog.EntryBoxesEnabled());
  EXPECT_EQ(Dialog.EmptyListCaption(atBanned), "NO IP Addresses");
  EXPECT_EQ(Dialog.EmptyListCaption(atGame), "");
  EXPECT_EQ(Dialog.EmptyListCaption(atAdmin), "ANY IP Address");
  Dialog.ShowTab(atGame);
  Dialog.SetLocalOnly(atGame, false);
  // Turning Local only off selects the first entry again.
  EXPECT_EQ(Dialog.SelectedEntry(atGame), 0);
  EXPECT_TRUE(Dialog.EntryBoxesEnabled());
  OkAndReload();
  EXPECT_EQ(Stored("GDomLocal"), "F");
}

TEST_F(ConfigureTest, AddressesAreAddedAsPatternsAndDeletedWithTheSelectionMovingUp) {
  Open();
  Dialog.ShowTab(atBanned);
  // The banned list stays hidden while it has no entries.
  EXPECT_FALSE(Dialog.ListVisible(atBanned));
  for (const auto& Boxes : std::vector<std::array<std::string, 4>>{
           {"192", "168", "1", "20"}, {"192", "168", "1", ""}, {"10", "", "", ""}}) {
    for (int Box = 0; Box < 4; ++Box) Dialog.EditEntryBox(Box, Boxes[static_cast<size_t>(Box)]);
    Dialog.AddAddress();
    EXPECT_EQ(Dialog.EntryBoxes(), (std::array<std::string, 4>{}));
  }
  EXPECT_EQ(Dialog.Entries(atBanned), (std::vector<std::string>{"192.168.1.20", "192.168.1.*", "10.*.*.*"}));
  EXPECT_TRUE(Dialog.ListVisible(atBanned));
  Dialog.SelectEntry(atBanned, 1);
  // Deleting entry 1 selects 0; deleting entry 0 keeps 0 selected, now the entry that moved up.
  Dialog.DeleteAddress();
  EXPECT_EQ(Dialog.SelectedEntry(atBanned), 0);
  Dialog.DeleteAddress();
  EXPECT_EQ(Dialog.SelectedEntry(atBanned), 0);  // the first stays selected
  EXPECT_EQ(Dialog.Entries(atBanned), (std::vector<std::string>{"10.*.*.*"}));
  // The trusted proxies: a tab of its own, no Local only, its own subkey.
  Dialog.ShowTab(atTrusted);
  EXPECT_EQ(Dialog.EmptyListCaption(atTrusted), "NO Proxies");
  // Local only on the trusted tab leaves the boxes enabled.
  Dialog.SetLocalOnly(atTrusted, true);
  EXPECT_TRUE(Dialog.EntryBoxesEnabled());
  for (int Box = 0; Box < 4; ++Box) Dialog.EditEntryBox(Box, std::array<std::string, 4>{"10", "0", "0", "5"}[Box]);
  Dialog.AddAddress();
  EXPECT_EQ(Dialog.Entries(atTrusted), std::vector<std::string>{"10.0.0.5"});
  EXPECT_EQ(Dialog.Entries(atBanned).size(), 1u);
  OkAndReload();
  EXPECT_EQ(Stored("0", Product + "\\Domains\\Banned"), "10.*.*.*");
  // Only the remaining banned entry is written, so no value 1 exists.
  EXPECT_EQ(Stored("1", Product + "\\Domains\\Banned"), "<missing>");
  EXPECT_EQ(Stored("0", Product + "\\Domains\\TrustedProxies"), "10.0.0.5");
}

TEST_F(ConfigureTest, TasksAreTypedAddedEditedAndDeleted) {
  Open();
  // With no tasks the list holds only a placeholder item and no editor shows.
  EXPECT_EQ(Dialog.TaskItems(), (std::vector<std::string>{"<ENTER TASK NAME>"}));
  EXPECT_FALSE(Dialog.TaskEditorVisible());
  Dialog.TypeTaskName("Nightly");
  EXPECT_TRUE(Dialog.AddTaskEnabled());
  // A name holding a backslash cannot be added; task subkeys are named after the task.
  Dialog.TypeTaskName("Nightly\\Backup");
  EXPECT_FALSE(Dialog.AddTaskEnabled());
  Dialog.AddTask("Nightly");
  ASSERT_NE(Dialog.ShownTask(), nullptr);
  const TTaskNode& Made = *Dialog.ShownTask();
  EXPECT_EQ(Made.Name, "Nightly");
  // A new task starts in mode 1 at hour 11, delay 1, with a default first message line.
  EXPECT_EQ(Made.Mode, 1);
  EXPECT_EQ(Made.Hour, 11);
  EXPECT_EQ(Made.Delay, 1);
  EXPECT_EQ(Made.Message[0], "Server is shutting down briefly.");
  EXPECT_FALSE(Dialog.TaskCommandEnabled());
  Dialog.SetTaskActive(true);  // not before a program is chosen
  EXPECT_FALSE(Made.Active);
  Dialog.ChooseTaskProgram("/usr/local/bin/backup");
  Dialog.LeaveTaskCommand("--all");
  Dialog.SetTaskActive(true);
  Dialog.SetTaskMode(2);
  Dialog.SetTaskDay(5);
  Dialog.SetTaskDisableServer(true);
  // Six lines are cut to five and the long seventh is dropped. The next message is 81 characters,
  // 21 of text and 60 marks, cut to 70: the 21 and 49 marks.
  Dialog.LeaveTaskMessage("one\ntwo\nthree\nfour\nfive\nsix\n" + std::string(80, 'z'));
  EXPECT_EQ(Dialog.TaskMessageText(), "one\ntwo\nthree\nfour\nfive");
  Dialog.LeaveTaskMessage("Back in five minutes." + std::string(60, '!'));
  EXPECT_EQ(Dialog.TaskMessageText(), "Back in five minutes." + std::string(49, '!'));

  Dialog.AddTask("Cleanup");
  // A typed prefix shows the existing task whatever the letter case; Add is then off and Delete
  // on, and leaving the list completes the name.
  Dialog.TypeTaskName("NIGHT");
  EXPECT_EQ(Dialog.ShownTask()->Name, "Nightly");
  EXPECT_FALSE(Dialog.AddTaskEnabled());
  EXPECT_TRUE(Dialog.DeleteTaskEnabled());
  EXPECT_EQ(Dialog.LeaveTaskList("NIGHT"), "Nightly");
  // A name matching no task hides the editor and disables Delete.
  Dialog.TypeTaskName("Weekly");
  EXPECT_FALSE(Dialog.TaskEditorVisible());
  EXPECT_FALSE(Dialog.DeleteTaskEnabled());
  Dialog.TypeTaskName("   ");
  EXPECT_FALSE(Dialog.AddTaskEnabled());

  Dialog.TypeTaskName("Cleanup");
  Answer = false;  // Cancel
  Dialog.DeleteTask();
  EXPECT_EQ(Config.Tasks.Count(), 2);
  ASSERT_FALSE(Asked.empty());
  EXPECT_EQ(Asked.back().Caption, "Delete Scheduled Task");
  EXPECT_EQ(Asked.back().Buttons, TQuestion::qbOkCancel);
  Answer = true;
  Dialog.DeleteTask();
  EXPECT_EQ(Dialog.ShownTask()->Name, "Nightly");  // now at that place
  OkAndReload();
  ASSERT_EQ(Config.Tasks.Count(), 1);
  const std::string Key = Product + "\\Tasks\\NIGHTLY";
  EXPECT_EQ(Stored("Name", Key), "Nightly");
  EXPECT_EQ(Stored("Task", Key), "/usr/local/bin/backup");
  EXPECT_EQ(Stored("Command", Key), "--all");
  EXPECT_EQ(Stored("Active", Key), "T");
  EXPECT_EQ(Stored("Mode", Key), "2");
  EXPECT_EQ(Stored("Day", Key), "5");
  EXPECT_EQ(Stored("Message1", Key), "Back in five minutes." + std::string(49, '!'));
  // The second message had one line, so Message2 is stored empty.
  EXPECT_EQ(Stored("Message2", Key), "");
  // Cleanup's subkey is removed entirely, not marked.
  EXPECT_EQ(Stored("Name", Product + "\\Tasks\\CLEANUP"), "<no key>");
  FreeLists();

  // Reopened with one task and yes to every question, deleting it leaves only the placeholder.
  TConfig Again;
  Again.OnAsk = [](const TQuestion&) { return true; };
  Again.Fill();
  Again.DeleteTask();
  EXPECT_EQ(Again.TaskItems(), (std::vector<std::string>{"<ENTER TASK NAME>"}));
  EXPECT_FALSE(Again.DeleteTaskEnabled());
  Again.Cancel();
}

TEST_F(ConfigureTest, ATaskDefinedElsewhereKeepsItsProgramAndMode) {
  const std::string Key = Product + "\\Tasks\\IMPORTED";
  // Defined marks a task made elsewhere: its mode, program and command are put back when changed,
  // while the minute can still be set.
  Set("Defined", "T", Key);
  Set("Name", "Imported", Key);
  Set("Task", "/opt/tool", Key);
  Set("Mode", "0", Key);
  Open();
  ASSERT_TRUE(Dialog.DefinedView());
  Dialog.SetTaskMode(1);
  Dialog.ChooseTaskProgram("/bin/other");
  Dialog.LeaveTaskCommand("x");
  EXPECT_EQ(Dialog.ShownTask()->Mode, 0);
  EXPECT_EQ(Dialog.ShownTask()->Task, "/opt/tool");
  EXPECT_EQ(Dialog.ShownTask()->Command, "");
  Dialog.SetTaskMinute(3);
  EXPECT_EQ(TaskSummary(*Dialog.ShownTask()), "Hourly at 30 Minutes");
}

TEST_F(ConfigureTest, ADescriptionChosenElsewhereIsCopiedIntoTheDescriptionDirectory) {
  StoreGames({"Prime"});
  TTempDir Elsewhere;
  WriteWholeFile(Elsewhere.File("prime.txt"), "A game of stars.\n");
  Open();
  // The chooser starts in DescFile under the root, named after the game's title, without the ANSI
  // filter.
  TConfig::TDescriptionDialog Start = Dialog.PrepareDescriptionDialog();
  EXPECT_EQ(Start.Directory, Root.Path() + "/DescFile");
  EXPECT_EQ(Start.InitialName, "Prime");
  EXPECT_FALSE(Start.AnsiFilter);

  // A file from outside is copied in under its own name, with one warning captioned as the
  // chooser.
  Dialog.ChooseDescription(Elsewhere.File("prime.txt"));
  ASSERT_EQ(Shown.size(), 1u);
  EXPECT_EQ(Shown[0].Caption, "Choose Extended Info File");
  EXPECT_TRUE(Shown[0].Warning);
  EXPECT_EQ(ReadWholeFile(Root.File("DescFile/prime.txt")), "A game of stars.\n");
  EXPECT_EQ(Dialog.Game()->Description, "prime.txt");
  EXPECT_TRUE(Dialog.ModifyEnabled());
  EXPECT_EQ(Dialog.DescriptionPath(), Root.File("DescFile/prime.txt"));

  // A file already in DescFile is taken as it is; a name not yet there is created with default
  // text, and an .ans name turns on the ANSI filter and disables Modify.
  Dialog.ChooseDescription(Root.File("DescFile/prime.txt"));  // already there: no message
  Dialog.ChooseDescription(Root.File("DescFile/new.ans"));    // not there yet: made
  EXPECT_EQ(Shown.size(), 1u);
  EXPECT_EQ(ReadWholeFile(Root.File("DescFile/new.ans")), "Enter game description here.\n");
  EXPECT_FALSE(Dialog.ModifyEnabled());
  EXPECT_TRUE(Dialog.PrepareDescriptionDialog().AnsiFilter);
  EXPECT_TRUE(Dialog.ClearEnabled());
  Dialog.ClearDescription();
  EXPECT_FALSE(Dialog.ClearEnabled());
}

TEST_F(ConfigureTest, AutorunTellsTheOperatorOnlyOnceTheDialogIsFilled) {
  Dialog.OnMessage = [this](const std::string& Text, const std::string& Caption, bool Warning) {
    Shown.push_back({Text, Caption, Warning});
  };
  // Before Fill a click shows nothing; once filled, each click shows the message for the new
  // state.
  Dialog.ClickAutorun(true);
  EXPECT_TRUE(Shown.empty());
  Dialog.Fill();
  Dialog.ClickAutorun(true);
  Dialog.ClickAutorun(false);
  ASSERT_EQ(Shown.size(), 2u);
  EXPECT_EQ(Shown[0].Text, AutorunMessage(true, true));
  EXPECT_EQ(Shown[1].Text, AutorunMessage(false, true));
  // With NTFamily off the message changes to the shorter text checked below.
  Dialog.NTFamily = false;
  Dialog.ClickAutorun(true);
  EXPECT_EQ(Shown.back().Text, "XARN will automatically run on boot");
}

TEST_F(ConfigureTest, CancelWritesNothingAndOkWritesEverything) {
  StoreGames({"Prime"});
  Open();
  Dialog.EnterPort(lsGame, "7000");
  Dialog.NewGame();
  Dialog.LeaveNodeMax("40");
  // Cancel frees the lists and writes nothing: Port and NodeMax keep their stored values and no
  // game B appears.
  Dialog.Cancel();
  EXPECT_TRUE(Dialog.Cancelled());
  EXPECT_EQ(Config.Games.Count(), 0);  // the lists are freed for the owner to reload
  EXPECT_EQ(Stored("Port"), "23");
  EXPECT_EQ(Stored("NodeMax"), "16");
  EXPECT_EQ(Stored("Title", Product + "\\Games\\B"), "<no key>");

  TConfig Again;
  Again.Fill();
  Again.EnterPort(lsGame, "7000");
  Again.NewGame();
  Again.LeaveNodeMax("40");
  // The same edits with OK are all stored, the new game taking B as the first free letter, and
  // Config is left sorted.
  Again.Ok();
  EXPECT_FALSE(Again.Cancelled());
  EXPECT_TRUE(Config.Games.Sorted());
  EXPECT_EQ(Stored("Port"), "7000");
  EXPECT_EQ(Stored("NodeMax"), "40");
  EXPECT_EQ(Stored("Title", Product + "\\Games\\B"), "Game 1");
}

TEST_F(ConfigureTest, GamesMadeInTheDialogStayWhereTheyWereMadeUntilItCloses) {
  StoreGames({"Prime", "Second"});
  Open();
  Dialog.SelectGame(1);
  Dialog.DeleteGame();  // frees A
  Dialog.NewGame();     // takes A, shown last
  // Positions count from 1: after the deletion Second is at 1, and the new game takes A yet sits
  // at 2; after the reload the games are in letter order, putting it at 1.
  EXPECT_EQ(Config.Games.At(2)->Letter, 'A');
  EXPECT_EQ(Config.Games.At(2)->Title, "Game 1");
  Dialog.Ok();
  CreateLists();
  LoadSettings();
  EXPECT_EQ(Config.Games.At(1)->Title, "Game 1");  // in letter order again
}
