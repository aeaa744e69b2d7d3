// A server started as root changes to the account it is given once its
// listeners are bound; an account it cannot run as ends the start; root's
// archive job still sees the server that runs under the account.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "support/TestSupport.h"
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

// The server's directory and store (with its directory) handed to the account,
// as an operator would; either may be left to root, the account of another.
void HandOver(const TXarnServer& Server, uid_t User, gid_t Group, bool Root = true, bool Store = true) {
  const std::string StoreDirectory = Server.StorePath().substr(0, Server.StorePath().rfind('/'));
  if (Root) ::chown(Server.Root().c_str(), User, Group);
  if (!Store) return;
  for (const std::string& Path :
       {Server.StorePath(), Server.StorePath() + "-wal", Server.StorePath() + "-shm", StoreDirectory})
    ::chown(Path.c_str(), User, Group);
  ::chmod(StoreDirectory.c_str(), 0700);
}

// Started as root, with the account nobody to run as.
class RunAs : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "changing accounts needs a start as root";
    Nobody = ::getpwnam("nobody");
    ASSERT_NE(Nobody, nullptr);
  }
  // The server runs as nobody, with its directory and store handed over.
  void RunAsNobody(TXarnServer& Server) {
    Server.Set("RunAs", "nobody");
    HandOver(Server, Nobody->pw_uid, Nobody->pw_gid);
  }
  passwd* Nobody = nullptr;
};

}  // namespace

TEST_F(RunAs, ARootStartChangesToTheAccountForGoodBeforeServing) {
  TXarnServer Server;
  RunAsNobody(Server);
  ASSERT_TRUE(Server.Start()) << Server.Output();
  ASSERT_TRUE(Server.WaitForLog("Running as account nobody...", 1, 15000)) << Server.Log();
  const std::string Id = std::to_string(Nobody->pw_uid);
  EXPECT_EQ(UserIds(static_cast<pid_t>(Server.Pid())), "\t" + Id + "\t" + Id + "\t" + Id + "\t" + Id);
  // Whatever it starts from now on (the demo game's alien servers) runs as the account too.
  for (pid_t Child : Server.Children()) EXPECT_EQ(UserIds(Child).substr(0, Id.size() + 1), "\t" + Id) << Child;
  EXPECT_TRUE(Server.Stop()) << Server.Output();
}

TEST_F(RunAs, AnAccountTheServerCannotRunAsEndsTheStartWithOneLine) {
  struct RefusedCase {
    const char* Name;
    const char* Account;
    bool RootHandedOver, StoreHandedOver;
    std::string Line;  // Root and Store stand for the paths
  };
  for (const RefusedCase& Case : std::vector<RefusedCase>{
           {"unknown", "xarn-no-such-account", true, true, "There is no account xarn-no-such-account to run as"},
           {"root", "root", true, true, "Account root is root: give the server an account of its own"},
           {"store of another account", "nobody", true, false, "Account nobody cannot write Store: Permission denied"},
           {"root of another account", "nobody", false, true, "Account nobody cannot write Root: Permission denied"},
       }) {
    SCOPED_TRACE(Case.Name);
    TXarnServer Server;
    Server.Set("RunAs", Case.Account);
    HandOver(Server, Nobody->pw_uid, Nobody->pw_gid, Case.RootHandedOver, Case.StoreHandedOver);
    std::string Line = Case.Line;
    for (auto [Word, Path] :
         {std::pair<std::string, std::string>{"Store", Server.StorePath()}, {"Root", Server.Root()}})
      if (size_t At = Line.find(" " + Word + ":"); At != std::string::npos) Line.replace(At + 1, Word.size(), Path);
    Server.Start();
    EXPECT_TRUE(EndsWithin(static_cast<pid_t>(Server.Pid()), 15000)) << "the server went on serving: " << Server.Log();
    EXPECT_NE(Server.ExitCode(), 0) << Server.Output();
    // Said in its log and on its output (the journal, under the service manager).
    EXPECT_TRUE(Server.WaitForLog(Line, 1, 5000)) << Server.Log();
    EXPECT_NE(Server.Output().find(Line), std::string::npos) << Server.Output();
    EXPECT_EQ(Server.LogCount("Running as account"), 0) << Server.Log();
  }
}

// Root's nightly archive job and a server the operator runs under its own
// account: the job sees that server on line and neither saves nor restores
// the game its callers play; once the server is gone, the job runs.
TEST_F(RunAs, RootsArchiveJobLeavesTheGameOfAServerOfTheAccountAlone) {
  TXarnServer Server;
  RunAsNobody(Server);
  const std::string XarnArc = std::string(XARN_BINARY_DIR) + "/bin/xarnarc";
  const std::string Archive = Server.Root() + "/backup.qva", Refused = Server.Root() + "/refused.qva";
  auto Job = [&](const std::vector<std::string>& Arguments) {
    std::vector<std::string> Whole = Arguments;
    Whole.insert(Whole.end(), {"--server-root", Server.Root()});
    return RunProgram(XarnArc, Whole, {{"XARN_REGISTRY", Server.StorePath()}});
  };
  auto Files = [&] {
    std::map<std::string, std::string> Found;
    for (const auto& Entry : std::filesystem::recursive_directory_iterator(Server.GameDirectory()))
      if (Entry.is_regular_file()) Found[Entry.path().string()] = ReadWholeFile(Entry.path().string());
    return Found;
  };
  TProgramResult Saved = Job({"export", Server.GameDirectory(), Archive});
  ASSERT_EQ(Saved.ExitCode, 0) << Saved.Errors;
  ASSERT_TRUE(Server.Start()) << Server.Output();
  ASSERT_TRUE(Server.WaitForLog("Running as account nobody...", 1, 15000)) << Server.Log();
  WriteWholeFile(Server.GameDirectory() + "/QVUSER.DAT", "played since");
  const auto Served = Files();
  for (const std::vector<std::string>& Arguments : {std::vector<std::string>{"export", Server.GameDirectory(), Refused},
                                                    {"import", Archive, Server.GameDirectory()}}) {
    TProgramResult Result = Job(Arguments);
    EXPECT_EQ(Result.ExitCode, 1) << Arguments[0];
    EXPECT_NE(Result.Errors.find("of account nobody) is on line"), std::string::npos) << Result.Errors;
  }
  EXPECT_FALSE(std::filesystem::exists(Refused));
  EXPECT_EQ(Files(), Served);
  ASSERT_TRUE(Server.Stop()) << Server.Output();
  TProgramResult Restored = Job({"import", Archive, Server.GameDirectory()});
  EXPECT_EQ(Restored.ExitCode, 0) << Restored.Errors;
  EXPECT_NE(ReadWholeFile(Server.GameDirectory() + "/QVUSER.DAT"), "played since");
}
