// The real server behind a load balancer: callers whose connections come from
// a trusted proxy are judged, limited and logged by the address its PROXY
// header names; anyone else's header is his own first input; a proxy that
// sends garbage loses that one connection. Last, a real HAProxy in front.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QProcess>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "e2e/CallerFixture.h"
#include "support/Caller.h"
#include "support/XarnServer.h"

namespace {

std::string Padded(std::string Text, size_t Width) {
  if (Text.size() < Width) Text.append(Width - Text.size(), ' ');
  return Text;
}

// A node's log line, whichever node he was given.
std::string NodeLine(const std::string& Address, const std::string& Text) {
  return "IP: " + Padded(Address, 15) + " " + Text;
}

// Something listens on the loopback port: it cannot be bound.
bool Listening(uint16_t Port) {
  int Socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  Address.sin_port = htons(Port);
  Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool Taken = ::bind(Socket, reinterpret_cast<sockaddr*>(&Address), sizeof Address) != 0;
  ::close(Socket);
  return Taken;
}

// A version 2 header for a TCP6 caller [2001:db8::5]:40001.
std::string V2FromV6Caller() {
  std::string Header("\r\n\r\n\0\r\nQUIT\n", 12);
  Header += "\x21\x21";
  Header += std::string("\x00\x24", 2);
  std::string Source(16, '\0'), Destination(16, '\0');
  for (std::string* Address : {&Source, &Destination}) {
    (*Address)[0] = 0x20;
    (*Address)[1] = 0x01;
    (*Address)[2] = 0x0d;
    (*Address)[3] = static_cast<char>(0xb8);
  }
  Source[15] = 5;
  Destination[15] = 1;
  return Header + Source + Destination + std::string("\x9c\x41\x00\x17", 4);
}

std::string V1(const std::string& Source) { return "PROXY TCP4 " + Source + " 10.0.0.1 40000 23\r\n"; }

class ProxiedCallers : public TCallerFixture {
 protected:
  void SetUp() override {
    Server.SetList("TrustedProxies", {"127.0.0.1"});
    Server.SetList("Banned", {"198.51.100.0/24", "2001:db8:bad::/48", "127.0.0.3"});
    Server.Set("LimitIP", "T");
  }
  // A caller from From whose connection starts with Header.
  TCaller& Call(uint16_t Port, const std::string& Header, const std::string& From = "") {
    TCaller& Caller = TCallerFixture::Call(Port, From);
    if (!Header.empty()) Caller.Send(Header);
    return Caller;
  }
  // Refused in words: the last thing he was told, and the server's reason in its log.
  void ExpectRefused(TCaller& Caller, const std::string& Told, const std::string& Logged) {
    ASSERT_TRUE(Caller.AnswerTelnetProbe());
    std::string Said;
    EXPECT_TRUE(Caller.ExpectEnd(&Said));
    EXPECT_NE(Said.find(Told), std::string::npos) << testing::PrintToString(Said);
    EXPECT_TRUE(Server.WaitForLog("TRACE:  " + Logged)) << Server.Log();
  }
};

}  // namespace

TEST_F(ProxiedCallers, TheCallerAProxyNamesIsTheOneJudgedLimitedAndLogged) {
  Start();
  // Versions 1 and 2, on the player and the admin listener; the grid and log show the caller.
  EXPECT_TRUE(Call(Server.PlayerPort(), V1("203.0.113.7")).TelnetLogin("First"));
  EXPECT_TRUE(Server.WaitForLog(NodeLine("203.0.113.7", "Connect Player")));
  EXPECT_TRUE(Server.WaitForLog(NodeLine("203.0.113.7", "Name First")));
  EXPECT_TRUE(Call(Server.AdminPort(), V2FromV6Caller()).AdminLogin("Boss", "qorvu"));
  EXPECT_TRUE(Server.WaitForLog(NodeLine("2001:db8::5", "Connect Admin")));

  // Every caller comes from the proxy's own address, yet each is his own:
  // another caller is let in, the same one a second time is not.
  EXPECT_TRUE(Call(Server.PlayerPort(), V1("203.0.113.8")).TelnetLogin("Second"));
  ExpectRefused(Call(Server.PlayerPort(), V1("203.0.113.7")), "Only one connection is allowed for a single IP address.",
                "Attempted second connection for active IP");
  // A banned caller is refused however clean his proxy is.
  ExpectRefused(Call(Server.PlayerPort(), V1("198.51.100.9")), "Access denied!", "Banned source IP (Node ");
  EXPECT_TRUE(Server.WaitForLog(", 198.51.100.9)."));
  ExpectRefused(Call(Server.PlayerPort(), "PROXY TCP6 2001:db8:bad:1::9 2001:db8::1 40002 23\r\n"), "Access denied!",
                "Banned source IP (Node ");
  EXPECT_TRUE(Server.WaitForLog(", 2001:db8:bad:1::9)."));
  EXPECT_EQ(Server.LogCount("IP: 127.0.0.1 "), 0) << Server.Log();
}

TEST_F(ProxiedCallers, AHeaderFromAnAddressNotTrustedIsNeverBelieved) {
  Start();
  // A banned caller who names a clean address is still the banned caller;
  // his header is the first thing he typed, which no Telnet client sends.
  TCaller& Spoofer = Call(Server.PlayerPort(), "", "127.0.0.3");
  Spoofer.Expect(TCaller::TelnetProbe);
  Spoofer.Send(V1("203.0.113.7"));
  EXPECT_TRUE(Spoofer.ExpectEnd());
  EXPECT_TRUE(Server.WaitForLog(NodeLine("127.0.0.3", "Connect Player")));
  EXPECT_TRUE(Server.WaitForLog("TRACE:  Incorrect caller protocol")) << Server.Log();
  EXPECT_EQ(Server.LogCount("203.0.113.7"), 0) << Server.Log();
}

TEST_F(ProxiedCallers, AProxyThatSendsGarbageLosesThatConnectionOnly) {
  Start();
  TCaller& Garbage = Call(Server.PlayerPort(), "GET / HTTP/1.0\r\n\r\n");
  std::string Said;
  EXPECT_TRUE(Garbage.ExpectEnd(&Said));
  EXPECT_EQ(Said, "");  // not a node, not a word
  EXPECT_TRUE(Server.WaitForLog("TRACE:  Closed a connection from proxy 127.0.0.1: bad signature."));
  TCaller& Cut = Call(Server.AdminPort(), "PROXY TCP4 203.0.");
  Cut.ShutdownSend();
  EXPECT_TRUE(Cut.ExpectEnd());
  EXPECT_TRUE(Server.WaitForLog("TRACE:  Closed a connection from proxy 127.0.0.1: truncated header."));
  // The listeners serve on.
  EXPECT_TRUE(Call(Server.PlayerPort(), V1("203.0.113.9")).TelnetLogin("After"));
  EXPECT_EQ(Server.LogCount("Connect Player"), 1);
}

// HAProxy as operators run it: one frontend for players with version 1
// headers, one for administrators with version 2.
TEST_F(ProxiedCallers, CallersThroughHAProxyAreSeenByTheirOwnAddresses) {
  const std::string HAProxy = "/usr/sbin/haproxy";
  if (!std::ifstream(HAProxy)) GTEST_SKIP() << "haproxy is not installed (scripts/setup.sh installs it)";
  Start();
  TTempDir Dir;
  const uint16_t Players = FreePort(), Admins = FreePort();
  std::ofstream(Dir.File("haproxy.cfg"))
      << "global\n  maxconn 100\n"
      << "defaults\n  mode tcp\n  timeout connect 5s\n  timeout client 60s\n  timeout server 60s\n"
      << "frontend players\n  bind 127.0.0.1:" << Players << "\n  default_backend xarn_players\n"
      << "frontend admins\n  bind 127.0.0.1:" << Admins << "\n  default_backend xarn_admins\n"
      << "backend xarn_players\n  server xarn 127.0.0.1:" << Server.PlayerPort() << " send-proxy\n"
      << "backend xarn_admins\n  server xarn 127.0.0.1:" << Server.AdminPort() << " send-proxy-v2\n";
  QProcess Proxy;
  Proxy.setProcessChannelMode(QProcess::MergedChannels);
  Proxy.start(QString::fromStdString(HAProxy), {"-db", "-f", QString::fromStdString(Dir.File("haproxy.cfg"))});
  ASSERT_TRUE(Proxy.waitForStarted(5000));
  struct TStop {
    QProcess& Proxy;
    ~TStop() {
      Proxy.terminate();
      if (!Proxy.waitForFinished(5000)) Proxy.kill();
      Proxy.waitForFinished(5000);
    }
  } StopProxy{Proxy};
  // Bounded: HAProxy listens within moments of starting.
  bool Ready = false;
  for (int Try = 0; Try < 100 && !Ready; ++Try) {
    Ready = Listening(Players) && Listening(Admins);
    if (!Ready) Proxy.waitForReadyRead(50);
  }
  ASSERT_TRUE(Ready) << Proxy.readAll().toStdString();

  EXPECT_TRUE(Call(Players, "", "127.0.0.5").TelnetLogin("Fox"));
  EXPECT_TRUE(Server.WaitForLog(NodeLine("127.0.0.5", "Name Fox")));
  EXPECT_TRUE(Call(Admins, "", "127.0.0.6").AdminLogin("Boss", "qorvu"));
  EXPECT_TRUE(Server.WaitForLog(NodeLine("127.0.0.6", "Connect Admin")));
  ExpectRefused(Call(Players, "", "127.0.0.3"), "Access denied!", "Banned source IP (Node ");
  EXPECT_TRUE(Server.WaitForLog(", 127.0.0.3)."));
}
