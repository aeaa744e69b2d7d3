/*
 * Keeps the table of sessions by slot together with the texts the grid shows for each node.
 * NewSession takes the highest free slot and creates a session whose connect callback is
 * HandleConnect; WireSession then hooks the session's remaining events to the Handle* methods
 * before resuming it. Each handler updates the slot's status, mode, user or address cells, writes
 * a node log line and keeps the player and admin counters, and each cell setter ends in Changed,
 * which calls OnChanged. A separate set records the remote addresses now connected, leaving local
 * ones out.
 */
#include "core/NodeTable.h"

#include <algorithm>
#include <thread>

#include "config/RegCfig.h"
#include "core/Main.h"
#include "platform/SystemInfo.h"
#include "session/Session.h"
#include "spy/NodeSpy.h"

// Searches from Config.NodeMax down to 1, so the highest free slot is used first; 0 means every
// slot is taken.
int TNodeTable::AllocateNode() const {
  for (int Slot = Config.NodeMax; Slot >= 1; --Slot)
    if (!SessionAt(Slot)) return Slot;
  return 0;
}

TSession* TNodeTable::NewSession(SOCKET Socket, uint8_t Kind, const std::string& Caller, const std::string& Listener,
                                 std::shared_ptr<TCallerEdge> Edge) {
  int Slot = AllocateNode();
  // When the table is full the socket is refused here and no session is created.
  if (Slot == 0) {
    RefuseConnection(Socket);
    return nullptr;
  }
  auto* Session = new TSession(
      Socket, static_cast<uint8_t>(Slot), Kind, FServer.SessionHost(), [this](TSession* S) { HandleConnect(S); },
      Caller, Listener, std::move(Edge));
  // The slot counts as taken from here on, so the next AllocateNode skips it.
  SetSessionAt(Slot, Session);
  return Session;
}

void TNodeTable::WireSession(TSession* Session) {
  TSession::TEvents& Events = Session->Events;
  // All hooks are set before Resume, so the session's first events already reach the handlers.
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

void TNodeTable::RefuseConnection(SOCKET Socket) {
  FServer.LogLine("Connect not allowed.  No more sessions available...", "TRACE");
  static const char Full[] = "\0Game server is currently full.";
  // Sends 31 bytes: the leading zero byte and the 30 characters of the message, without the
  // array's final terminator.
  SendSocket(Socket, Full, 31);
  // An abortive close on a thread of its own, so the accept handler returns at once.
  std::thread([Socket] {
    // A linger of zero makes the close abortive; the half-close and the 50 ms wait come first, so
    // the refusal message is sent before the socket is closed.
    SetLinger(Socket, true, 0);
    ShutdownSocket(Socket, SD_SEND);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // If the abortive close fails, lingering is switched off and the close is tried once more.
    if (CloseSocket(Socket) != 0) {
      SetLinger(Socket, false, 0);
      CloseSocket(Socket);
    }
  }).detach();
}

SOCKET TNodeTable::NodeSocket(int Slot) const { return NodeInUse(Slot) ? SessionAt(Slot)->Socket.load() : 0; }

std::string TNodeTable::NodeUserName(int Slot) const { return NodeInUse(Slot) ? SessionAt(Slot)->UserName() : "None"; }

std::string TNodeTable::NodeGameText(int Slot) const {
  if (NodeInUse(Slot)) {
    char Letter = SessionAt(Slot)->GameLetter;
    // Gives "Game " plus the game letter only while a game is running and a letter is set; in
    // every other case the node shows "Menu".
    if (SessionAt(Slot)->CurrentGame.load() && Letter) return std::string("Game ") + Letter;
  }
  return "Menu";
}

void TNodeTable::SetNodeMode(int Slot, int Mode) {
  if (Slot < 1 || Slot > MaxNodes) return;
  // A free slot gets a blank letter, so a game or editor mode then reads "Game " or "Editor "
  // followed by a space.
  char Letter = NodeInUse(Slot) ? SessionAt(Slot)->GameLetter.load() : ' ';
  static const char* const Names[] = {"Idle", "Init", "Menu", "Game ", "Editor "};
  // Out-of-range modes are clamped into the five names, so a negative mode shows "Idle".
  std::string Text = Names[std::clamp(Mode, 0, 4)];
  if (Mode == nmGame || Mode == nmEditor) Text += Letter;
  FRows[static_cast<size_t>(Slot)].Mode = Text;
  // The spy window watching this slot follows every mode change except the one to idle.
  if (Mode != nmIdle && NodeSpy && NodeSpy->WatchedSlot() == Slot) NodeSpy->SetGameText(Text);
  Changed();
}

void TNodeTable::ShowNodeUser(int Slot) {
  if (Slot < 1 || Slot > MaxNodes) return;
  // A free slot shows an empty user cell; the spy window still receives NodeUserName, which is
  // "None" for a free slot.
  FRows[static_cast<size_t>(Slot)].User = NodeInUse(Slot) ? NodeUserName(Slot) : "";
  if (NodeSpy && NodeSpy->WatchedSlot() == Slot) NodeSpy->SetCallerName(NodeUserName(Slot));
  Changed();
}

void TNodeTable::ShowNodeAddress(int Slot) {
  if (Slot < 1 || Slot > MaxNodes) return;
  FRows[static_cast<size_t>(Slot)].Address = NodeInUse(Slot) ? SessionAt(Slot)->CallerAddress : "";
  Changed();
}

void TNodeTable::SetNodeStatus(int Slot, const std::string& Text) {
  if (Slot < 1 || Slot > MaxNodes) return;
  FRows[static_cast<size_t>(Slot)].Status = Text;
  Changed();
}

void TNodeTable::Changed() {
  if (OnChanged) OnChanged();
}

void TNodeTable::ResetCounts() {
  FActivePlayers = FActiveAdmins = 0;
  FTotalPlayers = FTotalAdmins = 0;
}

void TNodeTable::LogNode(int Slot, const std::string& Address, const std::string& Text) {
  // Log numbers count from the other end: with NodeMax 10, slot 10 (the first slot given out) is
  // logged as node 1.
  FServer.Log().LogNode(Config.NodeMax + 1 - Slot, Address, Text);
}

void TNodeTable::Broadcast(const std::string& Text) {
  for (int Slot = 1; Slot <= Config.NodeMax; ++Slot)
    if (NodeInUse(Slot)) SessionAt(Slot)->Write(Text + "\r\n");
}

bool TNodeTable::IsAddressConnected(const std::string& Address) const {
  // The server's own address and the loopback addresses never count as connected, and AddAddress
  // and RemoveAddress skip the same three addresses.
  if (Address == Config.IPAddr || Address == "127.0.0.1" || Address == "::1") return false;
  return FConnectedAddresses.count(Address) > 0;
}

void TNodeTable::AddAddress(const std::string& Address) {
  if (Address == Config.IPAddr || Address == "127.0.0.1" || Address == "::1") return;
  FConnectedAddresses.insert(Address);
}

void TNodeTable::RemoveAddress(const std::string& Address) {
  if (Address == Config.IPAddr || Address == "127.0.0.1" || Address == "::1") return;
  FConnectedAddresses.erase(Address);
}

// ---- Node events ------------------------------------------------------------

void TNodeTable::HandleConnect(TSession* Session) {
  int Slot = Session->Slot;
  SetNodeStatus(Slot, "Connecting...");
  std::string Address = Session->PeerAddressText();
  std::string Through = Session->Listener.empty() ? "" : " via " + Session->Listener;
  // The log line names the listener only when the session has one, for example "Connect Player via
  // " followed by the listener.
  LogNode(Slot, Address, (Session->Kind == skPlayer ? "Connect Player" : "Connect Admin") + Through);
  if (Session->Kind == skPlayer) {
    ++FActivePlayers;
    ++FTotalPlayers;
  } else {
    ++FActiveAdmins;
    ++FTotalAdmins;
  }
  // The lifetime count rises at once in memory; saving it is delayed.
  ++Config.TotalConnections;
  SaveConnectionsSoon();
  // The byte counters restart when this caller is the only one active, that is when a new busy
  // period begins.
  if (FActivePlayers + FActiveAdmins == 1) FServer.ReceivedBytes = FServer.TransmittedBytes = 0;
  // The traffic monitor is triggered on connect only when Config.Monitor is 2.
  if (Config.Monitor == 2) FServer.MonitorTrigger();
}

void TNodeTable::SaveConnectionsSoon() {
  // A server that is killed loses at most the callers of the last moments;
  // a crowd of callers costs one write, not one each.
  constexpr int32_t SaveDelayMs = 2000;
  // While a save is pending, further calls return here, so a burst of connections within 2 seconds
  // leads to a single write of the latest total.
  if (FConnectionsUnsaved) return;
  FConnectionsUnsaved = true;
  FServer.ServerTimers().StartTimer("SaveConnections", SaveDelayMs, [this] {
    // The flag is cleared before writing, so a connection arriving after this point schedules a
    // new save.
    FConnectionsUnsaved = false;
    WriteSetting("TotalConnections", std::to_string(Config.TotalConnections));
  });
}

void TNodeTable::HandleAdmitted(TSession* Session) {
  int Slot = Session->Slot;
  SetNodeStatus(Slot, "Connected...");
  LogNode(Slot, Session->CallerAddress, "Login");
  ShowNodeAddress(Slot);
  FServer.Console().UpdateSpyButton();
  // The light state is set before SetNodeMode because that call triggers the repaint that shows
  // it.
  Session->LightState = 1;
  SetNodeMode(Slot, nmInit);  // repaints the lights too
  ShowNodeUser(Slot);
}

void TNodeTable::HandleMenuEntered(TSession* Session) {
  int Slot = Session->Slot;
  SetNodeStatus(Slot, "Processing menu commands...");
  Session->LightState = 1;
  SetNodeMode(Slot, nmMenu);
  ShowNodeUser(Slot);
}

void TNodeTable::HandleNamed(TSession* Session) {
  LogNode(Session->Slot, Session->CallerAddress, "Name " + NodeUserName(Session->Slot));
}

void TNodeTable::HandleSpawning(TSession* Session) {
  int Slot = Session->Slot;
  const char* What = Session->Kind == skPlayer ? "game" : Session->EditorMode ? "editor" : "admin game";
  SetNodeStatus(Slot, std::string("Spawning ") + What + " session...");
  // The game text is recorded on entry so that HandleLogout can log the exit even if
  // HandleGameClosed never runs.
  FEnteredGame[static_cast<size_t>(Slot)] = NodeGameText(Slot);
  LogNode(Slot, Session->CallerAddress, "Enter " + NodeGameText(Slot));
}

void TNodeTable::HandleGameStarted(TSession* Session) {
  int Slot = Session->Slot;
  SetNodeStatus(Slot, "Processing game session...");
  Session->LightState = 2;
  // An admin session shows the editor mode only with EditorMode set; an admin without it shows the
  // game mode like a player.
  SetNodeMode(Slot, Session->Kind == skAdmin && Session->EditorMode ? nmEditor : nmGame);
}

void TNodeTable::HandleSpawnFailed(TSession* Session) {
  int Slot = Session->Slot;
  SetNodeStatus(Slot, "Failed to start game...");
  // Clearing the entry keeps HandleLogout from logging an exit from a game that never started.
  FEnteredGame[static_cast<size_t>(Slot)].clear();
  LogNode(Slot, Session->CallerAddress, "Enter Game Failure");
  FServer.LogError("Failed to start game session...");
  FServer.SetStatusColour(clRed);
  FServer.SetStatus("Failed to start game session");
}

void TNodeTable::HandleGameClosed(TSession* Session) {
  int Slot = Session->Slot;
  SetNodeStatus(Slot, "Closing game connection...");
  // The exit is logged here, so the entry is cleared to stop HandleLogout from logging it a second
  // time.
  FEnteredGame[static_cast<size_t>(Slot)].clear();
  LogNode(Slot, Session->CallerAddress, "Exit " + NodeGameText(Slot));
}

void TNodeTable::HandleTimedOut(TSession* Session) {
  SetNodeStatus(Session->Slot, "Timed out...");
  LogNode(Session->Slot, Session->CallerAddress, "Timed out");
}

void TNodeTable::HandleShuttingDown(TSession* Session) {
  SetNodeStatus(Session->Slot, "Shutting down...");
  Changed();
}

void TNodeTable::HandleClosingClient(TSession* Session) {
  SetNodeStatus(Session->Slot, "Closing client connection...");
  // A session that is spying on this one is told to stop; if it is blocked waiting for input it is
  // resumed so that it sees StopSpying.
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

void TNodeTable::HandleClientCloseTimeout(TSession* Session) {
  SetNodeStatus(Session->Slot, "Timeout closing client connection...");
}

void TNodeTable::HandleGameCloseTimeout(TSession* Session) {
  SetNodeStatus(Session->Slot, "Timeout closing Game connection...");
}

void TNodeTable::HandleLogout(TSession* Session) {
  int Slot = Session->Slot;
  SetNodeStatus(Slot, "Disconnecting...");
  // A caller who left before his game opened its channel (or whose game
  // never closed it) has left the game all the same.
  if (std::string& Entered = FEnteredGame[static_cast<size_t>(Slot)]; !Entered.empty()) {
    LogNode(Slot, Session->CallerAddress, "Exit " + Entered);
    Entered.clear();
  }
  LogNode(Slot, Session->CallerAddress, "Logout");
  // The active counters fall here but the totals stay; ResetCounts clears both.
  if (Session->Kind == skPlayer)
    --FActivePlayers;
  else
    --FActiveAdmins;
  // The session is being freed: its cells empty.
  SetNodeMode(Slot, nmIdle);
  ShowNodeUser(Slot);
  ShowNodeAddress(Slot);
  FServer.Console().UpdateSpyButton();
  if (Config.Monitor == 2) FServer.MonitorTrigger();
}

void TNodeTable::HandleReleased(TSession* Session) {
  // The status cell is emptied only on release, after the logout messages, and OnReleased then
  // lets the owner react to the freed slot.
  SetNodeStatus(Session->Slot, "");
  if (OnReleased) OnReleased();
}
