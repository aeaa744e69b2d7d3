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

  TInProcessServer Server;
  std::unique_ptr<TNodeSpy> Spy;
};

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
  Spy->StartSpy(Slot);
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
    Boss.Send("*");
    Boss.Expect(TCaller::MenuPrompt);
    Boss.Send("7");
    Boss.Expect("Select node: ");
    Boss.Send("1\r");
    Boss.Expect("Press <ENTER> to return to menu\n\r");
    Stage = 1;
    while (Stage != 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Caller.Send("!");
    Received += Caller.Expect(TCaller::MenuPrompt);
    Copied += Boss.Expect(TCaller::MenuPrompt);
  });
  ASSERT_TRUE(PumpUntil([&] { return Stage == 1 || Script.Done; }, 30000));
  Spy->StartSpy(Config.NodeMax);
  Stage = 2;
  ASSERT_TRUE(Script.Finish());
  EXPECT_EQ(Copied, Received);
  EXPECT_TRUE(PumpUntil([&] { return static_cast<bool>(SameScreen(Spy->Terminal(), Received)); }));
  EXPECT_TRUE(SameScreen(Spy->Terminal(), Received));
  // Watching another node: the first no longer feeds this screen.
  Spy->StartSpy(Config.NodeMax - 1);
  EXPECT_EQ(Spy->WatchedSlot(), Config.NodeMax - 1);
  EXPECT_FALSE(SessionAt(Config.NodeMax)->OnConsoleSpy);
  Spy->StopSpy();
  EXPECT_FALSE(SessionAt(Config.NodeMax - 1)->OnConsoleSpy);
  Caller.Close();
  Boss.Close();
  PumpUntil([] { return !NodeInUse(Config.NodeMax) && !NodeInUse(Config.NodeMax - 1); }, 10000);
}
