// The stand-in programs on real channels: the server's channel server in this
// process, the programs as child processes keeping their side through the kit.

#include <gtest/gtest.h>

#include <cstdlib>

#include "channel/KXChannelServer.h"
#include "kit/ChildKit.h"
#include "platform/Process.h"
#include "standins/AlienServer.h"
#include "standins/ChannelTerminal.h"
#include "standins/GameData.h"
#include "standins/GameFiles.h"
#include "standins/StandinFixtures.h"
#include "support/TestSupport.h"

extern char** environ;

namespace {
// One channel of a channel server sized as the server's own, relaying like a
// session does: everything read goes into Output, Send queues what the ring
// cannot take yet.
class TChannelHost {
 public:
  explicit TChannelHost(int ReadSize = 2048, int WriteSize = 256) {
    Server.SetChannelMax(10);
    Server.SetReadBufferSize(ReadSize);
    Server.SetWriteBufferSize(WriteSize);
    Server.OnOpenEvent = [this](int Opened) { Open = Opened == Channel; };
    Server.OnReadEvent = [this](int) { Drain(); };
    Server.OnWriteEvent = [this](int) { Flush(); };
    Server.OnCloseEvent = [this](int) {
      Drain();
      Closed = true;
      Server.CloseChannel(Channel);
    };
  }
  ~TChannelHost() {
    if (Process.Valid()) {
      if (WaitForProcess(Process, 0) != wrEnded) TerminateProcess(Process);
      CloseProcessHandle(Process);
    }
  }

  bool Start(const std::string& Program, const std::string& CommandLine,
             const std::vector<std::string>& Environment = {}) {
    TProcessStart Start(GameProgram(Program), CommandLine, XARN_GAME_DIR);
    if (!Environment.empty()) {
      std::vector<std::string> All;
      for (char** Entry = environ; *Entry; ++Entry) All.push_back(*Entry);
      All.insert(All.end(), Environment.begin(), Environment.end());
      Start.Environment = All;
    }
    return Server.Spawn(Channel, Start, Process);
  }
  void Send(const std::string& Bytes) {
    Pending += Bytes;
    Flush();
  }
  bool Shows(const std::string& Text) {
    return PumpUntil([&] { return Output.find(Text) != std::string::npos; }, 10000);
  }
  // The program's exit code once it has ended, -1 when it did not in time.
  int ExitCode(DWORD TimeoutMs = 10000) {
    int Code = -1;
    if (WaitForProcess(Process, TimeoutMs) == wrEnded) GetExitCodeProcess(Process, Code);
    return Code;
  }

  TKXChannelServer Server;
  const int Channel = 3;
  TProcessHandle Process;
  std::string Output;
  bool Open = false;
  bool Closed = false;

 private:
  void Drain() {
    char Buffer[2048];
    for (int Got; (Got = Server.ReadChannel(Channel, Buffer, sizeof Buffer)) > 0;) Output.append(Buffer, Got);
  }
  void Flush() {
    while (Open && !Pending.empty()) {
      int Taken = Server.WriteChannel(Channel, Pending.data(), static_cast<int>(Pending.size()));
      if (Taken <= 0) return;
      Pending.erase(0, static_cast<size_t>(Taken));
    }
  }
  std::string Pending;
};
}  // namespace

TEST(StandinsOnAChannel, TheGamePlaysAndClosesItsChannelWhenTheCallerQuits) {
  TTempDir Dir;
  ForgeGame(Dir.Path());
  TChannelHost Host;
  // The command line of an operator playing, as the server writes it.
  ASSERT_TRUE(Host.Start("VNTREL.EXE",
                         "QV QdMWtK DATA=" + PercentEncode(Dir.Path()) + " QVUSER=Red%20Fox  SYSOPIP=10%2E1%2E2%2E3 "));
  ASSERT_TRUE(Host.Shows("Welcome to Vantrel, Red Fox!")) << Host.Output;
  EXPECT_TRUE(Host.Open);
  // What a Telnet client sends: option answers mixed in, Enter as CR LF.
  Host.Send("\xFF\xFD\x01\xFF\xFB\x1F ");
  ASSERT_TRUE(Host.Shows("[*] Operator"));
  Host.Send("m");
  ASSERT_TRUE(Host.Shows("Warp to which sector"));
  Host.Send("2\r\n");
  ASSERT_TRUE(Host.Shows("Warped to sector 2"));
  Host.Send("q");
  ASSERT_TRUE(PumpUntil([&] { return Host.Closed; }, 10000)) << "the game kept its channel open";
  EXPECT_NE(Host.Output.find("Farewell, Red Fox."), std::string::npos) << "its last words came before the close";
  EXPECT_EQ(Host.ExitCode(), 0);

  std::vector<TPlayer> Players;
  ASSERT_TRUE(TGameStore(Dir.Path()).LoadPlayers(Players));
  ASSERT_EQ(Players.size(), 1u);
  EXPECT_EQ(Players[0].Sector, 2);
  EXPECT_TRUE(Players[0].Operator);
  EXPECT_NE(ReadWholeFile(Dir.File(GameLogFile)).find("from 10.1.2.3 as operator"), std::string::npos);
}

TEST(StandinsOnAChannel, TheGameEndsWhenTheCallerHangsUp) {
  TTempDir Dir;
  ForgeGame(Dir.Path());
  TChannelHost Host;
  ASSERT_TRUE(
      Host.Start("VNTREL.EXE", "QV QdMWtK DATA=" + PercentEncode(Dir.Path()) + " QVUSER=Ann IP=1%2E2%2E3%2E4 "));
  ASSERT_TRUE(Host.Shows("Press any key"));
  Host.Server.ShutdownChannel(Host.Channel, 1);  // the session's side when the socket closed
  ASSERT_TRUE(PumpUntil([&] { return Host.Closed; }, 10000));
  EXPECT_EQ(Host.ExitCode(), 0);
  EXPECT_NE(ReadWholeFile(Dir.File(GameLogFile)).find("Ann lost the connection."), std::string::npos);
}

TEST(StandinsOnAChannel, AGameWithoutDataSaysSoAndCloses) {
  TTempDir Empty;
  TChannelHost Host;
  ASSERT_TRUE(
      Host.Start("VNTREL.EXE", "QV QdMWtK DATA=" + PercentEncode(Empty.Path()) + " QVUSER=Ann IP=1%2E2%2E3%2E4 "));
  ASSERT_TRUE(PumpUntil([&] { return Host.Closed; }, 10000));
  EXPECT_NE(Host.Output.find("There is no game in"), std::string::npos) << Host.Output;
  EXPECT_EQ(Host.ExitCode(), 1);
}

TEST(StandinsOnAChannel, TheAlienServerSpeaksItsProtocolUntilTheManagerCloses) {
  TTempDir Dir;
  ForgeGame(Dir.Path());
  TChannelHost Host;
  // The manager's line: the DATA pair, two blanks, the race; the options come
  // through the environment, as the manager passes its own on.
  ASSERT_TRUE(Host.Start("XENOSERV.EXE", "QV QdMWtK DATA=" + PercentEncode(Dir.Path()) + "  Kra",
                         {"XENOSERV_OPTIONS_Kra=RESTART SPLIT EVERY=20"}));
  ASSERT_TRUE(Host.Shows("\xFF\x82")) << Host.Output;
  EXPECT_NE(Host.Output.find("Kra: 3 ships at the start"), std::string::npos);
  EXPECT_LT(Host.Output.find("\xFF\x80"), Host.Output.find("\xFF\x82"));
  ASSERT_TRUE(PumpUntil([&] { return Host.Output.find("\r\n", Host.Output.find("\xFF\x82")) != std::string::npos; }))
      << "no event after ready";
  Host.Server.CloseChannel(Host.Channel);  // the manager stopping
  EXPECT_EQ(Host.ExitCode(), 0) << "the alien server outlived its channel";
}
