/*
 * Drives the operator's main window end to end with QTest: each test builds a thread form, a
 * server controller and the main form over a temporary registry and server directory, then clicks
 * buttons, grid cells and menu actions and checks widget state, stored registry values and what
 * connected callers receive. The fixture writes the configuration in its constructor, so the
 * controller reads it when Open creates it; tests that need other settings call Set before Open or
 * Start. Network callers block, so Within runs them on a worker thread while this thread pumps
 * events. Teardown closes callers first, stops a running server, then destroys the form before the
 * server.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <atomic>
#include <ctime>
#include <memory>
#include <thread>

#include "admin/CommandCenter.h"
#include "admin/CommandCenterForm.h"
#include "aliens/AlienManager.h"
#include "aliens/AlienManagerForm.h"
#include "config/RegCfig.h"
#include "core/AboutBox.h"
#include "core/Main.h"
#include "core/MainForm.h"
#include "core/ShutdownDelay.h"
#include "core/TaskIcon.h"
#include "platform/Registry.h"
#include "platform/SystemInfo.h"
#include "session/Session.h"
#include "session/Threads.h"
#include "spy/NodeSpy.h"
#include "support/Caller.h"
#include "support/TestSupport.h"

namespace {

// The console as the operator has it: a controller in this process with its
// main window (on the offscreen platform), on a store and a server directory
// of their own, with one active game so that players get in.
class MainFormTest : public ::testing::Test {
 protected:
  // Runs after the Registry and Root members are built, since members are initialised in
  // declaration order before the body. NodeMax 4 gives a four-row grid, and LoadOnStart F leaves
  // the server off line until a test calls Start. The current directory is captured here and
  // restored at the end of the destructor.
  MainFormTest() : FOldDir(GetCurrentDir()) {
    Set("Installed", "T");
    Set("ServerRoot", Root.Path());
    Set("Port", std::to_string(PlayerPort));
    Set("AdminPort", std::to_string(AdminPort));
    Set("NodeMax", "4");
    Set("Priority", "1");
    Set("Log", "T");
    Set("LoadOnStart", "F");
    Set("Timeout", "600");
    // Registers one game under the product key, marked active and not deleted, with its directory
    // at the temporary root.
    SetKey(std::string(ProductKey) + "\\Games\\A",
           {{"Deleted", "F"}, {"Active", "T"}, {"Directory", Root.Path()}, {"Title", "Vantrel"}, {"Description", ""}});
  }
  ~MainFormTest() override {
    // Callers go first so their connections close while the server still exists. ToggleServer runs
    // only when the server is online, so a stopped server is not started again. Form is reset
    // before Server because it was built on a reference to it.
    Callers.clear();
    if (Server && Server->Online()) Server->ToggleServer();
    Form.reset();
    Server.reset();
    Threads.reset();
    SetCurrentDir(FOldDir);
  }
  // An ASSERT failure inside this void helper returns from the helper only; the test itself goes
  // on. Each pair is written as a string value under the created or opened key.
  void SetKey(const std::string& Path, const std::vector<std::pair<std::string, std::string>>& Values) {
    HKEY Key;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, Path, &Key), ERROR_SUCCESS);
    for (const auto& [Name, Value] : Values) ASSERT_EQ(RegSetString(Key, Name, Value), ERROR_SUCCESS);
  }
  void Set(const std::string& Name, const std::string& Value) { SetKey(ConfigurationKey, {{Name, Value}}); }
  // Returns the markers "(no key)" or "(no value)" instead of failing, so a test can compare the
  // result directly. At most 1000 bytes are read before RegDataText turns them into text.
  std::string Stored(const std::string& Path, const std::string& Name) {
    HKEY Key;
    std::vector<uint8_t> Data;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, Path, &Key) != ERROR_SUCCESS) return "(no key)";
    if (RegQueryValueEx(Key, Name, nullptr, &Data, 1000) != ERROR_SUCCESS) return "(no value)";
    return RegDataText(Data);
  }
  // Order matters: TMainForm takes the controller by reference, so the server must exist before
  // the form is built.
  void Open() {
    Threads = std::make_unique<TThreadForm>();
    Server = std::make_unique<TXARN>();
    Form = std::make_unique<TMainForm>(*Server);
    Form->show();
  }
  void Start() {
    if (!Form) Open();
    Server->StartStop();
    ASSERT_TRUE(Server->Online());
  }
  // The server runs in this process: what a caller waits for comes only
  // while the main loop runs, so the caller waits on a thread of its own.
  bool Within(const std::function<bool()>& Work, int TimeoutMs = 20000) {
    // Done is atomic because the worker writes it while this thread polls it. Result is a plain
    // bool because it is read only after join, which orders the worker's write before the read.
    std::atomic<bool> Done{false};
    bool Result = false;
    std::thread Caller([&] {
      Result = Work();
      Done = true;
    });
    // A timeout records a failure, but join still waits for Work to return. The timeout therefore
    // reports a stuck caller; it does not abandon the worker.
    EXPECT_TRUE(PumpUntil([&] { return Done.load(); }, TimeoutMs)) << "the caller is still waiting";
    Caller.join();
    return Result;
  }
  // A player who has logged in and sits in the menus.
  TCaller& Player(const std::string& Name, const std::string& From = "") {
    // Each TCaller is heap-allocated, so the reference returned below stays valid when Callers
    // grows and reallocates. From is passed through as the caller's source address.
    Callers.push_back(std::make_unique<TCaller>(PlayerPort, From));
    TCaller& Caller = *Callers.back();
    EXPECT_TRUE(Within([&] { return Caller.TelnetLogin(Name); }));
    // Expects every entry in Callers to be a logged-in player. A test that drops a caller must
    // clear Callers before calling Player again. The result of PumpUntil is not checked.
    PumpUntil([&] { return Server->ActivePlayers() == static_cast<int>(Callers.size()); });
    return Caller;
  }
  // The grid row of the node whose user is Name.
  int RowOf(const std::string& Name) {
    // Each pump scans slots 1 to NodeMax and maps a matching slot to its grid row. If no slot
    // holds Name before PumpUntil gives up, the result is -1. If two slots held the same name, the
    // later slot's row would win.
    int Row = -1;
    PumpUntil([&] {
      for (int Slot = 1; Slot <= Config.NodeMax; ++Slot)
        if (Server->NodeRow(Slot).User == Name) Row = Server->Console().RowOfSlot(Slot);
      return Row >= 0;
    });
    return Row;
  }
  template <typename T>
  T* Control(const char* Name) {
    // A missing control, or one of another type, records a non-fatal failure and yields null. Test
    // code that goes on to use the pointer has to check it.
    T* Found = Form->findChild<T*>(Name);
    EXPECT_NE(Found, nullptr) << Name;
    return Found;
  }
  QAction* Action(QMenu* Menu, const char* Name) {
    // Searches only the menu's own actions, by object name, not those of its submenus.
    for (QAction* Each : Menu->actions())
      if (Each->objectName() == Name) return Each;
    ADD_FAILURE() << "no action " << Name;
    return nullptr;
  }
  // The right mouse button on a cell of the node grid.
  void RightClickCell(int Row, int Column) {
    auto* Grid = Control<QTableWidget>("sgNodes");
    // visualRect is in viewport coordinates, so the click is sent to the viewport at the cell's
    // centre, not to the table widget itself.
    QTest::mouseClick(Grid->viewport(), Qt::RightButton, {},
                      Grid->visualRect(Grid->model()->index(Row, Column)).center());
  }
  // The node commands as the menu offers them after a right click on the row.
  TNodeCommands NodeMenuAt(int Row) {
    // The right click opens the node menu for that row. The menu is hidden afterwards so the next
    // right click opens it afresh.
    RightClickCell(Row, gcNode);
    TNodeCommands Offered{Action(Form->NodeMenu(), "miDisconnect")->isEnabled(),
                          Action(Form->NodeMenu(), "miBan")->isEnabled(),
                          Action(Form->NodeMenu(), "miSpy")->isEnabled()};
    Form->NodeMenu()->hide();
    return Offered;
  }

  // Declared ahead of the ports and handles, so the temporary registry and directory exist before
  // the constructor body writes settings. They are destroyed only after the destructor body has
  // torn the server down.
  TTempRegistry Registry;
  TTempDir Root;
  uint16_t PlayerPort = FreePort();
  uint16_t AdminPort = FreePort();
  std::unique_ptr<TThreadForm> Threads;
  std::unique_ptr<TXARN> Server;
  std::unique_ptr<TMainForm> Form;
  std::vector<std::unique_ptr<TCaller>> Callers;

 private:
  std::string FOldDir;
};

}  // namespace

// In each caption, '&' marks the mnemonic letter. An empty hint means the button carries no
// tooltip, and the help context must match what TOperatorConsole::ContextOf gives for that object
// name.
TEST_F(MainFormTest, ControlsCarryTheirCaptionsHintsAndNames) {
  Open();
  struct Case {
    const char* Name;
    const char* Caption;
    const char* Hint;
  };
  for (Case C : std::vector<Case>{{"bStartServer", "Start &Server", "Start/stop Game Server"},
                                  {"cbDisableLogins", "&Disable Logins", "Toggle game connection lockout"},
                                  {"bConfigure", "&Configure...", "Game Server configuration"},
                                  {"bExit", "E&xit", "Exit Vantrel Game Server"},
                                  {"bShutdownNow", "Sh&utdown NOW", "Override delayed shutdown"},
                                  {"bAbortShutdown", "A&bort Shutdown", "Abort delayed shutdown"},
                                  {"bAlienManager", "&View Alien Manager", "Toggle to Alien Manager view"},
                                  {"bCommandCenter", "Co&mmand Center...", "Activate Vantrel Command Center"},
                                  {"bRefreshStats", "&Refresh Stats", ""},
                                  {"sbLog", "&Log", ""},
                                  {"sbGrid", "&Grid", ""},
                                  {"sbStats", "S&tats", ""}}) {
    auto* Button = Control<QAbstractButton>(C.Name);
    ASSERT_NE(Button, nullptr);
    EXPECT_EQ(Button->text().toStdString(), C.Caption);
    EXPECT_EQ(Button->toolTip().toStdString(), C.Hint) << C.Name;
    EXPECT_EQ(Button->property("helpContext").toInt(), TOperatorConsole::ContextOf(C.Name)) << C.Name;
  }
  // The countdown buttons and Refresh Stats start hidden; later tests show them in the countdown
  // and in the Stats view.
  EXPECT_TRUE(Control<QWidget>("bShutdownNow")->isHidden());
  EXPECT_TRUE(Control<QWidget>("bAbortShutdown")->isHidden());
  EXPECT_TRUE(Control<QWidget>("bRefreshStats")->isHidden());
  EXPECT_EQ(Form->windowTitle().toStdString(), "Vantrel Game Server");
  EXPECT_EQ(Form->centralWidget()->size(), QSize(622, 424));
  auto* Grid = Control<QTableWidget>("sgNodes");
  QStringList Headers;
  for (int Column = 0; Column < Grid->columnCount(); ++Column) Headers << Grid->horizontalHeaderItem(Column)->text();
  EXPECT_EQ(Headers, (QStringList{"#", "Mode", "", "User", "Status", "IP Address"}));
  EXPECT_EQ(Grid->columnWidth(gcUser), 112);
  EXPECT_EQ(Grid->columnWidth(gcStatus), 201);
  EXPECT_EQ(Grid->columnWidth(gcAddress), 136);
}

// Fourteen nodes are the most the grid shows without a scroll bar, and the bar is both hidden and
// disabled.
TEST_F(MainFormTest, TheGridHasAScrollBarFromFifteenNodes) {
  Set("NodeMax", "14");
  Open();
  auto* Grid = Control<QTableWidget>("sgNodes");
  auto* Scroll = Control<QScrollBar>("sbNodes");
  EXPECT_EQ(Grid->rowCount(), 14);
  EXPECT_TRUE(Scroll->isHidden());
  EXPECT_FALSE(Scroll->isEnabled());
  EXPECT_EQ(Grid->item(0, gcNode)->text(), "1");
  EXPECT_EQ(Grid->item(13, gcMode)->text(), "Idle");
  // The grid shows the fourteen rows the scroll rules count on.
  EXPECT_EQ(Grid->rowHeight(13), TMainForm::RowHeight);
  // The viewport is exactly fourteen rows high, so no row is ever shown only in part.
  EXPECT_EQ(Grid->viewport()->height(), 14 * TMainForm::RowHeight);
  // Writing the global Config and calling BuildGrid rebuilds the grid in place, without reopening
  // the form.
  Config.NodeMax = 15;
  Server->Console().BuildGrid();
  EXPECT_EQ(Grid->rowCount(), 15);
  EXPECT_FALSE(Scroll->isHidden());
  EXPECT_TRUE(Scroll->isEnabled());
  EXPECT_EQ(Scroll->minimum(), 0);
  // For 15 rows the bar runs from row index 0 to 14, with a page step of 13.
  EXPECT_EQ(Scroll->maximum(), 14);
  EXPECT_EQ(Scroll->pageStep(), 13);
  Server->StartStop();  // the Grid view shows
  ASSERT_FALSE(Grid->isHidden());
  // Lets the layout settle so that rowAt reflects the rows the viewport shows after the view
  // switch.
  QCoreApplication::processEvents();
  // scBottom with 15 nodes puts rows 1 to 14 on screen, so the top row is 15 - 14 = 1.
  Server->Console().Scroll(scBottom, 14);
  EXPECT_EQ(Server->Console().TopRow(), 1);
  EXPECT_EQ(Grid->rowAt(0), 1) << "the grid's top row is the console's";
}

// Compact is set before the form is constructed, so the form builds its widgets in the compact
// layout. The form is never shown here.
TEST_F(MainFormTest, TheCompactLayoutGivesTheLogosPlaceToTheBars) {
  Threads = std::make_unique<TThreadForm>();
  Server = std::make_unique<TXARN>();
  Server->Console().Compact = true;  // a display of sixteen colours
  Form = std::make_unique<TMainForm>(*Server);
  for (const char* Logo : {"imgLogo", "imgLogoDark", "imgSmall"}) {
    EXPECT_TRUE(Control<QWidget>(Logo)->isHidden()) << Logo;
    EXPECT_FALSE(Control<QWidget>(Logo)->isEnabled()) << Logo;
  }
  EXPECT_EQ(Control<QWidget>("pHelp")->x(), 0);
  EXPECT_EQ(Control<QWidget>("pTop")->geometry(), QRect(44, 4, 574, 36));
  EXPECT_EQ(Control<QWidget>("reLog")->geometry(), QRect(0, 44, 618, 304));
  // The buttons on the right keep their place on the screen.
  EXPECT_EQ(Control<QWidget>("bExit")->mapTo(Form->centralWidget(), QPoint()).x(), 88 + 424);
  EXPECT_EQ(Control<QWidget>("bConfigure")->mapTo(Form->centralWidget(), QPoint()).x(), 88 + 320);
  // StartStop is called directly, without Start, so this test does not assert that the server came
  // online.
  Server->StartStop();
  EXPECT_TRUE(Control<QWidget>("imgLogo")->isHidden()) << "no logo while serving either";
}

TEST_F(MainFormTest, ServingShowsTheGridAndGoingOffLineTheLog) {
  Open();
  // While off line, the Grid view button is disabled and only the dark logo shows.
  EXPECT_FALSE(Control<QWidget>("sbGrid")->isEnabled());
  EXPECT_TRUE(Control<QWidget>("pGrid")->isHidden());
  EXPECT_TRUE(Control<QWidget>("imgLogo")->isHidden());
  EXPECT_FALSE(Control<QWidget>("imgLogoDark")->isHidden());
  Start();
  // Serving renames the start button, locks Configure and switches to the Grid view with the
  // bright logo.
  EXPECT_EQ(Control<QPushButton>("bStartServer")->text(), "Stop &Server");
  EXPECT_FALSE(Control<QWidget>("bConfigure")->isEnabled());
  EXPECT_TRUE(Control<QToolButton>("sbGrid")->isChecked());
  EXPECT_FALSE(Control<QWidget>("pGrid")->isHidden());
  EXPECT_FALSE(Control<QWidget>("imgLogo")->isHidden());
  // The Stats view replaces both the log and the status line, and brings up Refresh Stats.
  QTest::mouseClick(Control<QToolButton>("sbStats"), Qt::LeftButton);
  EXPECT_FALSE(Control<QWidget>("reStats")->isHidden());
  EXPECT_TRUE(Control<QWidget>("reLog")->isHidden());
  EXPECT_TRUE(Control<QWidget>("pStatus")->isHidden());
  EXPECT_FALSE(Control<QWidget>("bRefreshStats")->isHidden());
  EXPECT_TRUE(
      Control<QTextEdit>("reStats")->toPlainText().startsWith("XARN " + QString::fromStdString(ProgramVersion())));
  // Going off line forces the Log view back, disables Stats and frees Configure again.
  Server->ToggleServer();
  EXPECT_EQ(Server->Console().View(), cvLog);
  EXPECT_FALSE(Control<QWidget>("reLog")->isHidden());
  EXPECT_FALSE(Control<QWidget>("sbStats")->isEnabled());
  EXPECT_TRUE(Control<QWidget>("bConfigure")->isEnabled());
}

TEST_F(MainFormTest, TheStatsViewAndTheRemoteAdministratorShareTheReport) {
  // Together with UpkeepTimeAM F, this schedules upkeep in the afternoon.
  Set("UpkeepTimeIndex", "7");  // 3:30
  Set("UpkeepTimeAM", "F");
  Start();
  Player("Ann");
  Server->Console().ShowView(cvStats);
  QString Shown = Control<QTextEdit>("reStats")->toPlainText();
  EXPECT_TRUE(Shown.contains("Player sessions          : Active = 1         Total = 1")) << Shown.toStdString();
  EXPECT_TRUE(Shown.contains("Ports                    : Player = " + QString::number(PlayerPort)));
  // The next upkeep is the next 3:30 pm, today's or tomorrow's.
  std::time_t Now = std::time(nullptr);
  // tm_isdst = -1 lets mktime decide daylight saving itself. mktime also normalises the date, so
  // adding one to tm_mday on the 31st rolls over into the next month.
  std::tm Upkeep = *std::localtime(&Now);
  Upkeep.tm_hour = 15;
  Upkeep.tm_min = 30;
  Upkeep.tm_sec = 0;
  Upkeep.tm_isdst = -1;
  if (std::mktime(&Upkeep) <= Now) {
    ++Upkeep.tm_mday;
    Upkeep.tm_isdst = -1;
    std::mktime(&Upkeep);
  }
  char Line[64];
  // Produces the exact line the report must contain, with the date in month/day/year order.
  std::strftime(Line, sizeof Line, "Upkeep will next run on %m/%d/%Y at 3:30 pm.", &Upkeep);
  EXPECT_TRUE(Shown.contains(Line)) << Shown.toStdString();

  // The admin caller is added only after Player has run, so Player's count of Callers against
  // active players is not involved.
  Callers.push_back(std::make_unique<TCaller>(AdminPort));
  TCaller& Boss = *Callers.back();
  std::string Remote;
  // Logs in on the admin port and sends the menu keys. Remote keeps the text received up to the
  // second menu prompt.
  ASSERT_TRUE(Within([&] {
    if (!Boss.AdminLogin("Boss", "qorvu")) return false;
    Boss.Send("*");
    Boss.Expect(TCaller::MenuPrompt);
    Boss.Send("4");
    Remote = Boss.Expect(TCaller::MenuPrompt);
    return true;
  }));
  // The administrator's report is the one the view shows now.
  const std::deque<std::string>& Report = Server->StatsText();
  // Every report line except the last must appear in the remote text followed by "\n\r". Writing
  // the test as Line + 1 < size avoids unsigned underflow: for an empty report, 1 < 0 is false and
  // the loop does not run.
  for (size_t Line = 0; Line + 1 < Report.size(); ++Line)
    EXPECT_NE(Remote.find(Report[Line] + "\n\r"), std::string::npos) << Report[Line];
  // The remote copy counts the administrator's own session as active.
  EXPECT_NE(Remote.find("Administrative sessions  : Active = 1"), std::string::npos) << Remote;
}

// With NodeMax 4, row 1 is free while Ann sits on row 0.
TEST_F(MainFormTest, RightClickOnAFreeNodeDisablesTheNodeCommands) {
  Start();
  Player("Ann");
  int Used = RowOf("Ann");
  ASSERT_EQ(Used, 0) << "the first caller is node 1, the top row";
  EXPECT_EQ(NodeMenuAt(1), (TNodeCommands{false, false, false}));
  // A right click selects its row even when that node is free.
  EXPECT_EQ(Server->Console().SelectedRow(), 1);
  // No spy window in this test: nothing to spy with.
  EXPECT_EQ(NodeMenuAt(Used), (TNodeCommands{true, true, false}));
}

// Bobs is the second player's row; the reference Bob points into Callers and stays valid until
// teardown.
TEST_F(MainFormTest, TheSpyButtonFollowsTheWatchedNode) {
  Start();
  Player("Ann");
  TCaller& Bob = Player("Bob");
  int Ann = RowOf("Ann"), Bobs = RowOf("Bob");
  TOperatorConsole& Console = Server->Console();
  // The spy window's terminal, wired to the console as the program wires it.
  TNodeSpy NodeSpy;
  // Each change of the watched node refreshes the spy button on the console.
  NodeSpy.OnWatchChanged = [&] { Console.UpdateSpyButton(); };
  auto* Spy = Control<QToolButton>("sbSpy");
  auto* Grid = Control<QTableWidget>("sgNodes");
  // A left click on Ann's node cell selects her row, which is what brings up the spy button.
  QTest::mouseClick(Grid->viewport(), Qt::LeftButton, {}, Grid->visualRect(Grid->model()->index(Ann, gcNode)).center());
  EXPECT_FALSE(Spy->isHidden()) << "up: shown on a node in use";
  // Clicking the button starts watching the selected row's slot and marks that row's light as
  // watched.
  QTest::mouseClick(Spy, Qt::LeftButton);
  EXPECT_EQ(NodeSpy.WatchedSlot(), Console.SlotOfRow(Ann));
  EXPECT_EQ(NodeSpy.CallerName(), "Ann");
  EXPECT_TRUE(Spy->isChecked());
  EXPECT_EQ(Console.RowLight(Ann), lsWatched);
  EXPECT_EQ(NodeMenuAt(Ann).Spy, false) << "already watched";
  // This right click also moves the selection to Bob's row. The button hides there because Bob is
  // not watched, and miSpy then acts on that selected row.
  EXPECT_EQ(NodeMenuAt(Bobs).Spy, true);
  EXPECT_TRUE(Spy->isHidden()) << "down: shown only on the watched node's row";
  Action(Form->NodeMenu(), "miSpy")->trigger();  // spy on Bob instead
  EXPECT_EQ(NodeSpy.WatchedSlot(), Console.SlotOfRow(Bobs));
  EXPECT_EQ(Console.RowLight(Ann), lsOnLine);
  EXPECT_FALSE(Spy->isHidden());
  Bob.Close();
  // The watch ends when the watched caller disconnects. The button goes up asynchronously, so the
  // test pumps until it does.
  EXPECT_TRUE(PumpUntil([&] { return !Spy->isChecked(); })) << "the watched caller has gone: the button is up";
  EXPECT_EQ(NodeSpy.WatchedSlot(), 0);
  // Watching again, then the spy window closed by the operator.
  QTest::mouseClick(Grid->viewport(), Qt::LeftButton, {}, Grid->visualRect(Grid->model()->index(Ann, gcNode)).center());
  QTest::mouseClick(Spy, Qt::LeftButton);
  ASSERT_TRUE(Spy->isChecked());
  // Closing the spy window releases the button at once, with no pumping, and Ann's light returns
  // to plain online.
  NodeSpy.Close();
  EXPECT_FALSE(Spy->isChecked());
  EXPECT_EQ(Console.RowLight(Ann), lsOnLine);
}

TEST_F(MainFormTest, DisconnectUserTellsTheCallerAndClosesHisConnection) {
  Start();
  TCaller& Ann = Player("Ann");
  Player("Bob");
  // The Mode column is used here to show that any cell of the row opens the same node menu.
  RightClickCell(RowOf("Ann"), gcMode);
  Action(Form->NodeMenu(), "miDisconnect")->trigger();
  std::string Told;
  EXPECT_TRUE(Within([&] { return Ann.ExpectEnd(&Told); }));
  // Ann receives the text before her connection ends.
  EXPECT_NE(Told.find("Disconnected..."), std::string::npos) << Told;
  EXPECT_TRUE(PumpUntil([&] { return Server->ActivePlayers() == 1; }));
  // Bob stays on row 1, so rows are not reordered when another node frees up.
  EXPECT_EQ(RowOf("Bob"), 1);
}

TEST_F(MainFormTest, BanUserIPSavesTheAddressAndRefusesItAfterwards) {
  Start();
  // Distinct loopback source addresses let the test ban one caller while the other remains
  // bannable.
  Player("Ann", "127.0.0.2");
  Player("Cid", "127.0.0.3");
  int Row = RowOf("Ann");
  EXPECT_EQ(NodeMenuAt(Row), (TNodeCommands{true, true, false}));
  // The ban is taken from the lights column, which opens the same node menu.
  RightClickCell(Row, gcLights);
  Action(Form->NodeMenu(), "miBan")->trigger();
  EXPECT_EQ(Config.BannedDomains.Entries, (std::vector<std::string>{"127.0.0.2"}));
  // The first banned entry is stored as value "0" under the Domains\Banned key.
  EXPECT_EQ(Stored(std::string(ProductKey) + "\\Domains\\Banned", "0"), "127.0.0.2") << "saved at once";
  EXPECT_EQ(NodeMenuAt(Row).Ban, false) << "an address already banned";
  // Calling BanUserIP again for the same row adds no duplicate entry.
  Server->Console().BanUserIP();  // even when asked again
  EXPECT_EQ(Config.BannedDomains.Entries.size(), 1u);
  EXPECT_TRUE(NodeMenuAt(RowOf("Cid")).Ban);

  TCaller Again(PlayerPort, "127.0.0.2");
  std::string Told;
  // A connection from the banned address still answers the telnet probe before it is refused.
  EXPECT_TRUE(Within([&] { return Again.AnswerTelnetProbe() && Again.ExpectEnd(&Told); }));
  EXPECT_NE(Told.find("Access denied!"), std::string::npos) << Told;
}

TEST_F(MainFormTest, TheNodeMenuLeavesANewcomerOnTheNodeAlone) {
  Start();
  TCaller& Ann = Player("Ann", "127.0.0.2");
  int Row = RowOf("Ann");
  // The menu is left open on purpose; its actions are triggered later, after the node has changed
  // hands.
  RightClickCell(Row, gcNode);  // the menu opens for Ann...
  ASSERT_TRUE(Action(Form->NodeMenu(), "miDisconnect")->isEnabled());
  Ann.Close();  // ...who hangs up while it is open
  ASSERT_TRUE(PumpUntil([&] { return Server->ActivePlayers() == 0; }));
  // Clearing Callers keeps Player's wait consistent: it waits until active players equal the
  // number of callers, which is 1 for Bob alone.
  Callers.clear();
  TCaller& Bob = Player("Bob", "127.0.0.3");
  ASSERT_EQ(RowOf("Bob"), Row) << "the newcomer takes the same node";
  // Triggering the actions of the menu opened for Ann must neither ban nor disconnect Bob, who now
  // holds the same row.
  Action(Form->NodeMenu(), "miBan")->trigger();
  Action(Form->NodeMenu(), "miDisconnect")->trigger();
  EXPECT_TRUE(Config.BannedDomains.Entries.empty());
  EXPECT_NE(Stored(std::string(ProductKey) + "\\Domains\\Banned", "0"), "127.0.0.3");
  EXPECT_TRUE(Within([&] {
    Bob.Send("?");
    // A reply with no disconnect notice shows that Bob's session is still served.
    return Bob.Expect(TCaller::MenuPrompt).find("Disconnected...") == std::string::npos;
  })) << "Bob is still served";
  EXPECT_EQ(Server->ActivePlayers(), 1);
}

TEST_F(MainFormTest, ACountdownOffersAbortAndShutdownNowInPlaceOfConfigureAndExit) {
  Start();
  Player("Ann");
  QMenu* Menu = Form->findChild<QMenu*>("mServer");
  // While a player is connected, the start/stop button opens the shutdown delay dialog rather than
  // stopping the server.
  QTest::mouseClick(Control<QPushButton>("bStartServer"), Qt::LeftButton);
  ASSERT_TRUE(Server->Delay().Shown());
  Server->Delay().Begin();  // five minutes
  ASSERT_TRUE(Server->CountdownRunning());
  EXPECT_FALSE(Control<QWidget>("bShutdownNow")->isHidden());
  EXPECT_FALSE(Control<QWidget>("bAbortShutdown")->isHidden());
  EXPECT_TRUE(Control<QWidget>("bExit")->isHidden());
  EXPECT_TRUE(Control<QWidget>("bConfigure")->isHidden());
  EXPECT_FALSE(Control<QWidget>("bStartServer")->isEnabled());
  // The countdown turns on the Disable Logins box and locks it, so logins stay shut until the
  // countdown ends or is aborted.
  EXPECT_TRUE(Control<QCheckBox>("cbDisableLogins")->isChecked());
  EXPECT_FALSE(Control<QCheckBox>("cbDisableLogins")->isEnabled());
  EXPECT_TRUE(Action(Menu, "miShutdownNow")->isVisible());
  EXPECT_TRUE(Action(Menu, "miAbortShutdown")->isEnabled());
  EXPECT_FALSE(Action(Menu, "miExit")->isEnabled());

  // Aborting restores the normal buttons, re-enables logins and hides Shutdown Now from the Server
  // menu.
  QTest::mouseClick(Control<QPushButton>("bAbortShutdown"), Qt::LeftButton);
  EXPECT_FALSE(Server->CountdownRunning());
  EXPECT_TRUE(Control<QWidget>("bAbortShutdown")->isHidden());
  EXPECT_FALSE(Control<QWidget>("bExit")->isHidden());
  EXPECT_TRUE(Control<QWidget>("bStartServer")->isEnabled());
  EXPECT_FALSE(Control<QCheckBox>("cbDisableLogins")->isChecked());
  EXPECT_FALSE(Action(Menu, "miShutdownNow")->isVisible());
}

TEST_F(MainFormTest, TheTrayMenuFollowsTheServer) {
  Open();
  // TaskMenu opens the tray menu at the given point, with each item set from the current server
  // state.
  Form->TaskMenu(QPoint(10, 10));
  EXPECT_FALSE(Action(Form->TrayMenu(), "miServerOnline")->isChecked());
  EXPECT_TRUE(Action(Form->TrayMenu(), "miLoginsEnabled")->isChecked());
  EXPECT_FALSE(Action(Form->TrayMenu(), "miStatus")->isEnabled());
  EXPECT_TRUE(Action(Form->TrayMenu(), "miCloseXarn")->isVisible());
  Form->TrayMenu()->hide();
  // "Server Online" while off line starts serving.
  Action(Form->TrayMenu(), "miServerOnline")->trigger();
  ASSERT_TRUE(Server->Online());
  Player("Ann");
  Form->TaskMenu(QPoint(10, 10));
  EXPECT_TRUE(Action(Form->TrayMenu(), "miServerOnline")->isChecked());
  EXPECT_TRUE(Action(Form->TrayMenu(), "miStatus")->isEnabled());
  Form->TrayMenu()->hide();
  // The Status submenu fills itself when it opens.
  QMetaObject::invokeMethod(Form->StatusMenu(), "aboutToShow");
  QStringList Items;
  for (QAction* Item : Form->StatusMenu()->actions()) Items << Item->text();
  ASSERT_EQ(Items.size(), 11);
  EXPECT_EQ(Items[0], "XARN " + QString::fromStdString(ProgramVersion()) + " Stats");
  // Each entry pairs a label and a value, separated by a tab.
  EXPECT_EQ(Items[3], "Active Players\t1");
  EXPECT_TRUE(Control<QTextEdit>("reStats")->toPlainText().startsWith("XARN ")) << "the report again afterwards";
  // "Logins Enabled" unchecked: logins disabled.
  Action(Form->TrayMenu(), "miLoginsEnabled")->trigger();
  // Unchecking Logins Enabled sets DisableLogins and keeps the main window's checkbox in step.
  EXPECT_TRUE(Server->DisableLogins);
  EXPECT_TRUE(Control<QCheckBox>("cbDisableLogins")->isChecked());
  // "Server Online" unchecked while serving: the callers are told and it
  // stops; the stop waits (in its own loop) until the caller has gone.
  TCaller& Ann = *Callers.back();
  std::string Told;
  // singleShot with zero delay queues the wait, so it runs only once the trigger below has entered
  // the stop's own event loop. Calling Within directly would block before the stop began.
  QTimer::singleShot(0, [&] { Within([&] { return Ann.ExpectEnd(&Told); }); });
  Action(Form->TrayMenu(), "miServerOnline")->trigger();
  // The notice begins with a bell character.
  EXPECT_NE(Told.find("\aThe server is shutting down."), std::string::npos);
  EXPECT_TRUE(PumpUntil([&] { return !Server->Online(); }));
}

TEST_F(MainFormTest, InServiceModeTheTrayProgramChoosesTheWindowItems) {
  Open();
  // Config is global, so AsService is reset at the end. The checks in between are non-fatal, so
  // the reset always runs.
  Config.AsService = true;
  // These tray messages decide which window items the tray menu offers; the limited form hides
  // both View and Close.
  SendMessage(Server->Handle(), WM_TRAY_LIMITED, 0, 0);
  Form->TaskMenu(QPoint(10, 10));
  EXPECT_FALSE(Action(Form->TrayMenu(), "miViewXarn")->isVisible());
  EXPECT_FALSE(Action(Form->TrayMenu(), "miCloseXarn")->isVisible());
  Form->TrayMenu()->hide();
  SendMessage(Server->Handle(), WM_TRAY_FULL, 0, 0);
  Form->TaskMenu(QPoint(10, 10));
  EXPECT_TRUE(Action(Form->TrayMenu(), "miViewXarn")->isVisible());
  EXPECT_TRUE(Action(Form->TrayMenu(), "miCloseXarn")->isEnabled());
  Form->TrayMenu()->hide();
  Config.AsService = false;
}

TEST_F(MainFormTest, TheTrayIconAppearsWhereTheDesktopHasANotificationArea) {
  Open();
  // Skipped where the display has no notification area, since the icon cannot become active there.
  if (!TTaskIcon::Available()) GTEST_SKIP() << "no notification area on this display: the tray icon stays inactive";
  // Minimising hands the window over to the tray icon; ViewServer brings the window back and
  // removes the icon.
  Form->HandleMinimize();
  EXPECT_TRUE(Form->TaskTray().Active());
  EXPECT_FALSE(Form->isVisible());
  Form->ViewServer();
  EXPECT_FALSE(Form->TaskTray().Active());
}

TEST_F(MainFormTest, WithoutANotificationAreaTheIconStaysInactive) {
  Open();
  if (TTaskIcon::Available()) GTEST_SKIP() << "this display has a notification area";
  // A separate icon lets the tray's callbacks be checked without depending on the form.
  TTaskIcon Icon;
  Icon.SetActive(true);
  EXPECT_FALSE(Icon.Active());
  Form->HandleMinimize();
  EXPECT_FALSE(Form->TaskTray().Active());
  // The tray's messages still reach the handlers.
  int Clicks = 0, Doubles = 0;
  Icon.OnClick = [&] { ++Clicks; };
  Icon.OnDblClick = [&] { ++Doubles; };
  // The first argument identifies the icon. Messages for id 1 are ignored, so only id 0's click
  // and double click reach the handlers.
  Icon.CallbackMessage(0, WM_LBUTTONUP);
  Icon.CallbackMessage(0, WM_LBUTTONDBLCLK);
  Icon.CallbackMessage(1, WM_LBUTTONUP);  // another icon's
  EXPECT_EQ(Clicks, 1);
  EXPECT_EQ(Doubles, 1);
  Icon.SetHint(std::string(80, 'x'));
  // An 80-character hint is cut down to a 63-character tip.
  EXPECT_EQ(Icon.Tip().size(), 63u);
  // Turning hints off empties the tip altogether.
  Icon.SetShowHint(false);
  EXPECT_EQ(Icon.Tip(), "");
}

TEST_F(MainFormTest, ActiveNodesFollowTheCallers) {
  Set("Monitor", "2");
  Start();
  auto* Value = Form->findChild<QLabel*>("MonitorPanel1");
  ASSERT_NE(Value, nullptr);
  EXPECT_EQ(Form->findChild<QLabel*>("MonitorPanel0")->text(), "Active Connections");
  TCaller& Ann = Player("Ann");
  // Node counts have a trailing space and update asynchronously as callers come and go, so the
  // test pumps until the text changes.
  EXPECT_TRUE(PumpUntil([&] { return Value->text() == "1 Nodes "; })) << Value->text().toStdString();
  EXPECT_EQ(Form->findChild<QLabel*>("MonitorPanel4")->text(), "4 Nodes ");
  Ann.Close();
  EXPECT_TRUE(PumpUntil([&] { return Value->text() == "0 Nodes "; }));
}

TEST_F(MainFormTest, TheMonitorMenuHidesAndShowsThePanel) {
  Open();
  QMenu* Monitor = Form->findChild<QMenu*>("mMonitor");
  ASSERT_NE(Monitor, nullptr);
  // Received is the checked monitor mode when the fixture has written no monitor setting.
  EXPECT_TRUE(Action(Monitor, "miReceived")->isChecked());
  int Tall = Form->centralWidget()->height();
  // Triggering the item that is already checked turns the monitor off. That hides the panel,
  // shrinks the central widget by the panel's height plus 4, and stores Monitor as "0".
  Action(Monitor, "miReceived")->trigger();  // the checked item: off
  EXPECT_TRUE(Control<QWidget>("pMonitor")->isHidden());
  EXPECT_EQ(Form->centralWidget()->height(), Tall - Control<QWidget>("pMonitor")->height() - 4);
  EXPECT_EQ(Stored(ConfigurationKey, "Monitor"), "0");
  // Choosing the other mode turns the monitor back on in that mode, checks only that item and
  // stores MonitorMode as "1".
  Action(Monitor, "miTransmitted")->trigger();
  EXPECT_FALSE(Control<QWidget>("pMonitor")->isHidden());
  EXPECT_EQ(Form->centralWidget()->height(), Tall);
  EXPECT_TRUE(Action(Monitor, "miTransmitted")->isChecked());
  EXPECT_FALSE(Action(Monitor, "miReceived")->isChecked());
  EXPECT_EQ(Stored(ConfigurationKey, "MonitorMode"), "1");
  EXPECT_EQ(Form->findChild<QLabel*>("MonitorPanel0")->text(), "Transmitted Characters/Second");
}

TEST_F(MainFormTest, WhatsThisAndTheHelpPictureShowTheTopicOfAControl) {
  Open();
  // A right click on a control opens the What's This menu; its item pops up that control's help
  // context.
  QTest::mouseClick(Control<QPushButton>("bConfigure"), Qt::RightButton);
  EXPECT_TRUE(Form->WhatsThisMenu()->isVisible());
  Action(Form->WhatsThisMenu(), "miWhatsThis")->trigger();
  Form->WhatsThisMenu()->hide();
  EXPECT_EQ(Form->LastHelpPopup(), 41);

  auto* Picture = Control<QLabel>("imgHelp");
  // A press and release on the help picture starts a drag. The next click lands on a control and
  // shows that control's topic instead of acting on it.
  QTest::mousePress(Picture, Qt::LeftButton);
  QTest::mouseRelease(Picture, Qt::LeftButton);
  EXPECT_TRUE(Server->Console().HelpDragging());
  QTest::mouseClick(Control<QCheckBox>("cbDisableLogins"), Qt::LeftButton);
  EXPECT_EQ(Form->LastHelpPopup(), 40);
  EXPECT_FALSE(Server->Console().HelpDragging());
  EXPECT_FALSE(Control<QCheckBox>("cbDisableLogins")->isChecked()) << "the drop does not click the control";

  // A grid column's topic.
  QTest::mousePress(Picture, Qt::LeftButton);
  QTest::mouseRelease(Picture, Qt::LeftButton);
  // Dropping the help picture on a grid cell pops up the topic for that column.
  RightClickCell(0, gcAddress);
  EXPECT_EQ(Form->LastHelpPopup(), 103);
}

TEST_F(MainFormTest, TheDisableLoginsBoxAndMenuItemShowOneSwitch) {
  Start();
  // The checkbox and the menu item are one switch: each changes DisableLogins and the status line,
  // and keeps the other in step.
  QTest::mouseClick(Control<QCheckBox>("cbDisableLogins"), Qt::LeftButton);
  EXPECT_TRUE(Server->DisableLogins);
  EXPECT_EQ(Server->Log().StatusText(), "Logins disabled");
  QAction* Item = Action(Form->findChild<QMenu*>("mServer"), "miDisableLogins");
  EXPECT_TRUE(Item->isChecked());
  Item->trigger();
  EXPECT_FALSE(Server->DisableLogins);
  EXPECT_FALSE(Control<QCheckBox>("cbDisableLogins")->isChecked());
  EXPECT_EQ(Server->Log().StatusText(), "Logins enabled");
}

TEST_F(MainFormTest, ConfigureReadsTheSettingsAgainAndRebuildsTheGrid) {
  Open();
  // The dialog is replaced by a lambda that writes 20 nodes to the registry. Configure then
  // re-reads the settings and rebuilds the grid, which needs the scroll bar beyond fourteen rows.
  Form->ShowConfigDialog = [this] { Set("NodeMax", "20"); };
  QTest::mouseClick(Control<QPushButton>("bConfigure"), Qt::LeftButton);
  EXPECT_EQ(Config.NodeMax, 20);
  EXPECT_EQ(Control<QTableWidget>("sgNodes")->rowCount(), 20);
  EXPECT_FALSE(Control<QScrollBar>("sbNodes")->isHidden());
}

TEST_F(MainFormTest, TheCommandCenterOpensBesideTheConsole) {
  Open();
  TQVCC CommandCenter;
  // The Command Center form is parented to the main form and starts hidden.
  TQVCCForm CenterForm(CommandCenter, Form.get());
  EXPECT_FALSE(CenterForm.isVisible());
  QTest::mouseClick(Control<QPushButton>("bCommandCenter"), Qt::LeftButton);
  EXPECT_TRUE(CenterForm.isVisible());
  // It opens 20 pixels right of and below the main window's frame corner.
  EXPECT_EQ(CenterForm.pos(), Form->frameGeometry().topLeft() + QPoint(20, 20));
  CenterForm.hide();
  Action(Form->findChild<QMenu*>("mTools"), "miCommandCenter")->trigger();
  EXPECT_TRUE(CenterForm.isVisible());
}

TEST_F(MainFormTest, TheAlienManagerTakesTheConsolesPlaceAndGivesItBack) {
  Open();
  TManager AlienManager;
  TManagerForm ManagerForm(AlienManager, Form.get());
  // The Alien Manager takes the console's place: the main window and its monitor panel hide until
  // bViewServer brings them back.
  QTest::mouseClick(Control<QPushButton>("bAlienManager"), Qt::LeftButton);
  EXPECT_TRUE(ManagerForm.isVisible());
  EXPECT_FALSE(Form->isVisible());
  EXPECT_TRUE(Control<QWidget>("pMonitor")->isHidden());
  auto* Back = ManagerForm.findChild<QPushButton*>("bViewServer");
  ASSERT_NE(Back, nullptr);
  QTest::mouseClick(Back, Qt::LeftButton);
  EXPECT_TRUE(Form->isVisible());
  EXPECT_FALSE(Control<QWidget>("pMonitor")->isHidden()) << "the monitor is on: its panel is back";
}

TEST_F(MainFormTest, TheAboutBoxShowsTheVersion) {
  TAboutBox About;
  auto* Version = About.findChild<QLabel*>("lVersion");
  ASSERT_NE(Version, nullptr);
  // The version is shown with one space on each side.
  EXPECT_EQ(Version->text().toStdString(), " " + ProgramVersion() + " ");
  EXPECT_EQ(About.findChild<QLabel*>("lProduct")->text(), "Vantrel Game Server");
  QTest::mouseClick(About.findChild<QPushButton*>("bOK"), Qt::LeftButton);
  EXPECT_EQ(About.result(), QDialog::Accepted);
}
