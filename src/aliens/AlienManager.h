#pragma once
// The alien manager, window class TManager: one alien server process
// (XENOSERV.EXE) for every race of every active game, started one after
// another on a channel server of its own, each race's output shown in a
// layer of its own, a race restarted after an error when its server asked
// for it, and all of them closed when the game server goes off line. This
// is the state and the commands; TManagerForm shows them. Main thread.

#include <QTimer>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "aliens/AlienOutput.h"
#include "channel/KXChannelServer.h"
#include "spy/ScrollDisplay.h"

struct TGameNode;
class TProcessWatch;

// "QV QdMWtK DATA=<percent-encoded directory>  <race>". Built to whatever
// length the directory needs: an encoded directory may be three times as
// long as the directory itself.
std::string AlienCommandLine(const std::string& Directory, const std::string& Race);

class TManager {
 public:
  static constexpr int SlotCount = 100;
  static constexpr int MaxGames = 30;  // the games the manager looks at, in list order

  struct TAlienSlot {
    int32_t Channel = 0;  // once its server has opened the channel
    int32_t Layer = 0;    // race number + 1
    bool EscapePending = false;
    bool Enabled = false;
    std::string Name;
    std::string DataDirectory;
    bool RestartOnError = false;  // set and cleared by the server
    bool RestartPending = false;  // its restart timer runs
  };

  TManager();
  ~TManager();  // closes the servers of a running manager
  TManager(const TManager&) = delete;
  TManager& operator=(const TManager&) = delete;

  // Starts the servers of every race of every active game, one by one.
  void StartManager();
  // Closes every server. Lock (the server going off line) keeps the
  // manager's own toggle disabled until serving starts it again.
  void StopManager(bool Lock);
  // The manager's button and its menu item: stop or start by the caption.
  void Toggle();
  // "View Alien Manager": the window takes the main window's place.
  void View();

  bool Running() const { return FRunning; }
  bool Loading() const { return FLoading; }
  bool Locked() const { return FLocked; }
  int LoadCounter() const { return FLoadCounter; }
  int ActiveRaces() const { return FActiveRaces; }
  int RaceTotal() const { return FRaceTotal; }
  bool SlotInUse(int Slot) const;
  const TAlienSlot& Slot(int Slot) const;

  // What the window shows.
  const std::string& ToggleCaption() const { return FToggleCaption; }
  bool ToggleEnabled() const { return FToggleEnabled; }
  // While set the main window's "Start &Server" stays disabled.
  bool StartServerHeld() const { return FStartServerHeld; }
  const std::string& MessagePanel() const { return FMessagePanel; }
  const std::string& CountPanel() const { return FCountPanel; }
  const std::vector<std::string>& GameList() const { return FGameList; }
  int GameIndex() const { return FGameIndex; }
  bool GameListEnabled() const { return FGameListEnabled; }
  const std::vector<std::string>& Tabs() const { return FTabs; }
  int TabIndex() const { return FTabIndex; }
  // A notice shown in place of the output; empty while a layer is shown.
  const std::string& Notice() const { return FNotice; }
  // The column header above a race's output; the status bar with the status window.
  bool HeaderShown() const { return FGameIndex > 0 && FNotice.empty(); }
  bool StatusBarShown() const { return FGameIndex == 0; }
  TScrollDisplay& Output() { return FOutput; }

  // The drop-down list (0: "Status Window") and the race tabs.
  void SelectGame(int Index);
  void SelectTab(int Index);

  TKXChannelServer& AlienIOChannels() { return *FChannels; }

  // Times, replaceable so that tests need not wait them out.
  int LoadTimeoutMs = 10000;
  int RestartDelayMs = 5000;
  // How long a server may take to end after the manager closed its channel
  // before it is killed.
  int EndGraceMs = 5000;

  std::function<void()> OnChanged;        // anything the window shows, but the output
  std::function<void()> OnViewRequested;  // show the window in the main window's place
  // For the server: the manager started or stopped (also when it goes), and
  // it began or ended holding back the start of serving.
  std::function<void(bool Running)> OnRunningChanged;
  std::function<void()> OnStartServerHeldChanged;

 private:
  struct TAlienProcess;

  void ResetSlots();
  int TakeSlot();
  void FreeSlot(int Slot);
  void LoadRace(int Race);
  bool StartServer(int Slot);
  void AbortSlot(int Slot);
  void CleanUpSlot(int Slot);
  void ReenableControls();
  void RebuildGameList();
  void SetCountPanel();
  void SetMessagePanel(const std::string& Text);
  void WriteStatus(const std::string& Text);
  void WriteRace(int Slot, const std::string& Text);
  void Changed();
  void HoldStartServer(bool Hold);
  void SetRunningCaption(bool Running);

  // Channel events and timers.
  void ChannelOpened(int Channel);
  bool ChannelRead(int Channel);  // false when nothing was read
  void ChannelClosed(int Channel);
  void ServerEnded(uint64_t Serial);
  void ServerGone(int Slot);
  void RestartTimerFired(int Slot);
  void LoadTimedOut();
  TAlienProcess* OpenedProcess(int Slot);

  std::unique_ptr<TKXChannelServer> FChannels;
  TScrollDisplay FOutput;
  std::array<TAlienSlot, SlotCount + 1> FSlots;  // 1..100
  std::array<bool, SlotCount + 1> FTaken{};
  std::array<std::unique_ptr<QTimer>, SlotCount + 1> FRestartTimers;
  QTimer FLoadTimer;
  std::vector<std::unique_ptr<TAlienProcess>> FProcesses;  // every started server not yet ended
  std::array<uint64_t, SlotCount + 1> FCurrentProcess{};   // serial of the slot's latest server
  uint64_t FNextSerial = 1;
  int FLastTaken = SlotCount + 1;
  int FLoadingSlot = 0;  // the slot whose race is being loaded
  bool FRunning = false;
  bool FLoading = false;
  bool FLocked = false;
  bool FAnyStarted = false;
  int FLoadCounter = 0;
  int FActiveRaces = 0;
  int FRaceTotal = 0;
  const bool FCycleAliens;

  std::string FToggleCaption = "Enable &Manager";
  bool FToggleEnabled = true;
  bool FStartServerHeld = false;
  std::string FMessagePanel = "Inactive...";
  std::string FCountPanel;
  std::vector<std::string> FGameList;
  int FGameIndex = 0;
  bool FGameListEnabled = false;
  std::vector<std::string> FTabs;
  int FTabIndex = 0;
  std::string FNotice;
};

// The process's alien manager while it exists.
extern TManager* Manager;
