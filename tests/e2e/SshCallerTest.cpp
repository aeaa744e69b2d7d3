// Callers and administrators through the SSH listeners of the real server
// program, with the system's own OpenSSH client at a pseudo-terminal, using
// its default algorithms and checking the host key the server logged.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/Caller.h"
#include "support/SshTerminal.h"
#include "support/XarnServer.h"

namespace {

// The first line of a program's output, without its line end.
std::string FirstLine(const std::string& Text) { return Text.substr(0, Text.find('\n')); }

class SshCaller : public ::testing::Test {
 protected:
  void SetUp() override {
    Server.Set("SSHPort", std::to_string(PlayerPort));
    Server.Set("AdminSSHPort", std::to_string(AdminPort));
  }
  void TearDown() override {
    Terminals.clear();
    if (FStarted) {
      EXPECT_TRUE(Server.Stop()) << Server.Output();
    }
  }
  void Start() {
    FStarted = true;
    ASSERT_TRUE(Server.Start()) << Server.Output();
    // The first start makes the host keys; RSA 3072 takes its time under the sanitizers.
    ASSERT_TRUE(Server.WaitForLog("Listening for SSH administrative connections", 1, 60000)) << Server.Log();
    // The client trusts exactly the key the server made beside its store.
    const std::string Key = KeyDirectory() + "/ssh_host_ed25519_key";
    TProgramResult Public = RunProgram("ssh-keygen", {"-y", "-f", Key});
    ASSERT_EQ(Public.ExitCode, 0) << Public.Errors;
    std::string Known;
    for (uint16_t Port : {PlayerPort, AdminPort})
      for (const char* Address : {"127.0.0.1", "::1"})
        Known += "[" + std::string(Address) + "]:" + std::to_string(Port) + " " + FirstLine(Public.Output) + "\n";
    WriteWholeFile(KnownHosts, Known);
  }
  std::string KeyDirectory() const { return std::filesystem::path(Server.StorePath()).parent_path().string(); }
  // An ssh client for User on Port, trusting only the server's logged key.
  TSshTerminal& Ssh(uint16_t Port, const std::string& User, std::vector<std::string> Extra = {},
                    const std::vector<std::string>& Environment = {"TERM=syncterm"}, const std::string& Command = "") {
    std::vector<std::string> Args = {"-tt",
                                     "-p",
                                     std::to_string(Port),
                                     "-o",
                                     "StrictHostKeyChecking=yes",
                                     "-o",
                                     "UserKnownHostsFile=" + KnownHosts,
                                     "-o",
                                     "GlobalKnownHostsFile=/dev/null",
                                     "-o",
                                     "IdentityAgent=none",
                                     "-o",
                                     "LogLevel=ERROR"};
    Args.insert(Args.end(), Extra.begin(), Extra.end());
    Args.push_back(User + "@" + Host);
    if (!Command.empty()) Args.push_back(Command);
    Terminals.push_back(std::make_unique<TSshTerminal>(Args, Environment));
    return *Terminals.back();
  }
  // A key pair of the test's own; returns the public key's line.
  std::string MakeKey(const std::string& Path) {
    TProgramResult Made = RunProgram("ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-C", "boss@desk", "-f", Path});
    EXPECT_EQ(Made.ExitCode, 0) << Made.Errors;
    return FirstLine(ReadWholeFile(Path + ".pub"));
  }
  std::string Fingerprint(const std::string& Path) {
    TProgramResult Listed = RunProgram("ssh-keygen", {"-l", "-f", Path});
    EXPECT_EQ(Listed.ExitCode, 0) << Listed.Errors;
    // "256 SHA256:... comment (ED25519)"
    std::string Line = FirstLine(Listed.Output);
    size_t From = Line.find(' ') + 1;
    return Line.substr(From, Line.find(' ', From) - From);
  }

  TXarnServer Server;
  TTempDir Client;
  const std::string KnownHosts = Client.Path() + "/known_hosts";
  const uint16_t PlayerPort = FreePort();
  const uint16_t AdminPort = FreePort();
  std::vector<std::unique_ptr<TSshTerminal>> Terminals;
  std::string Host = "127.0.0.1";  // where the client calls

 private:
  bool FStarted = false;
};

TEST_F(SshCaller, APlayerPlaysTheDemoGameAndComesBackToTheMenus) {
  Start();
  // The log gives the host keys' fingerprints as OpenSSH shows them.
  EXPECT_TRUE(Server.WaitForLog("SSH host key ED25519 " + Fingerprint(KeyDirectory() + "/ssh_host_ed25519_key")));
  EXPECT_TRUE(Server.WaitForLog("SSH host key RSA " + Fingerprint(KeyDirectory() + "/ssh_host_rsa_key")));
  for (const char* File : {"/ssh_host_ed25519_key", "/ssh_host_rsa_key"})
    EXPECT_EQ(std::filesystem::status(KeyDirectory() + File).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
        << File;

  TSshTerminal& Caller = Ssh(PlayerPort, "RedFox");
  // No name is asked: the SSH user name is his.
  Caller.Expect("SSH connection detected.");
  std::string Menu = Caller.Expect(TCaller::MenuPrompt);
  EXPECT_EQ(Menu.find("Please enter your name"), std::string::npos) << Menu;
  EXPECT_TRUE(Server.WaitForLog("127.0.0.1       Name RedFox"));
  Caller.Send("A");
  Caller.Expect("Welcome to Vantrel, RedFox!");
  EXPECT_TRUE(Server.WaitForLog("127.0.0.1       Enter Game A"));
  Caller.Send(" ");
  Caller.Send("q");
  Caller.Expect("Farewell, RedFox.");
  Caller.Expect(TCaller::MenuPrompt);
  EXPECT_TRUE(Server.WaitForLog("127.0.0.1       Exit Game A"));
  Caller.Send("Q");
  EXPECT_EQ(Caller.WaitForExit(), 0) << Caller.Seen();
  EXPECT_TRUE(Server.WaitForLog("127.0.0.1       Logout"));
}

TEST_F(SshCaller, AnIPv6CallerOnADualStackListenerIsServedAndLoggedByHisAddress) {
  Server.Set("IPAddr", "::");
  Start();
  Host = "::1";
  TSshTerminal& Caller = Ssh(PlayerPort, "Six");
  Caller.Expect(TCaller::MenuPrompt);
  EXPECT_TRUE(Server.WaitForLog("IP: ::1             Name Six")) << Server.Log();
  Caller.Send("Q");
  EXPECT_EQ(Caller.WaitForExit(), 0) << Caller.Seen();
  EXPECT_TRUE(Server.WaitForLog("IP: ::1             Logout")) << Server.Log();
}

TEST_F(SshCaller, AUtf8TerminalSeesBoxDrawingAsUnicodeAndABbsTerminalGetsTheBytes) {
  Server.Set("DefIntro", "F");  // the sample intro screen, framed in CP437 double lines
  Start();
  struct TCase {
    std::vector<std::string> Environment;
    std::vector<std::string> Extra;
    std::string Frame;
  };
  const std::string Cp437Frame = "\xC9\xCD\xCD";
  const std::string Utf8Frame = "\u2554\u2550\u2550";
  for (const TCase& Case : std::vector<TCase>{
           {{"TERM=syncterm"}, {}, Cp437Frame},
           {{"TERM=xterm-256color"}, {}, Utf8Frame},
           {{"TERM=ansi", "LANG=en_US.UTF-8"}, {"-o", "SendEnv=LANG"}, Utf8Frame},
       }) {
    SCOPED_TRACE(Case.Environment.front());
    TSshTerminal& Caller = Ssh(PlayerPort, "Reader", Case.Extra, Case.Environment);
    std::string Screen = Caller.Expect("Selection: ");
    EXPECT_NE(Screen.find(Case.Frame), std::string::npos) << Screen;
    EXPECT_EQ(Screen.find(Case.Frame == Utf8Frame ? Cp437Frame : Utf8Frame), std::string::npos) << Screen;
    // What he types comes back to the menus as the same characters.
    Caller.Send("Q");
    EXPECT_EQ(Caller.WaitForExit(), 0) << Caller.Seen();
  }
}

TEST_F(SshCaller, AnAdministratorGetsInByKeyOrPasswordAndGuessersAreShutOut) {
  const std::string Key = Client.Path() + "/id_boss";
  std::string Line = MakeKey(Key);
  Server.SetAdminKeys({"no-pty " + Line});
  Start();

  TSshTerminal& ByKey = Ssh(AdminPort, "Boss", {"-i", Key, "-o", "IdentitiesOnly=yes", "-o", "BatchMode=yes"});
  std::string Came = ByKey.Expect(TCaller::MenuPrompt);
  EXPECT_EQ(Came.find("password"), std::string::npos) << Came;
  EXPECT_TRUE(Server.WaitForLog("key " + Fingerprint(Key + ".pub") + " (boss@desk)"));
  ByKey.Send("Q");
  EXPECT_EQ(ByKey.WaitForExit(), 0) << ByKey.Seen();

  std::vector<std::string> PasswordOnly = {"-o", "PubkeyAuthentication=no", "-o", "NumberOfPasswordPrompts=5"};
  TSshTerminal& ByPassword = Ssh(AdminPort, "Boss", PasswordOnly);
  ByPassword.Expect("password: ");
  ByPassword.Send("qorvu\r");
  ByPassword.Expect(TCaller::MenuPrompt);
  ByPassword.Send("Q");
  EXPECT_EQ(ByPassword.WaitForExit(), 0) << ByPassword.Seen();

  // A key of someone else's is not taken, and nothing lets him in without one.
  const std::string Stranger = Client.Path() + "/id_stranger";
  MakeKey(Stranger);
  TSshTerminal& Unknown = Ssh(AdminPort, "Boss", {"-i", Stranger, "-o", "IdentitiesOnly=yes", "-o", "BatchMode=yes"});
  EXPECT_EQ(Unknown.WaitForExit(), 255) << Unknown.Seen();
  EXPECT_TRUE(Server.WaitForLog("unknown key " + Fingerprint(Stranger + ".pub")));

  // Five wrong guesses: the address is refused even the right password for a while.
  TSshTerminal& Guesser = Ssh(AdminPort, "Boss", PasswordOnly);
  for (int Guess = 0; Guess < 5; ++Guess) {
    Guesser.Expect("password: ");
    Guesser.Send("guess" + std::to_string(Guess) + "\r");
  }
  EXPECT_EQ(Guesser.WaitForExit(30000), 255) << Guesser.Seen();
  TSshTerminal& Late = Ssh(AdminPort, "Boss", PasswordOnly);
  Late.Expect("password: ");
  Late.Send("qorvu\r");
  Late.Expect("password: ");
  Late.Kill();
  EXPECT_TRUE(Server.WaitForLog("refusing administrative connections from 127.0.0.1")) << Server.Log();
  EXPECT_TRUE(Server.WaitForLog("refused: too many password attempts")) << Server.Log();
  EXPECT_EQ(Server.LogCount("guess"), 0) << "passwords are never logged";
}

TEST_F(SshCaller, ABannedAddressIsRefusedBeforeAnyKeyExchange) {
  Server.SetList("Banned", {"127.0.0.2"});
  Start();
  TSshTerminal& Banned = Ssh(PlayerPort, "Outlaw", {"-b", "127.0.0.2"});
  EXPECT_EQ(Banned.WaitForExit(), 255) << Banned.Seen();
  EXPECT_TRUE(Server.WaitForLog("Banned source IP (SSH, 127.0.0.2)."));
  std::string Log = Server.Log();
  EXPECT_EQ(Log.find("Connect Player"), std::string::npos) << "no node was taken\n" << Log;
  EXPECT_EQ(Log.find("SSH key exchange"), std::string::npos) << Log;
}

// One connection per address and the node count hold for SSH callers as
// for Telnet ones, decided on the TCP connection; a refusal takes no node.
// (Loopback's own 127.0.0.1 is exempt from the first, so callers come from
// other loopback addresses.)
TEST_F(SshCaller, OneConnectionPerAddressAndTheNodeCountTurnAwaySshCallersBeforeAnyKeyExchange) {
  Server.Set("LimitIP", "T");
  Server.Set("NodeMax", "1");
  Start();
  auto Telnet = std::make_unique<TCaller>(Server.PlayerPort(), "127.0.0.2");
  ASSERT_TRUE(Telnet->TelnetLogin("Resident"));
  struct TRefusal {
    const char* From;
    std::string Line;
  };
  for (const TRefusal& Case :
       {TRefusal{"127.0.0.2", "Attempted second connection for active IP (SSH, 127.0.0.2)."},
        TRefusal{"127.0.0.3", "Connect not allowed.  No more sessions available (SSH, 127.0.0.3)."}}) {
    SCOPED_TRACE(Case.From);
    TSshTerminal& Refused = Ssh(PlayerPort, "Latecomer", {"-b", Case.From});
    EXPECT_EQ(Refused.WaitForExit(), 255) << Refused.Seen();
    EXPECT_TRUE(Server.WaitForLog(Case.Line)) << Server.Log();
  }
  EXPECT_EQ(Server.Log().find("Name Latecomer"), std::string::npos) << Server.Log();
  EXPECT_EQ(Server.Log().find("SSH key exchange"), std::string::npos) << Server.Log();
  // Once the Telnet caller has gone, his node is an SSH caller's.
  Telnet.reset();
  EXPECT_TRUE(Server.WaitForLog("127.0.0.2       Logout")) << Server.Log();
  TSshTerminal& Next = Ssh(PlayerPort, "Latecomer", {"-b", "127.0.0.3"});
  Next.Expect(TCaller::MenuPrompt);
}

TEST_F(SshCaller, ATrustedProxysHeaderNamesTheCallerJudgedBeforeAnyKeyExchange) {
  Server.SetList("TrustedProxies", {"127.0.0.1"});
  Server.SetList("Banned", {"203.0.113.66"});
  Start();
  // The client's connection begins with the header a load balancer would send for him.
  auto Through = [](const std::string& Caller) {
    return std::vector<std::string>{"-o",
                                    "ProxyCommand=sh -c '{ printf \"PROXY TCP4 " + Caller +
                                        " 127.0.0.1 40000 22\\r\\n\"; exec cat; } | exec socat - TCP:127.0.0.1:%p'"};
  };
  TSshTerminal& Player = Ssh(PlayerPort, "Proxied", Through("203.0.113.9"));
  Player.Expect(TCaller::MenuPrompt);
  EXPECT_TRUE(Server.WaitForLog("203.0.113.9     Name Proxied")) << Server.Log();
  // (The client itself lingers: the proxy command's shell keeps its side open.)
  Ssh(PlayerPort, "Outlaw", Through("203.0.113.66"));
  EXPECT_TRUE(Server.WaitForLog("Banned source IP (SSH, 203.0.113.66).")) << Server.Log();
  EXPECT_EQ(Server.Log().find("Name Outlaw"), std::string::npos) << Server.Log();
}

TEST_F(SshCaller, ACallerWhoVanishesMidGameFreesHisNode) {
  Start();
  TSshTerminal& Leaver = Ssh(PlayerPort, "Leaver");
  Leaver.Expect(TCaller::MenuPrompt);
  Leaver.Send("A");
  Leaver.Expect("Welcome to Vantrel, Leaver!");
  EXPECT_TRUE(Server.WaitForLog("127.0.0.1       Enter Game A"));
  Leaver.Kill();
  EXPECT_TRUE(Server.WaitForLog("127.0.0.1       Logout"));
  // His node is the next caller's.
  TSshTerminal& Next = Ssh(PlayerPort, "Next");
  Next.Expect(TCaller::MenuPrompt);
  EXPECT_EQ(Server.LogCount("Node 1   IP: 127.0.0.1       Connect Player"), 2) << Server.Log();
}

TEST_F(SshCaller, RequestsOtherThanAShellAtATerminalAreRefused) {
  Start();
  struct TCase {
    const char* What;
    std::vector<std::string> Extra;
    std::string Command;
  };
  const std::string Target = "127.0.0.1:" + std::to_string(Server.PlayerPort());
  for (const TCase& Case : std::vector<TCase>{
           {"exec", {"-T"}, "ls"},
           {"subsystem", {"-T", "-s"}, "sftp"},
           {"shell without a terminal", {"-T"}, ""},
           {"forwarding", {"-T", "-W", Target}, ""},
           {"remote forwarding", {"-T", "-N", "-o", "ExitOnForwardFailure=yes", "-R", "0:" + Target}, ""},
       }) {
    SCOPED_TRACE(Case.What);
    TSshTerminal& Caller = Ssh(PlayerPort, "Sneak", Case.Extra, {"TERM=syncterm"}, Case.Command);
    EXPECT_NE(Caller.WaitForExit(), 0) << Caller.Seen();
    EXPECT_EQ(Caller.Seen().find(TCaller::MenuPrompt), std::string::npos) << Caller.Seen();
  }
  EXPECT_EQ(Server.LogCount("Name Sneak"), 0) << Server.Log();
  // Every node taken for them is free again.
  EXPECT_TRUE(Server.WaitForLog("Logout", 5)) << Server.Log();
}

TEST_F(SshCaller, ASecondSessionOverTheSameConnectionIsRefusedAndTheFirstPlaysOn) {
  Start();
  // OpenSSH's connection sharing opens the second session as a second channel.
  const std::vector<std::string> Shared = {"-o", "ControlPath=" + Client.Path() + "/shared"};
  std::vector<std::string> Master = Shared;
  Master.insert(Master.end(), {"-o", "ControlMaster=yes"});
  TSshTerminal& First = Ssh(PlayerPort, "Twice", Master);
  First.Expect(TCaller::MenuPrompt);
  std::vector<std::string> Follower = Shared;
  Follower.insert(Follower.end(), {"-o", "ControlMaster=no"});
  TSshTerminal& Second = Ssh(PlayerPort, "Twice", Follower);
  // The server refuses the channel; the client then calls on a connection of its own.
  Second.Expect("Session open refused by peer");
  Second.Expect(TCaller::MenuPrompt);
  Second.Send("Q");
  EXPECT_EQ(Second.WaitForExit(), 0) << Second.Seen();
  EXPECT_EQ(Server.LogCount("Connect Player"), 2) << Server.Log();
  First.Send("A");
  First.Expect("Welcome to Vantrel, Twice!");
  First.Send(" ");
  First.Send("q");
  First.Expect("Farewell, Twice.");
  First.Expect(TCaller::MenuPrompt);
  First.Send("Q");
  EXPECT_EQ(First.WaitForExit(), 0) << First.Seen();
}

TEST_F(SshCaller, OnlyCurrentAlgorithmsAreOffered) {
  Start();
  // A SHA-1 MAC matters only with a cipher that needs a MAC of its own.
  for (const std::vector<std::string>& Options :
       std::vector<std::vector<std::string>>{{"-o", "KexAlgorithms=diffie-hellman-group14-sha1"},
                                             {"-o", "Ciphers=aes128-cbc"},
                                             {"-o", "Ciphers=aes128-ctr", "-o", "MACs=hmac-sha1"},
                                             {"-o", "HostKeyAlgorithms=ssh-rsa"}}) {
    SCOPED_TRACE(Options.back());
    TSshTerminal& Caller = Ssh(PlayerPort, "Old", Options);
    EXPECT_EQ(Caller.WaitForExit(), 255) << Caller.Seen();
  }
  // The server found nothing in common with each of them.
  EXPECT_TRUE(Server.WaitForLog("SSH key exchange with 127.0.0.1 failed", 4)) << Server.Log();
  EXPECT_EQ(Server.LogCount("Connect Player"), 4) << "each had a node until his handshake failed";
  EXPECT_TRUE(Server.WaitForLog("Logout", 4)) << Server.Log();
}

TEST_F(SshCaller, HandshakesThatStallAreDroppedAfterTheGraceTimeWhileTelnetServesOn) {
  Server.Set("SSHGraceTime", "2");
  Start();
  // Half-open connections: the server's version line comes, nothing more is said.
  std::vector<std::unique_ptr<TCaller>> Stalled;
  for (int Each = 0; Each < 5; ++Each) {
    Stalled.push_back(std::make_unique<TCaller>(PlayerPort));
    Stalled.back()->Expect("SSH-2.0-");
  }
  auto Began = std::chrono::steady_clock::now();
  // Meanwhile a Telnet caller is served at once.
  TCaller Telnet(Server.PlayerPort());
  ASSERT_TRUE(Telnet.TelnetLogin("Patient"));
  EXPECT_LT(std::chrono::steady_clock::now() - Began, std::chrono::seconds(2));
  for (auto& Each : Stalled) EXPECT_TRUE(Each->ExpectEnd(nullptr, 10000));
  EXPECT_GE(std::chrono::steady_clock::now() - Began, std::chrono::milliseconds(1500));
  EXPECT_TRUE(Server.WaitForLog("grace time ran out", 5)) << Server.Log();
  EXPECT_TRUE(Server.WaitForLog("Logout", 5)) << Server.Log();
}

}  // namespace
