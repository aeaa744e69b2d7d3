#pragma once
// The console of a window program: standard output and input. Without a
// terminal, lines also go to the system log so that a service's last words
// are not lost.

#include <functional>
#include <string>
#include <vector>

// Opens /dev/null on any of the standard descriptors 0, 1 and 2 that the
// program was started without, so that no socket or file of ours ever gets
// one of those numbers (socket number 0 means "none" to the server).
void EnsureStandardDescriptors();

void ConsoleWriteLines(const std::vector<std::string>& Lines);
// Waits for the Enter key on standard input; returns at once at end of input.
void ConsoleWaitForEnter();
// Standard input is a terminal, where somebody could press Enter.
bool ConsoleInputIsTerminal();

// A fatal start-up failure: show the lines, wait, end the process with exit
// code 1. Tests install a hook that records the lines and unwinds instead.
using TFatalHook = std::function<void(const std::vector<std::string>& Lines)>;
void SetFatalHook(TFatalHook Hook);
[[noreturn]] void FatalExit(const std::vector<std::string>& Lines, int WaitSeconds = 10);
