/*
 * Runs the ssh client under forkpty and drives it through the master descriptor. ReadMore collects
 * output in FSeen. Expect hands out successive pieces of FSeen by advancing FTaken, so each call
 * resumes where the last match ended. FStatus records the exit once it is known, which lets Kill,
 * WaitForExit and the destructor agree on whether the child still needs reaping.
 */
#include "support/SshTerminal.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

TSshTerminal::TSshTerminal(const std::vector<std::string>& Args, const std::vector<std::string>& Environment,
                           int Columns, int Rows) {
  winsize Size{};
  Size.ws_col = static_cast<unsigned short>(Columns);
  Size.ws_row = static_cast<unsigned short>(Rows);
  std::vector<std::string> Full = {"ssh", "-F", "/dev/null"};
  Full.insert(Full.end(), Args.begin(), Args.end());
  FPid = ::forkpty(&FMaster, nullptr, nullptr, &Size);
  if (FPid == 0) {
    // putenv runs only in the child just before exec, so the strings borrowed from Environment
    // outlive their use.
    for (const std::string& Each : Environment) ::putenv(const_cast<char*>(Each.c_str()));
    std::vector<char*> Argv;
    for (std::string& Each : Full) Argv.push_back(Each.data());
    Argv.push_back(nullptr);
    ::execvp("ssh", Argv.data());
    ::_exit(127);
  }
  // A failed forkpty records a test failure and leaves FPid at or below zero, which Kill skips.
  EXPECT_GT(FPid, 0) << "cannot start ssh in a pseudo-terminal";
}

TSshTerminal::~TSshTerminal() {
  Kill();
  if (FMaster >= 0) ::close(FMaster);
}

void TSshTerminal::Kill() {
  if (FPid > 0 && FStatus == -1) {
    ::kill(FPid, SIGKILL);
    int Status = 0;
    ::waitpid(FPid, &Status, 0);
    // Reported the way a shell shows a death by signal: 128 plus the signal number, here 137.
    FStatus = 128 + SIGKILL;
  }
}

void TSshTerminal::Send(const std::string& Keys) {
  size_t Done = 0;
  while (Done < Keys.size()) {
    ssize_t Written = ::write(FMaster, Keys.data() + Done, Keys.size() - Done);
    if (Written <= 0) return;
    Done += static_cast<size_t>(Written);
  }
}

bool TSshTerminal::ReadMore(int TimeoutMs) {
  pollfd Wait{FMaster, POLLIN, 0};
  if (::poll(&Wait, 1, TimeoutMs) <= 0) return false;
  char Buffer[4096];
  ssize_t Got = ::read(FMaster, Buffer, sizeof Buffer);
  if (Got <= 0) return false;  // the client ended: the terminal's slave side is closed
  FSeen.append(Buffer, static_cast<size_t>(Got));
  return true;
}

std::string TSshTerminal::Expect(const std::string& Text, int TimeoutMs) {
  auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  for (;;) {
    size_t At = FSeen.find(Text, FTaken);
    if (At != std::string::npos) {
      // Example: FSeen "ab$ ", FTaken 0 and Text "$ " return "ab$ " and set FTaken to 4.
      std::string Came = FSeen.substr(FTaken, At + Text.size() - FTaken);
      FTaken = At + Text.size();
      return Came;
    }
    auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now());
    if (Left.count() <= 0 || !ReadMore(static_cast<int>(Left.count()))) {
      // On timeout or end of output the test fails, but the unmatched rest is still returned and
      // consumed, so the next Expect starts fresh.
      ADD_FAILURE() << "never came: \"" << Text << "\"\ncame instead: \"" << FSeen.substr(FTaken) << "\"";
      std::string Came = FSeen.substr(FTaken);
      FTaken = FSeen.size();
      return Came;
    }
  }
}

int TSshTerminal::WaitForExit(int TimeoutMs) {
  if (FStatus != -1) return FStatus;
  auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  for (;;) {
    int Status = 0;
    pid_t Ended = ::waitpid(FPid, &Status, WNOHANG);
    if (Ended == FPid) {
      FStatus = WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
      // What it printed last may still wait in the terminal.
      while (ReadMore(100)) {
      }
      return FStatus;
    }
    if (std::chrono::steady_clock::now() >= Deadline) return -1;
    // Reading what the client still prints keeps it from blocking on a full terminal.
    if (!ReadMore(50)) ::usleep(20000);
  }
}
