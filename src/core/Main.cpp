#include "core/Main.h"

#include <QCoreApplication>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <thread>

#include "admin/CommandCenter.h"
#include "aliens/AlienManager.h"
#include "config/RegCfig.h"
#include "core/ProgramEntry.h"
#include "core/Schedules.h"
#include "platform/Account.h"
#include "platform/Console.h"
#include "platform/InstanceLock.h"
#include "platform/Registry.h"
#include "platform/SystemInfo.h"
#include "service/ServiceRuntime.h"
#include "session/Session.h"
#include "session/Threads.h"
#include "session/WebListener.h"
#include "timing/KXTimer2.h"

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
  FProxyStage = std::make_unique<TProxyStage>(
      [](const TIPAddress& Peer) { return Config.TrustedProxies.Matches(Peer.ToString()); },
      [this](const std::string& Text) { LogLine(Text, "TRACE"); });
  FNodes.OnChanged = [this] { NodesChanged(); };
  // The last session of a stop is gone: the stop finishes.
  FNodes.OnReleased = [this] {
    if (FClosingInProgress && FNodes.ActivePlayers() == 0 && FNodes.ActiveAdmins() == 0) {
      FClosingInProgress = false;
      FinishStop();
    }
  };
  FSchedules.Open(FWindow->Handle());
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
  FNodes.ClearAddresses();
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
  FSchedules.EndRuns(true);
  FServerTimers.ClearTimers();
  FShutdown.ReleaseDelay();
  FSchedules.Close();
  FDeferred.reset();
  // Sessions are gone by now unless the loop ended early; one without a
  // thread can still be freed here, one with a thread ends with the process.
  for (int Slot = 1; Slot <= MaxNodes; ++Slot)
    if (TSession* Session = SessionAt(Slot); Session && Session->Handle() == 0) Session->FreeOnce();
  FreeLists();
  WriteSetting("TotalConnections", std::to_string(Config.TotalConnections));
  FNodes.ClearAddresses();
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

void TXARN::Accept(SOCKET Listener, uint8_t Kind) {
  // Every connection waiting now is taken: each gets a node or is refused in
  // words, however many came in one burst. A bounded round; the listener
  // reports whatever is left at once.
  constexpr int MostPerNotice = 256;
  for (int Taken = 0; Taken < MostPerNotice; ++Taken) {
    if (Listener != (Kind == skPlayer ? FPlayerListener : FAdminListener)) return;  // closed meanwhile
    TSockAddrIn Peer;
    SOCKET Socket = AcceptSocket(Listener, &Peer);
    if (Socket == INVALID_SOCKET) {
      if (WSAGetLastError() != WSAEWOULDBLOCK)
        LogError(
            std::string(Kind == skPlayer ? "Aborting player connection (" : "Aborting administrative connection (") +
            std::to_string(WSAGetLastError()) + ")...");
      return;
    }
    TIPAddress Caller = Peer.IPv6 ? TIPAddress::FromV6(Peer.Address6) : TIPAddress::FromV4(Peer.Address);
    FProxyStage->Take(Socket, Kind, Caller, Peer.Port, [this](const TArrival& Arrival) { Arrive(Arrival); });
  }
}

void TXARN::Arrive(const TArrival& Arrival) {
  // A header that finished after the stop began finds no listener to serve.
  if (!FOnline || ShuttingDown) {
    CloseSocket(Arrival.Socket);
    return;
  }
  if (TSession* Session = FNodes.NewSession(Arrival.Socket, Arrival.Kind, Arrival.Caller.ToString()))
    FNodes.WireSession(Session);
}

void TXARN::Defer(std::function<void()> Work) {
  QMetaObject::invokeMethod(FDeferred.get(), std::move(Work), Qt::QueuedConnection);
}

void TXARN::EndMainLoop() {
  FProgramEnded = true;
  QCoreApplication::quit();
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
    case WM_SSH_ACCEPT:
      FSshListeners.Accept(static_cast<SOCKET>(wParam), skPlayer);
      return 0;
    case WM_ADMIN_SSH_ACCEPT:
      FSshListeners.Accept(static_cast<SOCKET>(wParam), skAdmin);
      return 0;
    case WM_REMOTE_ADMIN:
      return FRemoteAdmin.Run(wParam, lParam);
    case WM_CLOSE_SERVER:
      ExitProgram();
      return 0;
    case WM_SERVICE_STOP:
      ShutdownServer();
      return 0;
    case WM_UPKEEP_TRIGGER:
      FSchedules.UpkeepRequested();
      return 0;
    case WM_TASK_TRIGGER:
      FSchedules.StartTask(static_cast<int>(wParam));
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

// Going on line and off again: the network start-up, the listeners, and the
// two halves of a stop (asking every session to close, then closing up once
// the last one is gone).
namespace {

// A listener holds a whole burst of callers: each waiting connection is then
// accepted and given a node or refused in words. (A backlog of one, on Linux,
// leaves callers the system has answered waiting unseen instead of refused.)
constexpr int ListenBacklog = 4096;

// Started as root, the server keeps root's rights only until its listeners
// are bound and its store and log are open: nothing a caller reaches may run
// with the machine's keys. A change that cannot be made, or a store or server
// root the server's account cannot write (another account's, or on a file
// system mounted read-only, as the service's sandbox leaves everything it
// does not name), ends the program before any caller is admitted or any
// program started.
const char* const RootServingStatus = "Server online; callers' games run as root";

void TakeServerAccount(TXARN& Server) {
  static bool RootToldOnce = false;
  GiveUpCapabilities();
  std::string Account = CurrentAccountName();
  std::string Why;
  bool Changed = false;
  if (RunningAsRoot()) {
    const std::string Wanted = RunAsForThisStart.empty() ? Config.RunAs : RunAsForThisStart;
    if (Wanted.empty()) {
      if (!std::exchange(RootToldOnce, true)) {
        Server.LogLine("Running as root: callers' games run as root. Set RunAs to an account of the server's own.",
                       "INIT");
        Server.SetStatus(RootServingStatus);
      }
    } else {
      // The store's own files go with it; a store of another account does not.
      for (const char* Companion : {"-wal", "-shm"}) GiveToAccount(RegistryPath() + Companion, Wanted);
      if (Config.Log) GiveToAccount(Config.ServerRoot + "/XARN.LOG", Wanted);
      Account = Wanted;
      Changed = ChangeToAccount(Wanted, Why);
    }
  }
  if (Why.empty()) {
    for (const std::string& Path : {RegistryPath(), Config.ServerRoot}) {
      std::string Reason;
      if (Path.empty() || CanWrite(Path, &Reason)) continue;
      Why = "Account " + Account + " cannot write " + Path + ": " + Reason;
      break;
    }
  }
  if (Why.empty()) {
    if (Changed) Server.LogLine("Running as account " + Account + "...", "INIT");
    return;
  }
  Server.LogError(Why);
  ReportStartFailed(Why);
  FatalExit({Why}, 0);
}

}  // namespace

bool TXARN::FillHostAddresses() {
  LogLine("Querying server IP addresses...", "INIT");
  // The machine's own addresses are those of its interfaces. Its name is
  // shown, never looked up: many containers and cloud images cannot resolve
  // it, and a server that could listen must not give up over that.
  FHostEntry = THostEntry{};
  if (GetHostName(FHostEntry.Name) != 0) FHostEntry.Name.clear();
  Config.HostAddresses.clear();
  Config.HostAddresses.insert("127.0.0.1");
  Config.HostAddresses.insert("::1");
  for (const std::string& Text : LocalInterfaceAddresses()) {
    auto Address = TIPAddress::Parse(Text);
    if (!Address) continue;
    // Written as callers' addresses are, so "Local only" compares like with like.
    Config.HostAddresses.insert(Address->ToString());
    if (Address->IsV4() && Text.rfind("127.", 0) != 0) FHostEntry.Addresses.push_back(ParseDottedAddress(Text));
  }
  return true;
}

namespace {
TInstanceLock& ServingMark() {
  static TInstanceLock Mark(ServerServingName);
  return Mark;
}
}  // namespace

bool TXARN::StartServing() {
  struct TEndOfStart {
    TXARN* Self;
    ~TEndOfStart() { Self->FClosingInProgress = false; }
  } EndOfStart{this};

  FStage = -1;
  SetCurrentDir(Config.ServerRoot);
  if (Config.Log) FLog.OpenLog(Config.LogNew);
  FStage = 0;
  for (int Slot = 1; Slot <= MaxNodes; ++Slot)
    if (!NodeInUse(Slot)) SetSessionAt(Slot, nullptr);
  FPlayerListener = FAdminListener = 0;
  FSshListeners.Forget();

  LogLine("Initializing Winsock...", "INIT");
  if (int Result = WSAStartup(0x0101, &FWinsockData); Result != 0) {
    LogError("Unable to initialize winsock (" + std::to_string(Result) + ")");
    BeginStop();
    return false;
  }
  LogLine("");
  int Capacity = (FWinsockData.iMaxSockets - 2) / 2;
  if (Capacity < Config.NodeMax) {
    LogError("Unable to handle " + std::to_string(Config.NodeMax) + " nodes due to system limitations.");
    LogError(std::to_string(Config.NodeMax * 2 + 2) + " sockets would be required.  Your system allows " +
             std::to_string(FWinsockData.iMaxSockets) + " per process.");
    Config.NodeMax = static_cast<uint8_t>(Capacity);
    if (Config.NodeMax > 100) Config.NodeMax = 100;
    FConsole.BuildGrid();
    NodesChanged();
    LogError("Setting maximum capacity to " + std::to_string(Config.NodeMax) + " nodes.");
  } else {
    LogLine("Maximum capacity " + std::to_string(Config.NodeMax) + " nodes.", "INIT");
  }
  LogLine("");
  FStage = 1;
  if (FWinsockData.wVersion != 0x0101) {
    LogError("Incorrect sockets version");
    BeginStop();
    return false;
  }
  // Detecting, the server listens on every address, IPv6 and IPv4 alike;
  // otherwise on the address configured, of either kind.
  std::optional<TIPAddress> Configured = TIPAddress::Parse(Config.IPAddr);
  bool IPv6 = Config.AddrMode == 2 || (Config.AddrMode == 0 && Configured && Configured->IsV6());
  LogLine("Creating player listener...", "INIT");
  FPlayerListener = CreateStreamSocket(IPv6);
  if (FPlayerListener == INVALID_SOCKET && IPv6 && Config.AddrMode == 2) {
    // A system without IPv6: IPv4 alone, as before.
    IPv6 = false;
    FPlayerListener = CreateStreamSocket();
  }
  if (FPlayerListener == INVALID_SOCKET) {
    FPlayerListener = 0;
    LogError("Error creating player listener (" + std::to_string(WSAGetLastError()) + ")");
    BeginStop();
    return false;
  }
  // Accepted sockets take their buffer sizes from the listener; set on them
  // afterwards, a smaller receive buffer would shrink the window the caller
  // was already offered, and the system would drop what he then sends.
  SetSocketBuffers(FPlayerListener, SessionReceiveBuffer, SessionSendBuffer + SessionInFlight);
  FStage = 2;
  if (!FillHostAddresses()) {
    BeginStop();
    return false;
  }

  auto BindFailed = [this] {
    const int Error = WSAGetLastError();
    // Refused for want of a right, not a fault of the network: say which one.
    const std::string Right = Error == WSAEACCES && Config.Port < 1024
                                  ? ": port " + std::to_string(Config.Port) +
                                        " is below 1024 and needs root or the capability CAP_NET_BIND_SERVICE"
                                  : "";
    LogError("Error binding player listener (" + std::to_string(Error) + ")" + Right);
    BeginStop();
    return false;
  };
  if (Config.AddrMode == 2) {
    LogLine("Autodetecting server IP address...", "INIT");
    FAddress = TSockAddrIn{Config.Port, {0, 0, 0, 0}, IPv6};
    if (BindSocket(FPlayerListener, FAddress) != 0) return BindFailed();
    Config.IPAddr = FHostEntry.Addresses.empty() ? "127.0.0.1" : DottedAddress(FHostEntry.Addresses.front());
    Config.AddressOctets = ParseDottedAddress(Config.IPAddr);
    LogLine("Bound player listener...", "INIT");
    WriteSetting("IPAddr", Config.IPAddr);
  } else {
    if (Config.AddrMode == 1 && FResolveNeeded) {
      LogLine("Resolving name address to IP address...", "INIT");
      THostEntry Entry;
      int Result = GetHostByName(Config.NameAddr, Entry);
      if (Result != 0) {
        LogError("Error resolving name address (" + std::to_string(Result) + ")");
        BeginStop();
        return false;
      }
      Config.AddressOctets = Entry.Addresses.front();
      Config.IPAddr = DottedAddress(Config.AddressOctets);
      WriteSetting("IPAddr", Config.IPAddr);
      FResolveNeeded = false;
      FHostEntry = Entry;
    }
    FResolveNeeded = false;
    if (!Config.LocalMode && !IPv6) {
      THostEntry Entry;
      if (GetHostByAddr(Config.AddressOctets, Entry) == 0) FHostEntry = Entry;
    }
    FAddress = TSockAddrIn{Config.Port, Config.AddressOctets};
    if (IPv6) {
      FAddress.IPv6 = true;
      FAddress.Address6 = Configured->Bytes();
    }
    LogLine("Binding player listener...", "INIT");
    if (BindSocket(FPlayerListener, FAddress) != 0) return BindFailed();
  }

  LogLine("Listening for player connections...", "INIT");
  if (ListenSocket(FPlayerListener, ListenBacklog) != 0) {
    LogError("Error initiating player listen (" + std::to_string(WSAGetLastError()) + ")");
    BeginStop();
    return false;
  }
  if (WSAAsyncSelect(FPlayerListener, Handle(), WM_PLAYER_ACCEPT, FD_ACCEPT) != 0) {
    LogError("Error configuring player listener (" + std::to_string(WSAGetLastError()) + ")");
    BeginStop();
    return false;
  }
  FOnline = true;
  SetStatus("Server online");

  if (Config.AdminPort != 0) {
    std::string Failure;
    int Error = 0;
    LogLine("Creating administrative listener...", "INIT");
    FAdminListener = CreateStreamSocket(FAddress.IPv6);
    if (FAdminListener == INVALID_SOCKET) {
      FAdminListener = 0;
      Failure = "Error opening administrative listener";
      Error = WSAGetLastError();
    } else {
      SetSocketBuffers(FAdminListener, SessionReceiveBuffer, SessionSendBuffer + SessionInFlight);
      TSockAddrIn Admin = FAddress;
      Admin.Port = Config.AdminPort;
      LogLine("Binding administrative listener...", "INIT");
      if (BindSocket(FAdminListener, Admin) != 0) {
        Failure = "Error binding administrative listener";
        Error = WSAGetLastError();
      } else {
        LogLine("Listening for administrative connections...", "INIT");
        if (ListenSocket(FAdminListener, ListenBacklog) != 0) {
          Failure = "Error initiating administrative listen";
          Error = WSAGetLastError();
        } else if (WSAAsyncSelect(FAdminListener, Handle(), WM_ADMIN_ACCEPT, FD_ACCEPT) != 0) {
          Failure = "Error configuring administrative listener";
          Error = WSAGetLastError();
        }
      }
    }
    if (!Failure.empty()) {
      if (FAdminListener) CloseSocket(FAdminListener);
      FAdminListener = 0;
      Config.AdminPort = 0;
      LogError(Failure + " (" + std::to_string(Error) + ")...");
      LogLine("Server will not accept administration connections...", "INIT");
    }
  }
  FSshListeners.Open();
  OpenWebListener();
  TakeServerAccount(*this);
  StartSchedules();
  LogLine("");
  if (Config.Monitor == 1)
    FServerTimers.EnableTimer("DataRate");
  else
    FServerTimers.DisableTimer("DataRate");
  return true;
}

void TXARN::OpenWebListener() {
  if (Config.WebPort == 0) return;
  LogLine("Creating web listener...", "INIT");
  auto Listener = std::make_unique<TWebListener>();
  Listener->OnLog = [this](const std::string& Text) { LogLine(Text, "TRACE"); };
  Listener->IsTrustedProxy = [](const std::string& Address) { return Config.TrustedProxies.Matches(Address); };
  Listener->OnAccepted = [this](SOCKET Socket, const TIPAddress& Peer, uint16_t Port) {
    FProxyStage->Take(
        Socket, skPlayer, Peer, Port,
        [this](const TArrival& Arrival) {
          // A header that finished after the stop began finds no listener to serve.
          if (!FOnline || ShuttingDown || !FWebListener)
            CloseSocket(Arrival.Socket);
          else
            FWebListener->Serve(Arrival.Socket, Arrival.Caller);
        },
        /*Optional=*/true);
  };
  Listener->OnCaller = [this](SOCKET SessionEnd, const std::string& Address, const std::string& Through) {
    if (TSession* Session = FNodes.NewSession(SessionEnd, skPlayer, Address, Through)) FNodes.WireSession(Session);
  };
  TSockAddrIn Web = FAddress;
  Web.Port = Config.WebPort;
  std::string Failure;
  if (!Listener->Open(Web, Config.WebCertificate, Config.WebKey, Failure)) {
    LogError(Failure + "...");
    LogLine("Server will not accept web connections...", "INIT");
    return;
  }
  LogLine(std::string("Listening for web connections (") + (Listener->Secure() ? "https" : "http") + ", port " +
              std::to_string(Config.WebPort) + ")...",
          "INIT");
  FWebListener = std::move(Listener);
}

void TXARN::ToggleServer() {
  if (FOnline) {
    if (FClosingInProgress) return;  // a stop is already under way
    // The alien servers go first; the manager stays locked until serving starts again.
    if (Manager)
      Manager->StopManager(true);
    else
      AlienManagerRunning = false;
    BeginStop();
    return;
  }
  FShutdown.StartBegun();
  StartServing();
  if (FOnline) {
    for (int Position = 1; Position <= Config.Games.Count(); ++Position) {
      TGameNode* Game = GameAt(Position);
      Game->FilesPresent = GameFilesPresent(Game->Directory);
    }
    FNodes.ResetCounts();
    FNodes.ClearAddresses();
    ShuttingDown = false;
    FStartTime =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    if (Manager) Manager->StartManager();
    if (QVCC) QVCC->SetServerOnline(true);  // no new universe under running games
    if (!ServingMark().Held()) ServingMark().Create();
  }
  FShutdown.StartFinished();
  // On line: the Grid; a failed start leaves the Log.
  FConsole.ServingChanged(FOnline);
  if (OnServingChanged) OnServingChanged();
}

void TXARN::BeginStop() {
  FClosingInProgress = true;
  if (FPlayerListener > 0) WSAAsyncSelect(FPlayerListener, Handle(), 0, 0);
  if (FAdminListener > 0) WSAAsyncSelect(FAdminListener, Handle(), 0, 0);
  FSshListeners.StopAccepting();
  if (FWebListener) FWebListener->StopAccepting();
  FProxyStage->Clear();
  ShuttingDown = true;
  int Asked = 0;
  for (int Slot = 1; Slot <= Config.NodeMax; ++Slot) {
    if (!NodeInUse(Slot)) continue;
    ++Asked;
    SessionAt(Slot)->Close();
  }
  // Closing may already have released the last session.
  bool Pending = FClosingInProgress && (FNodes.Active() > 0);
  if (Asked == 0 || !Pending) {
    if (FClosingInProgress || Asked == 0) FinishStop();
    return;
  }
  if (Config.AsService) return;
  // "Server shutdown in process": the loop runs on until the last session is gone.
  FShutdownWait = std::make_unique<QEventLoop>();
  FWaitBoxShown = true;
  if (OnServingChanged) OnServingChanged();
  FShutdownWait->exec();
  FShutdownWait.reset();
  if (OnServingChanged) OnServingChanged();
}

void TXARN::FinishStop() {
  if (FStage > 1) {
    LogLine("Closing player listener...", "DEINIT");
    if (FPlayerListener > 0) CloseSocket(FPlayerListener);
    if (FAdminListener > 0) {
      LogLine("Closing adminstrative listener...", "DEINIT");
      CloseSocket(FAdminListener);
    }
  } else if (FPlayerListener > 0) {
    CloseSocket(FPlayerListener);
  }
  FPlayerListener = FAdminListener = 0;
  FSshListeners.Close(FStage > 1);
  if (FWebListener) LogLine("Closing web listener...", "DEINIT");
  FWebListener.reset();
  if (FStage > 0) {
    LogLine("Cleaning up...", "DEINIT");
    LogLine("");
    WSACleanup();
  }
  StopSchedules();
  FLog.CloseLog();
  FOnline = false;
  FClosingInProgress = false;
  FServerTimers.DisableTimer("DataRate");
  FMonitor.Clear();
  SetStatusColour(clCyan);
  SetStatus("Server offline");
  WriteSetting("TotalConnections", std::to_string(Config.TotalConnections));
  FNodes.ClearAddresses();
  if (QVCC) QVCC->SetServerOnline(false);
  ServingMark().Release();
  if (FShutdownWait) FShutdownWait->quit();
  FConsole.ServingChanged(false);
  FWaitBoxShown = false;
  if (OnServingChanged) OnServingChanged();
  FShutdown.AfterStop();
}

// The console's Configure command.
bool TXARN::Configure(const std::function<void()>& ShowDialog) {
  // Sessions read the lists without a lock: they are rebuilt only off line,
  // and not while a task's run will start serving again when its program ends.
  if (!CanConfigure()) return false;
  FreeLists();
  uint8_t PriorityBefore = Config.Priority;
  if (ShowDialog) ShowDialog();
  // The store is what counts: a cancelled dialog leaves the record as it was.
  CreateLists();
  LoadSettings();
  FConsole.BuildGrid();
  if (QVCC) QVCC->MarkGamesChanged();  // its list is rebuilt when it is next activated
  NodesChanged();
  if (Config.Priority != PriorityBefore) ApplyPriority();
  if (TKXTimer2* DataRate = FServerTimers.FindTimer("DataRate"))
    DataRate->SetInterval(std::max(Config.MonitorSecs, 1) * 1000);
  FMonitor.ConfigurationChanged();
  FResolveNeeded = true;
  LoadScreens();
  return true;
}
