/*
 * Implements the session host by forwarding each call to the server controller. Through it,
 * sessions reach logging, status, the screen caches, counters and remote commands. Socket events
 * go to the controller's window under a message number offset by the node's slot. Remote commands
 * are either posted without waiting or sent and answered by the main thread. AttachAlienManager
 * ties the alien manager's reports to the controller.
 */
#include "core/ServerHost.h"

#include "aliens/AlienManager.h"
#include "core/Main.h"
#include "platform/SystemInfo.h"

TKXChannelServer& TServerHost::Channels() { return FServer.IOChannels(); }

int TServerHost::WatchSocket(SOCKET Socket, int Slot) {
  // Slot 3 gives WM_NODE_SOCKET + 3, so the window handler can tell which node's socket has read,
  // write or close events.
  return WSAAsyncSelect(Socket, FServer.Handle(), WM_NODE_SOCKET + static_cast<UINT>(Slot),
                        FD_READ | FD_WRITE | FD_CLOSE);
}

void TServerHost::LogLine(const std::string& Text, const std::string& Tag) { FServer.LogLine(Text, Tag); }
void TServerHost::LogError(const std::string& Text) { FServer.LogError(Text); }
void TServerHost::SetStatus(const std::string& Text) { FServer.SetStatus(Text); }
void TServerHost::SetAlarmStatus(const std::string& Text) {
  // The colour is set first so that the status which follows is shown in it.
  FServer.SetStatusColour(clRed);
  FServer.SetStatus(Text);
}
void TServerHost::SetNodeStatus(int Slot, const std::string& Text) { FServer.SetNodeStatus(Slot, Text); }

std::mutex& TServerHost::ScreenLock() { return FServer.ScreenLock; }

bool TServerHost::CachedScreen(TMenuScreen Which, const std::string& FileName, std::string& Text,
                               std::vector<std::string>& Errors) {
  // Any value other than msIntro selects the game-selection cache.
  TScreenCache& Cache = Which == msIntro ? FServer.IntroCache : FServer.DescCache;
  bool Usable = Cache.Loaded;
  // The caller holds the screen lock. A cache that was never loaded is not tried here. A changed
  // file is reloaded, and a failed reload makes the screen unusable, with its errors handed back
  // in Errors.
  if (Usable && FileAge(Cache.Path) != Cache.FileAge) Usable = FServer.LoadScreenCache(Cache, FileName, &Errors);
  if (Usable) Text = Cache.Text;
  return Usable;
}

bool TServerHost::LoginsDisabled() const { return FServer.DisableLogins; }
bool TServerHost::ShuttingDown() const { return FServer.ShuttingDown; }
bool TServerHost::UpkeepRunning() const { return FServer.UpkeepRunning; }
bool TServerHost::AlienManagerRunning() const { return FServer.AlienManagerRunning; }
bool TServerHost::ToggleDisableLogins() { return FServer.ToggleDisableLogins(); }

bool TServerHost::IsAddressConnected(const std::string& Address) const { return FServer.IsAddressConnected(Address); }
void TServerHost::AddAddress(const std::string& Address) { FServer.AddAddress(Address); }
void TServerHost::RemoveAddress(const std::string& Address) { FServer.RemoveAddress(Address); }

void TServerHost::CountReceived(int Bytes) { FServer.ReceivedBytes += Bytes; }
void TServerHost::CountSent(int Bytes) { FServer.TransmittedBytes += Bytes; }
void TServerHost::CountTerminatedGame() { ++FServer.TerminatedGames; }

std::vector<std::string> TServerHost::StatsReport() {
  // StatsReport(0) refreshes the controller's stats text first; its lines are then copied out.
  FServer.StatsReport(0);
  return {FServer.StatsText().begin(), FServer.StatsText().end()};
}

void TServerHost::PostCommand(TRemoteCommand Command) {
  // Returns at once, with no game letter passed.
  PostMessage(FServer.Handle(), WM_REMOTE_ADMIN, static_cast<WPARAM>(Command), 0);
}

intptr_t TServerHost::SendCommand(TRemoteCommand Command, char Letter) {
  // Blocks until the main thread's handler returns. For an upkeep, 1 means the run was started.
  return SendMessage(FServer.Handle(), WM_REMOTE_ADMIN, static_cast<WPARAM>(Command), static_cast<LPARAM>(Letter));
}

void AttachAlienManager(TXARN& Server, TManager& Aliens) {
  // Both callbacks hold the controller by reference, so it must outlive the manager's use of them.
  Aliens.OnRunningChanged = [&Server](bool Running) { Server.AlienManagerRunning = Running; };
  Aliens.OnStartServerHeldChanged = [&Server] {
    if (Server.OnServingChanged) Server.OnServingChanged();
  };
}
