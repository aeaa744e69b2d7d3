#pragma once
// The node table: which caller holds which node, how a new connection gets a
// node or is turned away, the grid's row for every node, the callers counted
// since the server went on line, and what is done with each event a session
// raises. Main thread only; sessions reach it through their events.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "platform/Winsock.h"
#include "session/SessionHost.h"

class TSession;
struct TCallerEdge;
class TXARN;

// Node modes as the grid shows them.
enum TNodeMode { nmIdle = 0, nmInit = 1, nmMenu = 2, nmGame = 3, nmEditor = 4 };

// One row of the node grid.
struct TNodeRow {
  std::string Mode = "Idle";
  std::string User;
  std::string Status;
  std::string Address;
};

class TNodeTable {
 public:
  explicit TNodeTable(TXARN& Server) : FServer(Server) {}
  TNodeTable(const TNodeTable&) = delete;
  TNodeTable& operator=(const TNodeTable&) = delete;

  // The highest free node, or 0 when every node is taken.
  int AllocateNode() const;
  // A session on a free node, or none: the caller is then told the server is full.
  // Caller: his address as the listener learned it; empty, the socket's own peer.
  // Listener: the one he came through, when not the Telnet or admin port.
  // Edge: what a transport other than Telnet knows of the caller (none for Telnet).
  TSession* NewSession(SOCKET Socket, uint8_t Kind, const std::string& Caller = "", const std::string& Listener = "",
                       std::shared_ptr<TCallerEdge> Edge = nullptr);
  // Binds the session's events to the table and lets its thread run.
  void WireSession(TSession* Session);

  SOCKET NodeSocket(int Slot) const;
  std::string NodeUserName(int Slot) const;
  std::string NodeGameText(int Slot) const;
  void SetNodeMode(int Slot, int Mode);
  void ShowNodeUser(int Slot);
  void ShowNodeAddress(int Slot);
  void SetNodeStatus(int Slot, const std::string& Text);
  const TNodeRow& NodeRow(int Slot) const { return FRows.at(static_cast<size_t>(Slot)); }
  // The log numbers nodes from the top of the grid.
  void LogNode(int Slot, const std::string& Address, const std::string& Text);
  // A line to every caller on line.
  void Broadcast(const std::string& Text);

  // One caller per address, the server's own addresses aside.
  bool IsAddressConnected(const std::string& Address) const;
  void AddAddress(const std::string& Address);
  void RemoveAddress(const std::string& Address);
  void ClearAddresses() { FConnectedAddresses.clear(); }

  int ActivePlayers() const { return FActivePlayers; }
  int ActiveAdmins() const { return FActiveAdmins; }
  int Active() const { return FActivePlayers + FActiveAdmins; }
  int32_t TotalPlayers() const { return FTotalPlayers; }
  int32_t TotalAdmins() const { return FTotalAdmins; }
  // Serving starts: no caller yet.
  void ResetCounts();

  // A row changed; the last session of a stop was released.
  std::function<void()> OnChanged;
  std::function<void()> OnReleased;

 private:
  void RefuseConnection(SOCKET Socket);
  void Changed();
  // Writes TotalConnections to the store shortly, once for many callers.
  void SaveConnectionsSoon();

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

  TXARN& FServer;
  std::set<std::string> FConnectedAddresses;
  std::array<TNodeRow, MaxNodes + 1> FRows;
  // Per node: the game text logged with "Enter", until its "Exit" is logged.
  std::array<std::string, MaxNodes + 1> FEnteredGame;
  bool FConnectionsUnsaved = false;
  int FActivePlayers = 0;
  int FActiveAdmins = 0;
  int32_t FTotalPlayers = 0;
  int32_t FTotalAdmins = 0;
};
