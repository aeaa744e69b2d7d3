// Upkeep and scheduled tasks: the schedules while the server is on line, the
// runs they start, and how a run that takes the server off line waits for it.

#include "core/Schedules.h"

#include <QEventLoop>
#include <chrono>
#include <utility>

#include "admin/ShellLaunch.h"
#include "core/Main.h"
#include "core/ShutdownDelay.h"

// ---- Schedules --------------------------------------------------------------

void TXARN::StartSchedules() {
  if (Config.UpkeepTimeValid) {
    FUpkeepSchedule->SetMode(smDaily);
    FUpkeepSchedule->SetHour(static_cast<uint16_t>(Config.UpkeepTimeIndex / 2));
    FUpkeepSchedule->SetMinute(static_cast<uint16_t>(30 * (Config.UpkeepTimeIndex % 2)));
    FUpkeepSchedule->SetPM(Config.UpkeepTimeAM ? 0 : 1);
    FUpkeepSchedule->SetEnabled(true);
  }
  HWND Window = Handle();
  for (int Position = 0; Position < Config.Tasks.Count(); ++Position) {
    TTaskNode* Task = Config.Tasks.At(Position);
    if (!Task->Active) continue;
    auto Scheduler = std::make_unique<TScheduler>();
    auto Minute = static_cast<uint16_t>(10 * Task->Minute);
    switch (Task->Mode) {
      case 0:
        Scheduler->SetMode(smHourly);
        Scheduler->SetMinute(Minute);
        break;
      case 1:
        Scheduler->SetMode(smDaily);
        Scheduler->SetMinute(Minute);
        Scheduler->SetHour(static_cast<uint16_t>(Task->Hour));
        Scheduler->SetPM(static_cast<uint16_t>(Task->AmPm));
        break;
      case 2:
        Scheduler->SetMode(smWeekly);
        Scheduler->SetMinute(Minute);
        Scheduler->SetHour(static_cast<uint16_t>(Task->Hour));
        Scheduler->SetWeekday(static_cast<uint16_t>(Task->Day));
        Scheduler->SetPM(static_cast<uint16_t>(Task->AmPm));
        break;
      default:
        break;
    }
    Scheduler->SetTag(Position + 1);
    // On the scheduler thread: only a message, never a wait for the main thread.
    Scheduler->SetOnTrigger([Window](TScheduler* Sender) {
      PostMessage(Window, WM_TASK_TRIGGER, static_cast<WPARAM>(Sender->Tag() - 1), 0);
    });
    Scheduler->SetEnabled(true);
    Task->Scheduler = Scheduler.get();
    FTaskSchedules.push_back(std::move(Scheduler));
  }
}

void TXARN::StopSchedules() {
  FUpkeepSchedule->SetEnabled(false);
  for (int Position = 0; Position < Config.Tasks.Count(); ++Position) Config.Tasks.At(Position)->Scheduler = nullptr;
  FTaskSchedules.clear();
}

void TXARN::UpkeepRequested() {
  // A trigger posted just before the schedule was stopped finds the server
  // off line: there is no daily run to start, and no next time to tell.
  if (FEnding || !FOnline || !FUpkeepSchedule->Enabled()) return;
  if (UpkeepRunning) {
    LogLine("Upkeep skipped: external maintenance is already running.", "UPKEEP");
    return;
  }
  LogLine("");
  LogLine("Starting Upkeep.  Will run again on " + ScheduleTimeText(FUpkeepSchedule->NextTime()) + ".", "UPKEEP");
  LogLine("");
  StartUpkeep(0);
}

bool TXARN::StartUpkeep(char Letter) {
  if (FEnding) return false;
  // One upkeep run at a time, daily or remote: two on the same game data
  // would both move it on a day. The run holds the flag until it is freed.
  if (UpkeepRunning.exchange(true)) return false;
  TThreadWrapper::New<TUpkeepSession>(Letter);
  return true;
}

void TXARN::StartTask(int Position) {
  // Schedules run only while the server is on line; a request that crossed
  // the stop has no server to take off line and bring back.
  if (FEnding || !FOnline || FClosingInProgress) return;
  if (Position < 0 || Position >= Config.Tasks.Count()) return;
  TThreadWrapper::New<TTaskSession>(Position);
}

// Main thread, for the run's thread: the Start/Stop command on the task's
// behalf. With callers on line it opens the delay dialog for the task; the
// run then waits, suspended, until the server is off line (or it is ended).
void TXARN::BeginTaskShutdown(TTaskSession* Run) {
  // Another stop under way (the operator's, or another task's) would be
  // undone by this task bringing the server back when it ends.
  if (FTaskShutdownPending || !FOnline || FClosingInProgress || FCountdown || FDelay->Shown()) {
    LogLine("Scheduled task " + Run->Task().Name + " skipped: the server is already being taken off line.", "TASK");
    Run->Terminate();
    return;
  }
  FTaskShutdownPending = true;
  FTaskRun = Run;
  StartStop();
  if (!Run->Terminated() && FOnline) Run->Suspend();
}

void TXARN::EndTaskShutdown(TTaskSession* Run) {
  if (FTaskRun != Run) return;
  FTaskShutdownPending = false;
  FTaskRun = nullptr;
  if (!FPendingState && !FCycleBoxShown) FControls.StartStopEnabled = true;
  ShutdownChanged();
  if (OnServingChanged) OnServingChanged();
  // A cycle asked for while the task held the server off line.
  if (std::exchange(FRestartPending, false) && !FOnline && !FClosingInProgress && !FEnding) StartStop();
}

void TXARN::RunEnded(TRunSession* Run) {
  FRuns.erase(Run);
  if (FTaskRun == Run) {
    FTaskRun = nullptr;
    FTaskShutdownPending = false;
  }
  if (FEnding && FRuns.empty() && !FProgramEnded) EndMainLoop();
}

// Stops every run; with Wait, runs the main loop until they are gone (their
// threads hand work to it on their way out).
void TXARN::EndRuns(bool Wait) {
  for (TRunSession* Run : std::set<TRunSession*>(FRuns)) Run->Stop();
  if (!Wait) return;
  auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  QEventLoop Loop;
  while (!FRuns.empty() && std::chrono::steady_clock::now() < Deadline)
    Loop.processEvents(QEventLoop::WaitForMoreEvents, 100);
}

// ---- Runs -------------------------------------------------------------------

TRunSession::TRunSession() : TThreadWrapper(false), FProgramWaitMs(XARN->Waits.ProgramWaitMs) {
  XARN->FRuns.insert(this);
}

TRunSession::~TRunSession() {
  if (XARN) XARN->RunEnded(this);
}

void TRunSession::Stop() {
  FStop.Set();
  Terminate();
}

void TRunSession::WaitForProgram(TProcessHandle& Process) {
  TRunWait Result = WaitForProcessOrStop(Process, FProgramWaitMs, FStop);
  CloseProcessHandle(Process);
  if (Result == rwStopped) CheckTerminated();
}

// Main thread, once the run's thread has ended however it ended.
TUpkeepSession::~TUpkeepSession() {
  if (XARN) XARN->UpkeepRunning = false;
}

void TUpkeepSession::Execute() {
  struct TGame {
    char Letter;
    bool Active;
    bool FilesPresent;
    std::string Directory, Title;
  };
  std::vector<TGame> Games;
  bool Show = true;
  // The list belongs to the main thread; the run works from a copy.
  Synchronize([&] {
    for (int Position = 1; Position <= Config.Games.Count(); ++Position) {
      const TGameNode* Game = GameAt(Position);
      Games.push_back({Game->Letter, Game->Active, Game->FilesPresent, Game->Directory, Game->Title});
    }
    Show = Config.UpkeepShow;
  });
  FProcess = TProcessHandle();
  for (const TGame& Game : Games) {
    if (FLetter && Game.Letter != FLetter) continue;
    if (Terminated()) CheckTerminated();
    FProcess = TProcessHandle();
    if (!Game.Active || !Game.FilesPresent) continue;
    if (!FLetter) {
      FText = "Spawning external maintenance...";
      Synchronize([this] { XARN->LogLine(FText, "UPKEEP"); });
    }
    FProcess = LaunchInShell({"UPKEEP", "", Game.Directory, Game.Title, Show ? "CLOSE" : "CLOSE HIDE", ""}, true);
    if (!FProcess.Valid()) continue;
    FText = "Running Upkeep: " + Game.Directory;
    Synchronize([this] { XARN->SetStatus(FText); });
    WaitForProgram(FProcess);
  }
  FProcess = TProcessHandle();
  if (!FLetter) {
    FText = "Finished external maintenance.";
    Synchronize([this] { XARN->LogLine(FText, "UPKEEP"); });
    Synchronize([this] { XARN->SetStatus(FText); });
  }
}

TProcessHandle TTaskSession::RunProgram(const std::string& File, const std::string& Parameters, std::string& Error) {
  // The program starts in its own directory.
  size_t Slash = File.rfind('/');
  std::string Directory = Slash == std::string::npos ? std::string() : File.substr(0, Slash + 1);
  TProcessHandle Process;
  if (!ShellOpen(File, Parameters, Directory, Process, Error)) return TProcessHandle();
  return Process;
}

void TTaskSession::Execute() {
  FProcess = TProcessHandle();
  bool Found = false;
  Synchronize([this, &Found] {
    if (TTaskNode* Task = FTaskPosition >= 0 ? Config.Tasks.At(FTaskPosition) : nullptr) {
      FTask = *Task;
      FTask.Scheduler = nullptr;
      Found = true;
    }
  });
  if (!Found) return;

  if (FTask.DisableServer) {
    Synchronize([this] { XARN->BeginTaskShutdown(this); });
    // Here once the server is off line, or when the shutdown was aborted,
    // cancelled or the program ends.
    if (Terminated()) {
      Synchronize([this] { XARN->EndTaskShutdown(this); });
      return;
    }
  }

  FText = "Running scheduled task: " + FTask.Name;
  Synchronize([this] { XARN->LogLine(FText, "TASK"); });
  Synchronize([this] { XARN->SetStatus(FText); });
  if (Terminated()) CheckTerminated();
  std::string Error;
  FProcess = RunProgram(FTask.Task, FTask.Command, Error);
  if (FProcess.Valid()) {
    WaitForProgram(FProcess);
  } else {
    Synchronize([this, &Error] { XARN->LogError("Unable to start " + FTask.Task + ": " + Error); });
  }
  FProcess = TProcessHandle();
  FText = "Finished running " + FTask.Name;
  Synchronize([this] { XARN->LogLine(FText, "TASK"); });
  if (FTask.DisableServer) {
    Synchronize([this] {
      XARN->EndTaskShutdown(this);
      // Serving again, unless a cycle that waited for the task already did.
      if (!XARN->Online() && !XARN->ClosingInProgress()) XARN->StartStop();
    });
  }
  Synchronize([this] { XARN->SetStatus(FText); });
}
