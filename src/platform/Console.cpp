/*
 * Handles the server's console: it fills missing standard descriptors, writes lines to standard
 * output, and also writes them to syslog when nothing keeps that output. It also provides the
 * fatal start-up exit. The fatal hook is state shared under GHookLock; FatalExit reads it before
 * it writes and exits.
 */
#include "platform/Console.h"

#include <fcntl.h>
#include <sys/stat.h>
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
    // open takes the lowest free number, normally the gap itself; a different number is duplicated
    // onto the gap and then closed.
    int Null = ::open("/dev/null", O_RDWR);
    if (Null >= 0 && Null != Descriptor) {
      ::dup2(Null, Descriptor);
      ::close(Null);
    }
  }
}

namespace {
// The service manager connects a service's output to the journal and says so
// in JOURNAL_STREAM ("device:inode"); the lines are kept there already.
bool OutputIsJournal() {
  const char* Stream = std::getenv("JOURNAL_STREAM");
  struct stat Info;
  if (!Stream || ::fstat(STDOUT_FILENO, &Info) != 0) return false;
  unsigned long long Device = 0, Inode = 0;
  if (std::sscanf(Stream, "%llu:%llu", &Device, &Inode) != 2) return false;
  return Info.st_dev == Device && Info.st_ino == Inode;
}
}  // namespace

void ConsoleWriteLines(const std::vector<std::string>& Lines) {
  // A terminal or the journal already keeps the lines. With any other output, each non-empty line
  // also goes to syslog at notice level.
  bool Kept = ::isatty(STDOUT_FILENO) || OutputIsJournal();
  for (const std::string& Line : Lines) {
    std::cout << Line << '\n';
    if (!Kept && !Line.empty()) ::syslog(LOG_NOTICE, "%s", Line.c_str());
  }
  std::cout.flush();
}

void ConsoleWaitForEnter() {
  int Each;
  while ((Each = std::getchar()) != EOF && Each != '\n') {
  }
}

bool ConsoleInputIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }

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
  // The hook is called with the lock released, so a hook that throws or installs a new hook cannot
  // deadlock.
  if (Hook) Hook(Lines);  // a test's hook unwinds from here
  ConsoleWriteLines(Lines);
  std::this_thread::sleep_for(std::chrono::seconds(WaitSeconds));
  // _Exit ends the process at once, without running exit handlers or static destructors.
  std::_Exit(1);
}
