// Taking the server off line without cutting callers off: the Start/Stop and
// Exit commands, the delay dialog's result, the announced countdown with its
// Abort and Shutdown NOW, the service stop, the end of the program, and the
// retry of a start that failed.

#include <QCoreApplication>
#include <QObject>

#include "config/RegCfig.h"
#include "core/Main.h"
#include "core/Schedules.h"
#include "core/ShutdownDelay.h"
#include "service/ServiceRuntime.h"

void TXARN::ShutdownChanged() {
  if (OnShutdownChanged) OnShutdownChanged();
}

// Work that must not run inside a timer callback: a stop waits for sessions
// that may themselves be waiting for the timer service.
void TXARN::Defer(std::function<void()> Work) {
  QMetaObject::invokeMethod(FDeferred.get(), std::move(Work), Qt::QueuedConnection);
}

void TXARN::StartStop() {
  // The task's program works on data callers would reach: the task brings
  // the server back itself when the program has ended.
  if (TaskHoldsServerOffline()) {
    LogLine("The server stays off line until scheduled task " + FTaskRun->Task().Name + " has finished.", "TASK");
    return;
  }
  FStopFromStartStop = true;
  RequestShutdown();
}

void TXARN::Exit() {
  FStopFromStartStop = false;
  if (!FOnline && !FClosingInProgress) {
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
void TXARN::ExitAfterRequest() {
  if (ShuttingDown) ExitProgram();
}

void TXARN::RequestShutdown() {
  // One stop at a time: a second one while callers are being let go, a
  // countdown runs or the dialog is open has nothing to add.
  if (FEnding || FClosingInProgress || FCountdown || FDelay->Shown()) return;
  if (FActivePlayers + FActiveAdmins == 0) {
    ToggleServer();
    return;
  }
  const TTaskNode* Task = FTaskShutdownPending && FTaskRun ? &FTaskRun->Task() : nullptr;
  FDelay->SecondMs = Waits.AutoStartSecondMs;
  FDelay->Open(Task, Unattended);
  if (Unattended && !Task)
    LogLine("Shutdown requested with callers on line and nobody to answer: it begins in " +
            std::to_string(TShutdownDelay::AutoStartSeconds) + " seconds with a delay of " +
            MinutesText(FDelay->Minutes()));
}

void TXARN::DelayBegun(bool Automatic) {
  bool FromExit = std::exchange(FExitAfterDialog, false);
  // The server may have gone off line some other way while the dialog was open.
  if (!FOnline || FClosingInProgress || FEnding) return;
  if (Automatic)
    LogLine(std::string("Shutdown begun by itself: ") +
            (FDelay->Minutes() ? "the server will shut down in " + MinutesText(FDelay->Minutes())
                               : "the server is shutting down."));
  FShutdownMessage = FDelay->Lines();
  FShutdownMinutes = FDelay->Minutes();
  Broadcast("");
  Broadcast("");
  if (!FShutdownMessage.empty()) {
    for (const std::string& Line : FShutdownMessage) Broadcast(Line);
    Broadcast("");
  }
  if (FShutdownMinutes > 0) {
    EnterPendingShutdown();
    FCountdown = true;
    Broadcast("\aThe server will shut down in " + MinutesText(FShutdownMinutes));
    SetStatus("Shutdown in " + MinutesText(FShutdownMinutes));
    FServerTimers.RemoveTimer("ShutdownTimer");
    ArmCountdown();
    ShutdownChanged();
  } else {
    Broadcast("\aThe server is shutting down.");
    SetStatus("Shutting down");
    ToggleServer();
  }
  if (FromExit) ExitAfterRequest();
}

void TXARN::DelayCancelled() {
  bool FromExit = std::exchange(FExitAfterDialog, false);
  if (FTaskShutdownPending && FTaskRun) FTaskRun->Terminate();
  if (FromExit) ExitAfterRequest();
}

// The next step of the countdown: from five minutes to three after two
// minutes, otherwise one minute less after one minute.
void TXARN::ArmCountdown() {
  int32_t Interval;
  if (FShutdownMinutes == 5) {
    FShutdownMinutes = 3;
    Interval = 2 * Waits.CountdownMinuteMs;
  } else {
    FShutdownMinutes = static_cast<uint8_t>(FShutdownMinutes - 1);
    Interval = Waits.CountdownMinuteMs;
  }
  FServerTimers.StartTimer("ShutdownTimer", Interval, [this] { Defer([this] { CountdownTick(); }); });
}

void TXARN::CountdownTick() {
  if (!FCountdown) return;
  Broadcast("");
  Broadcast("");
  if (FShutdownMinutes > 0) {
    Broadcast("\aThe server will shut down in " + MinutesText(FShutdownMinutes));
    SetStatus("Shutdown in " + MinutesText(FShutdownMinutes));
  } else {
    Broadcast("\aThe server is shutting down.");
    SetStatus("Shutting down");
  }
  FServerTimers.RemoveTimer("ShutdownTimer");
  if (FShutdownMinutes > 0)
    ArmCountdown();
  else
    EndCountdown();
}

// The countdown has run out (or was overridden): stop, then back to the
// console after Start/Stop, or the end of the program after Exit.
void TXARN::EndCountdown() {
  FCountdown = false;
  if (FOnline) ToggleServer();
  FServerTimers.RemoveTimer("ShutdownTimer");
  if (FStopFromStartStop)
    LeavePendingShutdown();
  else
    ExitProgram();
  ShutdownChanged();
}

void TXARN::AbortShutdown() {
  if (!FCountdown) return;
  FServerTimers.RemoveTimer("ShutdownTimer");
  Broadcast("");
  Broadcast("");
  Broadcast("\aAborting shutdown.");
  SetStatus("Shutdown aborted");
  FCountdown = false;
  LeavePendingShutdown();
  // The task that asked for the stop ends without running its program.
  if (FTaskShutdownPending && FTaskRun) FTaskRun->Terminate();
  ShutdownChanged();
}

void TXARN::ShutdownNow() {
  if (!FCountdown) return;
  Broadcast("");
  Broadcast("");
  Broadcast("\aShutdown delay overridden.  The server is shutting down.");
  SetStatus("Shutting down");
  EndCountdown();
}

void TXARN::ShutdownServer() {
  if (FOnline && !FClosingInProgress) Broadcast("\aThe server is shutting down.");
  ExitProgram();
}

void TXARN::ExitProgram() {
  if (FEnding) return;
  // The service manager hears that the service is on its way out.
  if (Config.AsService && Config.OSPlatformId == 2) ReportStopped();
  // Serving stops first; the program ends with the last session.
  if (FOnline || FClosingInProgress) {
    FExitPending = true;
    FRestartPending = false;
    ToggleServer();
    return;
  }
  FEnding = true;
  FExitAfterDialog = false;
  FDelay->Close();
  FServerTimers.RemoveTimer("ShutdownTimer");
  FServerTimers.RemoveTimer("CycleServer");
  FCountdown = false;
  FCycleBoxShown = false;
  ShutdownChanged();
  // Upkeep and task runs end first, so no thread is left waiting for a main
  // loop that has gone; the last one to end ends the loop.
  EndRuns(false);
  if (FRuns.empty()) EndMainLoop();
}

void TXARN::EndMainLoop() {
  FProgramEnded = true;
  QCoreApplication::quit();
}

// The console's controls while a countdown runs: logins off, no Start/Stop,
// Exit or Configure, but Abort and Shutdown NOW.
void TXARN::EnterPendingShutdown() {
  FSavedDisableLogins = DisableLogins;
  DisableLogins = true;
  FPendingState = true;
  FControls.DisableLoginsEnabled = false;
  FControls.StartStopEnabled = false;
  FControls.ExitEnabled = false;
  FControls.ExitVisible = false;
  FControls.ConfigureVisible = false;
  FControls.AbortEnabled = FControls.AbortVisible = true;
  FControls.ShutdownNowEnabled = FControls.ShutdownNowVisible = true;
  FControls.CountdownSeparatorVisible = true;
  if (OnServingChanged) OnServingChanged();
  ShutdownChanged();
}

void TXARN::LeavePendingShutdown() {
  // Disable Logins is given back only by the countdown that took it: a start
  // that failed and was retried leaves the operator's choice as it is.
  if (FPendingState) DisableLogins = FSavedDisableLogins;
  FPendingState = false;
  FControls.DisableLoginsEnabled = true;
  FControls.StartStopEnabled = !TaskHoldsServerOffline();
  FControls.ExitEnabled = FControls.ExitVisible = true;
  FControls.ConfigureVisible = true;
  FControls.AbortEnabled = FControls.AbortVisible = false;
  FControls.ShutdownNowEnabled = FControls.ShutdownNowVisible = false;
  FControls.CountdownSeparatorVisible = false;
  if (OnServingChanged) OnServingChanged();
  ShutdownChanged();
}

// ToggleServer's start has finished, one way or the other.
void TXARN::StartFinished() {
  if (FOnline) {
    CloseCycleBox();
    FControls.StartStopEnabled = true;
  } else if (Config.CycleServer && !FEnding) {
    ArrangeCycleRetry();  // Start/Stop stays off while the box is shown
  } else {
    FControls.StartStopEnabled = true;
  }
  ShutdownChanged();
}

void TXARN::ArrangeCycleRetry() {
  FServerTimers.RemoveTimer("CycleServer");
  FServerTimers.StartTimer("CycleServer", Waits.CycleRetryMs, [this] { Defer([this] { CycleRetry(); }); });
  if (FCycleBoxShown) return;
  FCycleBoxShown = true;
  ShutdownChanged();
}

void TXARN::CycleRetry() {
  FServerTimers.RemoveTimer("CycleServer");
  if (!FCycleBoxShown || FOnline) return;
  StartStop();  // nobody is on line: it starts serving, or arms the retry again
}

void TXARN::CloseCycleBox() {
  if (!FCycleBoxShown) return;
  FServerTimers.RemoveTimer("CycleServer");
  FCycleBoxShown = false;
  if (!FOnline) LeavePendingShutdown();
  ShutdownChanged();
}

// The last step of a stop.
void TXARN::AfterStop() {
  // A dialog or countdown for a server that went off line some other way has
  // nothing left to do.
  if (FDelay->Shown()) {
    FExitAfterDialog = false;
    FDelay->Close();
  }
  bool Exiting = FExitPending;
  if (FCountdown) {
    FCountdown = false;
    FServerTimers.RemoveTimer("ShutdownTimer");
    if (FStopFromStartStop)
      LeavePendingShutdown();
    else
      Exiting = true;
  }
  if (Exiting) {
    ExitProgram();
    return;
  }
  if (FTaskShutdownPending && FTaskRun) {
    // The task's program runs now; a cycle asked for meanwhile waits for the
    // task to end (EndTaskShutdown).
    FControls.StartStopEnabled = false;
    ShutdownChanged();
    FTaskRun->Resume();
    return;
  }
  if (FRestartPending) {
    // A cycle: serve again, from the main loop rather than from inside the
    // last session's release.
    FRestartPending = false;
    Defer([this] {
      if (!FOnline && !FEnding) StartStop();
    });
  }
}
