#pragma once
// What a session needs from the server that created it: the channel server
// its game talks through, where its socket's notices go, the log and the
// status line, the cached menu screens, the switches it obeys and the
// commands a remote administrator gives. The server hands one host to every
// session it creates; the session never looks further up. Calls that change
// the server's state are made on the main thread (a session thread
// synchronizes first); the switches and the screen lock may be read from any
// thread.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Winsock.h"

class TKXChannelServer;

// Node slots a server has at most, numbered from 1.
constexpr int MaxNodes = 100;

// The cached menu screens.
enum TMenuScreen { msIntro, msDescriptions };

// What the remote command menu asks of the server.
enum TRemoteCommand { rcCycleServer = 1, rcDisableServer = 2, rcToggleAliens = 3, rcUpkeep = 4, rcRebootSystem = 5 };

class TSessionHost {
 public:
  virtual ~TSessionHost() = default;

  // The channels game programs are started on, one per node.
  virtual TKXChannelServer& Channels() = 0;
  // Has the socket's read, write and close notices sent to its node; 0 when done.
  virtual int WatchSocket(SOCKET Socket, int Slot) = 0;

  // Reporting (main thread).
  virtual void LogLine(const std::string& Text, const std::string& Tag) = 0;
  virtual void LogError(const std::string& Text) = 0;
  virtual void SetStatus(const std::string& Text) = 0;
  // The status line shows Text as an alarm.
  virtual void SetAlarmStatus(const std::string& Text) = 0;
  virtual void SetNodeStatus(int Slot, const std::string& Text) = 0;

  // Guards the cached screens and the description files while they are read.
  virtual std::mutex& ScreenLock() = 0;
  // The cached screen's text, reloaded first when its file changed since; false
  // when there is none to use. The caller holds the screen lock; failures are
  // handed back in Errors for the caller to log on the main thread.
  virtual bool CachedScreen(TMenuScreen Which, const std::string& FileName, std::string& Text,
                            std::vector<std::string>& Errors) = 0;

  // The switches sessions obey, from any thread.
  virtual bool LoginsDisabled() const = 0;
  virtual bool ShuttingDown() const = 0;
  virtual bool UpkeepRunning() const = 0;
  virtual bool AlienManagerRunning() const = 0;
  // The Disable Logins switch (main thread); returns the new state.
  virtual bool ToggleDisableLogins() = 0;

  // The addresses of callers on line (main thread).
  virtual bool IsAddressConnected(const std::string& Address) const = 0;
  virtual void AddAddress(const std::string& Address) = 0;
  virtual void RemoveAddress(const std::string& Address) = 0;

  // Traffic and game counts, from any thread.
  virtual void CountReceived(int Bytes) = 0;
  virtual void CountSent(int Bytes) = 0;
  virtual void CountTerminatedGame() = 0;

  // The statistics report's lines as the Stats view shows them (main thread).
  virtual std::vector<std::string> StatsReport() = 0;

  // A remote administrator's command: posted, or sent and waited for with its
  // result (for an upkeep, 1 when the run was started; Letter its game or 0).
  virtual void PostCommand(TRemoteCommand Command) = 0;
  virtual intptr_t SendCommand(TRemoteCommand Command, char Letter = 0) = 0;
};
