#pragma once
// The system's OpenSSH client in a pseudo-terminal of its own, as a caller at
// a terminal runs it: what the server sends is read from the terminal's
// master side (bounded waits that fail the test, showing what came), keys are
// typed into it. The client runs with no configuration file of the user's.

#include <sys/types.h>

#include <string>
#include <vector>

class TSshTerminal {
 public:
  // Runs "ssh Args..." with Environment ("NAME=value") added to the test's own.
  TSshTerminal(const std::vector<std::string>& Args, const std::vector<std::string>& Environment = {}, int Columns = 80,
               int Rows = 24);
  ~TSshTerminal();  // kills the client if it still runs
  TSshTerminal(const TSshTerminal&) = delete;
  TSshTerminal& operator=(const TSshTerminal&) = delete;

  void Send(const std::string& Keys);
  // Reads until Text has come and returns what came up to its end; a text that
  // does not come fails the test, showing what came instead.
  std::string Expect(const std::string& Text, int TimeoutMs = 15000);
  // Waits for the client to end; its exit status, or -1 when it did not end in time.
  int WaitForExit(int TimeoutMs = 15000);
  // Everything read from the terminal so far.
  const std::string& Seen() const { return FSeen; }
  // Kills the client at once, as a caller's vanishing machine would.
  void Kill();

 private:
  bool ReadMore(int TimeoutMs);
  pid_t FPid = -1;
  int FMaster = -1;
  std::string FSeen;
  size_t FTaken = 0;  // the part of FSeen already returned by Expect
  int FStatus = -1;
};
