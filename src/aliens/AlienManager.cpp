#include "aliens/AlienManager.h"

#include <algorithm>
#include <cctype>

#include "admin/RaceDefinitions.h"
#include "config/RegCfig.h"
#include "kit/CommandLine.h"
#include "platform/Process.h"
#include "platform/ProcessWatch.h"
#include "platform/SystemInfo.h"

TManager* Manager = nullptr;

namespace {

const char* const DisableCaption = "Disable &Manager";
const char* const EnableCaption = "Enable &Manager";
const char* const StatusWindow = "Status Window";
const char* const InactiveNotice =
    "This game is not active.  To activate, clear the Inactive box under Configure, Games tab";
const char* const NoRacesNotice = "No active Solvar alien races.  Set race to active in QVEDIT, Solvar Alien Editor";
const char* const DisabledNotice = "This server is disabled.  Enable it from Configure, Games tab, Aliens button";
constexpr int ReadSize = 1024;

std::string Lower(std::string Text) {
  for (char& Each : Text) Each = static_cast<char>(std::tolower(static_cast<unsigned char>(Each)));
  return Text;
}

}  // namespace

// A started alien server, from its start until its process has ended.
struct TManager::TAlienProcess {
  TProcessHandle Handle;
  int Slot = 0;
  uint64_t Serial = 0;
  bool Opened = false;   // it opened its channel: it counts as an active race
  bool Counted = false;  // its end has been counted (or no longer counts)
  std::unique_ptr<TProcessWatch> Watch;
};

std::string AlienCommandLine(const std::string& Directory, const std::string& Race) {
  return "QV QdMWtK DATA=" + PercentEncode(Directory) + "  " + Race;
}

TManager::TManager() : FChannels(std::make_unique<TKXChannelServer>()), FCycleAliens(Config.CycleAliens) {
  Manager = this;
  FChannels->SetChannelMax(SlotCount);
  FChannels->SetReadBufferSize(2048);
  FChannels->SetWriteBufferSize(256);
  FChannels->OnOpenEvent = [this](int Channel) { ChannelOpened(Channel); };
  FChannels->OnReadEvent = [this](int Channel) { ChannelRead(Channel); };
  FChannels->OnCloseEvent = [this](int Channel) { ChannelClosed(Channel); };
  FLoadTimer.setSingleShot(true);
  QObject::connect(&FLoadTimer, &QTimer::timeout, [this] { LoadTimedOut(); });
  RebuildGameList();
}

TManager::~TManager() {
  OnChanged = nullptr;
  OnViewRequested = nullptr;
  if (FRunning)
    for (int Slot = SlotCount; Slot >= 1; --Slot)
      if (FTaken[Slot] && FSlots[Slot].Channel) FChannels->CloseChannel(FSlots[Slot].Channel);
  // Whatever still runs is given its time to end, then killed.
  for (auto& Process : FProcesses) {
    Process->Watch.reset();
    TerminateProcessLater(Process->Handle, static_cast<DWORD>(EndGraceMs));
  }
  FProcesses.clear();
  FChannels.reset();
  if (OnRunningChanged) OnRunningChanged(false);
  if (Manager == this) Manager = nullptr;
}

bool TManager::SlotInUse(int Slot) const { return Slot >= 1 && Slot <= SlotCount && FTaken[Slot]; }

const TManager::TAlienSlot& TManager::Slot(int Slot) const {
  static const TAlienSlot None;
  return Slot >= 1 && Slot <= SlotCount ? FSlots[Slot] : None;
}

// ---- Commands ------------------------------------------------------------------

void TManager::StartManager() {
  if (FRunning) StopManager(false);  // never two sets of servers for one race
  if (Config.Games.Count() == 0) {
    SetRunningCaption(false);
    FLocked = true;
    ReenableControls();
    FGameListEnabled = false;
    SelectGame(0);
    Changed();
    return;
  }
  ResetSlots();
  FOutput.ClearLayer(1);
  WriteStatus("Initializing...");
  FRunning = true;
  FLocked = false;
  FLoadCounter = 1;
  int Total = 0;
  for (int Position = 1; Position <= Config.Games.Count(); ++Position) {
    TGameNode* Game = GameAt(Position);
    Game->FirstAlienSlot = -1;
    if (!Game->Active) continue;
    Game->Aliens.clear();
    for (const std::string& Race : LoadRaceIds(Game->Directory)) Game->Aliens.push_back({Race, true});
    Total += static_cast<int>(Game->Aliens.size());
  }
  FRaceTotal = Total;
  FOutput.SetLayerCount(Total + 1);
  WriteStatus("Loading " + std::to_string(Total) + " active races...");
  // Servers of an earlier start that are still ending count no more.
  for (auto& Process : FProcesses) Process->Counted = true;
  FActiveRaces = 0;
  FToggleEnabled = false;
  Changed();
  LoadRace(1);
  SelectGame(0);
  SetRunningCaption(true);
  FGameListEnabled = true;
  Changed();
}

void TManager::StopManager(bool Lock) {
  FLocked = Lock;
  SelectGame(0);
  FGameListEnabled = false;
  FLoading = false;
  FLoadingSlot = 0;
  if (FRunning) {
    WriteStatus("");
    if (FAnyStarted) {
      WriteStatus("Closing servers...");
      FTabs.clear();
    }
    FLoadTimer.stop();
    for (int Slot = SlotCount; Slot >= 1; --Slot) {
      if (!FTaken[Slot]) continue;
      if (FSlots[Slot].Channel) FChannels->CloseChannel(FSlots[Slot].Channel);
      if (FRestartTimers[Slot]) FRestartTimers[Slot]->stop();
      FreeSlot(Slot);
    }
    // A server that does not end by itself once its channel is gone is killed.
    for (auto& Process : FProcesses)
      if (Process->Handle.Valid()) TerminateProcessLater(Process->Handle, static_cast<DWORD>(EndGraceMs));
    FRunning = false;
  }
  SetRunningCaption(false);
  FToggleEnabled = !FLocked;
  // Until the last server has gone, serving may not start again.
  if (FLocked && FActiveRaces > 0) HoldStartServer(true);
  for (int Layer = 2; Layer <= FOutput.LayerCount(); ++Layer) FOutput.ClearLayer(Layer);
  SetMessagePanel("Inactive...");
  FCountPanel.clear();
  Changed();
}

void TManager::Toggle() {
  if (FToggleCaption == DisableCaption)
    StopManager(false);
  else
    StartManager();
}

void TManager::View() {
  auto Handler = OnViewRequested;
  if (Handler) Handler();
}

// ---- Slots and loading ------------------------------------------------------------

void TManager::ResetSlots() {
  for (int Slot = 1; Slot <= SlotCount; ++Slot) {
    if (FRestartTimers[Slot]) FRestartTimers[Slot]->stop();
    FreeSlot(Slot);
  }
  FLastTaken = SlotCount + 1;
  FLoadingSlot = 0;
}

void TManager::FreeSlot(int Slot) {
  FSlots[Slot] = TAlienSlot();
  FTaken[Slot] = false;
  FCurrentProcess[Slot] = 0;
}

int TManager::TakeSlot() {
  // Downward from just below the slot taken last, once round.
  for (int Step = 1; Step <= SlotCount; ++Step) {
    int Slot = FLastTaken - Step;
    if (Slot < 1) Slot += SlotCount;
    if (!FTaken[Slot]) {
      FTaken[Slot] = true;
      FLastTaken = Slot;
      return Slot;
    }
  }
  return 0;
}

void TManager::LoadRace(int Race) {
  for (;;) {
    if (Race == 1) {
      RebuildGameList();
      FLoading = true;
    }
    TGameNode* Game = nullptr;
    int Index = 0;
    int Counted = 0;
    for (int Position = 1; Position <= std::min(Config.Games.Count(), MaxGames) && !Game; ++Position) {
      TGameNode* Each = GameAt(Position);
      if (!Each->Active) continue;
      int Races = static_cast<int>(Each->Aliens.size());
      if (Race > Counted && Race <= Counted + Races) {
        Game = Each;
        Index = Race - Counted - 1;
      }
      Counted += Races;
    }
    const char* Ending = nullptr;
    int Slot = 0;
    if (!Game)
      Ending = "Server initializations complete.";
    else if ((Slot = TakeSlot()) == 0)
      Ending = "Unable to initialize all servers...";
    if (Ending) {
      WriteStatus(Ending);
      FLoading = false;
      FLoadingSlot = 0;
      ReenableControls();
      SetMessagePanel("Running...");
      Changed();
      return;
    }
    const TAlienNode& Node = Game->Aliens[static_cast<size_t>(Index)];
    TAlienSlot& Entry = FSlots[Slot];
    Entry.Enabled = Node.Enabled;
    Entry.Name = Node.Name;
    if (Game->FirstAlienSlot == -1) Game->FirstAlienSlot = Slot;
    if (Entry.Enabled) {
      Entry.Layer = Race + 1;
      Entry.DataDirectory = Game->Directory;
      if (StartServer(Slot)) {
        // The next race comes when this one is ready, ends or times out.
        FLoadingSlot = Slot;
        FLoadTimer.start(LoadTimeoutMs);
        Changed();
        return;
      }
      WriteRace(Slot, Entry.Name + "Server failed to load...");
    }
    Race = ++FLoadCounter;
  }
}

bool TManager::StartServer(int Slot) {
  TAlienSlot& Entry = FSlots[Slot];
  SetMessagePanel("Spawning alien server...");
  const std::string GameDir = ResolveFileNoCase(Config.ServerRoot, "GAME");
  TProcessStart Start(ResolveFileNoCase(GameDir, "XENOSERV.EXE"), AlienCommandLine(Entry.DataDirectory, Entry.Name),
                      GameDir);
  Start.Startup.Flags = STARTF_USESHOWWINDOW;
  Start.Startup.ShowWindow = SW_SHOWNA;
  // An alien server has no use once the game server is gone, however it went.
  Start.EndWithServer = true;
  TProcessHandle Handle;
  if (!FChannels->Spawn(Slot, Start, Handle)) {
    WriteStatus("Failed to activate " + Entry.Name + " server.");
    AbortSlot(Slot);
    return false;
  }
  FAnyStarted = true;
  auto Process = std::make_unique<TAlienProcess>();
  Process->Handle = Handle;
  Process->Slot = Slot;
  Process->Serial = FNextSerial++;
  const uint64_t Serial = Process->Serial;
  // Its end is taken up from the main loop, not inside the watch's own notice.
  Process->Watch = std::make_unique<TProcessWatch>(Handle.ProcessId, [this, Serial] {
    QTimer::singleShot(0, &FLoadTimer, [this, Serial] { ServerEnded(Serial); });
  });
  FCurrentProcess[Slot] = Serial;
  FProcesses.push_back(std::move(Process));
  return true;
}

void TManager::AbortSlot(int Slot) {
  SetMessagePanel("Aborting " + FSlots[Slot].Name + " server...");
  CleanUpSlot(Slot);
}

void TManager::CleanUpSlot(int Slot) {
  if (!FTaken[Slot]) return;
  TAlienSlot& Entry = FSlots[Slot];
  SetMessagePanel("Cleaning up " + Entry.Name + " server");
  if (Entry.Channel) {
    FChannels->CloseChannel(Entry.Channel);
    Entry.Channel = 0;
  }
  if (Entry.RestartPending) {
    if (FRestartTimers[Slot]) FRestartTimers[Slot]->stop();
    Entry.RestartPending = false;
  }
}

void TManager::ReenableControls() {
  FToggleEnabled = !FLocked;
  HoldStartServer(false);
}

// ---- Channel events, process ends and timers ---------------------------------------

TManager::TAlienProcess* TManager::OpenedProcess(int Slot) {
  TAlienProcess* Found = nullptr;
  for (auto& Process : FProcesses) {
    if (Process->Slot != Slot || !Process->Opened || Process->Counted) continue;
    if (Process->Serial == FCurrentProcess[Slot]) return Process.get();
    if (!Found) Found = Process.get();
  }
  return Found;
}

void TManager::ChannelOpened(int Channel) {
  if (Channel < 1 || Channel > SlotCount) return;  // an open that failed names no channel
  TAlienProcess* Process = nullptr;
  for (auto& Each : FProcesses)
    if (Each->Serial == FCurrentProcess[Channel]) Process = Each.get();
  if (!FTaken[Channel] || !Process) {
    // A server nobody waits for any more (the manager stopped meanwhile).
    FChannels->CloseChannel(Channel);
    return;
  }
  TAlienSlot& Entry = FSlots[Channel];
  // Only the race being loaded was timed; a restarted race opening meanwhile changes nothing.
  if (Channel == FLoadingSlot) FLoadTimer.stop();
  Entry.Channel = Channel;
  SetMessagePanel("Processing " + Entry.Name + " server...");
  if (!Process->Opened) {
    Process->Opened = true;
    ++FActiveRaces;
  }
  Changed();
}

bool TManager::ChannelRead(int Channel) {
  uint8_t Buffer[ReadSize];
  int Got = FChannels->ReadChannel(Channel, Buffer, ReadSize);
  if (Got <= 0) return false;
  if (!SlotInUse(Channel)) return true;
  TAlienSlot& Entry = FSlots[Channel];
  ParseAlienOutput(
      Entry.EscapePending, Buffer, Got,
      [this, Channel](std::string_view Text) {
        if (FSlots[Channel].Layer >= 1 && FSlots[Channel].Layer <= FOutput.LayerCount())
          FOutput.WriteTextTo(FSlots[Channel].Layer, std::string(Text));
      },
      [this, Channel](uint8_t Command) {
        TAlienSlot& Slot = FSlots[Channel];
        switch (Command) {
          case AlienRestartOnError:
            Slot.RestartOnError = true;
            if (FCycleAliens) {
              WriteRace(Channel, "");
              WriteRace(Channel, "Race will restart on error");
            }
            break;
          case AlienNoRestartOnError:
            Slot.RestartOnError = false;
            if (FCycleAliens) {
              WriteRace(Channel, "");
              WriteRace(Channel, "Race will not restart on error");
            }
            break;
          case AlienServerReady:
            // Only the race being loaded moves the loading on: a restarted or
            // late server that reports ready again starts nobody else.
            if (FLoading && Channel == FLoadingSlot) LoadRace(++FLoadCounter);
            SetCountPanel();
            Changed();
            break;
          default:
            break;
        }
      });
  return true;
}

void TManager::ChannelClosed(int Channel) {
  if (Channel < 1 || Channel > SlotCount) return;
  TAlienProcess* Process = OpenedProcess(Channel);
  if (!Process) return;  // its end was counted already
  Process->Counted = true;
  if (FTaken[Channel] && Process->Serial == FCurrentProcess[Channel])
    ServerGone(Channel);
  else
    ServerGone(0);
}

void TManager::ServerEnded(uint64_t Serial) {
  auto It = std::find_if(FProcesses.begin(), FProcesses.end(), [Serial](auto& Each) { return Each->Serial == Serial; });
  if (It == FProcesses.end()) return;
  std::unique_ptr<TAlienProcess> Process = std::move(*It);
  FProcesses.erase(It);
  CloseProcessHandle(Process->Handle);
  const int Slot = Process->Slot;
  const bool Current = FTaken[Slot] && FCurrentProcess[Slot] == Serial;
  if (Current) FCurrentProcess[Slot] = 0;
  if (Process->Opened && !Process->Counted) {
    // Gone without a close of its channel being seen (killed, or ended after
    // the manager closed the channel): it ends as a close would.
    ServerGone(Current ? Slot : 0);
  } else if (!Process->Opened && Current && FLoading && Slot == FLoadingSlot) {
    // Ended before it opened its channel: no need to wait for the time-out.
    FLoadTimer.stop();
    LoadRace(++FLoadCounter);
    Changed();
  }
}

void TManager::ServerGone(int Slot) {
  --FActiveRaces;
  if (Slot == 0) {
    // A server of slots given up already: only the count changes.
    SetCountPanel();
    if (FActiveRaces == 0 && !FLoading) ReenableControls();
    Changed();
    return;
  }
  // Its last words first, as far as they are still there (at most a ring's worth).
  for (int Reads = 0; Reads < 2 && FSlots[Slot].Channel; ++Reads)
    if (!ChannelRead(Slot)) break;
  CleanUpSlot(Slot);
  TAlienSlot& Entry = FSlots[Slot];
  if (Entry.RestartOnError && FCycleAliens) {
    Entry.RestartPending = true;
    Entry.RestartOnError = false;  // the next run must ask again
    if (!FRestartTimers[Slot]) {
      FRestartTimers[Slot] = std::make_unique<QTimer>();
      FRestartTimers[Slot]->setSingleShot(true);
      QObject::connect(FRestartTimers[Slot].get(), &QTimer::timeout, [this, Slot] { RestartTimerFired(Slot); });
    }
    FRestartTimers[Slot]->start(RestartDelayMs);
    SetCountPanel();
  } else if (FLoading && Slot == FLoadingSlot) {
    LoadRace(++FLoadCounter);
  } else {
    SetCountPanel();
    if (FActiveRaces == 0 && !FLoading) ReenableControls();
  }
  Changed();
}

void TManager::RestartTimerFired(int Slot) {
  if (!SlotInUse(Slot) || !FSlots[Slot].RestartPending) return;
  FSlots[Slot].RestartPending = false;
  WriteRace(Slot, "");
  StartServer(Slot);
  Changed();
}

void TManager::LoadTimedOut() {
  // The late server is left to run; should it still open, it is shown as any other.
  WriteStatus("");
  WriteStatus("Server has timed-out.  Continuing to load servers...");
  LoadRace(++FLoadCounter);
  Changed();
}

// ---- What the window shows ----------------------------------------------------------------

void TManager::RebuildGameList() {
  FGameList.assign(1, StatusWindow);
  for (int Position = 1; Position <= std::min(Config.Games.Count(), MaxGames); ++Position)
    FGameList.push_back(GameAt(Position)->Title);
  if (FGameIndex >= static_cast<int>(FGameList.size())) FGameIndex = 0;
}

void TManager::SelectGame(int Index) {
  if (Index < 0 || Index >= static_cast<int>(FGameList.size())) Index = 0;
  FGameIndex = Index;
  FTabs.clear();
  FNotice.clear();
  if (Index == 0) {
    FTabIndex = 0;
    FOutput.SetLayer(1);
    Changed();
    return;
  }
  TGameNode* Game = GameAt(Index);
  if (!Game) {
    SelectGame(0);
    return;
  }
  for (const TAlienNode& Node : Game->Aliens) FTabs.push_back(Node.Enabled ? Node.Name : Lower(Node.Name));
  SelectTab(0);
}

void TManager::SelectTab(int Index) {
  TGameNode* Game = FGameIndex > 0 ? GameAt(FGameIndex) : nullptr;
  if (!Game) return;
  FTabIndex = Index;
  FNotice.clear();
  if (!Game->Active) {
    FNotice = InactiveNotice;
  } else if (Game->Aliens.empty()) {
    FNotice = NoRacesNotice;
  } else {
    // A game's races sit in consecutive slots downward from its first.
    int Slot = Game->FirstAlienSlot - Index;
    if (Game->FirstAlienSlot < 1 || !SlotInUse(Slot) || !FSlots[Slot].Enabled || FSlots[Slot].Layer < 1 ||
        FSlots[Slot].Layer > FOutput.LayerCount())
      FNotice = DisabledNotice;
    else
      FOutput.SetLayer(FSlots[Slot].Layer);
  }
  Changed();
}

void TManager::SetCountPanel() { FCountPanel = std::to_string(FActiveRaces) + " Active Races"; }

void TManager::SetMessagePanel(const std::string& Text) { FMessagePanel = Text; }

void TManager::WriteStatus(const std::string& Text) { FOutput.WriteLineTo(1, Text); }

void TManager::WriteRace(int Slot, const std::string& Text) {
  int Layer = FSlots[Slot].Layer;
  if (Layer >= 1 && Layer <= FOutput.LayerCount()) FOutput.WriteLineTo(Layer, Text);
}

void TManager::SetRunningCaption(bool Running) {
  FToggleCaption = Running ? DisableCaption : EnableCaption;
  // What the remote command menu reads from its threads.
  if (OnRunningChanged) OnRunningChanged(Running);
}

void TManager::HoldStartServer(bool Hold) {
  if (FStartServerHeld == Hold) return;
  FStartServerHeld = Hold;
  if (OnStartServerHeldChanged) OnStartServerHeldChanged();
}

void TManager::Changed() {
  auto Handler = OnChanged;
  if (Handler) Handler();
}
