/*
 * Implements the dialog state TConfig. Fill loads the store into Config, builds the port boxes,
 * address number boxes and selections, and only then marks the dialog initialised. Each command
 * then checks its input and writes straight into Config or its lists, while the F-prefixed fields
 * hold only what the controls show and which item is selected. Ok and Cancel both go through
 * Close, which runs Apply and SaveSettings only after OK on a filled dialog. Every way out, the
 * destructor included, sorts the game list again and frees the lists. Questions and messages go
 * out through OnAsk and OnMessage.
 */
#include "config/Configure.h"

#include <algorithm>
#include <cctype>

#include "platform/Files.h"
#include "platform/SystemInfo.h"

namespace {

// Also true for an empty text, since all_of holds on an empty range; the scheduler treats such a
// name like the placeholder.
bool Blank(const std::string& Text) {
  return std::all_of(Text.begin(), Text.end(),
                     [](char Each) { return std::isspace(static_cast<unsigned char>(Each)); });
}

// Used for case-blind comparisons, e.g. "none" and "None" both become "NONE".
std::string Upper(std::string Text) {
  for (char& Each : Text) Each = static_cast<char>(std::toupper(static_cast<unsigned char>(Each)));
  return Text;
}

// Admin port 0 shows as "None", while a game port 0 still shows "0".
std::string PortText(uint16_t Port, bool IsAdmin) { return IsAdmin && Port == 0 ? "None" : std::to_string(Port); }

}  // namespace

// A dialog destroyed while still open is neither OK nor Cancel: the lists are resorted and freed,
// but Apply never runs, so nothing reaches the store.
TConfig::~TConfig() {
  if (FInitialised && !FClosed) {
    Config.Games.SetSorted(true);
    FreeLists();
  }
}

void TConfig::Fill() {
  // Cleared first, so that Ok and Cancel take effect again when the dialog is filled a second
  // time.
  FClosed = false;
  CreateLists();
  LoadSettings();
  // Games made here are appended, so that the operator sees them where he made them.
  Config.Games.SetSorted(false);
  // Apply compares the name address against this copy to decide whether the server must resolve it
  // anew.
  FNameAddrAtOpen = Config.NameAddr;

  // Each listener's box lists the built-in ports plus any stored ports not already among them. The
  // comparison ignores case, so a stored "none" adds no second None item.
  for (TListener Listener : {lsGame, lsAdmin}) {
    bool IsAdmin = Listener == lsAdmin;
    TPortBox& Box = FPorts[Listener];
    Box.Items = IsAdmin ? AdminPortItems : GamePortItems;
    // A port edited into the list by hand may repeat a built-in one.
    for (const std::string& Entry : SplitPortList(IsAdmin ? Config.AdminPortList : Config.GamePortList))
      if (std::none_of(Box.Items.begin(), Box.Items.end(),
                       [&](const std::string& Item) { return Upper(Item) == Upper(Entry); }))
        Box.Items.push_back(Entry);
    uint16_t Port = IsAdmin ? Config.AdminPort : Config.Port;
    Box.Text = Box.Previous = PortText(Port, IsAdmin);
    // The protocol choice stays open only when the port does not force a protocol.
    Box.ProtocolEnabled = ProtocolLockFor(Port, IsAdmin && Port == 0) == plFree;
  }
  for (size_t Box = 0; Box < 4; ++Box) FNumberBoxes[Box] = std::to_string(Config.AddressOctets[Box]);

  // Game positions count from 1, so 1 selects the first game and 0 means no game.
  FSelectedGame = Config.Games.Count() > 0 ? 1 : 0;

  FTab = atGame;
  // Each address tab starts on its first entry, or on none (-1) when its list is empty or it is
  // local-only.
  for (TAddressTab Tab : {atGame, atAdmin, atBanned, atTrusted})
    FSelectedEntry[Tab] = !LocalOnly(Tab) && !Entries(Tab).empty() ? 0 : -1;
  FEntryBoxes = {};

  FAddTaskEnabled = false;
  FDeleteTaskEnabled = Config.Tasks.Count() > 0;
  // Shows the first task when there is one; -1 hides the task editor.
  ShowTask(Config.Tasks.Count() > 0 ? 0 : -1);

  FCancelled = false;
  // Set last. ClickAutorun shows its message only once this is true, and Close applies nothing
  // unless it is.
  FInitialised = true;
}

void TConfig::Ok() {
  // A second Ok or Cancel after closing does nothing, so one fill is saved at most once.
  if (FClosed) return;
  FCancelled = false;
  Close(true);
}

void TConfig::Cancel() {
  if (FClosed) return;
  FCancelled = true;
  Close(false);
}

void TConfig::Close(bool ApplyChanges) {
  // Set before Apply, so an Ok or Cancel reached while saving returns at once.
  FClosed = true;
  // A dialog closed before Fill has nothing loaded, so OK then saves nothing.
  if (ApplyChanges && FInitialised) Apply();
  Config.Games.SetSorted(true);
  FreeLists();
}

void TConfig::Apply() {
  const auto& Octets = Config.AddressOctets;
  Config.IPAddr = std::to_string(Octets[0]) + "." + std::to_string(Octets[1]) + "." + std::to_string(Octets[2]) + "." +
                  std::to_string(Octets[3]);
  // Only AddrMode 1, the name box mode, uses the name, and only a name changed since Fill asks for
  // a new resolution.
  if (Config.NameAddr != FNameAddrAtOpen && Config.AddrMode == 1 && OnResolveNeeded) OnResolveNeeded();
  // The NT family sets up its service with the service controller; this host
  // always counts as that family, so nothing is installed from here.
  SaveSettings();
}

bool TConfig::Ask(const std::string& Text, const std::string& Caption, TQuestion::TButtons Buttons) {
  // Without a handler the answer is false, the same as No or Cancel.
  return OnAsk && OnAsk(TQuestion{Text, Caption, Buttons});
}

void TConfig::Message(const std::string& Text, const std::string& Caption, bool Warning) {
  if (OnMessage) OnMessage(Text, Caption, Warning);
}

// --- Server page ---

void TConfig::EnterPort(TListener Listener, const std::string& Text) {
  bool IsAdmin = Listener == lsAdmin;
  TPortBox& Box = FPorts[Listener];
  uint16_t Port = 0;
  // The other listener's port; the two listeners may not share one port.
  uint16_t Other = IsAdmin ? Config.Port : Config.AdminPort;
  // A refused text, or one equal to the other port, puts the box back to its last accepted text
  // and leaves Config untouched.
  if (!ConvertPort(Text, IsAdmin, Port) || Port == Other) {
    Box.Text = Box.Previous;
    return;
  }
  (IsAdmin ? Config.AdminPort : Config.Port) = Port;
  bool IsNone = IsAdmin && Port == 0;
  // In the admin box, "none" in any case is shown as "None"; any other text is shown as typed.
  std::string Shown = IsNone && Upper(Text) == "NONE" ? "None" : Text;
  // Hands the accepted text to RememberPort along with the built-in items, the box's items and the
  // stored port list.
  RememberPort(Shown, IsAdmin ? AdminPortItems : GamePortItems, Box.Items,
               IsAdmin ? Config.AdminPortList : Config.GamePortList);
  Box.Text = Box.Previous = Shown;
  uint8_t& Protocol = IsAdmin ? Config.AdminProtocol : Config.GameProtocol;
  // A locked port writes its forced protocol and disables the choice. A free port only enables the
  // choice and keeps the current protocol.
  switch (ProtocolLockFor(Port, IsNone)) {
    case plRLogin:
      Protocol = 1;
      Box.ProtocolEnabled = false;
      break;
    case plTelnet:
      Protocol = 0;
      Box.ProtocolEnabled = false;
      break;
    case plFree:
      Box.ProtocolEnabled = true;
      break;
  }
}

int TConfig::Protocol(TListener Listener) const {
  return Listener == lsAdmin ? Config.AdminProtocol : Config.GameProtocol;
}

void TConfig::SetProtocol(TListener Listener, int Index) {
  if (Index < 0 || Index > 1) return;
  (Listener == lsAdmin ? Config.AdminProtocol : Config.GameProtocol) = static_cast<uint8_t>(Index);
  // Re-entering the current port text applies the port's lock again. Choosing 0 on a port locked
  // to RLogin therefore ends with protocol 1 and the choice disabled.
  EnterPort(Listener, FPorts[Listener].Text);
}

// The RLogin name setting matters as soon as either listener uses protocol 1.
bool TConfig::RLoginNameEnabled() const { return Config.GameProtocol == 1 || Config.AdminProtocol == 1; }

void TConfig::SetRunAs(const std::string& Account) {
  size_t First = Account.find_first_not_of(" \t");
  // Trims spaces and tabs at both ends, e.g. "  root\t" gives "root"; a text of only blanks stores
  // "".
  Config.RunAs = First == std::string::npos ? "" : Account.substr(First, Account.find_last_not_of(" \t") - First + 1);
}

void TConfig::SetPriority(int Index) {
  // Takes indexes 0 to 3. Choosing the current one does nothing, and 3 takes effect only after a
  // yes to the caution.
  if (Index < 0 || Index > 3 || Index == Config.Priority) return;
  if (Index == 3 && !Ask(RealtimeCautionText, RealtimeCautionCaption)) return;
  Config.Priority = static_cast<uint8_t>(Index);
}

void TConfig::LeaveRootDirectory(const std::string& Text) {
  std::string Root = TrimRootDirectory(Text);
  // Without a root the server would not know where anything is.
  if (Root.empty() || Root == Config.ServerRoot) return;
  // A changed root needs the operator's yes; otherwise the old root stays.
  if (Ask(RootCautionText, RootCautionCaption)) Config.ServerRoot = Root;
}

void TConfig::SetAddrMode(int Index) {
  // The mode cannot change while local mode is on.
  if (Index < 0 || Index > 2 || Config.LocalMode) return;
  Config.AddrMode = static_cast<uint8_t>(Index);
}

void TConfig::EditNumberBox(int Box, const std::string& Text) {
  if (Box < 0 || Box > 3) return;
  // Only the shown text changes here; Config takes the octet when the box is left.
  FNumberBoxes[static_cast<size_t>(Box)] = AddressNumberText(Text);
}

void TConfig::LeaveNumberBox(int Box, const std::string& Text) {
  // Ignored unless the numeric mode is active and local mode is off, the same test as
  // NumberBoxesEnabled.
  if (Box < 0 || Box > 3 || !NumberBoxesEnabled()) return;
  uint8_t Octet = AddressNumberOctet(Text);
  Config.AddressOctets[static_cast<size_t>(Box)] = Octet;
  // The box then shows the stored octet, whatever was typed.
  FNumberBoxes[static_cast<size_t>(Box)] = std::to_string(Octet);
}

void TConfig::SetLocal(bool Local) {
  Config.LocalMode = Local;
  // Either way the mode returns to 0, the number boxes.
  Config.AddrMode = 0;
  if (!Local) return;
  Config.AddressOctets = {127, 0, 0, 1};
  Config.IPAddr = "127.0.0.1";
  FNumberBoxes = {"127", "0", "0", "1"};
}

void TConfig::LeaveNameBox(const std::string& Text) {
  // An empty name keeps the previous name and falls back to mode 0, so name mode is never left
  // without a name.
  if (!Text.empty())
    Config.NameAddr = Text;
  else
    Config.AddrMode = 0;
}

void TConfig::SetLockAdmin(bool Lock) {
  Config.LockAdmin = Lock;
  // Local admin can only be locked while admin is locked, so unlocking admin clears it too;
  // SetLockLocalAdmin keeps the same rule.
  if (!Lock) Config.LockLocalAdmin = false;
}

void TConfig::SetLockLocalAdmin(bool Lock) { Config.LockLocalAdmin = Lock && Config.LockAdmin; }

std::string TConfig::EditTotalConnections(const std::string& Text) {
  int32_t Value = 0;
  // A refused number returns the stored count for the box to show in place of the typed text.
  if (!DialogNumber(Text, Value)) return std::to_string(Config.TotalConnections);
  Config.TotalConnections = Value;
  return Text;
}

void TConfig::SetTotalSince(const std::string& Text) {
  std::string Date;
  // Drops every slash, e.g. "01/02/2003" is stored as "01022003".
  for (char Each : Text)
    if (Each != '/') Date += Each;
  Config.TotalSince = Date;
}

std::string TConfig::TotalSinceText() const {
  const std::string& Date = Config.TotalSince;
  // Only an 8-character date gets its slashes back: "01022003" shows as "01/02/2003". Other values
  // show as stored.
  if (Date.size() != 8) return Date;
  return Date.substr(0, 2) + "/" + Date.substr(2, 2) + "/" + Date.substr(4);
}

void TConfig::ClickAutorun(bool AutoRun) {
  Config.AutoRun = AutoRun;
  // Before Fill completes the flag is only stored; afterwards the operator is also shown
  // AutorunMessage's text for the choice and NTFamily.
  if (FInitialised) Message(AutorunMessage(AutoRun, NTFamily), "", false);
}

// --- Settings page ---

std::string TConfig::LeaveNodeMax(const std::string& Text) {
  int32_t Value = 0;
  // A refused number leaves the stored value, and either way the box is given the stored value
  // back.
  if (DialogNumber(Text, Value)) Config.NodeMax = static_cast<uint8_t>(static_cast<uint32_t>(Value));
  return std::to_string(Config.NodeMax);
}

std::string TConfig::LeaveTimeout(const std::string& Text) {
  int32_t Value = 0;
  if (DialogNumber(Text, Value)) Config.Timeout = static_cast<uint16_t>(static_cast<uint32_t>(Value));
  return std::to_string(Config.Timeout);
}

// Slider positions 0 to 9 map to 1 to 10 seconds, e.g. position 4 stores 5; positions out of range
// are clamped first.
void TConfig::SetMonitorPosition(int Position) { Config.MonitorSecs = std::clamp(Position, 0, 9) + 1; }

// The reverse mapping; a stored value outside 1 to 10 is clamped, so 0 shows at position 0.
int TConfig::MonitorPosition() const { return std::clamp(Config.MonitorSecs, 1, 10) - 1; }

std::string TConfig::MonitorLabel() const { return std::to_string(MonitorPosition() + 1) + " Sec"; }

// --- Games page ---

void TConfig::SelectGame(int Position) {
  // Positions outside 1 to Count are ignored, so the selection never points past the list.
  if (Position >= 1 && Position <= Config.Games.Count()) FSelectedGame = Position;
}

bool TConfig::GameAdminPasswordEnabled() const {
  // The per-game admin password applies only when both admin locks are on.
  return GameControlsEnabled() && Config.LockAdmin && Config.LockLocalAdmin;
}

void TConfig::NewGame() {
  // A returned 0 means no letter is free; then no game is made, even below MaxGames.
  char Letter = NewGameLetter(Config.LettersInUse);
  if (!NewGameEnabled() || Letter == 0) return;
  auto Game = std::make_unique<TGameNode>();
  Game->Title = NewGameTitle(Config.Games);
  Game->Letter = Letter;
  Game->Directory = NewGameDirectory(Config.Games, Config.ServerRoot);
  Game->Active = true;
  // The list is unsorted while the dialog is open (set in Fill), so the new game goes last and
  // that last position is selected.
  Config.Games.Add(std::move(Game));
  // The letter is marked in use, so a later NewGame or ChooseLetter cannot take it.
  Config.LettersInUse.set(static_cast<uint8_t>(Letter));
  FSelectedGame = Config.Games.Count();
}

void TConfig::DeleteGame() {
  TGameNode* Selected = Game();
  if (!Selected) return;
  // Frees the deleted game's letter for reuse.
  Config.LettersInUse.reset(static_cast<uint8_t>(Selected->Letter));
  Config.Games.Delete(FSelectedGame);
  // The selection keeps its position, now the next game, or moves to the new last one; deleting
  // the only game leaves 0, no selection.
  FSelectedGame = std::min(FSelectedGame, Config.Games.Count());
}

void TConfig::LeaveTitle(const std::string& Text) {
  // A title refused by TitleAccepted leaves the old one.
  if (Game() && TitleAccepted(Config.Games, Game(), Text)) Game()->Title = Text;
}

void TConfig::LeaveDirectory(const std::string& Text) {
  // An empty directory is ignored, so a game keeps its directory.
  if (Game() && !Text.empty()) Game()->Directory = Text;
}

void TConfig::SetInactive(bool Inactive) {
  if (Game()) Game()->Active = !Inactive;
}

void TConfig::ChooseLetter(char Letter) {
  TGameNode* Selected = Game();
  const auto& Letters = MenuLetters();
  // The letter must be one of the menu's letters and differ from the game's own.
  if (!Selected || Letter == Selected->Letter || std::find(Letters.begin(), Letters.end(), Letter) == Letters.end())
    return;
  if (Config.LettersInUse.test(static_cast<uint8_t>(Letter))) return;  // another game's letter
  // Moves the in-use mark from the old letter to the new one.
  Config.LettersInUse.reset(static_cast<uint8_t>(Selected->Letter));
  Config.LettersInUse.set(static_cast<uint8_t>(Letter));
  Selected->Letter = Letter;
}

void TConfig::LeaveGameAdminPassword(const std::string& Text) {
  if (Game()) Game()->AdminPassword = Text;
}

// e.g. a root "/srv/game" gives "/srv/game/DescFile".
std::string TConfig::DescriptionDirectory() const { return Config.ServerRoot + "/DescFile"; }

TConfig::TDescriptionDialog TConfig::PrepareDescriptionDialog() const {
  TDescriptionDialog Dialog;
  Dialog.Directory = DescriptionDirectory();
  ForceDirectories(Dialog.Directory);
  // Starts at the game's description file, or at its title when it has none yet.
  if (Game()) Dialog.InitialName = Game()->Description.empty() ? Game()->Title : Game()->Description;
  // A name containing ".ans" in any case opens with the ANSI filter chosen.
  Dialog.AnsiFilter = Upper(Dialog.InitialName).find(".ANS") != std::string::npos;
  return Dialog;
}

void TConfig::ChooseDescription(const std::string& Path) {
  // Splits at the last slash: "docs/a.ans" gives name "a.ans" and folder "docs". "/a.ans" gives
  // folder "/", because max keeps one character when Slash is 0. A path with no slash gives folder
  // ".".
  size_t Slash = Path.rfind('/');
  std::string Name = Slash == std::string::npos ? Path : Path.substr(Slash + 1);
  std::string Folder = Slash == std::string::npos ? "." : Path.substr(0, std::max<size_t>(Slash, 1));
  if (!Game() || Name.empty()) return;
  std::string Directory = DescriptionDirectory();
  ForceDirectories(Directory);
  std::string Target = Directory + "/" + Name;
  // An existing file outside the description directory is copied in after a warning, replacing a
  // file of the same name; one already inside is used as it is.
  if (FileExists(Path)) {
    if (!SameDirectory(Folder, Directory)) {
      Message(CopyDescriptionText, CopyDescriptionCaption, true);
      CopyFileReplacing(Path, Target);
    }
  } else if (!FileExists(Target)) {
    WriteFileReplacing(Target, std::string(NewDescriptionLine) + "\n");
  }
  // Only the bare name is stored; DescriptionPath looks it up in the directory without regard to
  // case.
  Game()->Description = Name;
}

bool TConfig::ModifyEnabled() const { return Game() && DescriptionEditable(Game()->Description); }

bool TConfig::ClearEnabled() const { return Game() && !Game()->Description.empty(); }

std::string TConfig::DescriptionPath() const {
  return Game() ? ResolveFileNoCase(DescriptionDirectory(), Game()->Description) : "";
}

void TConfig::ClearDescription() {
  if (Game()) Game()->Description.clear();
}

// --- IP Lists page ---

TDomainList& TConfig::List(TAddressTab Tab) {
  // Maps each tab to its list; any value after atBanned falls to the trusted proxies.
  return Tab == atGame     ? Config.GameDomains
         : Tab == atAdmin  ? Config.AdminDomains
         : Tab == atBanned ? Config.BannedDomains
                           : Config.TrustedProxies;
}

const TDomainList& TConfig::List(TAddressTab Tab) const {
  return Tab == atGame     ? Config.GameDomains
         : Tab == atAdmin  ? Config.AdminDomains
         : Tab == atBanned ? Config.BannedDomains
                           : Config.TrustedProxies;
}

const std::vector<std::string>& TConfig::Entries(TAddressTab Tab) const { return List(Tab).Entries; }

bool TConfig::LocalOnly(TAddressTab Tab) const {
  // Only the game and admin tabs have a local-only switch; the others are never local-only.
  return Tab == atGame ? Config.GDomLocal : Tab == atAdmin ? Config.ADomLocal : false;
}

void TConfig::ShowTab(TAddressTab Tab) {
  FTab = Tab;
  // A local-only tab takes no entries, so any half-typed boxes are emptied on the way in.
  if (LocalOnly(Tab)) EmptyEntryBoxes();
}

void TConfig::SetLocalOnly(TAddressTab Tab, bool Local) {
  if (Tab != atGame && Tab != atAdmin) return;
  (Tab == atGame ? Config.GDomLocal : Config.ADomLocal) = Local;
  if (Local) {
    // Going local-only drops the tab's selection, and empties the entry boxes when that tab is the
    // one shown.
    FSelectedEntry[Tab] = -1;
    if (Tab == FTab) EmptyEntryBoxes();
  } else {
    // Switched off, the tab selects its first entry again when it has one.
    FSelectedEntry[Tab] = Entries(Tab).empty() ? -1 : 0;
  }
}

std::string TConfig::EmptyListCaption(TAddressTab Tab) const {
  // The caption shown in place of an empty list: an empty banned or proxy list means none, an
  // empty connection list means any address, and a local-only tab shows no caption.
  if (Tab == atBanned) return "NO IP Addresses";
  if (Tab == atTrusted) return "NO Proxies";
  return LocalOnly(Tab) ? "" : "ANY IP Address";
}

void TConfig::SelectEntry(TAddressTab Tab, int Index) {
  // Rows out of range, -1 included, and local-only tabs keep the current selection.
  if (!LocalOnly(Tab) && Index >= 0 && Index < static_cast<int>(Entries(Tab).size())) FSelectedEntry[Tab] = Index;
}

bool TConfig::EditEntryBox(int Box, const std::string& Text) {
  if (Box < 0 || Box > 3 || !EntryBoxesEnabled()) return false;
  std::string Shown;
  // AcceptAddressEntry decides on the text and gives the text to show; a refusal changes nothing.
  if (!AcceptAddressEntry(Text, Shown)) return false;
  FEntryBoxes[static_cast<size_t>(Box)] = Shown;
  // The boxes after an emptied one are hidden; they start empty when shown again.
  if (Shown.empty())
    for (size_t Later = static_cast<size_t>(Box) + 1; Later < 4; ++Later) FEntryBoxes[Later].clear();
  return true;
}

bool TConfig::EntryBoxVisible(int Box) const {
  // Box 0 is always visible, and each later box only when the box before it is visible and not
  // empty. For example "10", "", "", "" shows boxes 0 and 1.
  if (Box <= 0) return true;
  return EntryBoxVisible(Box - 1) && !FEntryBoxes[static_cast<size_t>(Box - 1)].empty();
}

bool TConfig::DeleteAddressEnabled() const { return !LocalOnly(FTab) && FSelectedEntry[FTab] >= 0; }

void TConfig::AddAddress() {
  if (!AddAddressEnabled()) return;
  auto& List = this->List(FTab).Entries;
  // The pattern is built from all four boxes and appended after the existing entries.
  List.push_back(BuildAddressPattern(FEntryBoxes));
  // The new entry is selected, and the boxes are emptied for the next one.
  FSelectedEntry[FTab] = static_cast<int>(List.size()) - 1;
  EmptyEntryBoxes();
}

void TConfig::DeleteAddress() {
  if (!DeleteAddressEnabled()) return;
  auto& List = this->List(FTab).Entries;
  int Index = FSelectedEntry[FTab];
  List.erase(List.begin() + Index);
  // Selects the entry before the deleted one: deleting row 2 selects row 1, deleting row 0 selects
  // the new row 0, and an emptied list selects none.
  FSelectedEntry[FTab] = List.empty() ? -1 : std::max(Index - 1, 0);
}

void TConfig::EmptyEntryBoxes() { FEntryBoxes = {}; }

// --- Scheduler page ---

std::vector<std::string> TConfig::TaskItems() const {
  // An empty list shows the placeholder as its one item, which the name box then refuses as a
  // name.
  if (Config.Tasks.Count() == 0) return {TaskPlaceholder};
  std::vector<std::string> Names;
  for (int Index = 0; Index < Config.Tasks.Count(); ++Index) Names.push_back(Config.Tasks.At(Index)->Name);
  return Names;
}

// Any index outside the task list, -1 included, hides the editor.
void TConfig::ShowTask(int Index) { FShownTask = Index >= 0 && Index < Config.Tasks.Count() ? Index : -1; }

void TConfig::TypeTaskName(const std::string& Text) {
  // A blank name or the placeholder shows no task and offers neither Add nor Delete.
  if (Blank(Text) || Text == TaskPlaceholder) {
    FAddTaskEnabled = FDeleteTaskEnabled = false;
    ShowTask(-1);
    return;
  }
  // A known name shows that task and offers Delete; an unknown name offers Add only when
  // TaskNameAccepted allows it.
  int Found = FindTaskForTyping(Config.Tasks, Text);
  ShowTask(Found);
  FAddTaskEnabled = Found < 0 && TaskNameAccepted(Text);
  FDeleteTaskEnabled = Found >= 0;
}

// The name box returns to the shown task's name; with no task shown it keeps the typed text.
std::string TConfig::LeaveTaskList(const std::string& Text) const { return ShownTask() ? ShownTask()->Name : Text; }

void TConfig::AddTask(const std::string& Name) {
  // Blank, placeholder, refused and existing names are all ignored, so Add never makes a
  // duplicate.
  if (Blank(Name) || Name == TaskPlaceholder || !TaskNameAccepted(Name) || Config.Tasks.Find(Name)) return;
  auto Task = std::make_unique<TTaskNode>();
  Task->Name = Name;
  Config.Tasks.Add(Name, std::move(Task));
  // The new task is looked up by name, and that index is what gets shown.
  ShowTask(FindTaskForTyping(Config.Tasks, Name));
  FAddTaskEnabled = false;
  FDeleteTaskEnabled = true;
}

void TConfig::DeleteTask() {
  TTaskNode* Task = ShownTask();
  if (!Task || !Ask(DeleteTaskText, DeleteTaskCaption, TQuestion::qbOkCancel)) return;
  int Index = FShownTask;
  Config.Tasks.Delete(Task->Name);
  // Shows the task now at the deleted one's index, or the new last one. Deleting the only task
  // gives Count() - 1, which is -1, and hides the editor.
  ShowTask(std::min(Index, Config.Tasks.Count() - 1));
  FAddTaskEnabled = false;
  FDeleteTaskEnabled = ShownTask() != nullptr;
}

void TConfig::ChooseTaskProgram(const std::string& Path) {
  // Only a task that is not Defined takes a program, and an empty path is ignored.
  if (ShownTask() && !ShownTask()->Defined && !Path.empty()) ShownTask()->Task = Path;
}

void TConfig::LeaveTaskCommand(const std::string& Text) {
  // Needs a program to be chosen, and a Defined task keeps its command.
  if (TaskCommandEnabled() && !DefinedView()) ShownTask()->Command = Text;
}

void TConfig::SetTaskMode(int Index) {
  // A Defined task keeps its mode; as in the setters below, the index must fall inside its item
  // list and a call with no task shown is ignored.
  if (ShownTask() && !DefinedView() && Index >= 0 && Index < static_cast<int>(TaskModeItems.size()))
    ShownTask()->Mode = Index;
}

void TConfig::SetTaskDay(int Index) {
  if (ShownTask() && Index >= 0 && Index < static_cast<int>(TaskDayItems.size())) ShownTask()->Day = Index;
}

void TConfig::SetTaskHour(int Index) {
  if (ShownTask() && Index >= 0 && Index < static_cast<int>(TaskHourItems.size())) ShownTask()->Hour = Index;
}

void TConfig::SetTaskMinute(int Index) {
  if (ShownTask() && Index >= 0 && Index < static_cast<int>(TaskMinuteItems.size())) ShownTask()->Minute = Index;
}

void TConfig::SetTaskAmPm(int Index) {
  if (ShownTask() && Index >= 0 && Index < static_cast<int>(TaskAmPmItems.size())) ShownTask()->AmPm = Index;
}

void TConfig::SetTaskActive(bool Active) {
  // Only a task with a program can be switched active.
  if (TaskCommandEnabled()) ShownTask()->Active = Active;
}

void TConfig::SetTaskDisableServer(bool Disable) {
  if (ShownTask()) ShownTask()->DisableServer = Disable;
}

void TConfig::SetTaskDelay(int Index) {
  if (ShownTask() && Index >= 0 && Index < static_cast<int>(TaskDelayItems.size())) ShownTask()->Delay = Index;
}

void TConfig::LeaveTaskMessage(const std::string& Text) {
  if (!ShownTask()) return;
  // Each of the task's message slots gets the line at its index, and later slots are blanked;
  // lines beyond the last slot are dropped.
  std::vector<std::string> Lines = MessageBoxLines(ClipMessage(Text));
  for (size_t Line = 0; Line < ShownTask()->Message.size(); ++Line)
    ShownTask()->Message[Line] = Line < Lines.size() ? Lines[Line] : "";
}

std::string TConfig::TaskMessageText() const {
  if (!ShownTask()) return "";
  const auto& Message = ShownTask()->Message;
  size_t Used = Message.size();
  while (Used > 1 && Message[Used - 1].empty()) --Used;
  std::string Text;
  for (size_t Line = 0; Line < Used; ++Line) Text += (Line ? "\n" : "") + Message[Line];
  return Text;
}
