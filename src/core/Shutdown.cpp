#include "core/Shutdown.h"

#include <utility>

#include "config/RegCfig.h"
#include "core/Main.h"
#include "core/Schedules.h"
#include "core/ShutdownDelay.h"
#include "service/ServiceRuntime.h"

TShutdown::TShutdown(TXARN& Server) : FServer(Server), FDelay(std::make_unique<TShutdownDelay>()) {
  FDelay->OnChanged = [this] { Changed(); };
  // The automatic start comes from the dialog's timer callback.
  FDelay->OnBegin = [this](bool Automatic) {
    if (Automatic)
      FServer.Defer([this] { DelayBegun(true); });
    else
      DelayBegun(false);
  };
  FDelay->OnCancel = [this] { DelayCancelled(); };
}

TShutdown::~TShutdown() = default;

void TShutdown::ReleaseDelay() { FDelay.reset(); }

void TShutdown::Changed() {
  if (FServer.OnShutdownChanged) FServer.OnShutdownChanged();
}

void TShutdown::StartStop() {
  // The task's program works on data callers would reach: the task brings
  // the server back itself when the program has ended.
  if (FServer.TaskHoldsServerOffline()) {
    FServer.LogLine("The server stays off line until scheduled task " + FServer.FSchedules.TaskRun()->Task().Name +
                        " has finished.",
                    "TASK");
    return;
  }
  FStopFromStartStop = true;
  RequestShutdown();
}

void TShutdown::Exit() {
  FStopFromStartStop = false;
  if (!FServer.FOnline && !FServer.FClosingInProgress) {
    ExitProgram();
    return;
  }
  RequestShutdown();
  if (FDelay->Shown())
    FExitAfterDialog = true;  // the rest when the operator has chosen
  else
    ExitAfterRequest();
}

// After the delay dialog of an Exit: once the server is being stopped, the
// program ends when it is off line. A countdown ends the program itself; a
// cancelled dialog leaves it running.
void TShutdown::ExitAfterRequest() {
  if (FServer.ShuttingDown) ExitProgram();
}

void TShutdown::RequestShutdown() {
  // One stop at a time: a second one while callers are being let go, a
  // countdown runs or the dialog is open has nothing to add.
  if (FServer.FEnding || FServer.FClosingInProgress || FCountdown || FDelay->Shown()) return;
  if (FServer.FNodes.Active() == 0) {
    FServer.ToggleServer();
    return;
  }
  const TTaskNode* Task =
      FServer.FSchedules.TaskHoldingServer() ? &FServer.FSchedules.TaskHoldingServer()->Task() : nullptr;
  FDelay->SecondMs = FServer.Waits.AutoStartSecondMs;
  FDelay->Open(Task, FServer.Unattended);
  if (FServer.Unattended && !Task)
    FServer.LogLine("Shutdown requested with callers on line and nobody to answer: it begins in " +
                    std::to_string(TShutdownDelay::AutoStartSeconds) + " seconds with a delay of " +
                    MinutesText(FDelay->Minutes()));
}

void TShutdown::DelayBegun(bool Automatic) {
  bool FromExit = std::exchange(FExitAfterDialog, false);
  // The server may have gone off line some other way while the dialog was open.
  if (!FServer.FOnline || FServer.FClosingInProgress || FServer.FEnding) return;
  if (Automatic)
    FServer.LogLine(std::string("Shutdown begun by itself: ") +
                    (FDelay->Minutes() ? "the server will shut down in " + MinutesText(FDelay->Minutes())
                                       : "the server is shutting down."));
  FShutdownMessage = FDelay->Lines();
  FShutdownMinutes = FDelay->Minutes();
  FServer.FNodes.Broadcast("");
  FServer.FNodes.Broadcast("");
  if (!FShutdownMessage.empty()) {
    for (const std::string& Line : FShutdownMessage) FServer.FNodes.Broadcast(Line);
    FServer.FNodes.Broadcast("");
  }
  if (FShutdownMinutes > 0) {
    EnterPendingShutdown();
    FCountdown = true;
    FServer.FNodes.Broadcast("\aThe server will shut down in " + MinutesText(FShutdownMinutes));
    FServer.SetStatus("Shutdown in " + MinutesText(FShutdownMinutes));
    FServer.FServerTimers.RemoveTimer("ShutdownTimer");
    ArmCountdown();
    Changed();
  } else {
    FServer.FNodes.Broadcast("\aThe server is shutting down.");
    FServer.SetStatus("Shutting down");
    FServer.ToggleServer();
  }
  if (FromExit) ExitAfterRequest();
}

void TShutdown::DelayCancelled() {
  bool FromExit = std::exchange(FExitAfterDialog, false);
  if (TTaskSession* Task = FServer.FSchedules.TaskHoldingServer()) Task->Terminate();
  if (FromExit) ExitAfterRequest();
}

// The next step of the countdown: from five minutes to three after two
// minutes, otherwise one minute less after one minute.
void TShutdown::ArmCountdown() {
  int32_t Interval;
  if (FShutdownMinutes == 5) {
    FShutdownMinutes = 3;
    Interval = 2 * FServer.Waits.CountdownMinuteMs;
  } else {
    FShutdownMinutes = static_cast<uint8_t>(FShutdownMinutes - 1);
    Interval = FServer.Waits.CountdownMinuteMs;
  }
  FServer.FServerTimers.StartTimer("ShutdownTimer", Interval, [this] { FServer.Defer([this] { CountdownTick(); }); });
}

void TShutdown::CountdownTick() {
  if (!FCountdown) return;
  FServer.FNodes.Broadcast("");
  FServer.FNodes.Broadcast("");
  if (FShutdownMinutes > 0) {
    FServer.FNodes.Broadcast("\aThe server will shut down in " + MinutesText(FShutdownMinutes));
    FServer.SetStatus("Shutdown in " + MinutesText(FShutdownMinutes));
  } else {
    FServer.FNodes.Broadcast("\aThe server is shutting down.");
    FServer.SetStatus("Shutting down");
  }
  FServer.FServerTimers.RemoveTimer("ShutdownTimer");
  if (FShutdownMinutes > 0)
    ArmCountdown();
  else
    EndCountdown();
}

// The countdown has run out (or was overridden): stop, then back to the
// console after Start/Stop, or the end of the program after Exit.
void TShutdown::EndCountdown() {
  FCountdown = false;
  if (FServer.FOnline) FServer.ToggleServer();
  FServer.FServerTimers.RemoveTimer("ShutdownTimer");
  if (FStopFromStartStop)
    LeavePendingShutdown();
  else
    ExitProgram();
  Changed();
}

void TShutdown::AbortShutdown() {
  if (!FCountdown) return;
  FServer.FServerTimers.RemoveTimer("ShutdownTimer");
  FServer.FNodes.Broadcast("");
  FServer.FNodes.Broadcast("");
  FServer.FNodes.Broadcast("\aAborting shutdown.");
  FServer.SetStatus("Shutdown aborted");
  FCountdown = false;
  LeavePendingShutdown();
  // The task that asked for the stop ends without running its program.
  if (TTaskSession* Task = FServer.FSchedules.TaskHoldingServer()) Task->Terminate();
  Changed();
}

void TShutdown::ShutdownNow() {
  if (!FCountdown) return;
  FServer.FNodes.Broadcast("");
  FServer.FNodes.Broadcast("");
  FServer.FNodes.Broadcast("\aShutdown delay overridden.  The server is shutting down.");
  FServer.SetStatus("Shutting down");
  EndCountdown();
}

void TShutdown::ShutdownServer() {
  if (FServer.FOnline && !FServer.FClosingInProgress) FServer.FNodes.Broadcast("\aThe server is shutting down.");
  ExitProgram();
}

void TShutdown::ExitProgram() {
  if (FServer.FEnding) return;
  // The service manager hears that the service is on its way out.
  if (Config.AsService && Config.OSPlatformId == 2) ReportStopped();
  // Serving stops first; the program ends with the last session.
  if (FServer.FOnline || FServer.FClosingInProgress) {
    FExitPending = true;
    FServer.FRestartPending = false;
    FServer.ToggleServer();
    return;
  }
  FServer.FEnding = true;
  FExitAfterDialog = false;
  FDelay->Close();
  FServer.FServerTimers.RemoveTimer("ShutdownTimer");
  FServer.FServerTimers.RemoveTimer("CycleServer");
  FCountdown = false;
  FCycleBoxShown = false;
  Changed();
  // Upkeep and task runs end first, so no thread is left waiting for a main
  // loop that has gone; the last one to end ends the loop.
  FServer.FSchedules.EndRuns(false);
  if (FServer.FSchedules.RunCount() == 0) FServer.EndMainLoop();
}

// The console's controls while a countdown runs: logins off, no Start/Stop,
// Exit or Configure, but Abort and Shutdown NOW.
void TShutdown::EnterPendingShutdown() {
  FSavedDisableLogins = FServer.DisableLogins;
  FServer.DisableLogins = true;
  FPendingState = true;
  FControls.DisableLoginsEnabled = false;
  FControls.StartStopEnabled = false;
  FControls.ExitEnabled = false;
  FControls.ExitVisible = false;
  FControls.ConfigureVisible = false;
  FControls.AbortEnabled = FControls.AbortVisible = true;
  FControls.ShutdownNowEnabled = FControls.ShutdownNowVisible = true;
  FControls.CountdownSeparatorVisible = true;
  if (FServer.OnServingChanged) FServer.OnServingChanged();
  Changed();
}

void TShutdown::LeavePendingShutdown() {
  // Disable Logins is given back only by the countdown that took it: a start
  // that failed and was retried leaves the operator's choice as it is.
  if (FPendingState) FServer.DisableLogins = FSavedDisableLogins;
  FPendingState = false;
  FControls.DisableLoginsEnabled = true;
  FControls.StartStopEnabled = !FServer.TaskHoldsServerOffline();
  FControls.ExitEnabled = FControls.ExitVisible = true;
  FControls.ConfigureVisible = true;
  FControls.AbortEnabled = FControls.AbortVisible = false;
  FControls.ShutdownNowEnabled = FControls.ShutdownNowVisible = false;
  FControls.CountdownSeparatorVisible = false;
  if (FServer.OnServingChanged) FServer.OnServingChanged();
  Changed();
}

// ToggleServer's start has finished, one way or the other.
void TShutdown::StartFinished() {
  if (FServer.FOnline) {
    CloseCycleBox();
    FControls.StartStopEnabled = true;
  } else if (Config.CycleServer && !FServer.FEnding) {
    ArrangeCycleRetry();  // Start/Stop stays off while the box is shown
  } else {
    FControls.StartStopEnabled = true;
  }
  Changed();
}

void TShutdown::ArrangeCycleRetry() {
  FServer.FServerTimers.RemoveTimer("CycleServer");
  FServer.FServerTimers.StartTimer("CycleServer", FServer.Waits.CycleRetryMs,
                                   [this] { FServer.Defer([this] { CycleRetry(); }); });
  if (FCycleBoxShown) return;
  FCycleBoxShown = true;
  Changed();
}

void TShutdown::CycleRetry() {
  FServer.FServerTimers.RemoveTimer("CycleServer");
  if (!FCycleBoxShown || FServer.FOnline) return;
  StartStop();  // nobody is on line: it starts serving, or arms the retry again
}

void TShutdown::CloseCycleBox() {
  if (!FCycleBoxShown) return;
  FServer.FServerTimers.RemoveTimer("CycleServer");
  FCycleBoxShown = false;
  if (!FServer.FOnline) LeavePendingShutdown();
  Changed();
}

// The last step of a stop.
void TShutdown::AfterStop() {
  // A dialog or countdown for a server that went off line some other way has
  // nothing left to do.
  if (FDelay->Shown()) {
    FExitAfterDialog = false;
    FDelay->Close();
  }
  bool Exiting = FExitPending;
  if (FCountdown) {
    FCountdown = false;
    FServer.FServerTimers.RemoveTimer("ShutdownTimer");
    if (FStopFromStartStop)
      LeavePendingShutdown();
    else
      Exiting = true;
  }
  if (Exiting) {
    ExitProgram();
    return;
  }
  if (TTaskSession* Task = FServer.FSchedules.TaskHoldingServer()) {
    // The task's program runs now; a cycle asked for meanwhile waits for the
    // task to end (EndTaskShutdown).
    FControls.StartStopEnabled = false;
    Changed();
    Task->Resume();
    return;
  }
  if (FServer.FRestartPending) {
    // A cycle: serve again, from the main loop rather than from inside the
    // last session's release.
    FServer.FRestartPending = false;
    FServer.Defer([this] {
      if (!FServer.FOnline && !FServer.FEnding) StartStop();
    });
  }
}

void TShutdown::TaskEnded() {
  if (!FPendingState && !FCycleBoxShown) FControls.StartStopEnabled = true;
  Changed();
}
