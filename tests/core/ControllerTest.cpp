/*
 * Runs a real TXARN controller in this process on two free loopback ports, with its own temporary
 * store and server directory. Tests write settings with Set and then call Start, which creates the
 * form and the server and starts serving. Callers are TLoopbackClient connections, and the results
 * are read from the log file, the status text and the node slots. Logged and Connect pump events
 * until the expected text or bytes arrive.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QTimer>
#include <algorithm>
#include <memory>

#include "config/RegCfig.h"
#include "core/Main.h"
#include "platform/Registry.h"
#include "platform/SystemInfo.h"
#include "session/Session.h"
#include "session/Threads.h"
#include "support/LoopbackClient.h"
#include "support/TestSupport.h"

namespace {

const std::string Configuration = ConfigurationKey;
// Four bytes, including a NUL, which is why the length is given; its arrival marks a caller the
// server has accepted.
const std::string TelnetProbe = std::string("\0\xff\xfd\xf6", 4);

// A controller in this process, on a store and server directory of its own.
class ControllerTest : public ::testing::Test {
 protected:
  ControllerTest() : FOldDir(GetCurrentDir()) {
    Set("Installed", "T");
    Set("ServerRoot", Root.Path());
    Set("Port", std::to_string(PlayerPort));
    Set("AdminPort", std::to_string(AdminPort));
    Set("NodeMax", "3");
    Set("Priority", "1");
    // Turns on the log file that LogFile and Logged read.
    Set("Log", "T");
    Set("Timeout", "600");
  }
  ~ControllerTest() override {
    // Callers are dropped first, so the stop does not wait on connections the test still holds.
    Clients.clear();
    if (Server && Server->Online()) Server->ToggleServer();
    Server.reset();
    Form.reset();
    SetCurrentDir(FOldDir);
  }
  void Set(const std::string& Name, const std::string& Value) {
    HKEY Key;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, Configuration, &Key), ERROR_SUCCESS);
    ASSERT_EQ(RegSetString(Key, Name, Value), ERROR_SUCCESS);
  }
  void Start() {
    Form = std::make_unique<TThreadForm>();
    Server = std::make_unique<TXARN>();
    Server->StartStop();
  }
  std::string LogFile() { return ReadWholeFile(Root.File("XARN.LOG")); }
  // Returns false if the text never shows up while PumpUntil waits.
  bool Logged(const std::string& Text) {
    return PumpUntil([&] { return LogFile().find(Text) != std::string::npos; });
  }
  // A caller whose connection the server took: the Telnet probe has arrived.
  TLoopbackClient& Connect() {
    Clients.push_back(std::make_unique<TLoopbackClient>(PlayerPort));
    TLoopbackClient& Client = *Clients.back();
    std::string Greeting;
    PumpUntil([&] {
      Greeting += Client.Receive(0);
      return Greeting.size() >= TelnetProbe.size();
    });
    EXPECT_EQ(Greeting, TelnetProbe);
    return Client;
  }
  int SessionsOnLine() const {
    int Count = 0;
    // Node slots are numbered from 1 to MaxNodes.
    for (int Slot = 1; Slot <= MaxNodes; ++Slot) Count += NodeInUse(Slot);
    return Count;
  }

  TTempRegistry Registry;
  TTempDir Root;
  // Members are initialised in declaration order, so both ports are chosen before the constructor
  // body writes them to the store.
  uint16_t PlayerPort = FreePort();
  uint16_t AdminPort = FreePort();
  std::unique_ptr<TThreadForm> Form;
  std::unique_ptr<TXARN> Server;
  std::vector<std::unique_ptr<TLoopbackClient>> Clients;

 private:
  std::string FOldDir;
};

}  // namespace

TEST_F(ControllerTest, GoesOnLineAndStopsAgainWithNobodyOnLine) {
  Start();
  ASSERT_TRUE(Server->Online()) << LogFile();
  // Started as root with no account to change to, the status says whom callers' games run as.
  if (::geteuid() != 0) {
    EXPECT_EQ(Server->Log().StatusText(), "Server online");
  }
  if (::geteuid() == 0) {
    EXPECT_TRUE(std::find(Server->Log().StatusHistory().begin(), Server->Log().StatusHistory().end(),
                          "Server online; callers' games run as root") != Server->Log().StatusHistory().end());
  }
  EXPECT_TRUE(Logged("INIT:   Listening for player connections..."));
  EXPECT_TRUE(Logged("INIT:   Listening for administrative connections..."));
  EXPECT_TRUE(Logged("INIT:   Maximum capacity 3 nodes."));
  Server->ToggleServer();  // nobody on line: straight to the end of the stop
  EXPECT_FALSE(Server->Online());
  EXPECT_EQ(Server->Log().StatusText(), "Server offline");
  std::string Log = LogFile();
  EXPECT_NE(Log.find("DEINIT: Closing player listener..."), std::string::npos);
  EXPECT_NE(Log.find("DEINIT: Closing adminstrative listener..."), std::string::npos);
  // After the stop, nothing listens on the player port.
  EXPECT_FALSE(TLoopbackClient().Connect(PlayerPort));
}

TEST_F(ControllerTest, TheCallerAfterTheLastNodeIsToldTheServerIsFull) {
  Start();
  for (int Caller = 0; Caller < 3; ++Caller) Connect();
  EXPECT_EQ(SessionsOnLine(), 3);
  TLoopbackClient Refused(PlayerPort);
  std::string Told;
  bool Ended = false;
  PumpUntil([&] {
    Told += Refused.Receive(0);
    // 31 bytes is the whole refusal: a NUL and the 30 characters of "Game server is currently
    // full.". WaitForEnd then confirms the server closed the stream.
    Ended = Told.size() >= 31 && Refused.WaitForEnd(&Told, 0);
    return Ended;
  });
  EXPECT_EQ(Told, std::string("\0Game server is currently full.", 31));
  EXPECT_TRUE(Logged("TRACE:  Connect not allowed.  No more sessions available..."));
  EXPECT_EQ(SessionsOnLine(), 3);
}

TEST_F(ControllerTest, ABurstOfCallersGetsEveryNodeAndEveryOneBeyondIsToldTheServerIsFull) {
  Start();
  // All connect before the server looks: the listener holds them, and each
  // is given a node or refused in words, none left waiting unseen.
  constexpr int Burst = 40;
  std::vector<std::unique_ptr<TLoopbackClient>> Callers;
  for (int Each = 0; Each < Burst; ++Each) {
    Callers.push_back(std::make_unique<TLoopbackClient>(PlayerPort));
    ASSERT_TRUE(Callers.back()->Connected()) << "caller " << Each;
  }
  std::vector<std::string> Told(Burst);
  std::vector<bool> Answered(Burst, false);
  auto Began = std::chrono::steady_clock::now();
  ASSERT_TRUE(PumpUntil([&] {
    int Count = 0;
    for (int Each = 0; Each < Burst; ++Each) {
      if (!Answered[Each]) {
        Told[Each] += Callers[Each]->Receive(0);
        // A caller counts as answered once it has either the probe, meaning it got a node, or at
        // least the 31 bytes of a refusal.
        Answered[Each] = Told[Each].rfind(TelnetProbe, 0) == 0 || Told[Each].size() >= 31;
      }
      Count += Answered[Each] ? 1 : 0;
    }
    return Count == Burst;
  })) << "callers left waiting";
  EXPECT_LT(std::chrono::steady_clock::now() - Began, std::chrono::seconds(1)) << "every one answered within a second";
  int Refused = 0;
  for (int Each = 0; Each < Burst; ++Each) {
    if (Told[Each].rfind(TelnetProbe, 0) == 0) continue;
    EXPECT_EQ(Told[Each].substr(0, 31), std::string("\0Game server is currently full.", 31)) << "caller " << Each;
    ++Refused;
  }
  // With NodeMax 3, 37 of the 40 callers must be refused.
  EXPECT_EQ(Refused, Burst - 3);
  EXPECT_EQ(SessionsOnLine(), 3);
}

TEST_F(ControllerTest, ANewCallerTakesTheLowestFreeNodeNumber) {
  Start();
  Connect();                            // node 1
  TLoopbackClient& Second = Connect();  // node 2
  Connect();                            // node 3
  EXPECT_TRUE(Logged("Node 1   IP: 127.0.0.1       Connect Player"));
  EXPECT_TRUE(Logged("Node 3   IP: 127.0.0.1       Connect Player"));
  Second.Close();
  // Node 2 frees once the server notices the close, so the next caller must take 2, not a higher
  // number.
  ASSERT_TRUE(PumpUntil([&] { return !NodeInUse(2); }));  // node 2 is slot 2 of 3
  Connect();
  EXPECT_TRUE(NodeInUse(2));
  // With all three slots taken again, AllocateNode has no free node to give and returns 0.
  EXPECT_EQ(Server->AllocateNode(), 0);
  EXPECT_EQ(Server->NodeRow(3).Status, "Connecting...");
}

TEST_F(ControllerTest, StoppingWithCallersWaitsUntilEveryOneIsGone) {
  Start();
  TLoopbackClient& First = Connect();
  TLoopbackClient& Second = Connect();
  // The callers leave when the server ends their streams.
  bool Stopped = false;
  Server->OnServingChanged = [&] {
    if (!Server->Online()) Stopped = true;
  };
  // ToggleServer waits for sessions to end while events run, so this timer fires inside that wait;
  // closing after each stream ends lets the stop finish.
  QTimer::singleShot(0, [&] {
    // Inside the stop's wait: answer the end of each stream with a close.
    PumpUntil([&] { return First.WaitForEnd(nullptr, 0) && Second.WaitForEnd(nullptr, 0); }, 10000);
    First.Close();
    Second.Close();
  });
  Server->ToggleServer();
  EXPECT_TRUE(Stopped);
  EXPECT_FALSE(Server->Online());
  EXPECT_EQ(SessionsOnLine(), 0);
  EXPECT_EQ(Server->ActivePlayers(), 0);
  EXPECT_NE(LogFile().find("Logout"), std::string::npos);
}

TEST_F(ControllerTest, AnAdministrativePortInUseLeavesPlayersServed) {
  TLoopbackClient Blocker;
  SOCKET Holder = -1;
  {
    WSADATA Data;
    // Socket calls on this holder need WSAStartup first.
    ASSERT_EQ(WSAStartup(0x0101, &Data), 0);
    Holder = CreateStreamSocket();
    // The administrative port is taken before Start, so the server's bind fails.
    ASSERT_EQ(BindSocket(Holder, TSockAddrIn{AdminPort, {0, 0, 0, 0}}), 0);
    ASSERT_EQ(ListenSocket(Holder, 1), 0);
  }
  Start();
  EXPECT_TRUE(Server->Online()) << LogFile();
  EXPECT_TRUE(Logged("ERROR:  Error binding administrative listener (10048)..."));
  EXPECT_TRUE(Logged("INIT:   Server will not accept administration connections..."));
  // The port is cleared for this run after its bind failed.
  EXPECT_EQ(Config.AdminPort, 0);
  Connect();  // players still come in
  CloseSocket(Holder);
}

TEST_F(ControllerTest, APlayerPortInUseKeepsTheServerOffLine) {
  WSADATA Data;
  ASSERT_EQ(WSAStartup(0x0101, &Data), 0);
  SOCKET Holder = CreateStreamSocket();
  ASSERT_EQ(BindSocket(Holder, TSockAddrIn{PlayerPort, {0, 0, 0, 0}}), 0);
  // Holding the player port makes the server's bind fail.
  ASSERT_EQ(ListenSocket(Holder, 1), 0);
  Start();
  EXPECT_FALSE(Server->Online());
  EXPECT_TRUE(Logged("ERROR:  Error binding player listener (10048)"));
  EXPECT_TRUE(Logged("DEINIT: Closing player listener..."));
  EXPECT_EQ(Server->Log().StatusText(), "Server offline");
  CloseSocket(Holder);
}

TEST_F(ControllerTest, TooFewDescriptorsLowerTheNodeCountForThisRun) {
  Set("NodeMax", "100");
  rlimit Old;
  getrlimit(RLIMIT_NOFILE, &Old);
  rlimit Low = Old;
  Low.rlim_cur = 150;
  // Only the soft limit is lowered, and it is restored right after Start, so the rest of the
  // process keeps its old limit.
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &Low), 0);
  Start();
  setrlimit(RLIMIT_NOFILE, &Old);
  EXPECT_TRUE(Logged("ERROR:  Unable to handle 100 nodes due to system limitations."));
  // The expected figures fit two descriptors per node plus two more: 2×100+2 is 202, and (150−2)/2
  // is 74.
  EXPECT_TRUE(Logged("ERROR:  202 sockets would be required.  Your system allows 150 per process."));
  EXPECT_TRUE(Logged("ERROR:  Setting maximum capacity to 74 nodes."));
  EXPECT_EQ(Config.NodeMax, 74);
  HKEY Key;
  std::vector<uint8_t> Stored;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, Configuration, &Key), ERROR_SUCCESS);
  ASSERT_EQ(RegQueryValueEx(Key, "NodeMax", nullptr, &Stored, 10), ERROR_SUCCESS);
  // The lowered count applies only to this run; the stored value stays what the operator set.
  EXPECT_EQ(RegDataText(Stored), "100");  // the store keeps what the operator set
}

TEST_F(ControllerTest, RemoteCommandsWithoutTheirSubsystemSaySo) {
  Start();
  // Command 4 with 'B' names game B in both the log and the status.
  SendMessage(Server->Handle(), WM_REMOTE_ADMIN, 4, 'B');
  EXPECT_TRUE(Logged("ADMIN:  Remote admin - Upkeep Game B"));
  EXPECT_EQ(Server->Log().StatusText(), "Completed remote admin - Upkeep Game B");
  SendMessage(Server->Handle(), WM_REMOTE_ADMIN, 5, 0);  // tests reboot nothing (XARN_REBOOT_COMMAND)
  EXPECT_TRUE(Logged("ADMIN:  Remote admin - Reboot System"));
  SendMessage(Server->Handle(), WM_REMOTE_ADMIN, 9, 0);  // unknown: nothing
  // Neither the reboot nor the unknown command takes the server off line.
  EXPECT_TRUE(Server->Online()) << LogFile();
}
