/*
 * Runs a scripted session over a real loopback connection. The fixture writes two registry values,
 * builds the server and listens on a free local port. Run connects the client, accepts the socket
 * and wires a TScriptSession into node slot 1. Each test then drives the script's reads and writes
 * from the client side through PumpUntil and checks the answer, the echoed text or that node 1 is
 * freed. Teardown closes the client and waits for node 1 to be released before closing the
 * listener and the server, so every session must end before the next one starts.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "config/RegCfig.h"
#include "core/Main.h"
#include "platform/Registry.h"
#include "session/Session.h"
#include "session/Threads.h"
#include "support/LoopbackClient.h"
#include "support/TestSupport.h"

namespace {

// A session whose thread runs a test's script instead of the login and menus.
class TScriptSession : public TSession {
 public:
  using TScript = std::function<void(TScriptSession&)>;
  TScriptSession(SOCKET Socket, TSessionHost& Host, TScript Script)
      : TSession(Socket, 1, skPlayer, Host, {}), FScript(std::move(Script)) {}
  std::atomic<bool> Done{false};

 protected:
  // The script runs only if StartIO succeeds. Done is set before Close, so it is true as soon as
  // the script returns, even while the session is still shutting down.
  void Execute() override {
    if (!StartIO()) return;
    FScript(*this);
    Done = true;
    Close();
  }

 private:
  TScript FScript;
};

class SessionTest : public ::testing::Test {
 protected:
  // Registry and Form are declared first, so they are constructed before this body writes
  // Installed and Priority and creates the server.
  SessionTest() {
    HKEY Key;
    RegCreateKeyEx(HKEY_LOCAL_MACHINE, ConfigurationKey, &Key);
    RegSetString(Key, "Installed", "T");
    RegSetString(Key, "Priority", "1");
    Server = std::make_unique<TXARN>();
    WSADATA Data;
    WSAStartup(0x0101, &Data);
    Listener = CreateStreamSocket();
    BindSocket(Listener, TSockAddrIn{Port, {127, 0, 0, 1}});
    // A backlog of one is enough, since Run accepts one client at a time.
    ListenSocket(Listener, 1);
  }
  // The client is closed first so the session sees the hang-up and frees node 1. The server is
  // reset only after that wait of up to 10 seconds.
  ~SessionTest() override {
    Client.Close();
    PumpUntil([] { return !NodeInUse(1); }, 10000);
    CloseSocket(Listener);
    Server.reset();
  }
  // Connects the client and runs the script on a session for it.
  TScriptSession* Run(TScriptSession::TScript Script) {
    EXPECT_TRUE(Client.Connect(Port));
    SOCKET Socket = INVALID_SOCKET;
    // The connection may not be queued yet when Connect returns, so accepting is retried with
    // pumping between tries.
    PumpUntil([&] {
      Socket = AcceptSocket(Listener, nullptr);
      return Socket != INVALID_SOCKET;
    });
    // The session goes into slot 1, which the tests and teardown watch through NodeInUse(1).
    auto* Session = new TScriptSession(Socket, Server->SessionHost(), std::move(Script));
    SetSessionAt(1, Session);
    Server->WireSession(Session);
    return Session;
  }
  // Collects everything received until Text appears anywhere in it. The result may run past Text,
  // as when the answer and the '|' arrive together with the prompt.
  std::string ReadUntil(const std::string& Text) {
    std::string All;
    PumpUntil([&] {
      All += Client.Receive(0);
      return All.find(Text) != std::string::npos;
    });
    return All;
  }

  TTempRegistry Registry;
  TThreadForm Form;
  std::unique_ptr<TXARN> Server;
  SOCKET Listener = INVALID_SOCKET;
  uint16_t Port = FreePort();
  TLoopbackClient Client;
};

}  // namespace

// Cases: Enter or a line feed takes the default, and a lower-case default is still shown upper
// case ('y' gives [Y/n]). An unknown key such as 'x' is skipped before 'N'. Without folding, 'y'
// is ignored and the following '\r' gives the default No.
TEST_F(SessionTest, AskYesNoTakesYOrNOrTheDefault) {
  struct TCase {
    char Default;
    bool UpperCase;
    std::string Keys;
    bool Answer;
    std::string Shown;
  };
  const std::vector<TCase> Cases = {
      {'N', false, "\r", false, "Go on? [y/N]: No"},  {'Y', false, "\r", true, "Go on? [Y/n]: Yes"},
      {'y', false, "\n", true, "Go on? [Y/n]: Yes"},  {'Y', false, "xN", false, "Go on? [Y/n]: No"},
      {'N', false, "y\r", false, "Go on? [y/N]: No"},  // lower case does not count without folding
      {'N', true, "y", true, "Go on? [y/N]: Yes"},
  };
  for (const TCase& Case : Cases) {
    std::atomic<int> Answer{-1};
    TScriptSession* Session = Run([&](TScriptSession& S) {
      S.UpperCaseInput = Case.UpperCase;
      Answer = S.AskYesNo("Go on?", Case.Default);
      S.Write("|");
    });
    // The prompt is read first so the keys are sent only once the session is waiting.
    std::string Shown = ReadUntil("]: ");
    Client.Send(Case.Keys);
    if (Shown.find('|') == std::string::npos) Shown += ReadUntil("|");
    EXPECT_TRUE(PumpUntil([&] { return Answer != -1; }));
    EXPECT_EQ(Answer, Case.Answer ? 1 : 0) << Case.Keys;
    EXPECT_EQ(Shown, Case.Shown + "|") << Case.Keys;
    (void)Session;
    Client.Close();
    // Node 1 must be free before the next case's Run reuses it.
    ASSERT_TRUE(PumpUntil([] { return !NodeInUse(1); }, 10000));
  }
}

// In telnet, 0xFF starts a command and 0xFB 0x01 completes it. The line must not end before the
// command's last bytes arrive, and it holds and echoes only "abc".
TEST_F(SessionTest, ALineWaitsForTheRestOfACutTelnetCommand) {
  std::string Line;
  std::atomic<bool> Read{false};
  Run([&](TScriptSession& S) {
    Line = S.ReadLine(false, false);
    Read = true;
  });
  Client.Send("ab\xff");
  PumpFor(100);
  EXPECT_FALSE(Read);
  Client.Send(
      "\xfb\x01"
      "c\r\n");
  ASSERT_TRUE(PumpUntil([&] { return Read.load(); }));
  EXPECT_EQ(Line, "abc");
  EXPECT_EQ(ReadUntil("\n\r"), "abc\n\r");
}

TEST_F(SessionTest, AKeyThatArrivesWhileTheSessionGoesToSleepWakesIt) {
  // Many single keys, each sent the moment the session asks for one: a key
  // landing between the empty read and the sleep must not be slept through.
  std::atomic<int> Keys{0};
  Run([&](TScriptSession& S) {
    for (int Index = 0; Index < 200; ++Index) {
      uint8_t Key;
      S.ReadKeys(&Key, 1);
      ++Keys;
    }
  });
  for (int Index = 0; Index < 200; ++Index) {
    Client.Send("k");
    ASSERT_TRUE(PumpUntil([&] { return Keys > Index; }, 5000)) << "key " << Index;
  }
}

// Hanging up while ReadLine waits must still end the session and release the node.
TEST_F(SessionTest, ACallerWhoHangsUpWhileTheSessionWaitsFreesTheNode) {
  Run([&](TScriptSession& S) { S.ReadLine(false, false); });
  PumpFor(50);
  Client.Close();
  EXPECT_TRUE(PumpUntil([] { return !NodeInUse(1); }, 10000));
}
