#pragma once
// Helpers shared by the test programs.

#include <functional>
#include <map>
#include <string>
#include <vector>

// Runs the main loop until the condition holds or the time is up; returns
// whether it held. The loop sleeps until an event arrives or a 10 ms slice ends.
bool PumpUntil(const std::function<bool()>& Condition, int TimeoutMs = 5000);
// Runs the main loop for a while (to show that something does not happen).
void PumpFor(int Milliseconds);

// A fresh directory under /tmp, removed with everything in it at the end.
class TTempDir {
 public:
  TTempDir();
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  const std::string& Path() const { return FPath; }
  std::string File(const std::string& Name) const { return FPath + "/" + Name; }

 private:
  std::string FPath;
};

// A configuration store of its own for one test; the process's store is put
// back at the end.
class TTempRegistry {
 public:
  TTempRegistry();
  ~TTempRegistry();
  const std::string& Path() const { return FPath; }
  const TTempDir& Dir() const { return FDir; }

 private:
  TTempDir FDir;
  std::string FPath;
};

std::string ReadWholeFile(const std::string& Path);
void WriteWholeFile(const std::string& Path, const std::string& Bytes);

struct TProgramResult {
  int ExitCode = -1;  // -1: did not finish in time or crashed
  std::string Output;
  std::string Errors;
};
// Runs a program to its end with extra environment variables and the given
// standard input; kills it when it outlives the time limit.
TProgramResult RunProgram(const std::string& Program, const std::vector<std::string>& Arguments,
                          const std::map<std::string, std::string>& Environment = {}, const std::string& Input = "",
                          int TimeoutMs = 30000);
