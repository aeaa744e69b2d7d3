#pragma once
// The server's background runs, each on a thread of its own: the upkeep run
// (the upkeep program for every active game, or for one), and a scheduled
// task's run (the operator's program, with the server taken off line around
// it when the task asks). The controller knows every run, so that the
// program ends only after its runs have.

#include <string>

#include "config/RegCfig.h"
#include "platform/ProgramRun.h"
#include "session/KXThread.h"

class TRunSession : public TThreadWrapper {
 public:
  // Main thread. Runs at once.
  TRunSession();
  ~TRunSession() override;
  // Main thread: the run ends at its next step. A wait for its program ends
  // at once; the program itself runs on.
  void Stop();

 protected:
  // Waits for the program to end, at most the longest wait, and closes the
  // handle. Ends the thread when the run was stopped meanwhile.
  void WaitForProgram(TProcessHandle& Process);

 private:
  TStopEvent FStop;
  DWORD FProgramWaitMs;
};

class TUpkeepSession : public TRunSession {
 public:
  // 0: every game. Made by the controller only, which has taken the upkeep
  // running flag for it; the run gives the flag back when it is freed.
  explicit TUpkeepSession(char Letter) : FLetter(Letter) {}
  ~TUpkeepSession() override;

 protected:
  void Execute() override;

 private:
  std::string FText;
  TProcessHandle FProcess;
  char FLetter;
};

class TTaskSession : public TRunSession {
 public:
  explicit TTaskSession(int32_t Position) : FTaskPosition(Position) {}
  // The run's copy of its task, taken on the main thread when it begins.
  const TTaskNode& Task() const { return FTask; }

  // Opens the file through the system's shell; the started process, or an
  // invalid handle with the reason in Error when nothing was started.
  static TProcessHandle RunProgram(const std::string& File, const std::string& Parameters, std::string& Error);

 protected:
  void Execute() override;

 private:
  int32_t FTaskPosition;
  std::string FText;
  TProcessHandle FProcess;
  TTaskNode FTask;
};
