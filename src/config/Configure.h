#pragma once
// The configuration dialog's state and commands, TConfig: it edits the
// settings record and its lists in place, each command storing what its
// control holds, and on OK applies and saves everything in one store
// transaction. Cancel writes nothing; the owner then reloads the store. The
// window (TConfigForm) shows this state and forwards the operator's entries.

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "config/ConfigRules.h"
#include "config/RegCfig.h"

// A question the dialog asks before a risky change. No (or Cancel) is the
// default answer, also when nobody is there to answer.
struct TQuestion {
  enum TButtons { qbYesNo, qbOkCancel };
  std::string Text;
  std::string Caption;
  TButtons Buttons = qbYesNo;
};
using TAskHandler = std::function<bool(const TQuestion& Question)>;
// A message with a caption (empty: the program's title) and whether it warns.
using TMessageHandler = std::function<void(const std::string& Text, const std::string& Caption, bool Warning)>;

enum TListener { lsGame = 0, lsAdmin = 1 };
enum TAddressTab { atGame = 0, atAdmin = 1, atBanned = 2, atTrusted = 3 };

class TConfig {
 public:
  TConfig() = default;
  // A dialog that ends without OK or Cancel writes nothing.
  ~TConfig();
  TConfig(const TConfig&) = delete;
  TConfig& operator=(const TConfig&) = delete;

  // Loads the store and puts the dialog in its first state. The dialog fills
  // itself once, when it first becomes active: filling again whenever it
  // becomes active (after the description editor, a file dialog or one of its
  // own questions closes) would throw away the operator's unsaved edits.
  void Fill();
  bool Initialised() const { return FInitialised; }
  bool Cancelled() const { return FCancelled; }
  // OK: apply and save (one transaction); Cancel: write nothing. Either way
  // the game list is sorted again and the lists are freed.
  void Ok();
  void Cancel();
  bool Closed() const { return FClosed; }

  TAskHandler OnAsk;
  TMessageHandler OnMessage;
  // The name address changed in Name mode: the server resolves it anew.
  std::function<void()> OnResolveNeeded;
  bool NTFamily = true;

  // --- Server page ---
  struct TPortBox {
    std::vector<std::string> Items;
    std::string Text;      // what the box shows
    std::string Previous;  // restored when an entry is refused
    bool ProtocolEnabled = true;
  };
  const TPortBox& PortBox(TListener Listener) const { return FPorts[Listener]; }
  // The port box was left (or an item chosen) with this text.
  void EnterPort(TListener Listener, const std::string& Text);
  int Protocol(TListener Listener) const;
  void SetProtocol(TListener Listener, int Index);
  bool RLoginNameEnabled() const;

  void SetPriority(int Index);
  // The account a server started as root changes to; blanks around it do not count.
  void SetRunAs(const std::string& Account);
  void LeaveRootDirectory(const std::string& Text);

  void SetAddrMode(int Index);
  bool AddrModeEnabled() const { return !Config.LocalMode; }
  bool NumberBoxesEnabled() const { return Config.AddrMode == 0 && !Config.LocalMode; }
  bool NameBoxVisible() const { return Config.AddrMode == 1; }
  std::string NumberBoxText(int Box) const { return FNumberBoxes.at(static_cast<size_t>(Box)); }
  // While typing: a text that is not a number, or is 0, shows "0" at once.
  void EditNumberBox(int Box, const std::string& Text);
  void LeaveNumberBox(int Box, const std::string& Text);
  void SetLocal(bool Local);
  void LeaveNameBox(const std::string& Text);

  void SetLockAdmin(bool Lock);
  void SetLockLocalAdmin(bool Lock);
  void SetAdminPassword(const std::string& Text) { Config.AdminPassword = Text; }
  // Returns what the box shows afterwards.
  std::string EditTotalConnections(const std::string& Text);
  // The date box's text, "mm/dd/yyyy"; stored without the slashes.
  void SetTotalSince(const std::string& Text);
  std::string TotalSinceText() const;
  // The operator clicked Autorun.
  void ClickAutorun(bool AutoRun);

  // --- Settings page ---
  // Each returns what the box shows afterwards.
  std::string LeaveNodeMax(const std::string& Text);
  std::string LeaveTimeout(const std::string& Text);
  void SetMonitorPosition(int Position);
  int MonitorPosition() const;
  std::string MonitorLabel() const;

  // --- Games page ---
  int SelectedGame() const { return FSelectedGame; }  // a position from 1; 0: none
  TGameNode* Game() const { return Config.Games.At(FSelectedGame); }
  void SelectGame(int Position);
  bool NewGameEnabled() const { return Config.Games.Count() < MaxGames; }
  bool GameControlsEnabled() const { return FSelectedGame > 0; }
  bool GameAdminPasswordEnabled() const;
  void NewGame();
  void DeleteGame();
  void LeaveTitle(const std::string& Text);
  void LeaveDirectory(const std::string& Text);
  void SetInactive(bool Inactive);
  void ChooseLetter(char Letter);
  void LeaveGameAdminPassword(const std::string& Text);

  // The description file's File menu.
  struct TDescriptionDialog {
    std::string Directory;
    std::string InitialName;
    bool AnsiFilter = false;
  };
  std::string DescriptionDirectory() const;
  // Makes the description directory when missing; where the file dialog starts.
  TDescriptionDialog PrepareDescriptionDialog() const;
  // The operator chose this file: copied into the description directory
  // when it lies elsewhere, made when it does not exist.
  void ChooseDescription(const std::string& Path);
  bool ModifyEnabled() const;
  bool ClearEnabled() const;
  std::string DescriptionPath() const;  // the file the editor opens
  void ClearDescription();

  // --- IP Lists page ---
  void ShowTab(TAddressTab Tab);
  TAddressTab Tab() const { return FTab; }
  const std::vector<std::string>& Entries(TAddressTab Tab) const;
  bool LocalOnly(TAddressTab Tab) const;
  void SetLocalOnly(TAddressTab Tab, bool Local);
  bool ListVisible(TAddressTab Tab) const { return !Entries(Tab).empty(); }
  bool ListEnabled(TAddressTab Tab) const { return !LocalOnly(Tab); }
  std::string EmptyListCaption(TAddressTab Tab) const;
  int SelectedEntry(TAddressTab Tab) const { return FSelectedEntry[Tab]; }  // -1: none
  void SelectEntry(TAddressTab Tab, int Index);

  const std::array<std::string, 4>& EntryBoxes() const { return FEntryBoxes; }
  // False when the text was refused: the box shows its previous text again.
  bool EditEntryBox(int Box, const std::string& Text);
  bool EntryBoxesEnabled() const { return !LocalOnly(FTab); }
  bool EntryBoxVisible(int Box) const;
  bool AddAddressEnabled() const { return EntryBoxesEnabled() && !FEntryBoxes[0].empty(); }
  bool DeleteAddressEnabled() const;
  void AddAddress();
  void DeleteAddress();

  // --- Scheduler page ---
  std::vector<std::string> TaskItems() const;  // the names, or the placeholder
  // The name box's text changed.
  void TypeTaskName(const std::string& Text);
  // The name box was left: it shows the shown task's name again.
  std::string LeaveTaskList(const std::string& Text) const;
  bool AddTaskEnabled() const { return FAddTaskEnabled; }
  bool DeleteTaskEnabled() const { return FDeleteTaskEnabled; }
  bool TaskEditorVisible() const { return ShownTask() != nullptr; }
  TTaskNode* ShownTask() const { return Config.Tasks.At(FShownTask); }
  int ShownTaskIndex() const { return FShownTask; }
  void AddTask(const std::string& Name);
  void DeleteTask();
  void ChooseTaskProgram(const std::string& Path);
  bool TaskCommandEnabled() const { return ShownTask() && !ShownTask()->Task.empty(); }
  bool DefinedView() const { return ShownTask() && ShownTask()->Defined; }
  void LeaveTaskCommand(const std::string& Text);
  void SetTaskMode(int Index);
  void SetTaskDay(int Index);
  void SetTaskHour(int Index);
  void SetTaskMinute(int Index);
  void SetTaskAmPm(int Index);
  void SetTaskActive(bool Active);
  void SetTaskDisableServer(bool Disable);
  void SetTaskDelay(int Index);
  void LeaveTaskMessage(const std::string& Text);
  std::string TaskMessageText() const;  // the message lines, joined by line feeds

 private:
  bool Ask(const std::string& Text, const std::string& Caption, TQuestion::TButtons Buttons = TQuestion::qbYesNo);
  void Message(const std::string& Text, const std::string& Caption, bool Warning);
  void Close(bool Apply);
  void Apply();
  TDomainList& List(TAddressTab Tab);
  const TDomainList& List(TAddressTab Tab) const;
  void EmptyEntryBoxes();
  void ShowTask(int Index);

  bool FInitialised = false;
  bool FCancelled = false;
  bool FClosed = false;
  std::string FNameAddrAtOpen;
  std::array<TPortBox, 2> FPorts;
  std::array<std::string, 4> FNumberBoxes;
  int FSelectedGame = 0;
  TAddressTab FTab = atGame;
  std::array<int, 4> FSelectedEntry{-1, -1, -1, -1};
  std::array<std::string, 4> FEntryBoxes;
  int FShownTask = -1;
  bool FAddTaskEnabled = false;
  bool FDeleteTaskEnabled = false;
};
