// The alien manager with real alien server processes: the stand-in
// XENOSERV.EXE, told how to behave per race through its environment.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTabBar>
#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "RunningAliens.h"
#include "aliens/AlienManager.h"
#include "aliens/AlienManagerForm.h"
#include "config/RegCfig.h"
#include "spy/ScrollDisplayView.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// Tests find this status line by whole-line equality, so it must match exactly, double spaces
// included.
const std::string Timeout = "Server has timed-out.  Continuing to load servers...";

// Each test gets its own temporary root with GAME/XENOSERV.EXE copied in. The shared Config points
// its ServerRoot at that root, and games are added per test before Make and StartManager are
// called.
class AlienManagerTest : public ::testing::Test {
 protected:
  AlienManagerTest() {
    fs::create_directories(Root.File("GAME"));
    // The manager starts race servers from this copy; removing it, as two tests do, makes every
    // launch fail.
    fs::copy_file(std::string(XARN_GAME_DIR) + "/XENOSERV.EXE", Root.File("GAME/XENOSERV.EXE"));
    Config.ServerRoot = Root.Path();
    // Config outlives each test, so games left by an earlier test are cleared before any are
    // added.
    Config.Games.Clear();
    Config.CycleAliens = true;
  }
  // Order matters: the form holds a reference to the manager and goes first. Stopping with no
  // grace ends any leftover server at once. The wait for zero running servers under the root keeps
  // processes from outliving the test before the manager is destroyed.
  ~AlienManagerTest() override {
    Form.reset();
    if (Manager) {
      Manager->EndGraceMs = 0;
      Manager->StopManager(false);
    }
    PumpUntil([&] { return AliensRunning(Root.Path()) == 0; }, 10000);
    Manager.reset();
    Config.Games.Clear();
    // Options set by Behave are removed so that a later test's servers start with default
    // behaviour.
    for (const std::string& Name : FVariables) ::unsetenv(Name.c_str());
  }
  // A game whose race list names these races, in a directory of its own.
  TGameNode* AddGame(char Letter, const std::string& Title, const std::vector<std::string>& Races, bool Active = true,
                     const std::string& DirectoryName = "") {
    // The directory is named by the game letter unless a name is given; the long-path test passes
    // one.
    std::string Directory = Root.File("games/" + (DirectoryName.empty() ? std::string(1, Letter) : DirectoryName));
    fs::create_directories(Directory + "/SOLVAR");
    std::string List;
    // Each race becomes a CR LF record: plural name Race plus "s", RaceID equal to the race, and
    // MaxNumber=4.
    for (const std::string& Race : Races) List += "RacePlural=" + Race + "s\r\nRaceID=" + Race + "\r\nMaxNumber=4\r\n";
    // With no races no XNONS.LST is written at all, which is how the "Empty" game gets no races to
    // show.
    if (!Races.empty()) WriteWholeFile(Directory + "/SOLVAR/XNONS.LST", List);
    auto Game = std::make_unique<TGameNode>();
    Game->Letter = Letter;
    Game->Title = Title;
    Game->Directory = Directory;
    Game->Active = Active;
    // Config.Games takes ownership of the node; the returned pointer lets tests read fields the
    // manager fills, such as FirstAlienSlot.
    return Config.Games.Add(std::move(Game));
  }
  // How the stand-in serving that race behaves (its option words).
  void Behave(const std::string& Race, const std::string& Options) {
    // One variable per race, XENOSERV_OPTIONS_<race>, overwritten if already set.
    std::string Name = "XENOSERV_OPTIONS_" + Race;
    ::setenv(Name.c_str(), Options.c_str(), 1);
    FVariables.push_back(Name);
  }
  // The short restart delay and end grace keep restart and shutdown waits brief. Tests that change
  // other timings, such as LoadTimeoutMs, do so after Make and before StartManager.
  void Make() {
    Manager = std::make_unique<TManager>();
    Manager->RestartDelayMs = 200;
    Manager->EndGraceMs = 500;
  }
  // Layer 1 holds the manager's status lines; race layers start at 2.
  std::vector<std::string> Lines(int Layer) {
    const auto& Kept = Manager->Output().Lines(Layer);
    return {Kept.begin(), Kept.end()};
  }
  bool LayerHas(int Layer, const std::string& Text) {
    for (const std::string& Line : Lines(Layer))
      if (Line.find(Text) != std::string::npos) return true;
    return false;
  }
  // True once loading has finished and exactly that many races are active, within the time allowed
  // (20 s by default).
  bool Loaded(int Active, int TimeoutMs = 20000) {
    return PumpUntil([&] { return !Manager->Loading() && Manager->ActiveRaces() == Active; }, TimeoutMs);
  }

  TTempDir Root;
  std::unique_ptr<TManager> Manager;
  std::unique_ptr<TManagerForm> Form;

 private:
  // Every variable named here is unset in the destructor.
  std::vector<std::string> FVariables;
};

}  // namespace

// Feeds each byte string as two reads split at every possible point, with one Pending flag shared
// between them. 0xFF makes the following byte a command even when the split falls between them.
// Pending must end false because each case ends on a complete pair.
TEST(AlienOutput, TheByteAfterAnEscapeIsACommandWhereverTheReadsAreCut) {
  struct TCase {
    std::string Bytes;
    std::string Text;
    std::vector<int> Commands;
  };
  const std::vector<TCase> Cases = {
      {"plain text\r\n", "plain text\r\n", {}},
      {"before\xFF\x82"
       "after",
       "beforeafter",
       {0x82}},
      {"\xFF\x80\xFF\x81\xFF\x82", "", {0x80, 0x81, 0x82}},
      {"a\xFF\xFF"
       "b",
       "ab",
       {0xFF}},  // an escaped escape is a command too, never text
      {"a\xFF\x41"
       "b",
       "ab",
       {0x41}},
  };
  for (const TCase& Case : Cases) {
    // Cut 0 and Cut equal to the size make one of the two reads empty, which must change nothing.
    for (size_t Cut = 0; Cut <= Case.Bytes.size(); ++Cut) {
      bool Pending = false;
      std::string Text;
      std::vector<int> Commands;
      for (const std::string& Read : {Case.Bytes.substr(0, Cut), Case.Bytes.substr(Cut)})
        ParseAlienOutput(
            Pending, reinterpret_cast<const uint8_t*>(Read.data()), static_cast<int>(Read.size()),
            [&](std::string_view Part) { Text += Part; }, [&](uint8_t Command) { Commands.push_back(Command); });
      EXPECT_EQ(Text, Case.Text) << "cut at " << Cut;
      EXPECT_EQ(Commands, Case.Commands) << "cut at " << Cut;
      EXPECT_FALSE(Pending);
    }
  }
}

// The line is a fixed prefix, DATA= with the percent-encoded game directory, exactly two spaces,
// then the race name.
TEST(AlienCommandLine, CarriesTheEncodedDirectoryTwoSpacesAndTheRace) {
  EXPECT_EQ(AlienCommandLine("C:\\GAMES\\A1", "Kra"), "QV QdMWtK DATA=C%3A%5CGAMES%5CA1  Kra");
  EXPECT_EQ(AlienCommandLine("/srv/a b", "Zhul"), "QV QdMWtK DATA=%2Fsrv%2Fa%20b  Zhul");
  // Three times as long once encoded, and still whole.
  const std::string Deep(300, '/');
  std::string Encoded;
  for (int Each = 0; Each < 300; ++Each) Encoded += "%2F";
  EXPECT_EQ(AlienCommandLine(Deep, "Kra"), "QV QdMWtK DATA=" + Encoded + "  Kra");
}

// Races take slots from 100 downward in game order: race n gets slot 101 - n, layer n + 1 since
// layer 1 is status, and a channel numbered like its slot.
TEST_F(AlienManagerTest, RacesTakeSlotsDownwardAndShowInLayersInOrder) {
  // The first game lives deep enough that its command line is far beyond 260 characters.
  const std::string Deep = std::string(90, 'd') + "/" + std::string(90, 'e');
  TGameNode* First = AddGame('A', "First", {"Kra", "Vessari"}, true, Deep);
  TGameNode* Second = AddGame('B', "Second", {"Zhul", "Orm", "Pyx"});
  Make();
  Manager->StartManager();
  ASSERT_TRUE(Loaded(5)) << Manager->ActiveRaces();
  const std::vector<std::string> Names = {"Kra", "Vessari", "Zhul", "Orm", "Pyx"};
  for (int Race = 1; Race <= 5; ++Race) {
    // Race 1 lands in slot 100 and race 5 in slot 96, so slot 95 stays free.
    int Slot = 101 - Race;
    ASSERT_TRUE(Manager->SlotInUse(Slot)) << Slot;
    EXPECT_EQ(Manager->Slot(Slot).Name, Names[static_cast<size_t>(Race - 1)]);
    EXPECT_EQ(Manager->Slot(Slot).Layer, Race + 1);
    EXPECT_EQ(Manager->Slot(Slot).Channel, Slot);
  }
  EXPECT_FALSE(Manager->SlotInUse(95));
  // FirstAlienSlot is the slot of a game's first race: First starts at 100; Second follows its two
  // races at 98.
  EXPECT_EQ(First->FirstAlienSlot, 100);
  EXPECT_EQ(Second->FirstAlienSlot, 98);
  EXPECT_EQ(Lines(1), (std::vector<std::string>{"Initializing...", "Loading 5 active races...",
                                                "Server initializations complete."}));
  EXPECT_EQ(Manager->MessagePanel(), "Running...");
  EXPECT_EQ(Manager->CountPanel(), "5 Active Races");
  EXPECT_EQ(Manager->ToggleCaption(), "Disable &Manager");
  EXPECT_TRUE(Manager->ToggleEnabled());
  // "Status Window" sits at index 0, so games are numbered from 1 and SelectGame(2) picks Second.
  EXPECT_EQ(Manager->GameList(), (std::vector<std::string>{"Status Window", "First", "Second"}));

  // Each race's server got its directory and its name, and its commands are not shown.
  EXPECT_TRUE(LayerHas(2, "XENOSERV stand-in: alien server for the race Kra"));
  EXPECT_TRUE(LayerHas(2, "Game: " + First->Directory));
  EXPECT_TRUE(LayerHas(6, "alien server for the race Pyx"));
  for (int Layer = 2; Layer <= 6; ++Layer) {
    EXPECT_TRUE(LayerHas(Layer, "Ready.")) << Layer;
    // Neither the escape byte nor the command bytes 0x80 to 0x82 may leak into kept lines.
    for (const std::string& Line : Lines(Layer)) EXPECT_EQ(Line.find_first_of("\xFF\x80\x81\x82"), std::string::npos);
  }

  // The second game's tabs show the layers of slots 98, 97 and 96.
  Manager->SelectGame(2);
  EXPECT_EQ(Manager->Tabs(), (std::vector<std::string>{"Zhul", "Orm", "Pyx"}));
  EXPECT_TRUE(Manager->HeaderShown());
  for (int Tab = 0; Tab < 3; ++Tab) {
    Manager->SelectTab(Tab);
    EXPECT_EQ(Manager->Output().Layer(), Manager->Slot(98 - Tab).Layer);
    // Tab t of the second game shows slot 98 - t, which is layer 4 + t.
    EXPECT_EQ(Manager->Output().Layer(), 4 + Tab);
  }
  EXPECT_EQ(AliensRunning(Root.Path()), 5);

  // An ordinary stop ends the status with "Closing servers...", empties the race layers, returns
  // the view to layer 1 and leaves the toggle enabled.
  Manager->StopManager(false);
  EXPECT_EQ(Lines(1).back(), "Closing servers...");
  EXPECT_EQ(Manager->MessagePanel(), "Inactive...");
  EXPECT_EQ(Manager->CountPanel(), "");
  EXPECT_TRUE(Lines(2).empty());
  EXPECT_EQ(Manager->Output().Layer(), 1);
  EXPECT_TRUE(PumpUntil([&] { return AliensRunning(Root.Path()) == 0 && Manager->ActiveRaces() == 0; }, 10000));
  EXPECT_TRUE(Manager->ToggleEnabled());
}

// With SPLIT the escape and its command arrive in separate writes; the manager must still read the
// command, mark the race as restarting on error and go on to load the next race.
TEST_F(AlienManagerTest, AnEscapeAndItsCommandInTwoWritesStartTheNextRace) {
  AddGame('A', "Game", {"Splitter", "After"});
  Behave("Splitter", "SPLIT RESTART");
  Make();
  Manager->StartManager();
  ASSERT_TRUE(Loaded(2));
  EXPECT_TRUE(LayerHas(2, "Race will restart on error"));
  EXPECT_TRUE(Manager->Slot(100).RestartOnError);
  for (const std::string& Line : Lines(2)) EXPECT_EQ(Line.find_first_of("\xFF\x80\x82"), std::string::npos) << Line;
  EXPECT_TRUE(LayerHas(3, "alien server for the race After"));
}

// With NOOPEN the channel never opens. LoadTimeoutMs is cut to 300 ms so the time-out comes
// quickly, and the next race then takes slot 99 as usual.
TEST_F(AlienManagerTest, AServerThatNeverOpensItsChannelTimesOutAndLoadingGoesOn) {
  AddGame('A', "Game", {"Silent", "Speaker"});
  Behave("Silent", "NOOPEN");
  Make();
  Manager->LoadTimeoutMs = 300;
  Manager->StartManager();
  ASSERT_TRUE(Loaded(1));
  std::vector<std::string> Status = Lines(1);
  auto At = std::find(Status.begin(), Status.end(), Timeout);
  ASSERT_NE(At, Status.end());
  // A blank status line comes just before the time-out notice.
  EXPECT_EQ(*(At - 1), "");
  // The timed-out race keeps channel 0 and is not counted as active.
  EXPECT_EQ(Manager->Slot(100).Channel, 0);
  EXPECT_EQ(Manager->Slot(99).Channel, 99);
  EXPECT_EQ(AliensRunning(Root.Path()), 2);  // the late one is left to run
  // Until the manager stops: then it is killed once its grace is over.
  Manager->EndGraceMs = 200;
  // Stopping with a 200 ms grace is what ends the late server, which never stops by itself.
  Manager->StopManager(true);
  EXPECT_TRUE(PumpUntil([&] { return AliensRunning(Root.Path()) == 0; }, 10000));
}

// With FAILSTART the server exits before opening its channel. Loading finishing within 5 s, well
// under the time-out, and with no time-out line shows that the manager stops waiting once the
// process ends.
TEST_F(AlienManagerTest, AServerThatEndsBeforeOpeningIsNotWaitedFor) {
  AddGame('A', "Game", {"Broken", "Fine"});
  Behave("Broken", "FAILSTART");
  Make();
  Manager->StartManager();  // with the full ten-second time-out
  ASSERT_TRUE(Loaded(1, 5000));
  EXPECT_EQ(Manager->Slot(99).Channel, 99);
  std::vector<std::string> Status = Lines(1);
  EXPECT_EQ(std::count(Status.begin(), Status.end(), Timeout), 0);
}

// Without the executable every launch fails at once, so loading is over as soon as StartManager
// returns.
TEST_F(AlienManagerTest, AServerThatCannotStartIsReportedAndLoadingGoesOn) {
  AddGame('A', "Game", {"Kra", "Zhul"});
  fs::remove(Root.File("GAME/XENOSERV.EXE"));
  Make();
  Manager->StartManager();
  EXPECT_FALSE(Manager->Loading());
  EXPECT_EQ(Lines(1),
            (std::vector<std::string>{"Initializing...", "Loading 2 active races...", "Failed to activate Kra server.",
                                      "Failed to activate Zhul server.", "Server initializations complete."}));
  // Each race's own layer gets its name run straight into "Server failed to load...", with no
  // space.
  EXPECT_EQ(Lines(2), std::vector<std::string>{"KraServer failed to load..."});
  EXPECT_EQ(Lines(3), std::vector<std::string>{"ZhulServer failed to load..."});
  EXPECT_EQ(Manager->MessagePanel(), "Running...");
  EXPECT_TRUE(Manager->SlotInUse(100));  // a slot stays taken until the manager stops
  EXPECT_EQ(Manager->ActiveRaces(), 0);
}

// With RESTART FAIL=0 the server asks to be restarted and then fails. With CycleAliens on, slot
// 100's channel is expected to open at least three times while keeping layer 2. With it off, it
// opens once and stays closed.
TEST_F(AlienManagerTest, ARaceThatAskedIsRestartedAfterItsErrorOnlyWithCycleAliens) {
  for (bool Cycle : {true, false}) {
    SCOPED_TRACE(Cycle ? "CycleAliens on" : "CycleAliens off");
    Config.CycleAliens = Cycle;
    Config.Games.Clear();
    AddGame('A', "Game", {"Phoenix"});
    Behave("Phoenix", "RESTART FAIL=0");
    Make();
    int Opens = 0;
    bool WasOpen = false;
    // Counts only changes of slot 100's channel from closed to open. The callback captures this
    // loop pass's locals, so it is cleared before stopping and before the next pass.
    Manager->OnChanged = [&] {
      bool Open = Manager->Slot(100).Channel != 0;
      Opens += Open && !WasOpen;
      WasOpen = Open;
    };
    Manager->StartManager();
    if (Cycle) {
      EXPECT_TRUE(PumpUntil([&] { return Opens >= 3; }, 20000)) << Opens;
      EXPECT_EQ(Manager->Slot(100).Layer, 2);
      EXPECT_TRUE(LayerHas(2, "Race will restart on error"));
    } else {
      // Waiting three restart delays more gives any restart time to show up before the single open
      // is checked.
      ASSERT_TRUE(PumpUntil([&] { return !Manager->Loading() && Manager->CountPanel() == "0 Active Races"; }, 10000));
      PumpFor(3 * Manager->RestartDelayMs);
      EXPECT_EQ(Opens, 1);
      EXPECT_FALSE(Manager->Slot(100).RestartPending);
      EXPECT_EQ(Manager->Slot(100).Channel, 0);
      EXPECT_FALSE(LayerHas(2, "Race will restart on error"));
      EXPECT_TRUE(LayerHas(2, "the stand-in was told to fail"));
      EXPECT_TRUE(Manager->ToggleEnabled());
    }
    Manager->OnChanged = nullptr;
    Manager->StopManager(false);
    EXPECT_TRUE(PumpUntil([&] { return AliensRunning(Root.Path()) == 0; }, 10000));
    Manager.reset();
  }
}

// The restart wish a server sends is kept, and said in its layer, only with CycleAliens on;
// otherwise the flag stays false and neither line appears.
TEST_F(AlienManagerTest, ARaceSaysWhetherItRestartsOnErrorOnlyWithCycleAliens) {
  struct TCase {
    const char* Options;  // what the race's server sends before it is ready
    bool Cycle;
    bool Restart;
    const char* Said;  // in the race's layer; none: neither line
  };
  for (const TCase& C : std::vector<TCase>{{"RESTART", true, true, "Race will restart on error"},
                                           {"NORESTART", true, false, "Race will not restart on error"},
                                           {"NORESTART", false, false, nullptr}}) {
    SCOPED_TRACE(std::string(C.Options) + (C.Cycle ? " with CycleAliens" : " without CycleAliens"));
    Config.CycleAliens = C.Cycle;
    Config.Games.Clear();
    AddGame('A', "Game", {"Kra"});
    Behave("Kra", C.Options);
    Make();
    Manager->StartManager();
    ASSERT_TRUE(Loaded(1));
    EXPECT_EQ(Manager->Slot(100).RestartOnError, C.Restart);
    for (const char* Line : {"Race will restart on error", "Race will not restart on error"}) {
      // A line is expected only when it equals the case's line; with no line given both must be
      // absent.
      bool Expected = C.Said && std::string(C.Said) == Line;
      EXPECT_EQ(LayerHas(2, Line), Expected) << Line;
    }
    Manager->StopManager(false);
    EXPECT_TRUE(PumpUntil([&] { return AliensRunning(Root.Path()) == 0; }, 10000));
    Manager.reset();
  }
}

// 60 and 41 races make 101, one more than the 100 slots, filled from 100 down to 1. S40 takes slot
// 1 and S41 gets none.
TEST_F(AlienManagerTest, MoreRacesThanSlotsFillEverySlotAndSaySo) {
  // Servers that cannot start keep their slots, so no process is needed to fill them.
  fs::remove(Root.File("GAME/XENOSERV.EXE"));
  std::vector<std::string> First, Second;
  for (int Race = 1; Race <= 60; ++Race) First.push_back("F" + std::to_string(Race));
  for (int Race = 1; Race <= 41; ++Race) Second.push_back("S" + std::to_string(Race));
  AddGame('A', "First", First);
  AddGame('B', "Second", Second);
  Make();
  Manager->StartManager();
  EXPECT_FALSE(Manager->Loading());
  std::vector<std::string> Status = Lines(1);
  ASSERT_GE(Status.size(), 2u);
  // A race left without a slot replaces "Server initializations complete." with this line, yet the
  // manager still runs.
  EXPECT_EQ(Status.back(), "Unable to initialize all servers...");
  EXPECT_EQ(std::count(Status.begin(), Status.end(), "Server initializations complete."), 0);
  // The race without a slot is not even reported as a failed launch.
  EXPECT_EQ(std::count(Status.begin(), Status.end(), "Failed to activate S41 server."), 0) << "the race without a slot";
  EXPECT_EQ(std::count(Status.begin(), Status.end(), "Failed to activate S40 server."), 1);
  for (int Slot = 1; Slot <= TManager::SlotCount; ++Slot) EXPECT_TRUE(Manager->SlotInUse(Slot)) << Slot;
  EXPECT_EQ(Manager->MessagePanel(), "Running...");
  EXPECT_TRUE(Manager->ToggleEnabled());
}

TEST_F(AlienManagerTest, StoppingWhileRacesLoadClosesThemAndHoldsTheServerUntilTheyAreGone) {
  AddGame('A', "Game", {"Hanger", "Never"});
  Behave("Hanger", "HANG");  // opens its channel, never reports ready, never ends by itself
  Make();
  Manager->StartManager();
  // A race counts as active once its channel opens, but loading waits for it to be ready, so the
  // second race never gets slot 99 and the toggle stays disabled meanwhile.
  ASSERT_TRUE(PumpUntil([&] { return Manager->ActiveRaces() == 1 && LayerHas(2, "Hanging"); }, 10000));
  EXPECT_TRUE(Manager->Loading());
  EXPECT_FALSE(Manager->ToggleEnabled());
  EXPECT_FALSE(Manager->SlotInUse(99));

  // Stopping during loading locks the manager and holds starting the server until the hanging
  // process is gone; the toggle reads "Enable &Manager" but cannot be pressed.
  Manager->StopManager(true);
  EXPECT_FALSE(Manager->Loading());
  EXPECT_FALSE(Manager->Running());
  EXPECT_TRUE(Manager->Locked());
  EXPECT_EQ(Manager->ToggleCaption(), "Enable &Manager");
  EXPECT_FALSE(Manager->ToggleEnabled());
  EXPECT_TRUE(Manager->StartServerHeld());
  EXPECT_FALSE(Manager->GameListEnabled());
  std::vector<std::string> Status = Lines(1);
  ASSERT_GE(Status.size(), 2u);
  // The closing line is preceded by a blank status line.
  EXPECT_EQ(Status[Status.size() - 2], "");
  EXPECT_EQ(Status.back(), "Closing servers...");
  EXPECT_TRUE(Lines(2).empty());
  EXPECT_EQ(Manager->MessagePanel(), "Inactive...");
  EXPECT_EQ(Manager->CountPanel(), "");

  // The server that does not end by itself is killed; then serving may start again.
  EXPECT_TRUE(PumpUntil([&] { return AliensRunning(Root.Path()) == 0; }, 10000));
  // The hold lifts only after the end grace has run out and the hanging server has been killed.
  EXPECT_TRUE(PumpUntil([&] { return !Manager->StartServerHeld(); }, 5000));
  EXPECT_EQ(Manager->ActiveRaces(), 0);
  EXPECT_FALSE(Manager->ToggleEnabled());  // locked until serving starts it
}

// With no games there is nothing to load, so StartManager leaves the manager stopped and locked
// with only the status window listed.
TEST_F(AlienManagerTest, WithoutGamesTheManagerStaysStoppedAndLocked) {
  Make();
  Manager->StartManager();
  EXPECT_FALSE(Manager->Running());
  EXPECT_TRUE(Manager->Locked());
  EXPECT_EQ(Manager->ToggleCaption(), "Enable &Manager");
  EXPECT_FALSE(Manager->ToggleEnabled());
  EXPECT_FALSE(Manager->GameListEnabled());
  EXPECT_EQ(Manager->GameList(), std::vector<std::string>{"Status Window"});
  EXPECT_EQ(Manager->GameIndex(), 0);
}

// An inactive game and a game with no race list are both listed, but either one shows a notice
// instead of the output view, with header and status bar hidden. The form is built from the
// manager before it starts and its widgets are found by object name.
TEST_F(AlienManagerTest, TheWindowShowsANoticeForAGameWithoutRacesToShow) {
  AddGame('A', "Sleeping", {"Kra"}, false);
  AddGame('B', "Empty", {});
  Make();
  Form = std::make_unique<TManagerForm>(*Manager);
  Manager->StartManager();
  ASSERT_FALSE(Manager->Loading());
  auto* Games = Form->findChild<QComboBox*>("cbGameList");
  ASSERT_NE(Games, nullptr);
  // Three entries and a "Disable" caption show that the manager runs even though no race loaded,
  // unlike the case with no games at all.
  EXPECT_EQ(Games->count(), 3);
  EXPECT_TRUE(Games->isEnabled());
  EXPECT_EQ(Form->findChild<QPushButton*>("bManager")->text(), "Disable &Manager");
  EXPECT_EQ(Form->windowTitle(), "Vantrel Alien Manager");
  struct TCase {
    int Game;
    const char* Notice;
  };
  for (const TCase& Case : std::vector<TCase>{
           {1, "This game is not active.  To activate, clear the Inactive box under Configure, Games tab"},
           {2, "No active Solvar alien races.  Set race to active in QVEDIT, Solvar Alien Editor"}}) {
    Manager->SelectGame(Case.Game);
    EXPECT_EQ(Manager->Notice(), Case.Notice);
    EXPECT_FALSE(Manager->HeaderShown());
    EXPECT_FALSE(Manager->StatusBarShown());
    EXPECT_EQ(Form->findChild<QLabel*>("lNotice")->text().toStdString(), Case.Notice);
    EXPECT_TRUE(Form->findChild<TScrollDisplayView*>("sdOutput")->isHidden());
  }
  // Going back to the status window brings back the status bar and output view and clears the
  // notice.
  Manager->SelectGame(0);
  EXPECT_TRUE(Manager->StatusBarShown());
  EXPECT_TRUE(Manager->Notice().empty());
  EXPECT_FALSE(Form->findChild<TScrollDisplayView*>("sdOutput")->isHidden());
  Manager->Toggle();  // the button's command: stops by its caption
  EXPECT_FALSE(Manager->Running());
  EXPECT_EQ(Form->findChild<QPushButton*>("bManager")->text(), "Enable &Manager");
}
