/*
 * Counts the live alien server processes that belong to one test root by scanning /proc. A process
 * counts when its first argument is exactly QV, its command line contains the root's
 * percent-encoded DATA pair, and its state is neither Z nor X.
 */
#include "RunningAliens.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "kit/CommandLine.h"

int AliensRunning(const std::string& Root) {
  const std::string Data = "DATA=" + PercentEncode(Root);
  int Count = 0;
  std::error_code Error;
  for (const auto& Entry : std::filesystem::directory_iterator("/proc", Error)) {
    const std::string Id = Entry.path().filename().string();
    if (Id.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream CommandLine(Entry.path() / "cmdline", std::ios::binary);
    std::stringstream Words;
    Words << CommandLine.rdbuf();
    std::string Line = Words.str();
    if (Line.compare(0, 3, std::string("QV\0", 3)) != 0 || Line.find(Data) == std::string::npos) continue;
    std::ifstream Stat(Entry.path() / "stat");
    std::string Status;
    std::getline(Stat, Status);
    // The state letter is taken after the last ')', since the process name in parentheses may
    // itself hold spaces or parentheses; a line too short to hold a state is skipped.
    size_t Close = Status.rfind(')');
    if (Close == std::string::npos || Close + 2 >= Status.size()) continue;
    char State = Status[Close + 2];
    if (State != 'Z' && State != 'X') ++Count;
  }
  return Count;
}
