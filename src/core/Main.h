#pragma once
// The server's main window, class TXARN, which is also the server controller:
// it owns the listeners, starts and stops serving, hands each accepted caller
// to a session on a free node, keeps every node's state and the server's log.
// Everything here runs on the main thread. The windows (MainForm) show this
// state and call these commands.

#include <QEventLoop>
#include <array>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "channel/KXChannelServer.h"
#include "core/OperatorConsole.h"
#include "core/ServerLog.h"
#include "core/StatsReport.h"
#include "core/TrafficMonitor.h"
#include "platform/Clock.h"
#include "platform/Messages.h"
#include "platform/Winsock.h"
#include "timing/KXScheduler.h"
#include "timing/TimerSet.h"

class QObject;
class TRunSession;
class TSession;
class TShutdownDelay;
class TTaskSession;

constexpr UINT WM_PLAYER_ACCEPT = WM_USER + 100;
constexpr UINT WM_ADMIN_ACCEPT = WM_USER + 101;
constexpr UINT WM_REMOTE_ADMIN = WM_USER + 103;
constexpr UINT WM_CLOSE_SERVER = WM_USER + 105;
constexpr UINT WM_SERVICE_STOP = WM_USER + 109;
constexpr UINT WM_TRAY_FULL = WM_USER + 114;
constexpr UINT WM_TRAY_LIMITED = WM_USER + 115;
constexpr UINT WM_SHOW_SERVER = WM_USER + 116;
constexpr UINT WM_SERVICE_LOGOFF = WM_USER + 117;
// From the scheduler thread: the daily upkeep is due; a task (wParam: its
// position in the task list) is due.
constexpr UINT WM_UPKEEP_TRIGGER = WM_USER + 118;
constexpr UINT WM_TASK_TRIGGER = WM_USER + 119;
constexpr UINT WM_NODE_SOCKET = WM_USER + 500;

constexpr int MaxNodes = 100;

// The name operators know a process priority class by ("Normal", "High"...).
const char* PriorityName(int PriorityClass);

// Node modes as the grid shows them.
enum TNodeMode { nmIdle = 0, nmInit = 1, nmMenu = 2, nmGame = 3, nmEditor = 4 };

// One row of the node grid.
struct TNodeRow {
  std::string Mode = "Idle";
  std::string User;
  std::string Status;
  std::string Address;
};

// A cached intro or game-selection screen, shared with sessions under the screen lock.
struct TScreenCache {
  bool Loaded = false;
  std::string Path;
  int64_t FileAge = 0;
  std::string Text;
};

// How long the server's own waits last. Tests shorten them, so that a
// five-minute countdown or an hour's wait for a program runs in seconds.
struct TServerWaits {
  int32_t CountdownMinuteMs = 60000;  // a minute of the shutdown countdown
  int32_t CycleRetryMs = 30000;       // between two attempts at a failed start
  int32_t AutoStartSecondMs = 1000;   // a second of the delay dialog's automatic start
  DWORD ProgramWaitMs = 3600000;      // the longest wait for an upkeep or task program
};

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

class TXARN {
 public:
  TXARN();   // Init
  ~TXARN();  // Deinit
  TXARN(const TXARN&) = delete;
  TXARN& operator=(const TXARN&) = delete;

  void OnRun();
  HWND Handle() const { return FWindow->Handle(); }
  bool FirstRun() const { return FFirstRun; }

  // Serving.
  bool StartServing();
  void BeginStop();
  void FinishStop();
  void ToggleServer();
  // The Start/Stop command.
  void StartStop();
  // Ends the program once the server is off line.
  void ExitProgram();

  // Shutdowns announced to callers, exit, and the retry of a failed start.
  // The Exit command (button, menu, tray, closing the main window).
  void Exit();
  // With callers on line: the delay dialog and an announced shutdown;
  // otherwise straight to ToggleServer.
  void RequestShutdown();
  void AbortShutdown();
  void ShutdownNow();
  // A service stop: callers are told, serving stops, the program ends.
  void ShutdownServer();
  // A countdown runs (the pending-shutdown state).
  bool CountdownRunning() const { return FCountdown; }
  uint8_t ShutdownMinutes() const { return FShutdownMinutes; }
  const std::vector<std::string>& ShutdownMessage() const { return FShutdownMessage; }
  const TConsoleControls& Controls() const { return FControls; }
  // The delay dialog's state and buttons.
  TShutdownDelay& Delay() { return *FDelay; }
  // The "Unable to start server" box: shown while a failed start is retried.
  bool CycleBoxShown() const { return FCycleBoxShown; }
  void CloseCycleBox();
  // The "Server shutdown in process" box: shown while callers are let go.
  bool WaitBoxShown() const { return FWaitBoxShown; }
  bool TaskShutdownPending() const { return FTaskShutdownPending; }
  // A task took the server off line for its program: nothing starts serving
  // (Start/Stop, a remote cycle) until the task has ended.
  bool TaskHoldsServerOffline() const { return FTaskShutdownPending && FTaskRun && !FOnline && !FClosingInProgress; }
  // The settings lists may be rebuilt: nobody is served, and no task that took
  // the server off line will bring it back meanwhile.
  bool CanConfigure() const { return !FOnline && !FClosingInProgress && !FTaskShutdownPending; }
  // Nobody can answer a dialog (no display): the delay dialog begins by itself.
  bool Unattended = false;
  TServerWaits Waits;
  // The program asked its main loop to end.
  bool ProgramEnded() const { return FProgramEnded; }

  // Upkeep and scheduled tasks.
  void StartSchedules();
  void StopSchedules();
  // An upkeep run for one game (its menu letter), or for all with 0; false
  // when another upkeep run has not yet ended (or the program is ending).
  bool StartUpkeep(char Letter);
  TScheduler& UpkeepSchedule() { return *FUpkeepSchedule; }
  // Upkeep and task runs whose threads have not yet ended.
  int RunCount() const { return static_cast<int>(FRuns.size()); }
  void ApplyPriority();
  void LoadScreens();
  // The Configure command (off line only): the lists are freed, ShowDialog
  // runs the configuration dialog modally, then the store is loaded again and
  // what changed is applied. False when the server is on line.
  bool Configure(const std::function<void()>& ShowDialog);
  // The name address is resolved again at the next start.
  void RequestResolve() { FResolveNeeded = true; }
  bool Online() const { return FOnline; }
  bool ClosingInProgress() const { return FClosingInProgress; }
  int StartupStage() const { return FStage; }

  // Reporting (the log and the status line).
  TServerLog& Log() { return FLog; }
  void LogLine(const std::string& Text, const std::string& Tag = "") { FLog.LogLine(Text, Tag); }
  void LogError(const std::string& Text) { FLog.LogError(Text); }
  void LogNode(int Slot, const std::string& Address, const std::string& Text);
  void SetStatus(const std::string& Text) { FLog.SetStatus(Text); }
  void SetStatusColour(uint32_t Colour) { FLog.SetStatusColour(Colour); }

  // The node table.
  int AllocateNode() const;
  TSession* NewSession(SOCKET Socket, uint8_t Kind);
  void WireSession(TSession* Session);
  SOCKET NodeSocket(int Slot) const;
  std::string NodeUserName(int Slot) const;
  std::string NodeGameText(int Slot) const;
  void SetNodeMode(int Slot, int Mode);
  void ShowNodeUser(int Slot);
  void ShowNodeAddress(int Slot);
  void SetNodeStatus(int Slot, const std::string& Text);
  void Broadcast(const std::string& Text);
  bool IsAddressConnected(const std::string& Address) const;
  void AddAddress(const std::string& Address);
  void RemoveAddress(const std::string& Address);
  const TNodeRow& NodeRow(int Slot) const { return FRows.at(static_cast<size_t>(Slot)); }

  // Counters.
  int ActivePlayers() const { return FActivePlayers; }
  int ActiveAdmins() const { return FActiveAdmins; }
  int32_t TotalPlayers() const { return FTotalPlayers; }
  int32_t TotalAdmins() const { return FTotalAdmins; }
  std::atomic<int32_t> ReceivedBytes{0};
  std::atomic<int32_t> TransmittedBytes{0};
  std::atomic<int32_t> TerminatedGames{0};

  // What sessions read from their threads.
  std::atomic<bool> DisableLogins{false};
  std::atomic<bool> ShuttingDown{false};
  std::atomic<bool> UpkeepRunning{false};
  std::atomic<bool> AlienManagerRunning{false};
  std::mutex ScreenLock;
  TScreenCache IntroCache, DescCache;
  // Reloads a cache from its file (the caller holds the screen lock); false
  // when that failed. Failures are logged, or handed back in Errors when
  // given (a session logs them on the main thread itself).
  bool LoadScreenCache(TScreenCache& Cache, const std::string& FileName, std::vector<std::string>* Errors = nullptr);
  // The Disable Logins switch; returns the new state.
  bool ToggleDisableLogins();

  // The statistics report: rebuilds the Stats view's text, form 0 the report,
  // form 1 the name=value lines (only while on line; otherwise the text stays).
  void StatsReport(int Form);
  const std::deque<std::string>& StatsText() const { return FStatsText; }
  // The rows of the tray menu's Status submenu (none while off line).
  std::vector<TStatusRow> UpdateStats();
  TStatsValues StatsValues() const;

  // The traffic monitor: one sample, and a click on a Monitor menu item.
  TTrafficMonitor& Monitor() { return FMonitor; }
  void MonitorTrigger();
  void MonitorChanged(int Item);

  // The console's state.
  TOperatorConsole& Console() { return FConsole; }

  TKXChannelServer& IOChannels() { return *FIOChannels; }
  TTimerSet& ServerTimers() { return FServerTimers; }

  // The windows follow the state through these.
  std::function<void()> OnNodesChanged;
  std::function<void()> OnServingChanged;
  std::function<void()> OnShowRequested;
  std::function<void()> OnStatsChanged;
  // WM_SERVICE_LOGOFF; WM_TRAY_FULL (true) and WM_TRAY_LIMITED (false).
  std::function<void()> OnLogoff;
  std::function<void(bool Full)> OnTrayRecreate;
  // The countdown, the dialogs or the controls changed.
  std::function<void()> OnShutdownChanged;

  // Window messages.
  LRESULT WindowProc(UINT Msg, WPARAM wParam, LPARAM lParam);

 private:
  void Init();
  void Deinit();
  bool FillHostAddresses();
  void Accept(SOCKET Listener, uint8_t Kind);
  void RefuseConnection(SOCKET Socket);
  // The result goes back to the session that sent the command: for an
  // upkeep, 1 when the run was started.
  LRESULT RemoteAdmin(WPARAM Command, LPARAM Letter);
  void NodesChanged();
  // Writes TotalConnections to the store shortly, once for many callers.
  void SaveConnectionsSoon();

  // Shutdown (Shutdown.cpp).
  void ShutdownChanged();
  void Defer(std::function<void()> Work);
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
  void StartFinished();
  void AfterStop();
  void EndMainLoop();

  // Runs (Schedules.cpp).
  friend class TRunSession;
  friend class TTaskSession;
  void UpkeepRequested();
  void StartTask(int Position);
  void BeginTaskShutdown(TTaskSession* Run);
  void EndTaskShutdown(TTaskSession* Run);
  void RunEnded(TRunSession* Run);
  void EndRuns(bool Wait);

  // Node events.
  void HandleConnect(TSession* Session);
  void HandleAdmitted(TSession* Session);
  void HandleMenuEntered(TSession* Session);
  void HandleNamed(TSession* Session);
  void HandleSpawning(TSession* Session);
  void HandleGameStarted(TSession* Session);
  void HandleSpawnFailed(TSession* Session);
  void HandleGameClosed(TSession* Session);
  void HandleTimedOut(TSession* Session);
  void HandleShuttingDown(TSession* Session);
  void HandleClosingClient(TSession* Session);
  void HandleClientCloseTimeout(TSession* Session);
  void HandleGameCloseTimeout(TSession* Session);
  void HandleLogout(TSession* Session);
  void HandleReleased(TSession* Session);

  std::unique_ptr<TWindow> FWindow;
  std::unique_ptr<TClockWatcher> FClockWatcher;  // WM_TIMECHANGE when the system clock is set
  std::unique_ptr<TKXChannelServer> FIOChannels;
  TTimerSet FServerTimers;
  TServerLog FLog;

  WSADATA FWinsockData;
  SOCKET FPlayerListener = 0;
  SOCKET FAdminListener = 0;
  TSockAddrIn FAddress;
  THostEntry FHostEntry;
  int FStage = 0;
  bool FFirstRun = false;
  bool FOnline = false;
  bool FClosingInProgress = false;
  bool FResolveNeeded = true;
  bool FStopFromStartStop = false;
  bool FExitPending = false;
  bool FRestartPending = false;  // a remote cycle: serve again once the stop has finished
  bool FInitialising = false;
  std::unique_ptr<QEventLoop> FShutdownWait;  // the "Server shutdown in process" box
  bool FWaitBoxShown = false;

  bool FExitAfterDialog = false;  // the open delay dialog came from Exit
  bool FCountdown = false;
  bool FPendingState = false;  // the controls are in the pending-shutdown state
  uint8_t FShutdownMinutes = 0;
  std::vector<std::string> FShutdownMessage;
  bool FSavedDisableLogins = false;
  bool FCycleBoxShown = false;
  TConsoleControls FControls;
  std::unique_ptr<TShutdownDelay> FDelay;
  bool FTaskShutdownPending = false;
  TTaskSession* FTaskRun = nullptr;
  bool FEnding = false;  // the program ends once its runs have
  bool FProgramEnded = false;
  std::unique_ptr<QObject> FDeferred;  // the receiver of deferred work
  std::unique_ptr<TScheduler> FUpkeepSchedule;
  std::vector<std::unique_ptr<TScheduler>> FTaskSchedules;
  std::set<TRunSession*> FRuns;

  std::set<std::string> FConnectedAddresses;
  std::array<TNodeRow, MaxNodes + 1> FRows;
  // Per node: the game text logged with "Enter", until its "Exit" is logged.
  std::array<std::string, MaxNodes + 1> FEnteredGame;
  bool FConnectionsUnsaved = false;
  int FActivePlayers = 0;
  int FActiveAdmins = 0;
  int32_t FTotalPlayers = 0;
  int32_t FTotalAdmins = 0;
  int64_t FStartTime = 0;
  std::deque<std::string> FStatsText;
  TTrafficMonitor FMonitor;
  TOperatorConsole FConsole{this};
};

// The one controller of the process while it exists.
extern TXARN* XARN;
