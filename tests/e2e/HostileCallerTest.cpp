// The real server against callers who mean it harm or merely misbehave, and
// against games that hang: callers who stop reading or vanish mid-write,
// names made to forge log lines, guessed passwords, a stopped game among
// running ones, a server killed outright.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/CallerFixture.h"
#include "platform/Registry.h"
#include "support/Caller.h"
#include "support/XarnServer.h"

namespace {

const std::string NamePrompt = "Please enter your name (ENTER for none): ";
const std::string Configuration = "Software\\Quenmark\\Vantrel Game Server\\Configuration";

std::string Padded(std::string Text, size_t Width) {
  if (Text.size() < Width) Text.append(Width - Text.size(), ' ');
  return Text;
}

std::string NodeLine(int Node, const std::string& Address, const std::string& Text) {
  return "Node " + Padded(std::to_string(Node), 3) + " IP: " + Padded(Address, 15) + " " + Text;
}

int Mode(const std::string& Path) {
  struct stat Info;
  return ::stat(Path.c_str(), &Info) == 0 ? static_cast<int>(Info.st_mode & 0777) : -1;
}

std::vector<std::string> Lines(const std::string& Text) {
  std::vector<std::string> Result;
  std::istringstream In(Text);
  for (std::string Line; std::getline(In, Line);) Result.push_back(Line);
  return Result;
}

class HostileCallers : public TCallerFixture {
 protected:
  TCaller& Player(const std::string& From = "", int ReceiveBuffer = 0) {
    return Call(Server.PlayerPort(), From, ReceiveBuffer);
  }
  TCaller& InGame(const std::string& Name, int ReceiveBuffer = 0) {
    TCaller& Caller = Player("", ReceiveBuffer);
    EXPECT_TRUE(Caller.TelnetLogin(Name));
    Caller.Send("A");
    return Caller;
  }
  void UseProbeGame() {
    Server.InstallGameProgram(GAME_PROBE, "VNTREL.EXE");
    Server.InstallGameProgram(GAME_PROBE, "QVEDIT.EXE");
  }
};

}  // namespace

TEST_F(HostileCallers, ACallerWhoVanishesWhileTheServerEchoesFreesHisNodeAtOnce) {
  Start();  // with the fixture's idle time-out of ten minutes
  TCaller& Caller = Player();
  // The server offers a window its small receive buffer can hold (no window
  // scaling): one it shrank afterwards would make the system drop what the
  // caller sends, his hang-up with it.
  tcp_info Info{};
  socklen_t Size = sizeof Info;
  ASSERT_EQ(::getsockopt(Caller.Socket(), IPPROTO_TCP, TCP_INFO, &Info, &Size), 0);
  EXPECT_EQ(static_cast<int>(Info.tcpi_snd_wscale), 0);
  ASSERT_TRUE(Caller.AnswerTelnetProbe());
  Caller.Expect(NamePrompt);
  // A subnegotiation that never ends, and more than the server can echo to a
  // caller who reads none of it: the server waits to send, and he hangs up.
  std::string Flood = "\xff\xfa\x18";
  for (int Each = 0; Each < 100; ++Each) Flood += std::string(1000, 'x') + "\xff\xfa";
  size_t Sent = 0;
  for (int Round = 0; Round < 50 && Sent < Flood.size(); ++Round) {
    Sent += Caller.SendWhatFits(Flood.substr(Sent));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  Caller.Close();
  EXPECT_TRUE(Server.WaitForLog(NodeLine(1, "127.0.0.1", "Logout"), 1, 10000)) << Server.Log();
}

TEST_F(HostileCallers, ACallerWhoStopsReadingIsLetGoAfterTheTimeoutInTheMenusAndInAGame) {
  UseProbeGame();
  Server.Set("Timeout", "10");
  Start();
  auto Began = std::chrono::steady_clock::now();
  // Both offer a small window and then read nothing more: one in the menus
  // asking for screen after screen (an administrator, whom nothing holds
  // back), one in a game that writes a flood.
  TCaller& InMenus = Call(Server.AdminPort(), "127.0.0.2", 2048);
  ASSERT_TRUE(InMenus.AdminLogin("menus", "qorvu"));
  InMenus.SendWhatFits(std::string(400, '?'));
  TCaller& Playing = InGame("flood", 2048);
  Playing.Expect("|");
  // Neither is the caller who says nothing: each keeps sending a key now and then.
  const std::string Logouts[2] = {NodeLine(1, "127.0.0.2", "Logout"), NodeLine(2, "127.0.0.1", "Logout")};
  std::chrono::steady_clock::duration Freed[2] = {};
  for (int Tick = 0; Tick < 160 && (Freed[0].count() == 0 || Freed[1].count() == 0); ++Tick) {
    if (Tick % 4 == 0) {
      InMenus.SendWhatFits("?");
      Playing.SendWhatFits("k");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    for (int Each = 0; Each < 2; ++Each)
      if (Freed[Each].count() == 0 && Server.LogCount(Logouts[Each]) > 0)
        Freed[Each] = std::chrono::steady_clock::now() - Began;
  }
  for (int Each = 0; Each < 2; ++Each) {
    EXPECT_NE(Freed[Each].count(), 0) << Logouts[Each] << "\n" << Server.Log();
    EXPECT_GE(Freed[Each], std::chrono::seconds(9)) << "let go before the time-out: " << Logouts[Each];
  }
  EXPECT_EQ(Server.LogCount("Timed out"), 2) << Server.Log();
  // Both nodes are free again.
  TCaller& Next = Player();
  ASSERT_TRUE(Next.TelnetLogin("next"));
  EXPECT_TRUE(Server.WaitForLog(NodeLine(1, "127.0.0.1", "Name next")));
}

TEST_F(HostileCallers, AnRLoginNameIsHeldToWhatATypedNameCanBe) {
  Server.Set("GameProtocol", "1");
  Start();
  // A line feed to forge a log line, an escape sequence and a bell for the
  // screens of whoever lists who is on, and far more than a name may hold.
  const std::string Name = "evil\n01/01/2000 00:00:00 - ADMIN:  forged\x1b[2J\x07" + std::string(1000, 'x');
  const std::string Shown = ("evil#01/01/2000 00:00:00 - ADMIN:  forged#[2J#" + std::string(60, 'x')).substr(0, 60);
  TCaller& Evil = Player();
  Evil.SendRLoginHandshake(Name, "server", "ansi\x1b/9600");
  Evil.Expect(TCaller::MenuPrompt);
  ASSERT_TRUE(Server.WaitForLog(NodeLine(1, "127.0.0.1", "Name " + Shown)));
  // The forged text stays inside the one line of the name.
  for (const std::string& Line : Lines(Server.Log())) {
    if (Line.find("forged") != std::string::npos) {
      EXPECT_NE(Line.find("Name evil#"), std::string::npos) << Line;
    }
  }
  EXPECT_EQ(Server.LogCount("forged"), 1);

  TCaller& Lister = Player();
  Lister.SendRLoginHandshake("lister", "lister");
  Lister.Expect(TCaller::MenuPrompt);
  Lister.Send("#");
  std::string List = Lister.Expect(TCaller::MenuPrompt);
  EXPECT_NE(List.find("Node 1   Menu   : " + Shown + " \n\r"), std::string::npos) << testing::PrintToString(List);
  EXPECT_EQ(List.find('\a'), std::string::npos);
  EXPECT_EQ(List.find("\x1b[2J", List.find("Node 1")), std::string::npos);
}

TEST_F(HostileCallers, TheStoreAndTheLogArePrivateAndAStoreLeftOpenIsTightenedAtTheNextStart) {
  Start();
  const std::string Store = Server.StorePath(), Log = Server.Root() + "/XARN.LOG";
  for (const std::string& File : {Store, Store + "-wal", Store + "-shm", Log})
    EXPECT_EQ(Mode(File) & 0077, 0) << File << " is open to others";
  const std::string Tightened =
      "The configuration store " + Store + " was open to other accounts; it is now private to this one.";
  EXPECT_EQ(Server.Output().find(Tightened), std::string::npos) << "nothing to tighten at the first start";
  ASSERT_TRUE(Server.Stop()) << Server.Output();

  SetRegistryPath("");  // the test's own hold on the store, so it can be made world-readable
  ASSERT_EQ(::chmod(Store.c_str(), 0644), 0);
  ASSERT_EQ(::chmod(Log.c_str(), 0644), 0);
  SetRegistryPath(Store);
  ASSERT_TRUE(Server.Start()) << Server.Output();
  // Others lose their access; the group keeps what it had.
  for (const std::string& File : {Store, Log}) EXPECT_EQ(Mode(File), 0640) << File;
  EXPECT_NE(Server.Output().find(Tightened), std::string::npos) << Server.Output();
}

TEST_F(HostileCallers, FailedAdminPasswordsAreSlowedAndThenRefusedFromThatAddressOnly) {
  Server.Set("NodeMax", "16");
  Start();
  // Guesses from one address at once: each answer takes its time, and the
  // address gets no more guesses than it would one after the other.
  std::vector<std::unique_ptr<TCaller>> Guessers;
  for (int Each = 0; Each < 5; ++Each) {
    Guessers.push_back(std::make_unique<TCaller>(Server.AdminPort(), "127.0.0.2"));
    ASSERT_TRUE(Guessers.back()->AnswerTelnetProbe());
    Guessers.back()->Expect(NamePrompt);
    Guessers.back()->Send("boss\r\n");
    Guessers.back()->Expect("Enter admin password: ");
  }
  {
    TCaller Sixth(Server.AdminPort(), "127.0.0.2");
    ASSERT_TRUE(Sixth.AnswerTelnetProbe());
    std::string Said;
    EXPECT_TRUE(Sixth.ExpectEnd(&Said));
    EXPECT_NE(Said.find("Access denied!  Too many password attempts."), std::string::npos)
        << testing::PrintToString(Said);
  }
  auto Guessed = std::chrono::steady_clock::now();
  for (auto& Guesser : Guessers) Guesser->Send("guess\r\n");
  for (auto& Guesser : Guessers) {
    std::string Said;
    EXPECT_TRUE(Guesser->ExpectEnd(&Said));
    EXPECT_EQ(Said, "*****\r\nPassword invalid!");
  }
  EXPECT_GE(std::chrono::steady_clock::now() - Guessed, std::chrono::milliseconds(1900)) << "not slowed";
  EXPECT_TRUE(Server.WaitForLog(
      "TRACE:  Refusing administrative connections from 127.0.0.2 for 15 minutes after 5 failed passwords."));
  // Refused now, whatever it sends.
  {
    TCaller Refused(Server.AdminPort(), "127.0.0.2");
    ASSERT_TRUE(Refused.AnswerTelnetProbe());
    std::string Said;
    EXPECT_TRUE(Refused.ExpectEnd(&Said));
    EXPECT_NE(Said.find("Access denied!  Too many password attempts."), std::string::npos);
  }
  // The right password from another address still works, at once; so do players.
  TCaller& Boss = Call(Server.AdminPort(), "127.0.0.3");
  auto Before = std::chrono::steady_clock::now();
  EXPECT_TRUE(Boss.AdminLogin("boss", "qorvu"));
  EXPECT_LT(std::chrono::steady_clock::now() - Before, std::chrono::milliseconds(1500));
  EXPECT_TRUE(Player("127.0.0.2").TelnetLogin("player"));
}

TEST_F(HostileCallers, AStoppedGameDoesNotHoldUpTheOthers) {
  UseProbeGame();
  Start();
  std::vector<TCaller*> Playing;
  for (int Each = 0; Each < 4; ++Each) {
    Playing.push_back(&InGame("echo"));
    Playing.back()->Expect("|");
  }
  std::map<pid_t, uint32_t> Games = Server.GameWindows();
  ASSERT_EQ(Games.size(), 4u);
  // The game whose window has the lowest handle stops; for a moment so do
  // the others, so that every game has messages waiting for it.
  pid_t Stopped = Games.begin()->first;
  for (const auto& [Pid, Window] : Games)
    if (Window < Games[Stopped]) Stopped = Pid;
  for (const auto& [Pid, Window] : Games) ::kill(Pid, SIGSTOP);
  const std::string Typed(40, 't');
  for (char Key : Typed) {
    for (TCaller* Caller : Playing) Caller->Send(std::string(1, Key));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (const auto& [Pid, Window] : Games)
    if (Pid != Stopped) ::kill(Pid, SIGCONT);

  // Which caller plays which game is not known: each of three callers is
  // answered, and one waits, while his game stays stopped.
  int Answered = 0;
  TCaller* Waiting = nullptr;
  for (TCaller* Caller : Playing) {
    std::string Got = Caller->ReceiveUntil(Typed, 3000);
    if (Got.find(Typed) == std::string::npos) {
      EXPECT_EQ(Waiting, nullptr) << "more than one game held up";
      Waiting = Caller;
      continue;
    }
    ++Answered;
    Caller->Send("after");
    EXPECT_NE(Caller->ReceiveUntil("after", 5000).find("after"), std::string::npos) << "relaying stopped";
  }
  EXPECT_EQ(Answered, 3);
  ::kill(Stopped, SIGCONT);
  if (Waiting) {
    EXPECT_NE(Waiting->ReceiveUntil(Typed, 5000).find(Typed), std::string::npos) << "its own messages are lost";
  }
}

TEST_F(HostileCallers, TheCountOfConnectionsOutlivesAKilledServer) {
  Start();
  for (int Each = 0; Each < 3; ++Each) {
    TCaller Caller(Server.PlayerPort());
    Caller.Expect(TCaller::TelnetProbe);
  }
  ASSERT_TRUE(Server.WaitForLog("Logout", 3));
  // Kept in the store while the server runs, a moment after the callers came.
  auto Stored = [] {
    HKEY Key;
    std::vector<uint8_t> Data;
    DWORD Type = 0;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, Configuration, &Key) != ERROR_SUCCESS ||
        RegQueryValueEx(Key, "TotalConnections", &Type, &Data, 260) != ERROR_SUCCESS)
      return std::string("<missing>");
    return RegDataText(Data);
  };
  auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (Stored() != "3" && std::chrono::steady_clock::now() < Deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(Stored(), "3");
  Server.Kill();
  EXPECT_EQ(Stored(), "3");
}

TEST_F(HostileCallers, ACallerWhoLeavesBeforeHisGameOpensStillExitsTheGame) {
  UseProbeGame();
  Start();
  TCaller& Caller = InGame("never");  // this game never opens its channel
  ASSERT_TRUE(Server.WaitForLog(NodeLine(1, "127.0.0.1", "Enter Game A")));
  Caller.Reset();
  ASSERT_TRUE(Server.WaitForLog(NodeLine(1, "127.0.0.1", "Logout")));
  std::string Log = Server.Log();
  size_t Exit = Log.find(NodeLine(1, "127.0.0.1", "Exit Game A"));
  EXPECT_NE(Exit, std::string::npos) << Log;
  EXPECT_LT(Exit, Log.find(NodeLine(1, "127.0.0.1", "Logout")));
  EXPECT_EQ(Server.LogCount("Exit Game A"), 1);
}
