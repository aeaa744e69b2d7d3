#pragma once
// The server's background runs, each on a thread of its own: the upkeep run
// (the upkeep program for every active game, or for one), and a scheduled
// task's run (the operator's program, with the server taken off line around
// it when the task asks). The controller knows every run, so that the
// program ends only after its runs have.

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "config/RegCfig.h"
#include "platform/Messages.h"
#include "platform/ProgramRun.h"
#include "session/KXThread.h"
#include "timing/KXScheduler.h"

class TRunSession;
class TTaskSession;
class TXARN;

// The daily upkeep schedule and the task schedules while the server is on
// line, the runs they start, and the task that holds the server off line
// while its program runs. Main thread only; runs reach it through Synchronize.
class TSchedules {
 public:
  explicit TSchedules(TXARN& Server) : FServer(Server) {}
  TSchedules(const TSchedules&) = delete;
  TSchedules& operator=(const TSchedules&) = delete;

  // The upkeep schedule, disabled; its trigger is posted to the window.
  void Open(HWND Window);
  void Close();
  void Start();
  void Stop();
  // WM_UPKEEP_TRIGGER and WM_TASK_TRIGGER.
  void UpkeepRequested();
  void StartTask(int Position);
  // An upkeep run for one game (its menu letter), or for all with 0; false
  // when another upkeep run has not yet ended (or the program is ending).
  bool StartUpkeep(char Letter);
  TScheduler& UpkeepSchedule() const { return *FUpkeepSchedule; }
  int RunCount() const { return static_cast<int>(FRuns.size()); }
  // Stops every run; with Wait, runs the main loop until they are gone.
  void EndRuns(bool Wait);

  bool TaskShutdownPending() const { return FTaskShutdownPending; }
  TTaskSession* TaskRun() const { return FTaskRun; }
  // The task that asked for the server to go off line for its program, if any.
  TTaskSession* TaskHoldingServer() const { return FTaskShutdownPending ? FTaskRun : nullptr; }

  // Main thread, for a run.
  void RunBegun(TRunSession* Run) { FRuns.insert(Run); }
  void RunEnded(TRunSession* Run);
  void BeginTaskShutdown(TTaskSession* Run);
  void EndTaskShutdown(TTaskSession* Run);

 private:
  TXARN& FServer;
  std::unique_ptr<TScheduler> FUpkeepSchedule;
  std::vector<std::unique_ptr<TScheduler>> FTaskSchedules;
  std::set<TRunSession*> FRuns;
  bool FTaskShutdownPending = false;
  TTaskSession* FTaskRun = nullptr;
};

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
