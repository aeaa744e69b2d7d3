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
#include "timing/TimerSet.h"

class TSession;

constexpr UINT WM_PLAYER_ACCEPT = WM_USER + 100;
constexpr UINT WM_ADMIN_ACCEPT = WM_USER + 101;
constexpr UINT WM_REMOTE_ADMIN = WM_USER + 103;
constexpr UINT WM_CLOSE_SERVER = WM_USER + 105;
constexpr UINT WM_SERVICE_STOP = WM_USER + 109;
constexpr UINT WM_TRAY_FULL = WM_USER + 114;
constexpr UINT WM_TRAY_LIMITED = WM_USER + 115;
constexpr UINT WM_SHOW_SERVER = WM_USER + 116;
constexpr UINT WM_SERVICE_LOGOFF = WM_USER + 117;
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
  // When the upkeep runs next, in local time.
  std::tm NextUpkeepTime() const;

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

  // Window messages.
  LRESULT WindowProc(UINT Msg, WPARAM wParam, LPARAM lParam);

 private:
  void Init();
  void Deinit();
  bool FillHostAddresses();
  void Accept(SOCKET Listener, uint8_t Kind);
  void RefuseConnection(SOCKET Socket);
  void RemoteAdmin(WPARAM Command, LPARAM Letter);
  void NodesChanged();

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

  std::set<std::string> FConnectedAddresses;
  std::array<TNodeRow, MaxNodes + 1> FRows;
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
