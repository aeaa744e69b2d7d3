// Going on line and off again: the network start-up, the listeners, and the
// two halves of a stop (asking every session to close, then closing up once
// the last one is gone).

#include <QCoreApplication>
#include <QTimer>
#include <chrono>

#include "admin/CommandCenter.h"
#include "aliens/AlienManager.h"
#include "config/RegCfig.h"
#include "core/Main.h"
#include "core/ProgramEntry.h"
#include "platform/Account.h"
#include "platform/Console.h"
#include "platform/InstanceLock.h"
#include "platform/Registry.h"
#include "platform/SystemInfo.h"
#include "service/ServiceRuntime.h"
#include "session/Session.h"

namespace {

// A listener holds a whole burst of callers: each waiting connection is then
// accepted and given a node or refused in words. (A backlog of one, on Linux,
// leaves callers the system has answered waiting unseen instead of refused.)
constexpr int ListenBacklog = 4096;

// Started as root, the server keeps root's rights only until its listeners
// are bound and its store and log are open: nothing a caller reaches may run
// with the machine's keys. A change that cannot be made, or an account that
// cannot write the store or the server root, ends the program before any
// caller is admitted or any program started.
const char* const RootServingStatus = "Server online; callers' games run as root";

void TakeServerAccount(TXARN& Server) {
  static bool RootToldOnce = false;
  if (!RunningAsRoot()) return;
  const std::string Account = RunAsForThisStart.empty() ? Config.RunAs : RunAsForThisStart;
  if (Account.empty()) {
    if (!std::exchange(RootToldOnce, true)) {
      Server.LogLine("Running as root: callers' games run as root. Set RunAs to an account of the server's own.",
                     "INIT");
      Server.SetStatus(RootServingStatus);
    }
    return;
  }
  // The store's own files go with it; a store of another account does not.
  for (const char* Companion : {"-wal", "-shm"}) GiveToAccount(RegistryPath() + Companion, Account);
  if (Config.Log) GiveToAccount(Config.ServerRoot + "/XARN.LOG", Account);
  std::string Why;
  if (ChangeToAccount(Account, Why)) {
    for (const std::string& Path : {RegistryPath(), Config.ServerRoot}) {
      if (Path.empty() || CanWrite(Path)) continue;
      Why = "Account " + Account + " cannot write " + Path;
      break;
    }
  }
  if (Why.empty()) {
    Server.LogLine("Running as account " + Account + "...", "INIT");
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
  for (const std::string& Address : LocalInterfaceAddresses()) {
    Config.HostAddresses.insert(Address);
    if (Address.rfind("127.", 0) != 0) FHostEntry.Addresses.push_back(ParseDottedAddress(Address));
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
  LogLine("Creating player listener...", "INIT");
  FPlayerListener = CreateStreamSocket();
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
    LogError("Error binding player listener (" + std::to_string(WSAGetLastError()) + ")");
    BeginStop();
    return false;
  };
  if (Config.AddrMode == 2) {
    LogLine("Autodetecting server IP address...", "INIT");
    FAddress = TSockAddrIn{Config.Port, {0, 0, 0, 0}};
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
    if (!Config.LocalMode) {
      THostEntry Entry;
      if (GetHostByAddr(Config.AddressOctets, Entry) == 0) FHostEntry = Entry;
    }
    FAddress = TSockAddrIn{Config.Port, Config.AddressOctets};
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
    FAdminListener = CreateStreamSocket();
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
  TakeServerAccount(*this);
  StartSchedules();
  LogLine("");
  if (Config.Monitor == 1)
    FServerTimers.EnableTimer("DataRate");
  else
    FServerTimers.DisableTimer("DataRate");
  return true;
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
