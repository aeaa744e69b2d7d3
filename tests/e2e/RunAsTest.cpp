// A server started as root changes to the account it is given once its
// listeners are bound; an account it cannot run as ends the start.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "support/XarnServer.h"

namespace {

// The real and effective user ids of a process, from its status file.
std::string UserIds(pid_t Pid) {
  std::ifstream Status("/proc/" + std::to_string(Pid) + "/status");
  for (std::string Line; std::getline(Status, Line);)
    if (Line.rfind("Uid:", 0) == 0) return Line.substr(4);
  return "";
}

// The process has ended (gone, or a zombie its parent has not reaped yet).
bool EndsWithin(pid_t Pid, int TimeoutMs) {
  auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  for (;;) {
    std::ifstream Stat("/proc/" + std::to_string(Pid) + "/stat");
    std::string Line;
    if (!std::getline(Stat, Line) || Line.find(") Z ") != std::string::npos) return true;
    if (std::chrono::steady_clock::now() > Deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// The server's directory and store handed to the account, as an operator would.
void HandOver(const TXarnServer& Server, uid_t User, gid_t Group) {
  for (const std::string& Path :
       {Server.Root(), Server.StorePath(), Server.StorePath() + "-wal", Server.StorePath() + "-shm",
        Server.StorePath().substr(0, Server.StorePath().rfind('/'))})
    ::chown(Path.c_str(), User, Group);
  ::chmod(Server.StorePath().substr(0, Server.StorePath().rfind('/')).c_str(), 0700);
}

}  // namespace

TEST(RunAs, ARootStartChangesToTheAccountForGoodBeforeServing) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing accounts needs a start as root";
  passwd* Nobody = ::getpwnam("nobody");
  ASSERT_NE(Nobody, nullptr);
  TXarnServer Server;
  Server.Set("RunAs", "nobody");
  HandOver(Server, Nobody->pw_uid, Nobody->pw_gid);
  ASSERT_TRUE(Server.Start()) << Server.Output();
  ASSERT_TRUE(Server.WaitForLog("Running as account nobody...", 1, 15000)) << Server.Log();
  const std::string Id = std::to_string(Nobody->pw_uid);
  EXPECT_EQ(UserIds(static_cast<pid_t>(Server.Pid())), "\t" + Id + "\t" + Id + "\t" + Id + "\t" + Id);
  // Whatever it starts from now on (the demo game's alien servers) runs as the account too.
  for (pid_t Child : Server.Children()) EXPECT_EQ(UserIds(Child).substr(0, Id.size() + 1), "\t" + Id) << Child;
  EXPECT_TRUE(Server.Stop()) << Server.Output();
}

TEST(RunAs, AnAccountTheServerCannotRunAsEndsTheStartWithOneLine) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing accounts needs a start as root";
  passwd* Nobody = ::getpwnam("nobody");
  ASSERT_NE(Nobody, nullptr);
  struct RefusedCase {
    const char* Account;
    bool HandedOver;
    std::string Line;
  };
  for (const RefusedCase& Case : std::vector<RefusedCase>{
           {"xarn-no-such-account", true, "There is no account xarn-no-such-account to run as"},
           {"root", true, "Account root is root: give the server an account of its own"},
           {"nobody", false, "Account nobody cannot write "},
       }) {
    SCOPED_TRACE(Case.Account);
    TXarnServer Server;
    Server.Set("RunAs", Case.Account);
    if (Case.HandedOver) HandOver(Server, Nobody->pw_uid, Nobody->pw_gid);
    Server.Start();
    EXPECT_TRUE(EndsWithin(static_cast<pid_t>(Server.Pid()), 15000)) << "the server went on serving: " << Server.Log();
    EXPECT_TRUE(Server.WaitForLog(Case.Line, 1, 5000)) << Server.Log();
    EXPECT_EQ(Server.LogCount("Running as account"), 0) << Server.Log();
  }
}
