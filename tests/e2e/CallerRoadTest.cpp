// The caller's road through the real server program: connecting with Telnet
// or RLogin, being admitted or refused, the menus, the game started as a
// separate process and relayed both ways, and the way back.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kit/ChildKit.h"
#include "support/Caller.h"
#include "support/XarnServer.h"

namespace {

const std::string Version = "v" + std::to_string(XARN_VERSION_MAJOR) + "." + (XARN_VERSION_MINOR < 10 ? "0" : "") +
                            std::to_string(XARN_VERSION_MINOR);
const std::string ClearScreen = "\033[2J\033[0m";
const std::string NamePrompt = "Please enter your name (ENTER for none): ";

std::string Padded(std::string Text, size_t Width) {
  if (Text.size() < Width) Text.append(Width - Text.size(), ' ');
  return Text;
}

std::string Centred(const std::string& Text) { return std::string(40 - Text.size() / 2, ' ') + Text; }

std::string NodeLine(int Node, const std::string& Address, const std::string& Text) {
  return "Node " + Padded(std::to_string(Node), 3) + " IP: " + Padded(Address, 15) + " " + Text;
}

class CallerRoad : public ::testing::Test {
 protected:
  void TearDown() override {
    Callers.clear();  // callers leave first, so the stop need not wait for them
    // The server stops in order, with nothing for the sanitizers to report.
    if (FStarted) {
      EXPECT_TRUE(Server.Stop()) << Server.Output();
    }
  }
  void Start() {
    FStarted = true;
    ASSERT_TRUE(Server.Start()) << Server.Output();
  }
  TCaller& Call(uint16_t Port, const std::string& From = "") {
    Callers.push_back(std::make_unique<TCaller>(Port, From));
    EXPECT_TRUE(Callers.back()->Connected()) << "cannot call port " << Port << " from " << From;
    return *Callers.back();
  }
  TCaller& Player(const std::string& From = "") { return Call(Server.PlayerPort(), From); }
  TCaller& Admin(const std::string& From = "") { return Call(Server.AdminPort(), From); }
  // A player who gave his name and picked game A.
  TCaller& InGame(const std::string& Name) {
    TCaller& Caller = Player();
    EXPECT_TRUE(Caller.TelnetLogin(Name));
    Caller.Send("A");
    return Caller;
  }

  TXarnServer Server;
  std::vector<std::unique_ptr<TCaller>> Callers;

 private:
  bool FStarted = false;
};

// The game programs of these tests do what the caller's name asks (GameProbe.cpp).
class ProbedGame : public CallerRoad {
 protected:
  void SetUp() override {
    Server.InstallGameProgram(GAME_PROBE, "VNTREL.EXE");
    Server.InstallGameProgram(GAME_PROBE, "QVEDIT.EXE");
  }
  std::string EncodedGameDirectory() const { return PercentEncode(Server.GameDirectory()); }
};

}  // namespace

TEST_F(CallerRoad, ATelnetPlayerIsNamedAndFindsHisWayThroughTheMenus) {
  Start();
  TCaller& Caller = Player();
  ASSERT_TRUE(Caller.AnswerTelnetProbe());
  Caller.Expect(NamePrompt);
  Caller.Send("  Red Fox \r\n");
  const std::string MainMenu = ClearScreen + "Vantrel Game Server " + Padded(Version, 9) + "\n\r\n\r\n\r" +
                               "<A> Vantrel\n\r" + "\n\r<#> Players Online\r\n<!> View game descriptions\n\r" +
                               "<Q> Quit\n\r";
  EXPECT_EQ(Caller.Expect(TCaller::MenuPrompt), "  Red Fox \n\r" + MainMenu + "\n\r" + TCaller::MenuPrompt);
  EXPECT_TRUE(Server.WaitForLog(NodeLine(1, "127.0.0.1", "Name Red Fox")));
  std::string Log = Server.Log();
  EXPECT_NE(Log.find(NodeLine(1, "127.0.0.1", "Connect Player")), std::string::npos) << Log;
  EXPECT_NE(Log.find(NodeLine(1, "127.0.0.1", "Login")), std::string::npos) << Log;

  // Who is on line: a player sees names, not addresses.
  Caller.Send("#");
  EXPECT_EQ(Caller.Expect(TCaller::MenuPrompt),
            "#\033[2J" + Centred("Vantrel Game Server " + Version) + "\n\r\n\r\n\r" + Centred("Players Online") +
                "\n\r\n\r" + "Node 1   Menu   : " + Padded("Red Fox", 40) + " \n\r\n\r" + TCaller::MenuPrompt);
  // The descriptions: the list, then one game's text word-wrapped at 79 columns.
  Caller.Send("!");
  Caller.Expect("!" + ClearScreen + std::string(29, ' ') + "View Game Descriptions\n\r\n\r<A> Vantrel\n\r\n\r");
  Caller.Expect("<!> Exit game description view\n\r<Q> Quit\n\r\n\r" + TCaller::MenuPrompt);
  Caller.Send("A");
  std::string Description = Caller.Expect(TCaller::MenuPrompt);
  EXPECT_EQ(Description.substr(0, 1 + ClearScreen.size()), "A" + ClearScreen);
  EXPECT_NE(Description.find(Centred("Vantrel") + "\n\r\n\rVantrel: a small trading game among the stars."),
            std::string::npos)
      << Description;
  for (size_t At = 0, End; (End = Description.find("\n\r", At)) != std::string::npos; At = End + 2)
    EXPECT_LE(End - At, 79u) << Description.substr(At, End - At);
  Caller.Send("!");
  EXPECT_EQ(Caller.Expect(TCaller::MenuPrompt), "!" + MainMenu + "\n\r" + TCaller::MenuPrompt);

  Caller.Send("Q");
  std::string Rest;
  EXPECT_TRUE(Caller.ExpectEnd(&Rest));
  EXPECT_EQ(Rest, "Q");
  EXPECT_TRUE(Server.WaitForLog(NodeLine(1, "127.0.0.1", "Logout")));
}

TEST_F(CallerRoad, TheOperatorsOwnScreensReplaceTheMenusAndAreReadAgainWhenChanged) {
  Server.Set("DefIntro", "F");
  Server.Set("DefDesc", "F");
  Start();
  // The sample screens were copied into the server's directory at its first start.
  const std::string IntroFile = Server.Root() + "/INTRO.ANS", DescFile = Server.Root() + "/DESC.ANS";
  const std::string ScreenEnd = "Selection: \033[0m";
  ASSERT_NE(ReadWholeFile(IntroFile).find(ScreenEnd), std::string::npos);
  ASSERT_NE(ReadWholeFile(DescFile).find("GAM"), std::string::npos);

  TCaller& Caller = Player();
  ASSERT_TRUE(Caller.AnswerTelnetProbe());
  Caller.Expect(NamePrompt);
  auto Named = std::chrono::steady_clock::now();
  Caller.Send("Red Fox\r\n");
  std::string First = Caller.Expect(ScreenEnd);
  EXPECT_GE(std::chrono::steady_clock::now() - Named, std::chrono::milliseconds(2900)) << "the first screen waits 3 s";
  const std::string Head = "Red Fox\n\r" + ClearScreen + "Vantrel Game Server ";
  EXPECT_EQ(First.substr(0, Head.size()), Head);
  EXPECT_EQ(First.find(TCaller::MenuPrompt), std::string::npos) << "the operator's screen has its own prompt";

  // The operator changes his screen while the server runs: the next showing reads it again.
  WriteWholeFile(IntroFile, "\033[2JOur own server\r\n<A> play\r\n");
  std::filesystem::last_write_time(IntroFile, std::filesystem::file_time_type::clock::now() + std::chrono::hours(1));
  Caller.Send("?");
  EXPECT_EQ(Caller.Expect("<A> play"), "?" + ClearScreen + "Vantrel Game Server " + Padded(Version, 9) +
                                           "\n\r\n\r\n\r\033[2JOur own server\r\n<A> play");
  Caller.Send("!");
  Caller.Expect("GAM");
  Caller.Expect(ScreenEnd);
  // A screen that cannot be read any more gives way to the built-in one.
  std::filesystem::remove(DescFile);
  Caller.Send("?");
  Caller.Expect(std::string(29, ' ') + "View Game Descriptions");
  Caller.Expect(TCaller::MenuPrompt);
  EXPECT_TRUE(Server.WaitForLog("ERROR:  Intro file Desc.Ans not found!"));
}

TEST_F(CallerRoad, CallersWhoSendAnythingAndHangUpAnywhereLeaveNoNodeBehind) {
  Start();
  std::mt19937 Random(20261212);
  auto Garbage = [&](size_t Length) {
    std::string Bytes;
    const std::string Likely = std::string("\xff\xfa\xf0\xfb\xfd\r\n\0\b", 9) + "AQ#!?*$ss";
    for (size_t Index = 0; Index < Length; ++Index)
      Bytes += Random() % 3 ? Likely[Random() % Likely.size()] : static_cast<char>(Random() % 256);
    return Bytes;
  };
  const int Rounds = 12, AtOnce = 8;  // as many callers as the server has nodes
  for (int Round = 0; Round < Rounds; ++Round) {
    std::vector<std::unique_ptr<TCaller>> Wave;
    for (int Each = 0; Each < AtOnce; ++Each) {
      // One at a time: the server listens with a backlog of one.
      Wave.push_back(std::make_unique<TCaller>(Server.PlayerPort()));
      Wave.back()->Expect(std::string(1, '\0'));
    }
    for (auto& Caller : Wave) {
      if (Random() % 2) Caller->Send("\xff\xfc\xf6" + std::string(Random() % 2 ? "Garbage Name\r\n" : ""));
      for (int Burst = Random() % 4; Burst > 0; --Burst) Caller->Send(Garbage(1 + Random() % 600));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(Random() % 200));
    for (auto& Caller : Wave) {
      if (Random() % 2)
        Caller->Reset();
      else
        Caller->Close();
    }
    // Every caller of the wave had a node, and every node is let go.
    EXPECT_TRUE(Server.WaitForLog("Logout", (Round + 1) * AtOnce)) << "round " << Round << "\n" << Server.Log();
  }
  EXPECT_EQ(Server.LogCount("Connect Player"), Rounds * AtOnce);
  ASSERT_TRUE(Player().TelnetLogin("After"));
  EXPECT_TRUE(Server.WaitForLog(NodeLine(1, "127.0.0.1", "Name After")));
}

TEST_F(CallerRoad, AnRLoginCallerIsNamedByHisHandshake) {
  Server.Set("GameProtocol", "1");
  Server.Set("RLoginName", "1");  // the server user name counts
  Start();
  TCaller& Caller = Player();
  Caller.SendRLoginHandshake("fox", "reynard");
  EXPECT_EQ(Caller.Expect("RLogin connection detected.\n\r\n\r"),
            std::string(1, '\0') + "\b\b\bRLogin connection detected.\n\r\n\r");
  Caller.Expect(TCaller::MenuPrompt);
  EXPECT_TRUE(Server.WaitForLog(NodeLine(1, "127.0.0.1", "Name reynard")));
}

TEST_F(CallerRoad, CallersTurnedAwayAreToldWhyAndTheLogSaysSo) {
  Server.SetList("Game", {"127.0.0.2", "127.0.0.3", "127.0.0.5"});
  Server.SetList("Banned", {"127.0.0.3"});
  Server.Set("LimitIP", "T");
  Server.Set("RequireLoginName", "T");
  Start();
  // The first caller from 127.0.0.5 is on line, so a second one from there is one too many.
  ASSERT_TRUE(Player("127.0.0.5").TelnetLogin("First"));

  struct TCase {
    const char* What;
    const char* From;
    std::string Sends;  // after the probe
    std::string Told;
    std::string Logged;  // with the node number, which is always 2 here
  };
  const std::string RLogin = std::string("\0fox\0fox\0ansi\0", 14);
  const std::vector<TCase> Cases = {
      {"text before the probe is answered", "", "hello\r\n", "Only Telnet connections allowed.",
       "Incorrect caller protocol (Node 2)."},
      {"an RLogin client on a Telnet port", "", RLogin, "Only Telnet connections allowed.",
       "Incorrect caller protocol (Node 2)."},
      {"an address not allowed", "127.0.0.4", "\xff\xfc\xf6", "Access denied!  Invalid source IP.",
       "Invalid source IP (Node 2, 127.0.0.4)."},
      {"a banned address", "127.0.0.3", "\xff\xfc\xf6", "Access denied!", "Banned source IP (Node 2, 127.0.0.3)."},
      {"a second caller from one address", "127.0.0.5", "\xff\xfc\xf6",
       "Only one connection is allowed for a single IP address.",
       "Attempted second connection for active IP (Node 2)."},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.What);
    TCaller Caller(Server.PlayerPort(), Case.From);
    Caller.Expect(TCaller::TelnetProbe);
    Caller.Send(Case.Sends);
    std::string Said;
    EXPECT_TRUE(Caller.ExpectEnd(&Said));
    EXPECT_EQ(Said.substr(Said.size() >= Case.Told.size() ? Said.size() - Case.Told.size() : 0), Case.Told)
        << testing::PrintToString(Said);
    EXPECT_TRUE(Server.WaitForLog("TRACE:  " + Case.Logged)) << Server.Log();
    Caller.Close();
    // Node 2 is free again before the next case calls.
    EXPECT_TRUE(Server.WaitForLog(NodeLine(2, "Unknown", "Logout"), static_cast<int>(&Case - &Cases[0]) + 1));
  }

  // A name is required: three empty answers, each told, then the end.
  {
    TCaller Caller(Server.PlayerPort(), "127.0.0.2");
    ASSERT_TRUE(Caller.AnswerTelnetProbe());
    const std::string Required = "\r\nA login name is required.\r\n\r\n";
    for (int Round = 0; Round < 3; ++Round) {
      EXPECT_EQ(Caller.Expect(NamePrompt), Round == 0 ? NamePrompt : "   \n\r" + Required + NamePrompt);
      Caller.Send("   \r\n");
    }
    std::string Rest;
    EXPECT_TRUE(Caller.ExpectEnd(&Rest));
    EXPECT_EQ(Rest, "   \n\r" + Required);
  }
  EXPECT_TRUE(Server.WaitForLog(NodeLine(2, "127.0.0.2", "Logout"), 1));
  // A wrong password ends an administrator's call; a caller from 127.0.0.1
  // passes every address rule.
  {
    TCaller Caller(Server.AdminPort());
    ASSERT_TRUE(Caller.AnswerTelnetProbe());
    Caller.Expect(NamePrompt);
    Caller.Send("Boss\r\n");
    Caller.Expect("Enter admin password: ");
    Caller.Send("guess\r\n");
    std::string Rest;
    EXPECT_TRUE(Caller.ExpectEnd(&Rest));
    EXPECT_EQ(Rest, "*****\r\nPassword invalid!");  // a masked answer echoes stars and no line end
  }
  EXPECT_TRUE(Server.WaitForLog(NodeLine(2, "127.0.0.1", "Logout"), 1));
  // An administrator disables logins; players are then turned away until he enables them again.
  TCaller& Boss = Admin();
  ASSERT_TRUE(Boss.AdminLogin("Boss", "qorvu"));
  Boss.Send("*3");
  Boss.Expect("<3> Disable Logins\n\r");
  Boss.Expect("Logins are disabled\n\r");
  {
    TCaller Caller(Server.PlayerPort(), "127.0.0.2");
    Caller.Expect(TCaller::TelnetProbe);
    Caller.Send("\xff\xfc\xf6");
    std::string Said;
    EXPECT_TRUE(Caller.ExpectEnd(&Said));
    EXPECT_NE(Said.find("Connections have been temporarily disabled."), std::string::npos) << Said;
    EXPECT_TRUE(Server.WaitForLog("TRACE:  Denying new connection (Node 3)."));
  }
  Boss.Send("3");
  Boss.Expect("Logins are enabled\n\r");
  EXPECT_TRUE(Player("127.0.0.2").TelnetLogin("Second"));
}

TEST_F(CallerRoad, WithoutAnActiveGamePlayersAreTurnedAway) {
  struct TCase {
    const char* Active;  // game A's Active value, or none for no game at all
    const char* Logged;
  };
  for (TCase Case : std::vector<TCase>{{nullptr, nullptr},
                                       {"F", "ERROR:  All games are set to INACTIVE under XARN Games settings."}}) {
    SCOPED_TRACE(Case.Active ? "an inactive game" : "no game");
    TXarnServer Other;
    if (Case.Active)
      Other.SetGame('A', "Active", Case.Active);
    else
      Other.SetGame('A', "Deleted", "T");
    ASSERT_TRUE(Other.Start()) << Other.Output();
    TCaller Caller(Other.PlayerPort());
    ASSERT_TRUE(Caller.AnswerTelnetProbe());
    std::string Said;
    EXPECT_TRUE(Caller.ExpectEnd(&Said));
    EXPECT_EQ(Said, "There are no active games on this server.");
    if (Case.Logged) {
      EXPECT_TRUE(Other.WaitForLog(Case.Logged));
      // An administrator still sees the game, marked.
      TCaller Boss(Other.AdminPort());
      ASSERT_TRUE(Boss.AnswerTelnetProbe());
      Boss.Send("Boss\r\nqorvu\r\n");
      EXPECT_NE(Boss.Expect(TCaller::MenuPrompt).find("<A> Vantrel (INACTIVE)\n\r"), std::string::npos);
    } else {
      EXPECT_TRUE(Other.WaitForLog(NodeLine(1, "Unknown", "Logout")));
      EXPECT_EQ(Other.Log().find("ERROR"), std::string::npos) << Other.Log();
    }
    EXPECT_TRUE(Other.Stop()) << Other.Output();
  }
}

TEST_F(CallerRoad, ACallerWhoDoesNotSpeakTheExpectedProtocolIsToldAfterFifteenSeconds) {
  Server.Set("AdminProtocol", "1");
  Start();
  TCaller& Silent = Player();
  Silent.Expect(TCaller::TelnetProbe);
  TCaller& TelnetAdmin = Admin();
  TelnetAdmin.Send("\xff\xfc\xf6");  // a Telnet client's answer: no zero byte ever comes
  // An RLogin administrator is served meanwhile: his handshake names him.
  TCaller& RLoginAdmin = Admin();
  RLoginAdmin.SendRLoginHandshake("boss", "root");
  RLoginAdmin.Expect("RLogin connection detected.\n\r\n\r");
  RLoginAdmin.Expect("Enter admin password: ");
  RLoginAdmin.Send("qorvu\r\n");
  RLoginAdmin.Expect("Vantrel Game Server Administrative Mode\n\r");
  EXPECT_TRUE(Server.WaitForLog("Name boss"));

  std::string Said;
  EXPECT_TRUE(Silent.ExpectEnd(&Said, 25000));
  EXPECT_EQ(Said, "Failed to detect protocol.  Expected Telnet...");
  EXPECT_TRUE(TelnetAdmin.ExpectEnd(&Said, 10000));
  EXPECT_EQ(Said, "Failed to detect protocol.  Expected RLogin...");
}

TEST_F(CallerRoad, AnAdministratorWorksTheRemoteCommandMenu) {
  std::filesystem::remove(Server.GameDirectory() + "/QVGAME.LOG");  // no game has been played yet
  Start();
  TCaller& Watched = Player();
  ASSERT_TRUE(Watched.TelnetLogin("Red Fox"));
  TCaller& Boss = Admin();
  ASSERT_TRUE(Boss.AnswerTelnetProbe());
  Boss.Send("Boss\r\n");
  Boss.Expect("Enter admin password: ");
  Boss.Send("qorvu\r\n");
  const std::string AdminMenu = ClearScreen + "Vantrel Game Server Administrative Mode\n\r\n\r<A> Vantrel\n\r\n\r" +
                                "<#> Players Online" + std::string(21, ' ') + "<@> Admins online\r\n" +
                                "<!> View game descriptions" + std::string(13, ' ') + "<$> Start VNTREL sessions\n\r" +
                                "<*> Remote Command Menu\n\r<Q> Quit\n\r";
  EXPECT_EQ(Boss.Expect(TCaller::MenuPrompt), "*****" + AdminMenu + "\n\r" + TCaller::MenuPrompt);

  // Administrators see who is on line with their addresses.
  Boss.Send("#");
  EXPECT_NE(Boss.Expect(TCaller::MenuPrompt).find("Node 1   Menu   : " + Padded("Red Fox", 40) + " 127.0.0.1\n\r"),
            std::string::npos);

  Boss.Send("*");
  // The demo game's alien races run while the server is on line.
  const std::string RemoteMenu = ClearScreen + "Vantrel Game Server Remote Command Menu\n\r\n\r" +
                                 "<1> Cycle Server\n\r<2> Disable Server\n\r<3> Disable Logins\n\r<4> View Stats\n\r" +
                                 "<5> Disable Alien Manager\n\r<6> Run external maintenance\n\r<7> Spy on node\n\r" +
                                 "<8> Reboot system\n\r<9> Display game logs\n\r\n\r<*> Exit RCM\n\r<Q> Quit\n\r";
  EXPECT_EQ(Boss.Expect(TCaller::MenuPrompt), "*" + RemoteMenu + "\n\r" + TCaller::MenuPrompt);

  Boss.Send("4");
  std::string Stats = Boss.Expect(TCaller::MenuPrompt);
  const std::string StatsHead = "4\n\r\n\rXARN " + Version + " Stats\n\r\n\rPorts";
  EXPECT_EQ(Stats.substr(0, StatsHead.size()), StatsHead);
  EXPECT_NE(Stats.find("Administrative sessions  : Active = 1"), std::string::npos) << Stats;

  // The game's own log, read by the administrator.
  Boss.Send("9");
  Boss.Expect("Select game (Q for none): ");
  Boss.Send("A");
  EXPECT_EQ(Boss.Expect(TCaller::MenuPrompt),
            "A\n\r\n\rUnable to open " + Server.GameDirectory() + "/QVGAME.LOG...\n\r\n\r\n\r" + TCaller::MenuPrompt);
  EXPECT_TRUE(Server.WaitForLog("ERROR:  " + Server.GameDirectory() + "/QVGAME.LOG not found!"));
  Boss.Send("9");
  Boss.Expect("Select game (Q for none): ");
  Boss.Send("X");
  Boss.Expect("X\n\r\n\r\n\rNot a valid game\n\r");

  // Watching node 1: everything the player is sent reaches the watcher too, until Enter.
  Boss.Send("7");
  Boss.Expect("Select node: ");
  Boss.Send("1\r");
  Boss.Expect("\n\r\n\rPress <ENTER> to return to menu\n\r");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the watch begins right after the notice
  Watched.Send("#");
  std::string Copy = Watched.Expect(TCaller::MenuPrompt);
  EXPECT_EQ(Boss.Expect(TCaller::MenuPrompt), Copy);
  Boss.Send("\r");
  EXPECT_EQ(Boss.Expect(TCaller::MenuPrompt), RemoteMenu + "\n\r" + TCaller::MenuPrompt);
  Boss.Send("7");
  Boss.Expect("Select node: ");
  Boss.Send("2\r");
  Boss.Expect("Can't spy on this node\n\r");
  Boss.Send("7");
  Boss.Expect("Select node: ");
  Boss.Send("5\r");
  Boss.Expect("Inactive node\n\r");

  Boss.Send("*Q");
  std::string Rest;
  EXPECT_TRUE(Boss.ExpectEnd(&Rest));
  EXPECT_TRUE(Server.WaitForLog(NodeLine(2, "127.0.0.1", "Logout")));
}

TEST_F(CallerRoad, APlayerPlaysTheDemoGameAndComesBackToTheMenus) {
  Start();
  TCaller& Caller = InGame("Red Fox");
  Caller.Expect("Welcome to Vantrel, Red Fox!");
  EXPECT_TRUE(Server.WaitForLog(NodeLine(1, "127.0.0.1", "Enter Game A")));
  Caller.Send(" ");
  Caller.Send("q");
  Caller.Expect("Farewell, Red Fox.");
  Caller.Expect(TCaller::MenuPrompt);
  EXPECT_TRUE(Server.WaitForLog(NodeLine(1, "127.0.0.1", "Exit Game A")));
  // The game wrote its log; an administrator can read it now.
  TCaller& Boss = Admin();
  ASSERT_TRUE(Boss.AdminLogin("Boss", "qorvu"));
  // Keys that come in one block are menu keys: the question for the game needs a key of its own.
  Boss.Send("*9");
  Boss.Expect("Select game (Q for none): ");
  Boss.Send("A");
  EXPECT_NE(Boss.Expect(TCaller::MenuPrompt).find("Red Fox joined the game from 127.0.0.1."), std::string::npos);
  // And the player can play again.
  Caller.Send("A");
  Caller.Expect("Welcome back, Red Fox!");
}

TEST_F(ProbedGame, TheGameAndTheEditorGetTheirCommandLines) {
  Start();
  TCaller& Caller = InGame("echo");
  const std::string Address = "IP=127%2E0%2E0%2E1 ";
  Caller.Expect("VNTREL.EXE QV QdMWtK DATA=" + EncodedGameDirectory() + " QVUSER=echo " + Address + "|");
  Caller.Send("typed~");
  Caller.Expect("typed");
  Caller.Expect(TCaller::MenuPrompt);

  // An administrator starts the editor, and after $ the game as its operator.
  TCaller& Boss = Admin();
  ASSERT_TRUE(Boss.AdminLogin("echo", "qorvu"));
  Boss.Send("A");
  Boss.Expect("QVEDIT.EXE QV QdMWtK DATA=" + EncodedGameDirectory() + " QVUSER=echo " + Address + "|");
  Boss.Send("~");
  Boss.Expect(TCaller::MenuPrompt);
  Boss.Send("$");
  Boss.Expect("<$> Start QVEDIT sessions");
  Boss.Expect(TCaller::MenuPrompt);
  Boss.Send("A");
  Boss.Expect("VNTREL.EXE QV QdMWtK DATA=" + EncodedGameDirectory() + " QVUSER=echo  SYSOP" + Address + "|");
  Boss.Send("~");
  Boss.Expect(TCaller::MenuPrompt);
  EXPECT_TRUE(Server.WaitForLog(NodeLine(2, "127.0.0.1", "Exit Game A")));
}

TEST_F(ProbedGame, AFastGameAndAFastTypistAreBothHeldBackWithoutLosingAByte) {
  Start();
  // The game writes far more than the caller reads for a while.
  TCaller& Reader = InGame("flood");
  Reader.Expect("|");
  EXPECT_TRUE(Server.WaitForLog(NodeLine(1, "127.0.0.1", "Enter Game A")));
  std::this_thread::sleep_for(std::chrono::seconds(1));  // every buffer on the way fills up
  std::string Flood = Reader.Expect("<END>", 30000);
  ASSERT_EQ(Flood.size(), 200000u + 5) << Flood.substr(0, 200);
  for (uint32_t Index = 0; Index < 200000; ++Index)
    ASSERT_EQ(Flood[Index], static_cast<char>('!' + Index % 90)) << "at byte " << Index;
  Reader.Expect(TCaller::MenuPrompt);

  // The caller types far more than the game reads for a while.
  TCaller& Typist = InGame("sink");
  Typist.Expect("|");
  std::string Typed;
  uint64_t Sum = 0;
  for (uint32_t Index = 0; Index < 60000; ++Index) {
    Typed += static_cast<char>('a' + Index % 26);
    Sum = Sum * 31 + static_cast<unsigned char>(Typed.back());
  }
  ASSERT_TRUE(Typist.Send(Typed));
  Typist.Expect("SUM 60000 " + std::to_string(Sum), 60000);
  Typist.Expect(TCaller::MenuPrompt);
}

TEST_F(ProbedGame, AGameInheritsNoListenerStoreOrLogOnlyItsStandardDescriptorsAndChannel) {
  // The server has both listeners, its store and its log open, and a caller
  // connected, when it starts the game.
  Start();
  TCaller& Caller = InGame("fds");
  std::string Listed = Caller.Expect("<END>");
  size_t From = Listed.find("FDS");
  ASSERT_NE(From, std::string::npos) << Listed;
  std::istringstream Words(Listed.substr(From + 3, Listed.size() - From - 3 - 5));
  std::vector<std::string> Descriptors;
  std::string Mapping;
  for (std::string Word; Words >> Word;) {
    if (Word == "MAP") {
      Words >> Mapping;
      break;
    }
    Descriptors.push_back(Word);
  }
  ASSERT_FALSE(Descriptors.empty()) << Listed;
  EXPECT_EQ(Descriptors.front().substr(0, 2), "0=") << Listed;  // the list was read
  for (const std::string& Each : Descriptors) {
    const int Number = std::stoi(Each.substr(0, Each.find('=')));
    EXPECT_TRUE(Number <= 2 || std::to_string(Number) == Mapping)
        << "the game inherited " << Each << " (channel mapping " << Mapping << "); all:" << Listed;
  }
  Caller.Expect(TCaller::MenuPrompt);
}

TEST_F(ProbedGame, ACallerWhoHangsUpDuringAGameFreesHisNode) {
  Start();
  TCaller& Leaver = InGame("echo");
  Leaver.Expect("|");
  EXPECT_TRUE(Server.WaitForLog(NodeLine(1, "127.0.0.1", "Enter Game A")));
  Leaver.Reset();
  EXPECT_TRUE(Server.WaitForLog(NodeLine(1, "127.0.0.1", "Logout")));
  // Node 1 is free again for the next caller.
  TCaller& Next = InGame("echo");
  Next.Expect("|");
  std::string Log = Server.Log();
  size_t First = Log.find(NodeLine(1, "127.0.0.1", "Connect Player"));
  ASSERT_NE(First, std::string::npos);
  EXPECT_NE(Log.find(NodeLine(1, "127.0.0.1", "Connect Player"), First + 1), std::string::npos) << Log;
}

TEST_F(ProbedGame, AGameThatNeverOpensOrNeverEndsIsDealtWithInThirtySeconds) {
  Start();
  TCaller& Waiting = InGame("never");
  TCaller& Lingering = InGame("linger");
  Lingering.Expect("bye");
  Lingering.Expect("Waiting for game to terminate...", 5000);

  std::string Said;
  EXPECT_TRUE(Waiting.ExpectEnd(&Said, 40000));
  EXPECT_NE(Said.find("Failed to start game session..."), std::string::npos) << Said;
  EXPECT_TRUE(Server.WaitForLog(NodeLine(1, "127.0.0.1", "Enter Game Failure")));

  Lingering.Expect(TCaller::MenuPrompt, 40000);
  EXPECT_TRUE(Server.WaitForLog("ERROR:  Terminated unresponsive game (Game A linger)"));
}
