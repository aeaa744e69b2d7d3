#pragma once
// Taking the server off line without cutting callers off: the Start/Stop and
// Exit commands, the delay dialog's result, the announced countdown with its
// Abort and Shutdown NOW, the service stop, the end of the program, and the
// retry of a start that failed. Main thread only. The controller owns it and
// gives it the server's state; the console shows what it holds.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TShutdownDelay;
class TXARN;

// Which of the console's controls the operator may use now, and which it
// shows; the console follows this.
struct TConsoleControls {
  bool StartStopEnabled = true;      // button and menu item
  bool DisableLoginsEnabled = true;  // check box and menu item
  bool ExitEnabled = true;
  bool ExitVisible = true;
  bool ConfigureVisible = true;
  bool AbortEnabled = false;  // "A&bort Shutdown", button and menu item
  bool AbortVisible = false;
  bool ShutdownNowEnabled = false;  // "Sh&utdown NOW", button and menu item
  bool ShutdownNowVisible = false;
  bool CountdownSeparatorVisible = false;  // the menu separator above those two
};

class TShutdown {
 public:
  explicit TShutdown(TXARN& Server);
  ~TShutdown();
  TShutdown(const TShutdown&) = delete;
  TShutdown& operator=(const TShutdown&) = delete;

  // The Start/Stop command.
  void StartStop();
  // The Exit command (button, menu, tray, closing the main window).
  void Exit();
  // With callers on line: the delay dialog and an announced shutdown;
  // otherwise straight to ToggleServer.
  void RequestShutdown();
  void AbortShutdown();
  void ShutdownNow();
  // A service stop: callers are told, serving stops, the program ends.
  void ShutdownServer();
  // Ends the program once the server is off line.
  void ExitProgram();

  bool CountdownRunning() const { return FCountdown; }
  uint8_t ShutdownMinutes() const { return FShutdownMinutes; }
  const std::vector<std::string>& ShutdownMessage() const { return FShutdownMessage; }
  const TConsoleControls& Controls() const { return FControls; }
  TShutdownDelay& Delay() { return *FDelay; }
  // The "Unable to start server" box: shown while a failed start is retried.
  bool CycleBoxShown() const { return FCycleBoxShown; }
  void CloseCycleBox();
  // The countdown's controls are in place (logins were switched off for it).
  bool PendingState() const { return FPendingState; }

  // A start begins: Start/Stop is off until it has finished.
  void StartBegun() { FControls.StartStopEnabled = false; }
  // ToggleServer's start has finished, one way or the other.
  void StartFinished();
  // The last step of a stop.
  void AfterStop();
  // The task that held the server off line has ended.
  void TaskEnded();
  // The program ends: the delay dialog goes with it.
  void ReleaseDelay();

 private:
  void Changed();
  void DelayBegun(bool Automatic);
  void DelayCancelled();
  void ExitAfterRequest();
  void CountdownTick();
  void ArmCountdown();
  void EndCountdown();
  void EnterPendingShutdown();
  void LeavePendingShutdown();
  void ArrangeCycleRetry();
  void CycleRetry();

  TXARN& FServer;
  bool FStopFromStartStop = false;
  bool FExitPending = false;
  bool FExitAfterDialog = false;  // the open delay dialog came from Exit
  bool FCountdown = false;
  bool FPendingState = false;  // the controls are in the pending-shutdown state
  uint8_t FShutdownMinutes = 0;
  std::vector<std::string> FShutdownMessage;
  bool FSavedDisableLogins = false;
  bool FCycleBoxShown = false;
  TConsoleControls FControls;
  std::unique_ptr<TShutdownDelay> FDelay;
};
