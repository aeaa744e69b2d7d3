#pragma once
// Running an operator's program as a scheduled task: started directly when it
// is an executable file, otherwise handed to the desktop's opener; and the
// wait for it, which the server can cut short when it ends.

#include <string>
#include <vector>

#include "platform/Process.h"

// A flag another thread can wait on together with a process. Once set it
// stays set.
class TStopEvent {
 public:
  TStopEvent();
  ~TStopEvent();
  TStopEvent(const TStopEvent&) = delete;
  TStopEvent& operator=(const TStopEvent&) = delete;
  void Set();
  bool IsSet() const;
  int Descriptor() const { return FDescriptor; }

 private:
  int FDescriptor;
};

enum TRunWait { rwEnded, rwTimedOut, rwStopped, rwFailed };
// Waits for the process to end, at most TimeoutMs (INFINITE: no limit), or
// until Stop is set.
TRunWait WaitForProcessOrStop(const TProcessHandle& Process, DWORD TimeoutMs, const TStopEvent& Stop);

// The parameters as words: split at blanks, double quotes keep blanks inside
// a word and are themselves dropped.
std::vector<std::string> SplitParameters(const std::string& Parameters);

// Opens File with Parameters in Directory (ours when empty). An executable
// file runs with the parameters as its words; any other existing file goes to
// "xdg-open" when a desktop (a display) is there to open it with. Standard
// input is /dev/null; no descriptor of ours reaches the program. False, with
// the reason in Error, when nothing was started.
bool ShellOpen(const std::string& File, const std::string& Parameters, const std::string& Directory,
               TProcessHandle& Process, std::string& Error);
