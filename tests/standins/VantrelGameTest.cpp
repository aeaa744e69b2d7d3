/*
 * Tests the Vantrel game both in process, through a scripted terminal, and as the VNTREL.EXE
 * program. The fixture forges a fresh game per test. Play feeds chunks of input to TVantrelGame
 * and returns what it sent, while Player, Change, Port and Config read or edit the stored game
 * between plays, so a test can set up a state, play a script, and check the files. The cases cover
 * command-line parsing, login, line endings and Telnet bytes in input, warps, trades, the ways a
 * session ends, unreadable games, hostile names, screen size, the operator screen, three
 * concurrent nodes and real terminal modes.
 */
#include <gtest/gtest.h>
#include <termios.h>

#include <cstdio>

#include "kit/ChildKit.h"
#include "standins/GameFiles.h"
#include "standins/StandinFixtures.h"
#include "standins/StandinProgram.h"
#include "standins/VantrelGame.h"
#include "support/TestSupport.h"

namespace {
// The byte that begins each Telnet command sequence mixed into the scripts.
const std::string Iac = "\xFF";

class VantrelGameTest : public ::testing::Test {
 protected:
  void SetUp() override { ForgeGame(Dir.Path()); }

  // Defaults used by most tests: a non-operator named "Red Fox", with a fixed caller address that
  // the log and operator-screen checks look for.
  TGameOptions Options(const std::string& Name = "Red Fox", bool Operator = false) {
    TGameOptions Result;
    Result.Directory = Dir.Path();
    Result.UserName = Name;
    Result.Operator = Operator;
    Result.CallerAddress = "10.1.2.3";
    return Result;
  }

  // Plays the script; what the caller was sent.
  std::string Play(std::vector<std::string> Chunks, const TGameOptions& Options, int* Result = nullptr) {
    TScriptTerminal Terminal(std::move(Chunks));
    int Code = TVantrelGame(Terminal, Options).Run();
    if (Result) *Result = Code;
    // Checked on every play: one close, and every chunk consumed, so a script must end exactly
    // where the game stops reading.
    EXPECT_EQ(Terminal.Closes(), 1) << "the game closes its channel exactly once";
    EXPECT_FALSE(Terminal.InputLeft()) << "the game stopped before the script did";
    return Terminal.Output();
  }

  TPlayer Player(const std::string& Name) {
    std::vector<TPlayer> Players;
    EXPECT_TRUE(Store.LoadPlayers(Players));
    // A missing trader yields a default TPlayer, so field checks fail instead of the test
    // crashing.
    TPlayer* Found = FindPlayer(Players, Name);
    return Found ? *Found : TPlayer();
  }

  void Change(const std::string& Name, const std::function<void(TPlayer&)>& Edit) {
    std::vector<TPlayer> Players;
    ASSERT_TRUE(Store.LoadPlayers(Players));
    // The trader must already be stored, which is why each caller plays once before editing.
    Edit(*FindPlayer(Players, Name));
    ASSERT_TRUE(Store.SavePlayers(Players));
  }

  TPort Port(int Sector) {
    std::vector<TPort> Ports;
    EXPECT_TRUE(Store.LoadPorts(Ports));
    for (const TPort& Each : Ports)
      if (Each.Sector == Sector) return Each;
    // A sector without a port gives a default TPort.
    return TPort();
  }

  TGameConfig Config() {
    TGameConfig Result;
    // A failed load is not checked here; the default config is returned.
    Store.LoadConfig(Result);
    return Result;
  }

  TTempDir Dir;
  // Declared after Dir, so members are built in that order and Dir's path exists when Store is
  // constructed.
  TGameStore Store{Dir.Path()};
};
}  // namespace

// Three lines as the server builds them: percent-encoded values, a double blank with " SYSOP"
// glued onto "IP=", and a line with only an address, which leaves directory and name empty.
TEST(GameCommandLine, ReadsWhatTheServerSends) {
  struct TCase {
    const char* Line;
    const char* Directory;
    const char* User;
    bool Operator;
    const char* Address;
  };
  for (const TCase& Case : std::vector<TCase>{
           {"QV QdMWtK DATA=%2Fsrv%2FQV1 QVUSER=Red%20Fox IP=10%2E1%2E2%2E3 ", "/srv/QV1", "Red Fox", false,
            "10.1.2.3"},
           // An operator: " SYSOP" runs straight into "IP=".
           {"QV QdMWtK DATA=%2Fsrv%2FQV1 QVUSER=Bob  SYSOPIP=10%2E1%2E2%2E3 ", "/srv/QV1", "Bob", true, "10.1.2.3"},
           {"QV QdMWtK IP=127%2E0%2E0%2E1 ", "", "", false, "127.0.0.1"},
       }) {
    TProgramArgs Args;
    Args.CommandLine = Case.Line;
    Args.Words = ParseCommandLine(Case.Line);
    TGameOptions Options = GameOptionsFromArgs(Args);
    EXPECT_EQ(Options.Directory, Case.Directory) << Case.Line;
    EXPECT_EQ(Options.UserName, Case.User) << Case.Line;
    EXPECT_EQ(Options.Operator, Case.Operator) << Case.Line;
    EXPECT_EQ(Options.CallerAddress, Case.Address) << Case.Line;
  }
}

// The space answers the opening keypress and "q" quits; a new record starts in sector 1 with the
// configured credits and a full day's turns.
TEST_F(VantrelGameTest, GreetsANewTraderByNameAndKeepsHisRecord) {
  int Result = -1;
  std::string Output = Play({" ", "q"}, Options(), &Result);
  EXPECT_EQ(Result, 0);
  EXPECT_NE(Output.find("Welcome to Vantrel, Red Fox!"), std::string::npos);
  EXPECT_NE(Output.find("Farewell, Red Fox."), std::string::npos);
  TPlayer Me = Player("Red Fox");
  EXPECT_EQ(Me.Name, "Red Fox");
  EXPECT_EQ(Me.Credits, Config().StartCredits());
  EXPECT_EQ(Me.Turns, Config().TurnsPerDay());
  EXPECT_EQ(Me.Sector, 1);
  EXPECT_FALSE(Me.Operator);

  // Back again under another spelling of the same name, as an operator.
  Output = Play({" ", "q"}, Options("RED FOX", true));
  EXPECT_NE(Output.find("Welcome back, Red Fox!"), std::string::npos);
  std::vector<TPlayer> Players;
  ASSERT_TRUE(Store.LoadPlayers(Players));
  EXPECT_EQ(Players.size(), 1u);
  EXPECT_TRUE(Players[0].Operator);
  std::string Log = ReadWholeFile(Dir.File(GameLogFile));
  EXPECT_NE(Log.find("Red Fox joined the game from 10.1.2.3."), std::string::npos) << Log;
  EXPECT_NE(Log.find("Red Fox entered the game from 10.1.2.3 as operator."), std::string::npos) << Log;
}

TEST_F(VantrelGameTest, AsksForANameWhenNoneWasGiven) {
  // With no name given, the game asks; "Ann" and Enter answer it, while a lone Enter on the next
  // play records nobody.
  Play({"Ann\r\n", " ", "q"}, Options(""));
  EXPECT_EQ(Player("Ann").Name, "Ann");
  // Enter alone: nobody plays, nothing is recorded.
  Play({"\r\n"}, Options(""));
  std::vector<TPlayer> Players;
  ASSERT_TRUE(Store.LoadPlayers(Players));
  EXPECT_EQ(Players.size(), 1u);
}

// Every case must end in sector 2 with one turn spent; Change puts the trader back afterwards so
// the cases stay independent.
TEST_F(VantrelGameTest, EveryLineEndAndTelnetNoiseStillWarps) {
  const std::string Nop = Iac + "\xF1", Naws = Iac + "\xFA\x1F\x00\x50\x00\x18" + Iac + "\xF0";
  struct TCase {
    const char* Name;
    std::vector<std::string> Chunks;
  };
  for (const TCase& Case : std::vector<TCase>{
           {"CR LF", {" ", "m", "2\r\n", "q"}},
           {"CR NUL", {" ", "m", std::string("2\r\0", 3), "q"}},
           {"CR", {" ", "m", "2\r", "q"}},
           {"LF", {" ", "m", "2\n", "q"}},
           {"a digit starts the line", {" ", "2", "\r\n", "q"}},
           {"line-mode client", {" \r\n", "m\r\n", "2\r\n", "q\r\n"}},
           {"all in one read", {" m2\r\nq"}},
           {"Telnet between the keys", {Iac + "\xFB\x01 ", Naws + "m" + Nop, "2" + Iac, "\xFD\x03\r", "\nq"}},
       }) {
    Play(Case.Chunks, Options());
    TPlayer Me = Player("Red Fox");
    EXPECT_EQ(Me.Sector, 2) << Case.Name;
    EXPECT_EQ(Me.Turns, Config().TurnsPerDay() - 1) << Case.Name;
    Change("Red Fox", [&](TPlayer& P) {
      P.Sector = 1;
      P.Turns = Config().TurnsPerDay();
    });
  }
}

TEST_F(VantrelGameTest, WarpsOnlyAlongLanesAndWhileTurnsLast) {
  TUniverse Universe;
  ASSERT_TRUE(Store.LoadUniverse(Universe));
  // Far is the last sector other than 1 missing from Sectors[0]'s warp list; Sectors[0] is treated
  // as sector 1.
  int Far = 0;
  for (const TSector& Sector : Universe.Sectors)
    if (Sector.Number != 1 &&
        std::count(Universe.Sectors[0].Warps.begin(), Universe.Sectors[0].Warps.end(), Sector.Number) == 0)
      Far = Sector.Number;
  ASSERT_NE(Far, 0);

  // Three refused warps: a sector without a lane, a number far out of range, and text. None moves
  // the trader or spends a turn.
  std::string Output = Play({" ", "m", std::to_string(Far) + "\r", "m", "99999999999\r", "m", "x\r", "q"}, Options());
  EXPECT_NE(Output.find("There is no warp from here to that sector."), std::string::npos);
  EXPECT_EQ(Player("Red Fox").Sector, 1);
  EXPECT_EQ(Player("Red Fox").Turns, Config().TurnsPerDay());

  // With no turns left, the warp is refused and the following "t" must not wait for input that
  // would swallow the "q".
  Change("Red Fox", [](TPlayer& P) { P.Turns = 0; });
  Output = Play({" ", "m", "2\r", "t", "q"}, Options());
  EXPECT_NE(Output.find("You have no turns left today."), std::string::npos);
  EXPECT_EQ(Player("Red Fox").Sector, 1);
  EXPECT_EQ(Player("Red Fox").Turns, 0);
}

TEST_F(VantrelGameTest, TradingMovesCreditsCargoAndPortStockTogether) {
  Play({" ", "q"}, Options());
  TPort Before = Port(1);  // the Stardock buys ore and organics and sells equipment
  ASSERT_EQ(Before.Trades, "BBS");
  // The price is read before the trade, and credits must fall by exactly 5 times it, so one trade
  // runs at a single price.
  int64_t EquipmentPrice = Before.Price(gdEquipment);
  Play({" ", "t", "5\r", " ", "q"}, Options());
  TPlayer Me = Player("Red Fox");
  EXPECT_EQ(Me.Cargo[gdEquipment], 5);
  EXPECT_EQ(Me.Credits, Config().StartCredits() - 5 * EquipmentPrice);
  EXPECT_EQ(Port(1).Stock[gdEquipment], Before.Stock[gdEquipment] - 5);
  EXPECT_EQ(Me.Turns, Config().TurnsPerDay() - 1);

  // Ore to sell: Enter takes the amount offered (all of it); then buy nothing.
  Change("Red Fox", [](TPlayer& P) { P.Cargo[gdOre] = 10; });
  int64_t Credits = Player("Red Fox").Credits;
  int64_t OrePrice = Port(1).Price(gdOre);
  // Enter takes the full offer of 10 ore, then "0" buys no equipment; the port's stock of a good
  // it buys falls by what it bought.
  Play({" ", "t", "\r", "0\r", " ", "q"}, Options());
  Me = Player("Red Fox");
  EXPECT_EQ(Me.Cargo[gdOre], 0);
  EXPECT_EQ(Me.Cargo[gdEquipment], 5);
  EXPECT_EQ(Me.Credits, Credits + 10 * OrePrice);
  EXPECT_EQ(Port(1).Stock[gdOre], Before.Stock[gdOre] - 10);

  // More than the holds take is cut to what fits.
  Change("Red Fox", [](TPlayer& P) { P.Credits = 100000; });
  Play({" ", "t", "500\r", " ", "q"}, Options());
  EXPECT_EQ(Player("Red Fox").CargoTotal(), Player("Red Fox").Holds);
}

// Every way out returns 0. A script that ends after "m" is a lost connection, with no message
// shown, and a timeout at any prompt is the idle limit.
TEST_F(VantrelGameTest, QuittingLeavingAndIdlingEachEndTheGameCleanly) {
  struct TCase {
    std::vector<std::string> Chunks;
    const char* Shown;
    const char* Logged;
  };
  for (const TCase& Case : std::vector<TCase>{
           {{" ", "Q"}, "Farewell, Red Fox.", "Red Fox left the game."},
           {{" ", "m"}, nullptr, "Red Fox lost the connection."},
           {{" ", TScriptTerminal::Timeout()}, "Idle time limit reached.", "Red Fox left the game."},
           {{" ", "m", TScriptTerminal::Timeout()}, "Idle time limit reached.", "Red Fox left the game."},
           {{TScriptTerminal::Timeout()}, "Idle time limit reached.", "Red Fox left the game."},
       }) {
    // The log is removed before each case, so the search finds only this case's line.
    std::remove(Dir.File(GameLogFile).c_str());
    int Result = -1;
    std::string Output = Play(Case.Chunks, Options(), &Result);
    EXPECT_EQ(Result, 0);
    if (Case.Shown) {
      EXPECT_NE(Output.find(Case.Shown), std::string::npos) << Case.Shown;
    }
    EXPECT_NE(ReadWholeFile(Dir.File(GameLogFile)).find(Case.Logged), std::string::npos) << Case.Logged;
  }
}

// With an empty script, nothing is read: a missing game, and then a garbled sector file, each give
// exit 1 and a message.
TEST_F(VantrelGameTest, ADirectoryWithoutAGameIsToldAndClosed) {
  TTempDir Empty;
  TGameOptions Missing = Options();
  Missing.Directory = Empty.Path();
  int Result = -1;
  std::string Output = Play({}, Missing, &Result);
  EXPECT_EQ(Result, 1);
  EXPECT_NE(Output.find("There is no game in " + Empty.Path()), std::string::npos) << Output;

  WriteWholeFile(Dir.File(SectorFile), "garbage\n");
  Output = Play({}, Options(), &Result);
  EXPECT_EQ(Result, 1);
  EXPECT_NE(Output.find("cannot be read"), std::string::npos) << Output;
}

TEST_F(VantrelGameTest, ANameFullOfControlBytesReachesNoScreenButIsKept) {
  // Escape sequences and a bell; on screen each control byte becomes '?', but the stored name
  // keeps the bytes.
  const std::string Name = "\x1b[2J\x1b[31mEvil\x07";
  std::string Output = Play({" ", "r", " ", "q"}, Options(Name));
  EXPECT_EQ(Output.find(Name), std::string::npos);
  EXPECT_NE(Output.find("?[2J?[31mEvil?"), std::string::npos);
  EXPECT_EQ(Player(Name).Name, Name);
}

// Widest inputs: a 60-character game name, 20 traders with 40-character names and credits up to 19
// billion, and an operator of his own with a 40-character name.
TEST_F(VantrelGameTest, EveryScreenFitsEightyByTwentyFour) {
  // The widest things the game shows: long names and many traders.
  TGameConfig Long = Config();
  Long.Set("GameName", std::string(60, 'G'));
  ASSERT_TRUE(Store.SaveConfig(Long));
  std::vector<TPlayer> Players;
  for (int Index = 0; Index < 20; ++Index) {
    TPlayer P;
    P.Name = std::string(39, 'A' + Index) + "x";
    P.Credits = 1000000000LL * Index;
    Players.push_back(P);
  }
  ASSERT_TRUE(Store.SavePlayers(Players));
  std::string Name(40, 'W');
  Play({" ", "q"}, Options(Name, true));
  Change(Name, [](TPlayer& P) {
    P.Credits = 999999999999LL;
    P.Cargo = {3, 4, 5};
  });

  // The script walks through most screens, including the shipyard buying ship 2, a trade taking
  // the offered amounts, the operator screen and two warps.
  std::string Output = Play(
      {" ", "h", " ", "r", " ", "s", "2\r", "t", "\r", "\r", "\r", " ", "*", "t", "m", "2\r", "m", "77\r", "x", "q"},
      Options(Name, true));
  // The whole output is replayed on a screen model, which must report no faults and find no escape
  // bytes among the text.
  TScreenModel Screen;
  Screen.Feed(Output);
  EXPECT_TRUE(Screen.Faults().empty()) << ::testing::PrintToString(Screen.Faults());
  EXPECT_EQ(Screen.EscapesInText(), 0);
  EXPECT_EQ(Player(Name).Ship, 2) << "the shipyard sold him a freighter";
}

TEST_F(VantrelGameTest, OnlyAnOperatorReachesTheOperatorScreen) {
  // A non-operator pressing "*" must not see the operator screen's caller address.
  std::string Output = Play({" ", "*", "q"}, Options("Player"));
  EXPECT_EQ(Output.find("Caller address:"), std::string::npos);
  Play({" ", "q"}, Options("Sysop", true));
  // One turn left; on the operator screen "t" brings the turns back to the daily allowance.
  Change("Sysop", [](TPlayer& P) { P.Turns = 1; });
  Output = Play({" ", "*", "t", "q"}, Options("Sysop", true));
  EXPECT_NE(Output.find("Caller address:  10.1.2.3"), std::string::npos);
  EXPECT_EQ(Player("Sysop").Turns, Config().TurnsPerDay());
}

TEST_F(VantrelGameTest, TradersOnTwoNodesShareOnePortWithoutLosingATrade) {
  // Start credits are raised so that 15 one-unit buys per trader never run short of money.
  TGameConfig Rich = Config();
  Rich.SetNumber("StartCredits", 100000);
  ASSERT_TRUE(Store.SaveConfig(Rich));
  int Before = Port(1).Stock[gdEquipment];
  constexpr int Trades = 15;
  std::string Script = " ";
  // Each "t1\r " buys one unit at sector 1's port and dismisses the result with a space.
  for (int Trade = 0; Trade < Trades; ++Trade) Script += "t1\r ";
  Script += "q";
  std::vector<std::unique_ptr<TChildProcess>> Nodes;
  for (const char* Name : {"Ann", "Bob", "Cy"}) {
    TChildProcess::TOptions Options;
    Options.Arguments = {"QV", "QdMWtK", "DATA=" + PercentEncode(Dir.Path()), "QVUSER=" + std::string(Name),
                         "IP=127%2E0%2E0%2E1"};
    Nodes.push_back(std::make_unique<TChildProcess>(GameProgram("VNTREL.EXE"), Options));
  }
  // All scripts are sent before any node is waited on, so the three trade at once; the port must
  // lose exactly 3 × 15 = 45 units.
  for (auto& Node : Nodes) Node->Send(Script);
  for (auto& Node : Nodes) {
    EXPECT_EQ(Node->Finish(), 0) << Node->Errors();
    EXPECT_NE(Node->Output().find("Farewell"), std::string::npos);
  }
  for (const char* Name : {"Ann", "Bob", "Cy"}) EXPECT_EQ(Player(Name).Cargo[gdEquipment], Trades) << Name;
  EXPECT_EQ(Port(1).Stock[gdEquipment], Before - 3 * Trades);
}

TEST_F(VantrelGameTest, AtATerminalSingleKeysWorkAndTheTerminalIsPutBack) {
  TTerminalProcess Game(GameProgram("VNTREL.EXE"), {"DATA=" + PercentEncode(Dir.Path()), "QVUSER=Ann"});
  termios Before;
  // Modes read as soon as the terminal starts, kept to compare with those after the game ends.
  ASSERT_TRUE(Game.Settings(Before));
  ASSERT_TRUE(Game.Shows("Press any key"));
  termios Playing;
  ASSERT_TRUE(Game.Settings(Playing));
  // During play, line editing and echo are off, so one key is read without Enter and is not
  // echoed.
  EXPECT_EQ(Playing.c_lflag & (ICANON | ECHO), 0u) << "keys must arrive one by one, unechoed";
  Game.Type(" ");  // no Enter: a single key is enough
  ASSERT_TRUE(Game.Shows("Command:"));
  Game.Type("m");
  ASSERT_TRUE(Game.Shows("Warp to which sector"));
  Game.Type("2\r");
  ASSERT_TRUE(Game.Shows("Warped to sector 2"));
  Game.Type("q");
  EXPECT_TRUE(Game.Ended(10000));
  termios After;
  ASSERT_TRUE(Game.Settings(After));
  EXPECT_EQ(After.c_lflag, Before.c_lflag);
  EXPECT_EQ(After.c_iflag, Before.c_iflag);
  EXPECT_EQ(After.c_oflag, Before.c_oflag);
  EXPECT_EQ(Player("Ann").Sector, 2);
}
