// The real server listening on the IPv6 wildcard: IPv6 callers reach the
// player and admin listeners, and IPv4 callers on the same dual-stack socket
// are judged, limited and logged as the IPv4 callers they are.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "e2e/CallerFixture.h"
#include "support/Caller.h"
#include "support/XarnServer.h"

namespace {

std::string NodeLine(const std::string& Address, const std::string& Text) {
  std::string Padded = Address;
  if (Padded.size() < 15) Padded.append(15 - Padded.size(), ' ');
  return "IP: " + Padded + " " + Text;
}

class IPv6Callers : public TCallerFixture {};

}  // namespace

TEST_F(IPv6Callers, BothKindsOfCallerReachADualStackListenerAndIPv4OnesStayIPv4) {
  Server.Set("IPAddr", "::");
  Server.SetList("Banned", {"127.0.0.3"});
  Server.Set("LimitIP", "T");
  Start();
  EXPECT_TRUE(Server.WaitForLog("Listening for administrative connections..."));

  EXPECT_TRUE(Call(Server.PlayerPort(), "::1").TelnetLogin("Six"));
  EXPECT_TRUE(Server.WaitForLog(NodeLine("::1", "Name Six")));
  EXPECT_TRUE(Call(Server.AdminPort(), "::1").AdminLogin("Boss", "qorvu"));
  EXPECT_TRUE(Server.WaitForLog(NodeLine("::1", "Connect Admin")));

  // IPv4 callers arrive mapped on this socket: the ban, the one-caller limit
  // and the log take them as IPv4.
  EXPECT_TRUE(Call(Server.PlayerPort(), "127.0.0.5").TelnetLogin("Four"));
  EXPECT_TRUE(Server.WaitForLog(NodeLine("127.0.0.5", "Name Four")));
  struct TCase {
    const char* From;
    const char* Told;
    const char* Logged;  // the node number left out: it depends on who is still leaving
  };
  for (const TCase& Case : std::vector<TCase>{{"127.0.0.3", "Access denied!", ", 127.0.0.3)."},
                                              {"127.0.0.5", "Only one connection is allowed for a single IP address.",
                                               "Attempted second connection for active IP (Node "}}) {
    SCOPED_TRACE(Case.From);
    TCaller& Caller = Call(Server.PlayerPort(), Case.From);
    ASSERT_TRUE(Caller.AnswerTelnetProbe());
    std::string Said;
    EXPECT_TRUE(Caller.ExpectEnd(&Said));
    EXPECT_NE(Said.find(Case.Told), std::string::npos) << testing::PrintToString(Said);
    EXPECT_TRUE(Server.WaitForLog(Case.Logged)) << Server.Log();
  }
  EXPECT_EQ(Server.LogCount("::ffff:"), 0) << Server.Log();
}
