// The node table: which caller holds which node, how a new connection gets a
// node or is turned away, and what the controller does with each event a
// session raises.

#include <thread>

#include "config/RegCfig.h"
#include "core/Main.h"
#include "platform/SystemInfo.h"
#include "session/Session.h"
#include "spy/NodeSpy.h"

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
  auto* Session =
      new TSession(Socket, static_cast<uint8_t>(Slot), Kind, FSessionHost, [this](TSession* S) { HandleConnect(S); });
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
    FAddress.Address = Peer.Address;
    FAddress.Port = Peer.Port;
    if (TSession* Session = NewSession(Socket, Kind)) WireSession(Session);
  }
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
  if (Mode != nmIdle && NodeSpy && NodeSpy->WatchedSlot() == Slot) NodeSpy->SetGameText(Text);
  NodesChanged();
}

void TXARN::ShowNodeUser(int Slot) {
  if (Slot < 1 || Slot > MaxNodes) return;
  FRows[static_cast<size_t>(Slot)].User = NodeInUse(Slot) ? NodeUserName(Slot) : "";
  if (NodeSpy && NodeSpy->WatchedSlot() == Slot) NodeSpy->SetCallerName(NodeUserName(Slot));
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
  SaveConnectionsSoon();
  if (FActivePlayers + FActiveAdmins == 1) ReceivedBytes = TransmittedBytes = 0;
  if (Config.Monitor == 2) MonitorTrigger();
}

void TXARN::SaveConnectionsSoon() {
  // A server that is killed loses at most the callers of the last moments;
  // a crowd of callers costs one write, not one each.
  constexpr int32_t SaveDelayMs = 2000;
  if (FConnectionsUnsaved) return;
  FConnectionsUnsaved = true;
  FServerTimers.StartTimer("SaveConnections", SaveDelayMs, [this] {
    FConnectionsUnsaved = false;
    WriteSetting("TotalConnections", std::to_string(Config.TotalConnections));
  });
}

void TXARN::HandleAdmitted(TSession* Session) {
  int Slot = Session->Slot;
  SetNodeStatus(Slot, "Connected...");
  LogNode(Slot, Session->CallerAddress, "Login");
  ShowNodeAddress(Slot);
  FConsole.UpdateSpyButton();
  Session->LightState = 1;
  SetNodeMode(Slot, nmInit);  // repaints the lights too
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
  FEnteredGame[static_cast<size_t>(Slot)] = NodeGameText(Slot);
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
  FEnteredGame[static_cast<size_t>(Slot)].clear();
  LogNode(Slot, Session->CallerAddress, "Enter Game Failure");
  LogError("Failed to start game session...");
  SetStatusColour(clRed);
  SetStatus("Failed to start game session");
}

void TXARN::HandleGameClosed(TSession* Session) {
  int Slot = Session->Slot;
  SetNodeStatus(Slot, "Closing game connection...");
  FEnteredGame[static_cast<size_t>(Slot)].clear();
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
  // The console's spy window stops with the caller it watched.
  if (NodeSpy && NodeSpy->WatchedSlot() == Session->Slot && NodeSpy->WatchedSocket() == Session->Socket)
    NodeSpy->StopSpy();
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
  // A caller who left before his game opened its channel (or whose game
  // never closed it) has left the game all the same.
  if (std::string& Entered = FEnteredGame[static_cast<size_t>(Slot)]; !Entered.empty()) {
    LogNode(Slot, Session->CallerAddress, "Exit " + Entered);
    Entered.clear();
  }
  LogNode(Slot, Session->CallerAddress, "Logout");
  if (Session->Kind == skPlayer)
    --FActivePlayers;
  else
    --FActiveAdmins;
  // The session is being freed: its cells empty.
  SetNodeMode(Slot, nmIdle);
  ShowNodeUser(Slot);
  ShowNodeAddress(Slot);
  FConsole.UpdateSpyButton();
  if (Config.Monitor == 2) MonitorTrigger();
}

void TXARN::HandleReleased(TSession* Session) {
  SetNodeStatus(Session->Slot, "");
  if (FClosingInProgress && FActivePlayers == 0 && FActiveAdmins == 0) {
    FClosingInProgress = false;
    FinishStop();
  }
}
