#include "core/Main.h"

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "config/RegCfig.h"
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

namespace {

std::string ErrorText(int Error) { return std::to_string(Error); }

// Joins the lines of a text file with CR LF between them, none after the last.
std::string JoinLines(const std::string& Raw) {
  std::string Joined, Line;
  bool First = true;
  size_t At = 0;
  while (At < Raw.size()) {
    size_t End = Raw.find('\n', At);
    Line = Raw.substr(At, End == std::string::npos ? std::string::npos : End - At);
    if (!Line.empty() && Line.back() == '\r') Line.pop_back();
    Joined += (First ? "" : "\r\n") + Line;
    First = false;
    if (End == std::string::npos) break;
    At = End + 1;
  }
  return Joined;
}

}  // namespace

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
  ApplyPriority();
  FInitialising = false;
  // A hand-edited interval below a second would only keep the main thread busy.
  FServerTimers.StartTimer("DataRate", std::max(Config.MonitorSecs, 1) * 1000, [] {});
  FServerTimers.SetRepeating("DataRate");
  FServerTimers.DisableTimer("DataRate");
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
  FServerTimers.ClearTimers();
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

bool TXARN::LoadScreenCache(TScreenCache& Cache, const std::string& FileName, std::vector<std::string>* Errors) {
  auto Report = [&](const std::string& Text) {
    if (Errors)
      Errors->push_back(Text);
    else
      LogError(Text);
  };
  Cache.Path = ResolveFileNoCase(Config.ServerRoot, FileName);
  Cache.Text.clear();
  Cache.Loaded = false;
  std::string Raw;
  int Error = 0;
  if (!ReadTextFile(Cache.Path, Raw, Error)) {
    // Both screens report in the same words; the file name tells them apart.
    switch (Error) {
      case 2:
        Report("Intro file " + FileName + " not found!");
        break;
      case 3:
        Report("Path to intro file " + FileName + " not found!");
        break;
      case 4:
        Report("Unable to open intro file " + FileName + "!");
        break;
      case 32:
        Report("Intro file " + FileName + " is locked!");
        break;
      default:
        Report("");
        break;
    }
    return false;
  }
  Cache.Text = JoinLines(Raw);
  Cache.FileAge = FileAge(Cache.Path);
  Cache.Loaded = true;
  if (Cache.Text.empty()) Report("");
  return true;
}

bool TXARN::ToggleDisableLogins() {
  DisableLogins = !DisableLogins;
  if (OnServingChanged) OnServingChanged();
  return DisableLogins;
}

void TXARN::LoadScreens() {
  std::lock_guard<std::mutex> Guard(ScreenLock);
  if (!Config.DefIntro) LoadScreenCache(IntroCache, Config.IntroMenu);
  if (!Config.DefDesc) LoadScreenCache(DescCache, Config.DescMenu);
}

// ---- Serving ---------------------------------------------------------------

bool TXARN::FillHostAddresses() {
  LogLine("Querying server IP addresses...", "INIT");
  FHostEntry = THostEntry{};
  std::string Name;
  if (GetHostName(Name) != 0) {
    LogError("Error reading server name (" + ErrorText(WSAGetLastError()) + ")");
    return false;
  }
  THostEntry Entry;
  int Result = GetHostByName(Name, Entry);
  Config.HostAddresses.clear();
  Config.HostAddresses.insert("127.0.0.1");
  // A machine whose own name has no address record still serves (with only
  // 127.0.0.1 known); on Linux an unknown own name counts the same.
  if (Result == 0) {
    FHostEntry = Entry;
    for (const auto& Address : Entry.Addresses) Config.HostAddresses.insert(DottedAddress(Address));
  } else if (Result != WSANO_DATA && Result != WSAHOST_NOT_FOUND) {
    LogError("Error resolving name to address (" + ErrorText(Result) + ")");
    return false;
  }
  for (const std::string& Address : LocalInterfaceAddresses()) Config.HostAddresses.insert(Address);
  return true;
}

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
    LogError("Unable to initialize winsock (" + ErrorText(Result) + ")");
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
    LogError("Error creating player listener (" + ErrorText(WSAGetLastError()) + ")");
    BeginStop();
    return false;
  }
  FStage = 2;
  if (!FillHostAddresses()) {
    BeginStop();
    return false;
  }

  auto BindFailed = [this] {
    LogError("Error binding player listener (" + ErrorText(WSAGetLastError()) + ")");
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
        LogError("Error resolving name address (" + ErrorText(Result) + ")");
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
  if (ListenSocket(FPlayerListener, 1) != 0) {
    LogError("Error initiating player listen (" + ErrorText(WSAGetLastError()) + ")");
    BeginStop();
    return false;
  }
  if (WSAAsyncSelect(FPlayerListener, Handle(), WM_PLAYER_ACCEPT, FD_ACCEPT) != 0) {
    LogError("Error configuring player listener (" + ErrorText(WSAGetLastError()) + ")");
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
      TSockAddrIn Admin = FAddress;
      Admin.Port = Config.AdminPort;
      LogLine("Binding administrative listener...", "INIT");
      if (BindSocket(FAdminListener, Admin) != 0) {
        Failure = "Error binding administrative listener";
        Error = WSAGetLastError();
      } else {
        LogLine("Listening for administrative connections...", "INIT");
        if (ListenSocket(FAdminListener, 1) != 0) {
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
      LogError(Failure + " (" + ErrorText(Error) + ")...");
      LogLine("Server will not accept administration connections...", "INIT");
    }
  }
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
    AlienManagerRunning = false;
    BeginStop();
    return;
  }
  StartServing();
  if (FOnline) {
    for (int Position = 1; Position <= Config.Games.Count(); ++Position) {
      TGameNode* Game = GameAt(Position);
      Game->FilesPresent = GameFilesPresent(Game->Directory);
    }
    FActivePlayers = FActiveAdmins = 0;
    FTotalPlayers = FTotalAdmins = 0;
    FConnectedAddresses.clear();
    ShuttingDown = false;
    FStartTime =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  }
  if (OnServingChanged) OnServingChanged();
}

void TXARN::StartStop() {
  FStopFromStartStop = true;
  ToggleServer();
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
  bool Pending = FClosingInProgress && (FActivePlayers + FActiveAdmins > 0);
  if (Asked == 0 || !Pending) {
    if (FClosingInProgress || Asked == 0) FinishStop();
    return;
  }
  if (Config.AsService) return;
  // "Server shutdown in process": the loop runs on until the last session is gone.
  FShutdownWait = std::make_unique<QEventLoop>();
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
  FLog.CloseLog();
  FOnline = false;
  FClosingInProgress = false;
  FServerTimers.DisableTimer("DataRate");
  SetStatusColour(clCyan);
  SetStatus("Server offline");
  WriteSetting("TotalConnections", std::to_string(Config.TotalConnections));
  FConnectedAddresses.clear();
  if (FShutdownWait) FShutdownWait->quit();
  if (OnServingChanged) OnServingChanged();
  if (FExitPending) {
    QCoreApplication::quit();
  } else if (FRestartPending) {
    // A cycle: serve again, from the main loop rather than from inside the
    // last session's release.
    FRestartPending = false;
    QTimer::singleShot(0, [this] {
      if (!FOnline) StartStop();
    });
  }
}

void TXARN::ExitProgram() {
  // Serving stops first; the program ends with the last session.
  if (FOnline || FClosingInProgress) {
    FExitPending = true;
    FRestartPending = false;
    ToggleServer();
    return;
  }
  QCoreApplication::quit();
}

// ---- The node table --------------------------------------------------------

int TXARN::AllocateNode() const {
  for (int Slot = Config.NodeMax; Slot >= 1; --Slot)
    if (!SessionAt(Slot)) return Slot;
  return 0;
}

TSession* TXARN::NewSession(SOCKET Socket, uint8_t Kind) {
  int Slot = AllocateNode();
  if (Slot == 0) {
    RefuseConnection(Socket);
    return nullptr;
  }
  auto* Session = new TSession(Socket, static_cast<uint8_t>(Slot), Kind, [this](TSession* S) { HandleConnect(S); });
  SetSessionAt(Slot, Session);
  return Session;
}

void TXARN::WireSession(TSession* Session) {
  TSession::TEvents& Events = Session->Events;
  Events.OnAdmitted = [this](TSession* S) { HandleAdmitted(S); };
  Events.OnNamed = [this](TSession* S) { HandleNamed(S); };
  Events.OnMenuEntered = [this](TSession* S) { HandleMenuEntered(S); };
  Events.OnSpawning = [this](TSession* S) { HandleSpawning(S); };
  Events.OnGameStarted = [this](TSession* S) { HandleGameStarted(S); };
  Events.OnSpawnFailed = [this](TSession* S) { HandleSpawnFailed(S); };
  Events.OnGameClosed = [this](TSession* S) { HandleGameClosed(S); };
  Events.OnTimedOut = [this](TSession* S) { HandleTimedOut(S); };
  Events.OnShuttingDown = [this](TSession* S) { HandleShuttingDown(S); };
  Events.OnClosingClient = [this](TSession* S) { HandleClosingClient(S); };
  Events.OnClientCloseTimeout = [this](TSession* S) { HandleClientCloseTimeout(S); };
  Events.OnGameCloseTimeout = [this](TSession* S) { HandleGameCloseTimeout(S); };
  Events.OnLogout = [this](TSession* S) { HandleLogout(S); };
  Events.OnReleased = [this](TSession* S) { HandleReleased(S); };
  Session->Resume();
}

void TXARN::RefuseConnection(SOCKET Socket) {
  LogLine("Connect not allowed.  No more sessions available...", "TRACE");
  static const char Full[] = "\0Game server is currently full.";
  SendSocket(Socket, Full, 31);
  // An abortive close on a thread of its own, so the accept handler returns at once.
  std::thread([Socket] {
    SetLinger(Socket, true, 0);
    ShutdownSocket(Socket, SD_SEND);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (CloseSocket(Socket) != 0) {
      SetLinger(Socket, false, 0);
      CloseSocket(Socket);
    }
  }).detach();
}

void TXARN::Accept(SOCKET Listener, uint8_t Kind) {
  TSockAddrIn Peer;
  SOCKET Socket = AcceptSocket(Listener, &Peer);
  if (Socket == INVALID_SOCKET) {
    LogError(std::string(Kind == skPlayer ? "Aborting player connection (" : "Aborting administrative connection (") +
             ErrorText(WSAGetLastError()) + ")...");
    return;
  }
  FAddress.Address = Peer.Address;
  FAddress.Port = Peer.Port;
  if (TSession* Session = NewSession(Socket, Kind)) WireSession(Session);
}

SOCKET TXARN::NodeSocket(int Slot) const { return NodeInUse(Slot) ? SessionAt(Slot)->Socket.load() : 0; }

std::string TXARN::NodeUserName(int Slot) const { return NodeInUse(Slot) ? SessionAt(Slot)->UserName() : "None"; }

std::string TXARN::NodeGameText(int Slot) const {
  if (NodeInUse(Slot)) {
    char Letter = SessionAt(Slot)->GameLetter;
    if (SessionAt(Slot)->CurrentGame.load() && Letter) return std::string("Game ") + Letter;
  }
  return "Menu";
}

void TXARN::SetNodeMode(int Slot, int Mode) {
  if (Slot < 1 || Slot > MaxNodes) return;
  char Letter = NodeInUse(Slot) ? SessionAt(Slot)->GameLetter.load() : ' ';
  static const char* const Names[] = {"Idle", "Init", "Menu", "Game ", "Editor "};
  std::string Text = Names[std::clamp(Mode, 0, 4)];
  if (Mode == nmGame || Mode == nmEditor) Text += Letter;
  FRows[static_cast<size_t>(Slot)].Mode = Text;
  NodesChanged();
}

void TXARN::ShowNodeUser(int Slot) {
  if (Slot < 1 || Slot > MaxNodes) return;
  FRows[static_cast<size_t>(Slot)].User = NodeInUse(Slot) ? NodeUserName(Slot) : "";
  NodesChanged();
}

void TXARN::ShowNodeAddress(int Slot) {
  if (Slot < 1 || Slot > MaxNodes) return;
  FRows[static_cast<size_t>(Slot)].Address = NodeInUse(Slot) ? SessionAt(Slot)->CallerAddress : "";
  NodesChanged();
}

void TXARN::SetNodeStatus(int Slot, const std::string& Text) {
  if (Slot < 1 || Slot > MaxNodes) return;
  FRows[static_cast<size_t>(Slot)].Status = Text;
  NodesChanged();
}

TXARN::TLight TXARN::NodeLight(int Slot) const {
  if (!NodeInUse(Slot)) return lgOff;
  TSession* Session = SessionAt(Slot);
  uint8_t State = Session->LightState;
  if (State == 0) return lgOff;
  if (Session->Kind == skAdmin) return State == 2 ? lgAdminInGame : lgAdminOnline;
  return State == 2 ? lgPlayerInGame : lgPlayerOnline;
}

void TXARN::NodesChanged() {
  if (OnNodesChanged) OnNodesChanged();
}

void TXARN::LogNode(int Slot, const std::string& Address, const std::string& Text) {
  FLog.LogNode(Config.NodeMax + 1 - Slot, Address, Text);
}

void TXARN::Broadcast(const std::string& Text) {
  for (int Slot = 1; Slot <= Config.NodeMax; ++Slot)
    if (NodeInUse(Slot)) SessionAt(Slot)->Write(Text + "\r\n");
}

bool TXARN::IsAddressConnected(const std::string& Address) const {
  if (Address == Config.IPAddr || Address == "127.0.0.1") return false;
  return FConnectedAddresses.count(Address) > 0;
}

void TXARN::AddAddress(const std::string& Address) {
  if (Address == Config.IPAddr || Address == "127.0.0.1") return;
  FConnectedAddresses.insert(Address);
}

void TXARN::RemoveAddress(const std::string& Address) {
  if (Address == Config.IPAddr || Address == "127.0.0.1") return;
  FConnectedAddresses.erase(Address);
}

// ---- Node events ------------------------------------------------------------

void TXARN::HandleConnect(TSession* Session) {
  int Slot = Session->Slot;
  SetNodeStatus(Slot, "Connecting...");
  std::string Address;
  GetPeerAddress(Session->Socket, Address);
  LogNode(Slot, Address, Session->Kind == skPlayer ? "Connect Player" : "Connect Admin");
  if (Session->Kind == skPlayer) {
    ++FActivePlayers;
    ++FTotalPlayers;
  } else {
    ++FActiveAdmins;
    ++FTotalAdmins;
  }
  ++Config.TotalConnections;
  if (FActivePlayers + FActiveAdmins == 1) ReceivedBytes = TransmittedBytes = 0;
}

void TXARN::HandleAdmitted(TSession* Session) {
  int Slot = Session->Slot;
  SetNodeStatus(Slot, "Connected...");
  LogNode(Slot, Session->CallerAddress, "Login");
  ShowNodeAddress(Slot);
  Session->LightState = 1;
  SetNodeMode(Slot, nmInit);
  ShowNodeUser(Slot);
}

void TXARN::HandleMenuEntered(TSession* Session) {
  int Slot = Session->Slot;
  SetNodeStatus(Slot, "Processing menu commands...");
  Session->LightState = 1;
  SetNodeMode(Slot, nmMenu);
  ShowNodeUser(Slot);
}

void TXARN::HandleNamed(TSession* Session) {
  LogNode(Session->Slot, Session->CallerAddress, "Name " + NodeUserName(Session->Slot));
}

void TXARN::HandleSpawning(TSession* Session) {
  int Slot = Session->Slot;
  const char* What = Session->Kind == skPlayer ? "game" : Session->EditorMode ? "editor" : "admin game";
  SetNodeStatus(Slot, std::string("Spawning ") + What + " session...");
  LogNode(Slot, Session->CallerAddress, "Enter " + NodeGameText(Slot));
}

void TXARN::HandleGameStarted(TSession* Session) {
  int Slot = Session->Slot;
  SetNodeStatus(Slot, "Processing game session...");
  Session->LightState = 2;
  SetNodeMode(Slot, Session->Kind == skAdmin && Session->EditorMode ? nmEditor : nmGame);
}

void TXARN::HandleSpawnFailed(TSession* Session) {
  int Slot = Session->Slot;
  SetNodeStatus(Slot, "Failed to start game...");
  LogNode(Slot, Session->CallerAddress, "Enter Game Failure");
  LogError("Failed to start game session...");
  SetStatusColour(clRed);
  SetStatus("Failed to start game session");
}

void TXARN::HandleGameClosed(TSession* Session) {
  int Slot = Session->Slot;
  SetNodeStatus(Slot, "Closing game connection...");
  LogNode(Slot, Session->CallerAddress, "Exit " + NodeGameText(Slot));
}

void TXARN::HandleTimedOut(TSession* Session) {
  SetNodeStatus(Session->Slot, "Timed out...");
  LogNode(Session->Slot, Session->CallerAddress, "Timed out");
}

void TXARN::HandleShuttingDown(TSession* Session) {
  SetNodeStatus(Session->Slot, "Shutting down...");
  NodesChanged();
}

void TXARN::HandleClosingClient(TSession* Session) {
  SetNodeStatus(Session->Slot, "Closing client connection...");
  int Watcher = Session->SpiedBy;
  if (Watcher && NodeInUse(Watcher)) {
    TSession* Watching = SessionAt(Watcher);
    Watching->StopSpying = true;
    if (Watching->WaitingToRead) {
      Watching->WaitingToRead = false;
      Watching->Resume();
    }
  }
}

void TXARN::HandleClientCloseTimeout(TSession* Session) {
  SetNodeStatus(Session->Slot, "Timeout closing client connection...");
}

void TXARN::HandleGameCloseTimeout(TSession* Session) {
  SetNodeStatus(Session->Slot, "Timeout closing Game connection...");
}

void TXARN::HandleLogout(TSession* Session) {
  int Slot = Session->Slot;
  SetNodeStatus(Slot, "Disconnecting...");
  LogNode(Slot, Session->CallerAddress, "Logout");
  if (Session->Kind == skPlayer)
    --FActivePlayers;
  else
    --FActiveAdmins;
  // The session is being freed: its cells empty.
  SetNodeMode(Slot, nmIdle);
  ShowNodeUser(Slot);
  ShowNodeAddress(Slot);
}

void TXARN::HandleReleased(TSession* Session) {
  SetNodeStatus(Session->Slot, "");
  if (FClosingInProgress && FActivePlayers == 0 && FActiveAdmins == 0) {
    FClosingInProgress = false;
    FinishStop();
  }
}

// ---- Window messages ---------------------------------------------------------

void TXARN::RemoteAdmin(WPARAM Command, LPARAM Letter) {
  switch (Command) {
    case 1:
      LogLine("Remote admin - Cycle Server", "ADMIN");
      LogLine("");
      Broadcast("\aThe server is shutting down.");
      FRestartPending = true;
      ToggleServer();  // serving starts again once nobody is on line
      SetStatus("Completed remote admin - Cycle Server");
      break;
    case 2:
      LogLine("Remote admin - Disable Server", "ADMIN");
      LogLine("");
      Broadcast("\aThe server is shutting down.");
      ToggleServer();
      SetStatus("Completed remote admin - Disable Server");
      break;
    case 3: {
      LogLine("Remote admin - Disable/Enable Alien Manager", "ADMIN");
      LogLine("");
      bool Running = AlienManagerRunning;
      LogLine("The alien manager is not available in this build.", "ADMIN");
      SetStatus(Running ? "Completed remote admin - Disable Alien Manager"
                        : "Completed remote admin - Enable Alien Manager");
      break;
    }
    case 4: {
      std::string Game = Letter ? std::string(" Game ") + static_cast<char>(Letter) : "";
      LogLine("Remote admin - Upkeep" + Game, "ADMIN");
      LogLine("");
      LogLine("Upkeep runs are not available in this build.", "ADMIN");
      SetStatus("Completed remote admin - Upkeep" + Game);
      break;
    }
    case 5:
      LogLine("Remote admin - Reboot System", "ADMIN");
      if (CanRebootSystem()) {
        Broadcast("\aThe server is shutting down.");
        if (!RebootSystem()) LogError("Unable to reboot");
      } else {
        LogError("Unable to reboot");
      }
      break;
    default:
      break;
  }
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
      return 0;
    case WM_PLAYER_ACCEPT:
      if (FPlayerListener > 0 && static_cast<SOCKET>(wParam) == FPlayerListener) Accept(FPlayerListener, skPlayer);
      return 0;
    case WM_ADMIN_ACCEPT:
      if (FAdminListener > 0 && static_cast<SOCKET>(wParam) == FAdminListener) Accept(FAdminListener, skAdmin);
      return 0;
    case WM_REMOTE_ADMIN:
      RemoteAdmin(wParam, lParam);
      return 0;
    case WM_CLOSE_SERVER:
      ExitProgram();
      return 0;
    case WM_SERVICE_STOP:
      if (FOnline && !FClosingInProgress) Broadcast("\aThe server is shutting down.");
      ExitProgram();
      return 0;
    case WM_SHOW_SERVER:
      if (OnShowRequested) OnShowRequested();
      return 0;
    default:
      return 0;
  }
}
