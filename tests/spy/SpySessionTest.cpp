// The spy window's terminal on real sessions: callers on loopback play the
// stand-in game of an in-process server while the operator watches.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "config/RegCfig.h"
#include "core/Main.h"
#include "session/Session.h"
#include "spy/NodeSpy.h"
#include "support/Caller.h"
#include "support/InProcessServer.h"

namespace {

// A caller's script on a thread of its own; the test's thread runs the
// server's main loop meanwhile.
class TCallerScript {
 public:
  explicit TCallerScript(std::function<void()> Script)
      : FThread([this, Script = std::move(Script)] {
          Script();
          Done = true;
        }) {}
  ~TCallerScript() {
    if (FThread.joinable()) FThread.join();
  }
  bool Finish(int TimeoutMs = 60000) {
    bool Ended = PumpUntil([this] { return Done.load(); }, TimeoutMs);
    if (Ended) FThread.join();
    return Ended;
  }
  std::atomic<bool> Done{false};

 private:
  std::thread FThread;
};

// The same as one terminal fed with what the caller received.
::testing::AssertionResult SameScreen(TANSITerminal& Spied, const std::string& Received) {
  TANSITerminal Reference;
  Reference.Feed(reinterpret_cast<const uint8_t*>(Received.data()), static_cast<int>(Received.size()));
  for (int Row = 0; Row < TANSITerminal::Rows; ++Row) {
    for (int Column = 0; Column < TANSITerminal::Columns; ++Column)
      if (!(Spied.Cell(Row, Column) == Reference.Cell(Row, Column)))
        return ::testing::AssertionFailure() << "row " << Row << " differs: spy '" << Spied.RowText(Row)
                                             << "', caller '" << Reference.RowText(Row) << "'";
  }
  if (!(Spied.Cursor() == Reference.Cursor())) return ::testing::AssertionFailure() << "cursors differ";
  return ::testing::AssertionSuccess();
}

class SpySession : public ::testing::Test {
 protected:
  SpySession() {
    Server.Create();
    Spy = std::make_unique<TNodeSpy>();
    EXPECT_TRUE(Server.StartServing());
  }
  ~SpySession() override { Spy.reset(); }
  // Watches a node with the labels the server shows for it.
  void Watch(int Slot) { Spy->StartSpy(Slot, Server.Server().NodeUserName(Slot), Server.Server().NodeRow(Slot).Mode); }

  TInProcessServer Server;
  std::unique_ptr<TNodeSpy> Spy;
};

// A remote administrator, logged in, starts watching node 1 from the remote
// command menu.
void WatchNodeOne(TCaller& Boss) {
  Boss.Send("*");
  Boss.Expect(TCaller::MenuPrompt);
  Boss.Send("7");
  Boss.Expect("Select node: ");
  Boss.Send("1\r");
  Boss.Expect("Press <ENTER> to return to menu\n\r");
}

}  // namespace

TEST_F(SpySession, TheSpySeesExactlyWhatTheWatchedCallerIsSent) {
  TCaller Caller(Server.PlayerPort());
  std::atomic<int> Stage{0};
  std::string Received;
  TCallerScript Script([&] {
    if (!Caller.TelnetLogin("Watched")) return;
    Stage = 1;
    while (Stage != 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The menus (sent by the session's thread), then the game (relayed by the main thread).
    Caller.Send("#");
    Received += Caller.Expect(TCaller::MenuPrompt);
    Caller.Send("A");
    Received += Caller.Expect("Welcome to Vantrel, Watched!");
    Caller.Send(" ");
    Received += Caller.Expect("Command: ");
    Caller.Send("h");
    Received += Caller.Expect("once a day.");
    Caller.Send(" ");
    Received += Caller.Expect("Command: ");
    Caller.Send("q");
    Received += Caller.Expect(TCaller::MenuPrompt);
  });
  ASSERT_TRUE(PumpUntil([&] { return Stage == 1 || Script.Done; }, 30000));
  const int Slot = Config.NodeMax;  // node 1
  Watch(Slot);
  EXPECT_EQ(Spy->WatchedSlot(), Slot);
  EXPECT_EQ(Spy->NodeText(), "Node 1");
  EXPECT_EQ(Spy->CallerName(), "Watched");
  EXPECT_EQ(Spy->GameText(), "Menu");
  Stage = 2;
  ASSERT_TRUE(Script.Finish());
  EXPECT_NE(Received.find("Command: "), std::string::npos);
  EXPECT_TRUE(PumpUntil([&] { return static_cast<bool>(SameScreen(Spy->Terminal(), Received)); }));
  EXPECT_TRUE(SameScreen(Spy->Terminal(), Received));

  // The caller hangs up: the spy stops with him.
  Caller.Close();
  EXPECT_TRUE(PumpUntil([&] { return Spy->WatchedSlot() == 0; }, 10000));
}

TEST_F(SpySession, TheOperatorAndARemoteAdministratorWatchOneNodeAtOnce) {
  TCaller Caller(Server.PlayerPort());
  TCaller Boss(Server.AdminPort());
  std::atomic<int> Stage{0};
  std::string Received, Copied;
  TCallerScript Script([&] {
    if (!Caller.TelnetLogin("Watched") || !Boss.AdminLogin("Boss", "qorvu")) return;
    WatchNodeOne(Boss);
    Stage = 1;
    while (Stage != 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Caller.Send("!");
    Received += Caller.Expect(TCaller::MenuPrompt);
    Copied += Boss.Expect(TCaller::MenuPrompt);
  });
  ASSERT_TRUE(PumpUntil([&] { return Stage == 1 || Script.Done; }, 30000));
  Watch(Config.NodeMax);
  Stage = 2;
  ASSERT_TRUE(Script.Finish());
  EXPECT_EQ(Copied, Received);
  EXPECT_TRUE(PumpUntil([&] { return static_cast<bool>(SameScreen(Spy->Terminal(), Received)); }));
  EXPECT_TRUE(SameScreen(Spy->Terminal(), Received));
  // Watching another node: the first no longer feeds this screen.
  Watch(Config.NodeMax - 1);
  EXPECT_EQ(Spy->WatchedSlot(), Config.NodeMax - 1);
  EXPECT_FALSE(SessionAt(Config.NodeMax)->OnConsoleSpy);
  Spy->StopSpy();
  EXPECT_FALSE(SessionAt(Config.NodeMax - 1)->OnConsoleSpy);
  Caller.Close();
  Boss.Close();
  PumpUntil([] { return !NodeInUse(Config.NodeMax) && !NodeInUse(Config.NodeMax - 1); }, 10000);
}

TEST_F(SpySession, WatchersSeeWhatACallerWhoStopsReadingReceivesOnce) {
  // The operator's own description screen, coloured and far larger than the
  // connection holds: sent to a caller with a small window who reads nothing
  // for a while, it goes in pieces, each cut where the socket was full.
  std::string Screen;
  for (int Line = 0; Screen.size() < 300000; ++Line)
    Screen += "\x1b[1;3" + std::to_string(Line % 8) + "mLine " + std::to_string(Line) + " \x1b[0;44m" +
              std::string(40 + Line % 23, static_cast<char>('A' + Line % 26)) + "\x1b[0m\n";
  Screen += "<END>";
  WriteWholeFile(Server.Root() + "/BIG.ANS", Screen);
  Config.DefDesc = false;
  Config.DescMenu = "BIG.ANS";
  Server.Server().LoadScreens();

  TCaller Caller;
  ASSERT_TRUE(Caller.Connect(Server.PlayerPort(), "", 2048));
  TCaller Boss(Server.AdminPort());
  std::atomic<int> Stage{0};
  std::atomic<bool> Watching{false}, Backed{false};
  std::string Received, Copied;
  TCallerScript Player([&] {
    if (!Caller.TelnetLogin("Watched")) return;
    Stage = 1;
    while (Stage != 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Caller.Send("!");
    while (!Backed) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Received = Caller.Expect("<END>", 60000);
  });
  TCallerScript Watcher([&] {
    if (!Boss.AdminLogin("Boss", "qorvu")) return;
    WatchNodeOne(Boss);
    Watching = true;
    Copied = Boss.Expect("Line 0 ", 30000);
    // Nothing more comes once the caller's connection is full.
    Copied += Boss.Drain(1000);
    Backed = true;
    Copied += Boss.Expect("<END>", 60000);
  });
  const int Slot = Config.NodeMax;  // node 1
  ASSERT_TRUE(PumpUntil(
      [&] {
        return (Stage == 1 && Watching && NodeInUse(Slot) && SessionAt(Slot)->SpiedBy != 0) || Player.Done ||
               Watcher.Done;
      },
      30000));
  ASSERT_EQ(Stage, 1);
  Watch(Slot);
  Stage = 2;
  ASSERT_TRUE(Watcher.Finish());
  ASSERT_TRUE(Player.Finish());
  ASSERT_GT(Received.size(), 300000u);
  EXPECT_TRUE(Copied == Received) << "the administrator got " << Copied.size() << " bytes, the caller "
                                  << Received.size();
  EXPECT_TRUE(PumpUntil([&] { return static_cast<bool>(SameScreen(Spy->Terminal(), Received)); }));
  EXPECT_TRUE(SameScreen(Spy->Terminal(), Received));
  Caller.Close();
  Boss.Close();
  PumpUntil([] { return !NodeInUse(Config.NodeMax) && !NodeInUse(Config.NodeMax - 1); }, 10000);
}
