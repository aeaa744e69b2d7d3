// The system's own telnet client, run in a pseudo-terminal as a person would
// run it, plays the demo game through the real server.

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "support/XarnServer.h"

namespace {

const char* const TelnetProgram = "/usr/bin/telnet";

// A program on the far side of a pseudo-terminal: what it shows, and keys typed to it.
class TTerminal {
 public:
  explicit TTerminal(const std::vector<std::string>& Command) {
    winsize Size{24, 80, 0, 0};
    FChild = ::forkpty(&FMaster, nullptr, nullptr, &Size);
    if (FChild == 0) {
      std::vector<char*> Arguments;
      for (const std::string& Each : Command) Arguments.push_back(const_cast<char*>(Each.c_str()));
      Arguments.push_back(nullptr);
      ::setenv("TERM", "ansi", 1);
      ::execv(Arguments[0], Arguments.data());
      ::_exit(127);
    }
  }
  ~TTerminal() {
    if (FChild > 0 && !Ended(0)) {
      ::kill(FChild, SIGKILL);
      Ended(5000);
    }
    if (FMaster >= 0) ::close(FMaster);
  }
  bool Started() const { return FChild > 0; }

  // Reads the screen until the text shows; what showed up to its end.
  std::string Expect(const std::string& Text, int TimeoutMs = 10000) {
    auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    while (FScreen.find(Text) == std::string::npos) {
      auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now());
      pollfd Wait{FMaster, POLLIN, 0};
      if (Left.count() <= 0 || ::poll(&Wait, 1, static_cast<int>(Left.count())) <= 0) break;
      char Buffer[4096];
      ssize_t Got = ::read(FMaster, Buffer, sizeof Buffer);
      if (Got <= 0) break;  // the program ended and the terminal closed
      FScreen.append(Buffer, static_cast<size_t>(Got));
    }
    size_t At = FScreen.find(Text);
    if (At == std::string::npos) {
      ADD_FAILURE() << "the screen never showed " << testing::PrintToString(Text) << "; it showed "
                    << testing::PrintToString(FScreen);
      return "";
    }
    std::string Shown = FScreen.substr(0, At + Text.size());
    FScreen.erase(0, At + Text.size());
    return Shown;
  }
  void Type(const std::string& Keys) { ASSERT_EQ(::write(FMaster, Keys.data(), Keys.size()), ssize_t(Keys.size())); }
  // Waits for the program to end by itself, keeping its terminal drained so
  // that it is never held up writing to it.
  bool Ended(int TimeoutMs) {
    if (FChild <= 0) return true;
    int Process = static_cast<int>(::syscall(SYS_pidfd_open, FChild, 0));
    auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    int Master = FMaster;
    for (;;) {
      auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now());
      pollfd Waits[2] = {{Process, POLLIN, 0}, {Master, POLLIN, 0}};
      if (Left.count() <= 0 || ::poll(Waits, 2, static_cast<int>(Left.count())) <= 0) break;
      if (Waits[0].revents) break;
      char Buffer[4096];
      if (Waits[1].revents && ::read(Master, Buffer, sizeof Buffer) <= 0) Master = -1;  // the terminal closed
    }
    ::close(Process);
    int Status;
    if (::waitpid(FChild, &Status, WNOHANG) != FChild) return false;
    FChild = -1;
    return true;
  }

 private:
  int FMaster = -1;
  pid_t FChild = -1;
  std::string FScreen;
};

}  // namespace

TEST(SystemTelnetClient, PlaysTheDemoGameAndLeaves) {
  if (::access(TelnetProgram, X_OK) != 0) GTEST_SKIP() << TelnetProgram << " is not installed";
  TXarnServer Server;
  ASSERT_TRUE(Server.Start()) << Server.Output();
  {
    TTerminal Person({TelnetProgram, "127.0.0.1", std::to_string(Server.PlayerPort())});
    ASSERT_TRUE(Person.Started());
    Person.Expect("Telnet connection detected.");
    Person.Expect("Please enter your name (ENTER for none): ");
    Person.Type("Red Fox\r");
    Person.Expect("<A> Vantrel");
    Person.Expect("Selection (? for menu): ");
    Person.Type("A");
    Person.Expect("Welcome to Vantrel, Red Fox!");
    Person.Type(" ");
    Person.Type("q");
    Person.Expect("Farewell, Red Fox.");
    Person.Expect("Selection (? for menu): ");
    Person.Type("Q");
    Person.Expect("Connection closed by foreign host.");
    EXPECT_TRUE(Person.Ended(10000));
  }
  EXPECT_TRUE(Server.WaitForLog("Exit Game A"));
  EXPECT_TRUE(Server.Stop()) << Server.Output();
}
