#include "core/Main.h"

#include <QCoreApplication>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "config/RegCfig.h"
#include "core/Schedules.h"
#include "core/ShutdownDelay.h"
#include "platform/Registry.h"
#include "platform/SystemInfo.h"
#include "session/Session.h"
#include "session/Threads.h"

TXARN* XARN = nullptr;

const char* PriorityName(int PriorityClass) {
  switch (PriorityClass) {
    case NORMAL_PRIORITY_CLASS:
      return "Normal";
    case IDLE_PRIORITY_CLASS:
      return "Idle";
    case HIGH_PRIORITY_CLASS:
      return "High";
    case REALTIME_PRIORITY_CLASS:
      return "Realtime";
    default:
      return "Unknown";
  }
}

TXARN::TXARN() {
  XARN = this;
  FWindow = std::make_unique<TWindow>(
      "TXARN", [this](UINT Msg, WPARAM w, LPARAM l) { return WindowProc(Msg, w, l); }, true);
  FClockWatcher = std::make_unique<TClockWatcher>(FWindow->Handle());
  FIOChannels = std::make_unique<TKXChannelServer>();
  FIOChannels->SetChannelMax(MaxNodes);
  FIOChannels->SetReadBufferSize(2048);
  FIOChannels->SetWriteBufferSize(256);
  // Channel k belongs to the session on node slot k.
  // A failed open (-1) names no channel; its session's "FailedSpawn" ends the wait.
  FIOChannels->OnOpenEvent = [](int Channel) {
    if (NodeInUse(Channel)) SessionAt(Channel)->OnGameOpened(Channel);
  };
  FIOChannels->OnReadEvent = [](int Channel) {
    if (NodeInUse(Channel)) SessionAt(Channel)->OnGameOutput(Channel);
  };
  FIOChannels->OnWriteEvent = [](int Channel) {
    if (NodeInUse(Channel)) SessionAt(Channel)->FlushInput();
  };
  FIOChannels->OnCloseEvent = [](int Channel) {
    if (NodeInUse(Channel)) SessionAt(Channel)->OnGameClosed(Channel);
  };
  FDeferred = std::make_unique<QObject>();
  FDelay = std::make_unique<TShutdownDelay>();
  FDelay->OnChanged = [this] { ShutdownChanged(); };
  // The automatic start comes from the dialog's timer callback.
  FDelay->OnBegin = [this](bool Automatic) {
    if (Automatic)
      Defer([this] { DelayBegun(true); });
    else
      DelayBegun(false);
  };
  FDelay->OnCancel = [this] { DelayCancelled(); };
  FUpkeepSchedule = std::make_unique<TScheduler>();
  FUpkeepSchedule->SetMode(smDaily);
  // On the scheduler thread: only a message, never a wait for the main thread.
  FUpkeepSchedule->SetOnTrigger(
      [Window = FWindow->Handle()](TScheduler*) { PostMessage(Window, WM_UPKEEP_TRIGGER, 0, 0); });
  Init();
}

TXARN::~TXARN() {
  Deinit();
  if (XARN == this) XARN = nullptr;
}

void TXARN::Init() {
  TerminatedGames = 0;
  ShuttingDown = false;
  ThreadManager().SetMessageNumber(WM_THREAD_SYNCHRONIZE);
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  FOnline = false;
  SetStatusColour(clCyan);
  SetStatus("Server offline");
  FResolveNeeded = true;
  UpkeepRunning = false;
  LogLine("Vantrel Game Server " + ProgramVersion());
  LogLine("");
  FInitialising = true;
  FConnectedAddresses.clear();
  FFirstRun = CreateLists();
  LoadSettings();
  if (TakeRegistryTightened())
    LogLine("The configuration store " + RegistryPath() + " was open to other accounts; it is now private to this one.",
            "INIT");
  ApplyPriority();
  FInitialising = false;
  FConsole.Compact = TOperatorConsole::CompactLayout(TOperatorConsole::DisplayBitsPerPixel());
  FConsole.BuildGrid();
  // A hand-edited interval below a second would only keep the main thread busy.
  FServerTimers.StartTimer("DataRate", std::max(Config.MonitorSecs, 1) * 1000, [this] { MonitorTrigger(); });
  FServerTimers.SetRepeating("DataRate");
  FMonitor.WriteSetting = [](const std::string& Name, const std::string& Value) { WriteSetting(Name, Value); };
  FMonitor.EnableTimer = [this](bool Enabled) {
    if (Enabled)
      FServerTimers.EnableTimer("DataRate");
    else
      FServerTimers.DisableTimer("DataRate");
  };
  FMonitor.Start(0, ReceivedBytes, TransmittedBytes);
  // The sample screens become the operator's own, once.
  for (const auto& [Sample, Target] : {std::pair<const char*, const char*>{"INTRO._NS", "INTRO.ANS"},
                                       std::pair<const char*, const char*>{"DESC._NS", "DESC.ANS"}}) {
    if (FileExists(Target)) continue;
    std::string Source = FileExists(Sample) ? Sample : ProgramDir() + "/" + Sample;
    CopyFileIfAbsent(Source, Target);
  }
  LoadScreens();
}

void TXARN::Deinit() {
  // Runs hand their last steps to the main thread: they end before it goes.
  FEnding = true;
  EndRuns(true);
  FServerTimers.ClearTimers();
  FDelay.reset();
  StopSchedules();
  FUpkeepSchedule.reset();
  FDeferred.reset();
  // Sessions are gone by now unless the loop ended early; one without a
  // thread can still be freed here, one with a thread ends with the process.
  for (int Slot = 1; Slot <= MaxNodes; ++Slot)
    if (TSession* Session = SessionAt(Slot); Session && Session->Handle() == 0) Session->FreeOnce();
  FreeLists();
  WriteSetting("TotalConnections", std::to_string(Config.TotalConnections));
  FConnectedAddresses.clear();
  FIOChannels.reset();
}

void TXARN::OnRun() {
  if (!FFirstRun && (Config.LoadOnStart || Config.AsService)) StartStop();
}

void TXARN::ApplyPriority() {
  int Wanted = Config.Priority == 0   ? IDLE_PRIORITY_CLASS
               : Config.Priority == 1 ? NORMAL_PRIORITY_CLASS
               : Config.Priority == 3 ? REALTIME_PRIORITY_CLASS
                                      : HIGH_PRIORITY_CLASS;
  if (SetPriorityClass(Wanted)) {
    LogLine(std::string("Running at ") + PriorityName(Wanted) + " priority...", "INIT");
  } else {
    LogError(std::string("Unable to run at ") + PriorityName(Wanted) + " priority...");
    LogLine(std::string("Running at ") + PriorityName(GetPriorityClass()) + " priority...", "INIT");
  }
}

bool TXARN::ToggleDisableLogins() {
  DisableLogins = !DisableLogins;
  FConsole.Changed();
  return DisableLogins;
}

LRESULT TXARN::WindowProc(UINT Msg, WPARAM wParam, LPARAM lParam) {
  if (Msg > WM_NODE_SOCKET && Msg <= WM_NODE_SOCKET + MaxNodes) {
    int Slot = static_cast<int>(Msg - WM_NODE_SOCKET);
    if (!NodeInUse(Slot)) return 0;
    TSession* Session = SessionAt(Slot);
    // A notice for a socket the session no longer has is stale.
    if (static_cast<SOCKET>(wParam) != Session->Socket) return 0;
    switch (WSAGetSelectEvent(lParam)) {
      case FD_READ:
        Session->OnSocketRead(static_cast<SOCKET>(wParam));
        break;
      case FD_WRITE:
        Session->OnSocketWrite(static_cast<SOCKET>(wParam));
        break;
      case FD_CLOSE:
        Session->OnSocketClosed(static_cast<SOCKET>(wParam));
        break;
      default:
        break;
    }
    return 0;
  }
  switch (Msg) {
    case WM_TIMECHANGE:
      RearmAllTimers();
      RecomputeSchedules();
      return 0;
    case WM_PLAYER_ACCEPT:
      if (FPlayerListener > 0 && static_cast<SOCKET>(wParam) == FPlayerListener) Accept(FPlayerListener, skPlayer);
      return 0;
    case WM_ADMIN_ACCEPT:
      if (FAdminListener > 0 && static_cast<SOCKET>(wParam) == FAdminListener) Accept(FAdminListener, skAdmin);
      return 0;
    case WM_REMOTE_ADMIN:
      return RemoteAdmin(wParam, lParam);
    case WM_CLOSE_SERVER:
      ExitProgram();
      return 0;
    case WM_SERVICE_STOP:
      ShutdownServer();
      return 0;
    case WM_UPKEEP_TRIGGER:
      UpkeepRequested();
      return 0;
    case WM_TASK_TRIGGER:
      StartTask(static_cast<int>(wParam));
      return 0;
    case WM_SHOW_SERVER:
      if (OnShowRequested) OnShowRequested();
      return 0;
    case WM_SERVICE_LOGOFF:
      if (OnLogoff) OnLogoff();
      return 0;
    case WM_TRAY_FULL:
    case WM_TRAY_LIMITED:
      FConsole.TrayMenuKind(Msg == WM_TRAY_FULL);
      if (OnTrayRecreate) OnTrayRecreate(Msg == WM_TRAY_FULL);
      return 0;
    default:
      return 0;
  }
}
