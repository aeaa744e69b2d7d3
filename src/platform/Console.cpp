#include "platform/Console.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <thread>

namespace {
std::mutex GHookLock;
TFatalHook GFatalHook;
}  // namespace

void EnsureStandardDescriptors() {
  for (int Descriptor = 0; Descriptor <= 2; ++Descriptor) {
    if (::fcntl(Descriptor, F_GETFD) >= 0) continue;
    int Null = ::open("/dev/null", O_RDWR);
    if (Null >= 0 && Null != Descriptor) {
      ::dup2(Null, Descriptor);
      ::close(Null);
    }
  }
}

void ConsoleWriteLines(const std::vector<std::string>& Lines) {
  bool Terminal = ::isatty(STDOUT_FILENO);
  for (const std::string& Line : Lines) {
    std::cout << Line << '\n';
    if (!Terminal && !Line.empty()) ::syslog(LOG_NOTICE, "%s", Line.c_str());
  }
  std::cout.flush();
}

void ConsoleWaitForEnter() {
  int Each;
  while ((Each = std::getchar()) != EOF && Each != '\n') {
  }
}

void SetFatalHook(TFatalHook Hook) {
  std::lock_guard<std::mutex> Guard(GHookLock);
  GFatalHook = std::move(Hook);
}

void FatalExit(const std::vector<std::string>& Lines, int WaitSeconds) {
  TFatalHook Hook;
  {
    std::lock_guard<std::mutex> Guard(GHookLock);
    Hook = GFatalHook;
  }
  if (Hook) Hook(Lines);  // a test's hook unwinds from here
  ConsoleWriteLines(Lines);
  std::this_thread::sleep_for(std::chrono::seconds(WaitSeconds));
  std::_Exit(1);
}
