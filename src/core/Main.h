#pragma once
// The server's main window, class TXARN, which is also the server controller:
// it owns the listeners, starts and stops serving and runs the Configure
// command (all in Main.cpp), and owns the parts that hold the
// rest of the server's state, each in a unit of its own: the node table
// (NodeTable), the shutdown countdown and the retry of a failed start
// (Shutdown), remote administration (RemoteAdmin), upkeep and task schedules
// (Schedules), the screen caches (ScreenCache), the log (ServerLog), the
// host every session is given (ServerHost), the statistics, the traffic
// monitor and the console's state. Its public names
// for those parts are thin forwards, kept for the code that calls them.
// Everything here runs on the main thread. The windows (MainForm) show this
// state and call these commands.

#include <QEventLoop>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "channel/KXChannelServer.h"
#include "core/NodeTable.h"
#include "core/OperatorConsole.h"
#include "core/RemoteAdmin.h"
#include "core/Schedules.h"
#include "core/ScreenCache.h"
#include "core/ServerHost.h"
#include "core/ServerLog.h"
#include "core/Shutdown.h"
#include "core/SshListeners.h"
#include "core/StatsReport.h"
#include "core/TrafficMonitor.h"
#include "platform/Clock.h"
#include "platform/HostNames.h"
#include "platform/Messages.h"
#include "platform/Winsock.h"
#include "session/ProxyStage.h"
#include "timing/KXScheduler.h"
#include "timing/TimerSet.h"

class QObject;
class TSession;
class TShutdownDelay;
class TWebListener;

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
// A caller waits on the players' or the administrators' SSH listener.
constexpr UINT WM_SSH_ACCEPT = WM_USER + 120;
constexpr UINT WM_ADMIN_SSH_ACCEPT = WM_USER + 121;
constexpr UINT WM_NODE_SOCKET = WM_USER + 500;

// The name operators know a process priority class by ("Normal", "High"...).
const char* PriorityName(int PriorityClass);

// How long the server's own waits last. Tests shorten them, so that a
// five-minute countdown or an hour's wait for a program runs in seconds.
struct TServerWaits {
  int32_t CountdownMinuteMs = 60000;  // a minute of the shutdown countdown
  int32_t CycleRetryMs = 30000;       // between two attempts at a failed start
  int32_t AutoStartSecondMs = 1000;   // a second of the delay dialog's automatic start
  DWORD ProgramWaitMs = 3600000;      // the longest wait for an upkeep or task program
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

  // Shutdowns announced to callers, exit, and the retry of a failed start
  // (the shutdown unit).
  TShutdown& Shutdown() { return FShutdown; }
  void StartStop() { FShutdown.StartStop(); }
  void ExitProgram() { FShutdown.ExitProgram(); }
  void Exit() { FShutdown.Exit(); }
  void RequestShutdown() { FShutdown.RequestShutdown(); }
  void AbortShutdown() { FShutdown.AbortShutdown(); }
  void ShutdownNow() { FShutdown.ShutdownNow(); }
  void ShutdownServer() { FShutdown.ShutdownServer(); }
  // A countdown runs (the pending-shutdown state).
  bool CountdownRunning() const { return FShutdown.CountdownRunning(); }
  uint8_t ShutdownMinutes() const { return FShutdown.ShutdownMinutes(); }
  const std::vector<std::string>& ShutdownMessage() const { return FShutdown.ShutdownMessage(); }
  const TConsoleControls& Controls() const { return FShutdown.Controls(); }
  // The delay dialog's state and buttons.
  TShutdownDelay& Delay() { return FShutdown.Delay(); }
  bool CycleBoxShown() const { return FShutdown.CycleBoxShown(); }
  void CloseCycleBox() { FShutdown.CloseCycleBox(); }
  // The "Server shutdown in process" box: shown while callers are let go.
  bool WaitBoxShown() const { return FWaitBoxShown; }
  bool TaskShutdownPending() const { return FSchedules.TaskShutdownPending(); }
  // A task took the server off line for its program: nothing starts serving
  // (Start/Stop, a remote cycle) until the task has ended.
  bool TaskHoldsServerOffline() const { return FSchedules.TaskHoldingServer() && !FOnline && !FClosingInProgress; }
  // The settings lists may be rebuilt: nobody is served, and no task that took
  // the server off line will bring it back meanwhile.
  bool CanConfigure() const { return !FOnline && !FClosingInProgress && !FSchedules.TaskShutdownPending(); }
  // Nobody can answer a dialog (no display): the delay dialog begins by itself.
  bool Unattended = false;
  TServerWaits Waits;
  // The program asked its main loop to end.
  bool ProgramEnded() const { return FProgramEnded; }

  // Upkeep and scheduled tasks (the schedules unit).
  TSchedules& Schedules() { return FSchedules; }
  void StartSchedules() { FSchedules.Start(); }
  void StopSchedules() { FSchedules.Stop(); }
  bool StartUpkeep(char Letter) { return FSchedules.StartUpkeep(Letter); }
  TScheduler& UpkeepSchedule() { return FSchedules.UpkeepSchedule(); }
  // Upkeep and task runs whose threads have not yet ended.
  int RunCount() const { return FSchedules.RunCount(); }
  void ApplyPriority();
  void LoadScreens() { FScreens.LoadAll(); }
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
  void LogNode(int Slot, const std::string& Address, const std::string& Text) { FNodes.LogNode(Slot, Address, Text); }
  void SetStatus(const std::string& Text) { FLog.SetStatus(Text); }
  void SetStatusColour(uint32_t Colour) { FLog.SetStatusColour(Colour); }

  // The node table (its unit).
  TNodeTable& Nodes() { return FNodes; }
  int AllocateNode() const { return FNodes.AllocateNode(); }
  TSession* NewSession(SOCKET Socket, uint8_t Kind) { return FNodes.NewSession(Socket, Kind); }
  // Where every listener hands its accepted connections: a trusted proxy's
  // header is read there, and each arrival comes back to Arrive.
  TProxyStage& ProxyStage() { return *FProxyStage; }
  // An arrival becomes a session on a free node, or is refused in words.
  void Arrive(const TArrival& Arrival);
  void WireSession(TSession* Session) { FNodes.WireSession(Session); }
  SOCKET NodeSocket(int Slot) const { return FNodes.NodeSocket(Slot); }
  std::string NodeUserName(int Slot) const { return FNodes.NodeUserName(Slot); }
  std::string NodeGameText(int Slot) const { return FNodes.NodeGameText(Slot); }
  void SetNodeMode(int Slot, int Mode) { FNodes.SetNodeMode(Slot, Mode); }
  void ShowNodeUser(int Slot) { FNodes.ShowNodeUser(Slot); }
  void ShowNodeAddress(int Slot) { FNodes.ShowNodeAddress(Slot); }
  void SetNodeStatus(int Slot, const std::string& Text) { FNodes.SetNodeStatus(Slot, Text); }
  void Broadcast(const std::string& Text) { FNodes.Broadcast(Text); }
  bool IsAddressConnected(const std::string& Address) const { return FNodes.IsAddressConnected(Address); }
  void AddAddress(const std::string& Address) { FNodes.AddAddress(Address); }
  void RemoveAddress(const std::string& Address) { FNodes.RemoveAddress(Address); }
  const TNodeRow& NodeRow(int Slot) const { return FNodes.NodeRow(Slot); }

  // Counters.
  int ActivePlayers() const { return FNodes.ActivePlayers(); }
  int ActiveAdmins() const { return FNodes.ActiveAdmins(); }
  int32_t TotalPlayers() const { return FNodes.TotalPlayers(); }
  int32_t TotalAdmins() const { return FNodes.TotalAdmins(); }
  std::atomic<int32_t> ReceivedBytes{0};
  std::atomic<int32_t> TransmittedBytes{0};
  std::atomic<int32_t> TerminatedGames{0};

  // What sessions read from their threads.
  std::atomic<bool> DisableLogins{false};
  std::atomic<bool> ShuttingDown{false};
  std::atomic<bool> UpkeepRunning{false};
  std::atomic<bool> AlienManagerRunning{false};
  // The screen caches (their unit).
  TScreenCaches& Screens() { return FScreens; }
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
  // What every session is given at its creation.
  TSessionHost& SessionHost() { return FSessionHost; }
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
  // The controller's parts work on its serving state and call its commands.
  friend class TNodeTable;
  friend class TRemoteAdmin;
  friend class TSchedules;
  friend class TShutdown;
  friend class TSshListeners;

  void Init();
  void Deinit();
  bool FillHostAddresses();
  void Accept(SOCKET Listener, uint8_t Kind);
  // The browser listener, when WebPort is set; a failure is logged and the
  // server serves on without it, as without its administrative listener.
  void OpenWebListener();
  void NodesChanged() {
    if (OnNodesChanged) OnNodesChanged();
  }
  // Work that must not run inside a timer callback: a stop waits for sessions
  // that may themselves be waiting for the timer service.
  void Defer(std::function<void()> Work);
  void EndMainLoop();

  std::unique_ptr<TWindow> FWindow;
  std::unique_ptr<TClockWatcher> FClockWatcher;  // WM_TIMECHANGE when the system clock is set
  std::unique_ptr<TKXChannelServer> FIOChannels;
  TTimerSet FServerTimers;
  TServerLog FLog;
  std::unique_ptr<TProxyStage> FProxyStage;
  TServerHost FSessionHost{*this};

  WSADATA FWinsockData;
  SOCKET FPlayerListener = 0;
  SOCKET FAdminListener = 0;
  std::unique_ptr<TWebListener> FWebListener;
  TSockAddrIn FAddress;
  THostEntry FHostEntry;
  int FStage = 0;
  bool FFirstRun = false;
  bool FOnline = false;
  bool FClosingInProgress = false;
  bool FResolveNeeded = true;
  bool FRestartPending = false;  // a remote cycle: serve again once the stop has finished
  bool FInitialising = false;
  std::unique_ptr<QEventLoop> FShutdownWait;  // the "Server shutdown in process" box
  bool FWaitBoxShown = false;

  bool FEnding = false;  // the program ends once its runs have
  bool FProgramEnded = false;
  std::unique_ptr<QObject> FDeferred;  // the receiver of deferred work

  TNodeTable FNodes{*this};
  TShutdown FShutdown{*this};
  TSchedules FSchedules{*this};
  TRemoteAdmin FRemoteAdmin{*this};
  TSshListeners FSshListeners{*this};  // opened after the Telnet ones
  TScreenCaches FScreens{FLog};
  int64_t FStartTime = 0;
  std::deque<std::string> FStatsText;
  TTrafficMonitor FMonitor;
  TOperatorConsole FConsole{this};
};

// The one controller of the process while it exists.
extern TXARN* XARN;
