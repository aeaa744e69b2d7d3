/*
 * Tests TXARN::Configure, which calls the given function while the lists are freed and then
 * reloads and applies the stored record. Each function builds a TConfig dialog that either saves
 * with Ok or discards with Cancel. The fixture writes its settings into a temporary store before
 * creating the form and the server, and it restores the working directory afterwards.
 */
#include <gtest/gtest.h>

#include <memory>

#include "config/Configure.h"
#include "config/RegCfig.h"
#include "core/Main.h"
#include "platform/Registry.h"
#include "platform/SystemInfo.h"
#include "session/Threads.h"
#include "support/LoopbackClient.h"
#include "support/TestSupport.h"

namespace {

const std::string Configuration = ConfigurationKey;

// A controller in this process, off line, on a store and directory of its own.
class ConfigureCommandTest : public ::testing::Test {
 protected:
  // The store is filled before Form and Server exist, so anything they read while being built
  // finds these values.
  ConfigureCommandTest() : FOldDir(GetCurrentDir()) {
    Set("Installed", "T");
    Set("ServerRoot", Root.Path());
    Set("Port", std::to_string(FreePort()));
    Set("AdminPort", std::to_string(FreePort()));
    Set("NodeMax", "3");
    Set("Priority", "1");
    Form = std::make_unique<TThreadForm>();
    Server = std::make_unique<TXARN>();
    // Counts node grid rebuilds; one save should cause exactly one.
    Server->OnNodesChanged = [this] { ++GridBuilt; };
  }
  // The server is stopped before it is destroyed, and it is destroyed before the form it was
  // created after.
  ~ConfigureCommandTest() override {
    if (Server->Online()) Server->ToggleServer();
    Server.reset();
    Form.reset();
    SetCurrentDir(FOldDir);
  }
  void Set(const std::string& Name, const std::string& Value) {
    HKEY Key;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, Configuration, &Key), ERROR_SUCCESS);
    ASSERT_EQ(RegSetString(Key, Name, Value), ERROR_SUCCESS);
  }
  // Counts screen log lines that contain Text anywhere, not whole-line matches.
  int Logged(const std::string& Text) {
    int Count = 0;
    for (const TScreenLine& Line : Server->Log().Screen()) Count += Line.Text.find(Text) != std::string::npos;
    return Count;
  }

  TTempRegistry Registry;
  TTempDir Root;
  std::unique_ptr<TThreadForm> Form;
  std::unique_ptr<TXARN> Server;
  int GridBuilt = 0;

 private:
  std::string FOldDir;
};

}  // namespace

TEST_F(ConfigureCommandTest, WhatTheDialogSavedIsLoadedAndApplied) {
  bool ListsFreed = false;
  ASSERT_TRUE(Server->Configure([&] {
    // This is checked inside the function, while the dialog would be open.
    ListsFreed = Config.Games.Count() == 0 && Config.Tasks.Count() == 0;
    TConfig Dialog;
    Dialog.Fill();
    Dialog.LeaveNodeMax("12");
    Dialog.SetPriority(0);
    Dialog.SetMonitorPosition(4);
    Dialog.Ok();
  }));
  EXPECT_TRUE(ListsFreed);
  EXPECT_EQ(Config.NodeMax, 12);
  EXPECT_EQ(GridBuilt, 1);
  // The monitor position chosen in the dialog decides this timer's interval.
  EXPECT_EQ(Server->ServerTimers().FindTimer("DataRate")->Interval(), 5000);
  EXPECT_EQ(Logged("Running at Idle priority..."), 1);
}

TEST_F(ConfigureCommandTest, ACancelledDialogLeavesTheRecordAsTheStoreHasIt) {
  // A baseline, so only new priority lines count, not any logged during setup.
  int Before = Logged("priority...");
  ASSERT_TRUE(Server->Configure([&] {
    TConfig Dialog;
    Dialog.Fill();
    Dialog.LeaveNodeMax("12");
    Dialog.SetPriority(0);
    Dialog.Cancel();
  }));
  // These are the constructor's stored values (3 and 1), unchanged by the cancelled edits.
  EXPECT_EQ(Config.NodeMax, 3);
  EXPECT_EQ(Config.Priority, 1);
  EXPECT_EQ(Logged("priority..."), Before);  // not applied again
}

TEST_F(ConfigureCommandTest, TheDialogIsNotOpenedWhileServing) {
  Server->StartStop();
  ASSERT_TRUE(Server->Online());
  bool Shown = false;
  // When online, Configure returns false without calling the function.
  EXPECT_FALSE(Server->Configure([&] { Shown = true; }));
  EXPECT_FALSE(Shown);
  EXPECT_EQ(Config.NodeMax, 3);
}
