// The alien manager as the server drives it: started when serving starts,
// stopped and locked when it stops, toggled by the remote command, and no
// alien server left behind by a server that stopped or was killed.

#include <gtest/gtest.h>

#include <cstdlib>

#include "RunningAliens.h"
#include "aliens/AlienManager.h"
#include "config/RegCfig.h"
#include "core/Main.h"
#include "core/ServerHost.h"
#include "platform/Messages.h"
#include "support/InProcessServer.h"
#include "support/XarnServer.h"

namespace {

std::string LogOf(const TInProcessServer& Server) { return ReadWholeFile(Server.Root() + "/XARN.LOG"); }

}  // namespace

// The stand-in universe creator gives the game three races.
TEST(AlienServing, ServingStartsTheManagerAndItsStopLocksIt) {
  TInProcessServer Server;
  Server.Create();
  TManager Aliens;
  AttachAlienManager(Server.Server(), Aliens);
  ASSERT_TRUE(Server.StartServing());
  EXPECT_TRUE(Aliens.Running());
  EXPECT_TRUE(Server.Server().AlienManagerRunning);
  ASSERT_TRUE(PumpUntil([&] { return !Aliens.Loading() && Aliens.ActiveRaces() == 3; }, 20000));
  EXPECT_EQ(AliensRunning(Server.Root()), 3);

  Server.Server().ToggleServer();
  EXPECT_FALSE(Server.Server().Online());
  EXPECT_FALSE(Aliens.Running());
  EXPECT_FALSE(Server.Server().AlienManagerRunning);
  EXPECT_TRUE(Aliens.Locked());
  EXPECT_FALSE(Aliens.ToggleEnabled());
  EXPECT_TRUE(PumpUntil([&] { return AliensRunning(Server.Root()) == 0; }, 10000));
  EXPECT_TRUE(PumpUntil([&] { return !Aliens.StartServerHeld(); }, 10000));

  // Serving again starts it again, unlocked.
  ASSERT_TRUE(Server.StartServing());
  EXPECT_TRUE(Aliens.Running());
  EXPECT_FALSE(Aliens.Locked());
  EXPECT_TRUE(PumpUntil([&] { return !Aliens.Loading() && Aliens.ActiveRaces() == 3; }, 20000));
  EXPECT_TRUE(Aliens.ToggleEnabled());
}

TEST(AlienServing, TheRemoteCommandTogglesTheManager) {
  TInProcessServer Server;
  Server.Create();
  TManager Aliens;
  AttachAlienManager(Server.Server(), Aliens);
  ASSERT_TRUE(Server.StartServing());
  ASSERT_TRUE(PumpUntil([&] { return !Aliens.Loading(); }, 20000));
  SendMessage(Server.Server().Handle(), WM_REMOTE_ADMIN, 3, 0);
  EXPECT_FALSE(Aliens.Running());
  EXPECT_FALSE(Aliens.Locked());  // a remote stop leaves the operator his button
  EXPECT_TRUE(Aliens.ToggleEnabled());
  EXPECT_EQ(Server.Server().Log().StatusText(), "Completed remote admin - Disable Alien Manager");
  EXPECT_TRUE(PumpUntil([&] { return AliensRunning(Server.Root()) == 0; }, 10000));

  SendMessage(Server.Server().Handle(), WM_REMOTE_ADMIN, 3, 0);
  EXPECT_TRUE(Aliens.Running());
  EXPECT_EQ(Server.Server().Log().StatusText(), "Completed remote admin - Enable Alien Manager");
  EXPECT_TRUE(PumpUntil([&] { return !Aliens.Loading() && AliensRunning(Server.Root()) == 3; }, 20000));
  std::string Log = LogOf(Server);
  EXPECT_NE(Log.find("ADMIN:  Remote admin - Disable/Enable Alien Manager"), std::string::npos) << Log;
}

TEST(AlienServing, WithoutGamesServingLeavesTheManagerLocked) {
  TInProcessServer Server;
  Server.SetGame('A', "Deleted", "T");
  Server.Create();
  TManager Aliens;
  AttachAlienManager(Server.Server(), Aliens);
  ASSERT_TRUE(Server.StartServing());
  EXPECT_FALSE(Aliens.Running());
  EXPECT_TRUE(Aliens.Locked());
  EXPECT_FALSE(Aliens.ToggleEnabled());
  EXPECT_FALSE(Server.Server().AlienManagerRunning);
}

// The real program: no alien server outlives it, whether it stops in order or
// is killed, also one that would never end by itself.
TEST(AlienServing, NoAlienServerOutlivesTheServerProgram) {
  ::setenv("XENOSERV_OPTIONS_Zhul", "HANG", 1);  // the last of the three races
  for (bool Killed : {false, true}) {
    SCOPED_TRACE(Killed ? "killed" : "stopped");
    TXarnServer Server;
    ASSERT_TRUE(Server.Start()) << Server.Output();
    ASSERT_TRUE(PumpUntil([&] { return AliensRunning(Server.Root()) == 3; }, 20000)) << Server.Output();
    if (Killed) {
      Server.Kill();
    } else {
      EXPECT_TRUE(Server.Stop()) << Server.Output();
    }
    EXPECT_TRUE(PumpUntil([&] { return AliensRunning(Server.Root()) == 0; }, 10000));
  }
  ::unsetenv("XENOSERV_OPTIONS_Zhul");
}
