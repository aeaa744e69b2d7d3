// A bounded soak of the real server: many callers at once, most of them
// hostile or broken (garbage, Telnet commands cut short or never ended,
// hang-ups in the middle of anything, callers who never send and callers who
// stop reading, guessed passwords, games left in a hurry or stopped for a
// while). Afterwards every node is free and the server holds no more
// descriptors and threads than before.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/Caller.h"
#include "support/XarnServer.h"

namespace {

using TClock = std::chrono::steady_clock;
constexpr int Workers = 12;
constexpr int Nodes = 10;  // fewer than the callers: some are told the server is full
constexpr auto SoakTime = std::chrono::seconds(25);

// A raw client that expects nothing in particular: it never fails a test by
// itself, since the server may refuse, cut or ignore any of these callers.
class TRawCaller {
 public:
  TRawCaller(uint16_t Port, const std::string& From = "", int ReceiveBuffer = 0) {
    FSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (ReceiveBuffer > 0) ::setsockopt(FSocket, SOL_SOCKET, SO_RCVBUF, &ReceiveBuffer, sizeof ReceiveBuffer);
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    if (!From.empty()) {
      ::inet_pton(AF_INET, From.c_str(), &Address.sin_addr);
      ::bind(FSocket, reinterpret_cast<sockaddr*>(&Address), sizeof Address);
    }
    Address.sin_port = htons(Port);
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(FSocket, reinterpret_cast<sockaddr*>(&Address), sizeof Address) != 0) Close();
  }
  ~TRawCaller() { Close(); }
  // Sends what fits within the time.
  void Send(const std::string& Bytes, int TimeoutMs = 500) {
    auto Deadline = TClock::now() + std::chrono::milliseconds(TimeoutMs);
    size_t Done = 0;
    while (FSocket >= 0 && Done < Bytes.size() && TClock::now() < Deadline) {
      ssize_t Sent = ::send(FSocket, Bytes.data() + Done, Bytes.size() - Done, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (Sent > 0) {
        Done += static_cast<size_t>(Sent);
        continue;
      }
      if (Sent < 0 && errno != EAGAIN) return;
      pollfd Wait{FSocket, POLLOUT, 0};
      ::poll(&Wait, 1, 20);
    }
  }
  // Reads until the text came, the server ended the stream or the time ran out.
  std::string ReadUntil(const std::string& Text, int TimeoutMs) {
    auto Deadline = TClock::now() + std::chrono::milliseconds(TimeoutMs);
    while (FSocket >= 0 && FRead.find(Text) == std::string::npos) {
      auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - TClock::now()).count();
      pollfd Wait{FSocket, POLLIN, 0};
      if (Left <= 0 || ::poll(&Wait, 1, static_cast<int>(Left)) <= 0) break;
      char Buffer[4096];
      ssize_t Got = ::recv(FSocket, Buffer, sizeof Buffer, MSG_DONTWAIT);
      if (Got <= 0) break;
      FRead.append(Buffer, static_cast<size_t>(Got));
    }
    return FRead;
  }
  // Waits, reading nothing, until the server ends or resets the connection.
  bool WaitForEndUnread(int TimeoutMs) {
    pollfd Wait{FSocket, POLLRDHUP, 0};
    return FSocket >= 0 && ::poll(&Wait, 1, TimeoutMs) > 0;
  }
  void Close() {
    if (FSocket >= 0) ::close(FSocket);
    FSocket = -1;
  }
  void Reset() {
    linger Abort{1, 0};
    ::setsockopt(FSocket, SOL_SOCKET, SO_LINGER, &Abort, sizeof Abort);
    Close();
  }
  void HangUp(bool Abort) { Abort ? Reset() : Close(); }

 private:
  int FSocket = -1;
  std::string FRead;
};

class Soak : public ::testing::Test {
 protected:
  void SetUp() override {
    Server.InstallGameProgram(GAME_PROBE, "VNTREL.EXE");
    Server.Set("NodeMax", std::to_string(Nodes));
    Server.Set("Timeout", "10");
    ASSERT_TRUE(Server.Start()) << Server.Output();
  }
  void TearDown() override { EXPECT_TRUE(Server.Stop()) << Server.Output(); }

  // Every caller who got a node has let it go again.
  bool AllNodesFree(int TimeoutMs) {
    auto Deadline = TClock::now() + std::chrono::milliseconds(TimeoutMs);
    for (;;) {
      bool Free = Server.LogCount("Connect Player") + Server.LogCount("Connect Admin") == Server.LogCount("Logout");
      if (Free || TClock::now() > Deadline) return Free;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }
  // Waits until a count comes back to what it was; the count last seen.
  template <class TCount>
  int BackTo(int Before, TCount Count) {
    int Now = Count();
    for (auto Deadline = TClock::now() + std::chrono::seconds(10); Now != Before && TClock::now() < Deadline;
         Now = Count())
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return Now;
  }

  // One hostile or careless caller, picked at random.
  void OneCaller(std::mt19937& Random, int Worker) {
    const uint16_t Port = Server.PlayerPort();
    auto Garbage = [&](size_t Length) {
      std::string Bytes;
      const std::string Likely = std::string("\xff\xfa\xf0\xfb\xfd\r\n\0\b", 9) + "AQ#!?*~ss";
      for (size_t Index = 0; Index < Length; ++Index)
        Bytes += Random() % 3 ? Likely[Random() % Likely.size()] : static_cast<char>(Random() % 256);
      return Bytes;
    };
    auto Telnet = [&](TRawCaller& Caller, const std::string& Name) {
      Caller.ReadUntil(std::string("\xff\xfd\xf6"), 2000);
      Caller.Send("\xff\xfc\xf6");
      Caller.ReadUntil("(ENTER for none): ", 2000);
      Caller.Send(Name + "\r\n");
      return Caller.ReadUntil(TCaller::MenuPrompt, 3000).find(TCaller::MenuPrompt) != std::string::npos;
    };
    switch (Random() % 8) {
      case 0: {  // garbage, Telnet commands cut anywhere, a hang-up at any moment
        TRawCaller Caller(Port);
        Caller.ReadUntil(std::string("\xff\xfd\xf6"), 1000);
        if (Random() % 2) Caller.Send("\xff\xfc\xf6");
        for (int Burst = 1 + Random() % 4; Burst > 0; --Burst) Caller.Send(Garbage(1 + Random() % 800));
        if (Random() % 2) Caller.Send("\xff");
        std::this_thread::sleep_for(std::chrono::milliseconds(Random() % 300));
        Caller.HangUp(Random() % 2);
        break;
      }
      case 1: {  // a subnegotiation that never ends, echoed to someone who does not read; gone mid-write
        TRawCaller Caller(Port);
        Telnet(Caller, "");
        Caller.Send("\xff\xfa\x18" + std::string(100000 + Random() % 100000, 'x'), 300 + Random() % 500);
        Caller.HangUp(Random() % 2);
        break;
      }
      case 2: {  // never sends a byte
        TRawCaller Caller(Port);
        std::this_thread::sleep_for(std::chrono::milliseconds(Random() % 10 == 0 ? 16000 : Random() % 2000));
        Caller.HangUp(Random() % 2);
        break;
      }
      case 3: {  // stops reading what he asked for: screens, or a game's flood; the server lets him go
        bool Admin = Random() % 2;
        TRawCaller Caller(Admin ? Server.AdminPort() : Port, "127.0.2." + std::to_string(1 + Worker), 2048);
        Caller.ReadUntil(std::string("\xff\xfd\xf6"), 2000);
        Caller.Send("\xff\xfc\xf6");
        Caller.ReadUntil("(ENTER for none): ", 2000);
        Caller.Send(Admin ? "slow\r\nqorvu\r\n" : "flood\r\n");
        Caller.ReadUntil(TCaller::MenuPrompt, 3000);
        Caller.Send(Admin ? std::string(300, '?') : std::string("A"));
        Caller.WaitForEndUnread(25000);
        Caller.HangUp(true);
        break;
      }
      case 4: {  // plays, and leaves the game properly or in a hurry
        bool Flood = Random() % 3 == 0;
        TRawCaller Caller(Port);
        if (!Telnet(Caller, Flood ? "flood" : "echo")) break;
        Caller.Send("A");
        Caller.ReadUntil("|", 3000);
        for (int Keys = Random() % 5; Keys > 0; --Keys) Caller.Send(Garbage(1 + Random() % 100));
        std::this_thread::sleep_for(std::chrono::milliseconds(Random() % 500));
        if (!Flood && Random() % 2) {
          Caller.Send("~");
          Caller.ReadUntil(TCaller::MenuPrompt, 5000);
          Caller.Send("Q");
          Caller.ReadUntil("\x01never", 2000);
        }
        Caller.HangUp(Random() % 2);
        break;
      }
      case 5: {  // an RLogin handshake on the Telnet port
        TRawCaller Caller(Port);
        Caller.Send(std::string("\0fox\0fox\0ansi\0", 14));
        Caller.ReadUntil("\x01never", 2000);
        Caller.HangUp(Random() % 2);
        break;
      }
      case 6: {  // guesses the admin password, with others from the same address
        TRawCaller Caller(Server.AdminPort(), "127.0.1.1");
        Caller.ReadUntil(std::string("\xff\xfd\xf6"), 2000);
        Caller.Send(
            "\xff\xfc\xf6"
            "boss\r\n");
        Caller.ReadUntil("password: ", 2000);
        Caller.Send(Random() % 4 ? "guess\r\n" : "qorvu\r\n*4");
        Caller.ReadUntil("\x01never", 3000);
        Caller.HangUp(Random() % 2);
        break;
      }
      default: {  // a careful caller whose Telnet commands come a byte at a time
        TRawCaller Caller(Port);
        Caller.ReadUntil(std::string("\xff\xfd\xf6"), 2000);
        for (char Byte : std::string("\xff\xfc\xf6")) {
          Caller.Send(std::string(1, Byte));
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        Caller.ReadUntil("(ENTER for none): ", 2000);
        Caller.Send("careful\r\n#?!");
        Caller.ReadUntil(TCaller::MenuPrompt, 2000);
        Caller.Send("Q");
        Caller.ReadUntil("\x01never", 2000);
        Caller.HangUp(false);
        break;
      }
    }
  }

  TXarnServer Server;
};

}  // namespace

TEST_F(Soak, HostileCallersLeaveEveryNodeFreeAndNothingHeld) {
  // What the server makes once and keeps (the delivery thread for full
  // receivers, the reaper of games that outlive their sessions) is made
  // before counting: a game that stops for a moment while its caller types,
  // and a caller who hangs up in the middle of a game.
  {
    TCaller Warm(Server.PlayerPort());
    ASSERT_TRUE(Warm.TelnetLogin("echo"));
    Warm.Send("A");
    Warm.Expect("|");
    auto Games = Server.GameWindows();
    ASSERT_EQ(Games.size(), 1u);
    ::kill(Games.begin()->first, SIGSTOP);
    for (int Key = 0; Key < 30; ++Key) {
      Warm.Send("w");
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(Games.begin()->first, SIGCONT);
    Warm.Expect(std::string(30, 'w'));
    Warm.Send("~");
    Warm.Expect(TCaller::MenuPrompt);
    Warm.Send("Q");
    EXPECT_TRUE(Warm.ExpectEnd());
    // A game that never opens its channel outlives its caller; the server
    // would end it later, the test does now.
    TCaller Leaving(Server.PlayerPort());
    ASSERT_TRUE(Leaving.TelnetLogin("never"));
    Leaving.Send("A");
    ASSERT_TRUE(Server.WaitForLog("Enter Game A", 2));
    Leaving.Reset();
    ASSERT_TRUE(Server.WaitForLog("Logout", 2));
    for (pid_t Game : Server.Children()) ::kill(Game, SIGKILL);
  }
  ASSERT_TRUE(AllNodesFree(10000)) << Server.Log();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const int Descriptors = Server.DescriptorCount(), Threads = Server.ThreadCount();
  const std::string Before = Server.Held();

  auto End = TClock::now() + SoakTime;
  std::vector<std::thread> Running;
  for (int Worker = 0; Worker < Workers; ++Worker)
    Running.emplace_back([this, Worker, End] {
      std::mt19937 Random(20260517 + Worker);
      while (TClock::now() < End) OneCaller(Random, Worker);
    });
  // Now and then a game stops for a while, as a hung one would.
  std::mt19937 Random(7);
  while (TClock::now() < End) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1000 + Random() % 2000));
    auto Games = Server.GameWindows();
    if (Games.empty()) continue;
    auto Pick = std::next(Games.begin(), static_cast<long>(Random() % Games.size()));
    ::kill(Pick->first, SIGSTOP);
    std::this_thread::sleep_for(std::chrono::milliseconds(500 + Random() % 1500));
    ::kill(Pick->first, SIGCONT);
  }
  for (std::thread& Each : Running) Each.join();
  ASSERT_TRUE(Server.Running()) << Server.Output();

  EXPECT_TRUE(AllNodesFree(40000)) << Server.Log();
  EXPECT_EQ(BackTo(Descriptors, [&] { return Server.DescriptorCount(); }), Descriptors) << "before:\n"
                                                                                        << Before << "\nafter:\n"
                                                                                        << Server.Held();
  EXPECT_EQ(BackTo(Threads, [&] { return Server.ThreadCount(); }), Threads) << "before:\n"
                                                                            << Before << "\nafter:\n"
                                                                            << Server.Held();
  std::string Summary;
  for (const char* Line : {"Connect Player", "Connect Admin", "Connect not allowed", "Timed out", "Enter Game",
                           "Exit Game", "Incorrect caller protocol", "Refusing administrative"})
    Summary += std::string(Line) + ": " + std::to_string(Server.LogCount(Line)) + "\n";
  RecordProperty("Callers", Summary);
  EXPECT_GT(Server.LogCount("Connect Player"), 50) << "too few callers to call it a soak\n" << Summary;
  // The next caller gets the first node and plays.
  TCaller After(Server.PlayerPort());
  ASSERT_TRUE(After.TelnetLogin("echo after"));
  After.Send("A");
  After.Expect("|");
  After.Send("still here~");
  After.Expect("still here");
  After.Expect(TCaller::MenuPrompt);
  EXPECT_TRUE(Server.WaitForLog("Node 1   IP: 127.0.0.1       Name echo after"));
}
