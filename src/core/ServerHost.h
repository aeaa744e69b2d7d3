#pragma once
// The controller as the layers beneath it see it: the host every session is
// given at its creation, and the alien manager's reports. Each call forwards
// to the controller; nothing here keeps state of its own.

#include "session/SessionHost.h"

class TManager;
class TXARN;

class TServerHost : public TSessionHost {
 public:
  explicit TServerHost(TXARN& Server) : FServer(Server) {}

  TKXChannelServer& Channels() override;
  int WatchSocket(SOCKET Socket, int Slot) override;
  void LogLine(const std::string& Text, const std::string& Tag) override;
  void LogError(const std::string& Text) override;
  void SetStatus(const std::string& Text) override;
  void SetAlarmStatus(const std::string& Text) override;
  void SetNodeStatus(int Slot, const std::string& Text) override;
  std::mutex& ScreenLock() override;
  bool CachedScreen(TMenuScreen Which, const std::string& FileName, std::string& Text,
                    std::vector<std::string>& Errors) override;
  bool LoginsDisabled() const override;
  bool ShuttingDown() const override;
  bool UpkeepRunning() const override;
  bool AlienManagerRunning() const override;
  bool ToggleDisableLogins() override;
  bool IsAddressConnected(const std::string& Address) const override;
  void AddAddress(const std::string& Address) override;
  void RemoveAddress(const std::string& Address) override;
  void CountReceived(int Bytes) override;
  void CountSent(int Bytes) override;
  void CountTerminatedGame() override;
  std::vector<std::string> StatsReport() override;
  void PostCommand(TRemoteCommand Command) override;
  intptr_t SendCommand(TRemoteCommand Command, char Letter) override;

 private:
  TXARN& FServer;
};

// The alien manager reports to the controller whether it runs (what the
// remote command menu shows) and when it holds back the start of serving
// (the Start/Stop control follows).
void AttachAlienManager(TXARN& Server, TManager& Aliens);
