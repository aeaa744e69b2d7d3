/*
 * Loads and saves the server's configuration between the global Config record and the registry
 * under HKEY_LOCAL_MACHINE, and keeps its game and task lists. LoadSettings reads each setting
 * through ReadText, which falls back to the GDefaults table and writes the default back when a
 * value is missing or not text. It then clamps numbers into range and loads the tasks, games,
 * address lists and admin keys from their subkeys. SaveSettings writes the same values and the
 * lists inside one registry batch. Any failed write ends the program through FatalExit. GDefaults
 * must be built before a read, which EnsureDefaults sees to.
 */
#include "config/RegCfig.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <ctime>
#include <map>

#include "config/IPAddress.h"
#include "platform/Console.h"
#include "platform/Registry.h"
#include "platform/SystemInfo.h"

const char* const ProductKey = "Software\\Quenmark\\Vantrel Game Server";
const char* const ConfigurationKey = "Software\\Quenmark\\Vantrel Game Server\\Configuration";

// The single record that every load fills and every save writes.
TConfigRec Config;

namespace {

const std::string GamesKey = std::string(ProductKey) + "\\Games";
const std::string TasksKey = std::string(ProductKey) + "\\Tasks";
const std::string DomainsKey = std::string(ProductKey) + "\\Domains";
const std::string AdminKeysKey = std::string(ProductKey) + "\\AdminKeys";

// The longest text a plain setting keeps; longer stored text is cut to this length.
constexpr DWORD TextLimit = 260;
// A flag is one character, "T" for true.
constexpr DWORD FlagLimit = 1;
// Fifteen characters, the length of the longest dotted quad.
constexpr DWORD IPAddrLimit = 15;
// The buffer size for one list value; text longer than this comes back as ERROR_MORE_DATA, which
// ReadListValue handles.
constexpr DWORD ListValueBuffer = 256;

std::string Upper(std::string Text) {
  for (char& Each : Text) Each = static_cast<char>(std::toupper(static_cast<unsigned char>(Each)));
  return Text;
}

// The defaults table: value names compare without regard to case.
struct TNoCase {
  // Both sides are upper-cased on every compare, so LoadSettings' read of "AutoRun" finds the
  // "Autorun" default.
  bool operator()(const std::string& A, const std::string& B) const { return Upper(A) < Upper(B); }
};
std::map<std::string, std::string, TNoCase> GDefaults;

// Month, day and four-digit year with no separators, the form of TotalSince's default.
std::string TodayAsMMDDYYYY() {
  std::time_t Now = std::time(nullptr);
  std::tm Local{};
  ::localtime_r(&Now, &Local);
  char Text[40];
  std::snprintf(Text, sizeof Text, "%02d%02d%04d", Local.tm_mon + 1, Local.tm_mday, Local.tm_year + 1900);
  return Text;
}

void EnsureDefaults() {
  // Built once on first use; a later direct BuildDefaults call rebuilds the table and takes the
  // current directory and date again.
  if (GDefaults.empty()) BuildDefaults();
}

[[noreturn]] void StoreWriteFailed() {
  // Never returns; every failed registry write in this file ends here.
  FatalExit({"", "Unable to create configuration in system registry...", "", "Message will close in 10 seconds."});
}

[[noreturn]] void LoadFailed() { FatalExit({"Error loading configuration!  XARN Cannot continue..."}); }

// Opens the key, creating it when absent; Disposition, when given, reports which of the two
// happened.
HKEY CreateKeyOrDie(const std::string& Path, DWORD* Disposition = nullptr) {
  HKEY Key;
  if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, Path, &Key, Disposition) != ERROR_SUCCESS) StoreWriteFailed();
  return Key;
}

void SetOrDie(HKEY Key, const std::string& Name, const std::string& Text) {
  if (RegSetString(Key, Name, Text) != ERROR_SUCCESS) StoreWriteFailed();
}

// Flags are stored as "T" or "F", and a read treats anything but "T" as false.
std::string Flag(bool Value) { return Value ? "T" : "F"; }

// Read with default write-back.
std::string ReadText(const std::string& Name, DWORD Limit) {
  EnsureDefaults();
  HKEY Key;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, ConfigurationKey, &Key) == ERROR_SUCCESS) {
    std::vector<uint8_t> Data;
    DWORD Type = REG_NONE;
    // Asks for one byte past Limit and trims afterwards. Only REG_SZ counts, so a value of another
    // type falls through to the default and is overwritten with it.
    if (RegQueryValueEx(Key, Name, &Type, &Data, Limit + 1) == ERROR_SUCCESS && Type == REG_SZ) {
      std::string Text = RegDataText(Data);
      if (Text.size() > Limit) Text.resize(Limit);
      return Text;
    }
  }
  auto Default = GDefaults.find(Name);
  // A setting with no default, or an empty one, reads as empty and nothing is written.
  if (Default == GDefaults.end() || Default->second.empty()) return "";
  // The default is stored back, so the next read finds it in the registry.
  WriteSetting(Name, Default->second);
  return Default->second;
}

bool ReadFlag(const std::string& Name) { return ReadText(Name, FlagLimit) == "T"; }

// A signed decimal 32-bit number; false when the text is not one.
bool ConvertNumber(const std::string& Text, int32_t& Value) {
  size_t At = 0;
  bool Negative = false;
  // The sign is optional; a lone sign is rejected on the next line.
  if (At < Text.size() && (Text[At] == '+' || Text[At] == '-')) Negative = Text[At++] == '-';
  if (At >= Text.size()) return false;
  int64_t Number = 0;
  for (; At < Text.size(); ++At) {
    if (!std::isdigit(static_cast<unsigned char>(Text[At]))) return false;
    Number = Number * 10 + (Text[At] - '0');
    // Stops as soon as the magnitude passes 2^31, so a long run of digits cannot overflow int64.
    // 2^31 itself is let through so that "-2147483648" can be read.
    if (Number > static_cast<int64_t>(INT32_MAX) + 1) return false;
  }
  if (Negative) Number = -Number;
  // "2147483648" reaches here as 2^31 and fails, while "-2147483648" becomes INT32_MIN and passes.
  if (Number > INT32_MAX || Number < INT32_MIN) return false;
  Value = static_cast<int32_t>(Number);
  return true;
}

// A stored number that is not a number loads as the setting's default.
int32_t ReadNumber(const std::string& Name, bool* Converted = nullptr) {
  int32_t Value = 0;
  bool Ok = ConvertNumber(ReadText(Name, TextLimit), Value);
  // A stored non-number falls back to the default's number, or to 0 when there is no default or it
  // is not a number. Converted still reports the stored text's failure.
  if (!Ok) {
    auto Default = GDefaults.find(Name);
    Value = 0;
    if (Default != GDefaults.end()) ConvertNumber(Default->second, Value);
  }
  if (Converted) *Converted = Ok;
  return Value;
}

// The field widths keep the low bits of the 32-bit number.
uint8_t ReadByte(const std::string& Name) { return static_cast<uint8_t>(static_cast<uint32_t>(ReadNumber(Name))); }
// A stored 65537 loads as 1, and -1 as 65535.
uint16_t ReadWord(const std::string& Name) { return static_cast<uint16_t>(static_cast<uint32_t>(ReadNumber(Name))); }

// Splits "a.b.c.d"; false when a dot is missing or the fourth part is not a number.
bool ParseIPAddr(const std::string& Text, std::array<uint8_t, 4>& Octets) {
  std::string Rest = Text;
  for (int Part = 0; Part < 3; ++Part) {
    size_t Dot = Rest.find('.');
    if (Dot == std::string::npos) return false;
    int32_t Value = 0;
    ConvertNumber(Rest.substr(0, Dot), Value);  // a part that is not a number counts as 0
    Octets[Part] = static_cast<uint8_t>(static_cast<uint32_t>(Value));
    Rest.erase(0, Dot + 1);
  }
  int32_t Last = 0;
  if (!ConvertNumber(Rest, Last)) return false;
  Octets[3] = static_cast<uint8_t>(static_cast<uint32_t>(Last));
  return true;
}

void LoadIPAddr() {
  for (int Attempt = 0; Attempt < 2; ++Attempt) {
    Config.IPAddr = ReadText("IPAddr", IPAddrLimit);
    if (ParseIPAddr(Config.IPAddr, Config.AddressOctets)) return;
    // An IPv6 address to listen on; the four numbers have nothing to show.
    if (auto Address = TIPAddress::Parse(Config.IPAddr); Address && Address->IsV6()) {
      // The address is kept in its printed form, so "2001:DB8:0::1" becomes "2001:db8::1".
      Config.IPAddr = Address->ToString();
      Config.AddressOctets = {0, 0, 0, 0};
      return;
    }
    if (Attempt == 0) WriteSetting("IPAddr", "127.0.0.1");
  }
  LoadFailed();
}

// A value of a list subkey: empty when missing, as text whatever its type.
std::string ReadListValue(HKEY Key, const std::string& Name, bool* Present = nullptr) {
  std::vector<uint8_t> Data;
  DWORD Type = REG_NONE;
  // ListValueBuffer bounds the read.
  LONG Result = RegQueryValueEx(Key, Name, &Type, &Data, ListValueBuffer);
  bool Found = Result == ERROR_SUCCESS;
  // A text too long for the buffer reads as empty, but it is there: it is not
  // to be replaced.
  if (Present) *Present = (Found || Result == ERROR_MORE_DATA) && Type == REG_SZ;
  // Present checks only for REG_SZ; the text returned is whatever data came back, of any type.
  return Found ? RegDataText(Data) : "";
}

int32_t ReadListNumber(HKEY Key, const std::string& Name) {
  int32_t Value = 0;
  ConvertNumber(ReadListValue(Key, Name), Value);  // a missing or odd number reads as 0
  return Value;
}

void LoadTasks() {
  HKEY Tasks;
  // With no Tasks key, nothing is read and the list is left as it is.
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, TasksKey, &Tasks) != ERROR_SUCCESS) return;
  std::string Name;
  // Subkey names are read up to 255 characters, and enumeration stops at the first failure.
  for (DWORD Index = 0; RegEnumKeyEx(Tasks, Index, &Name, 255) == ERROR_SUCCESS; ++Index) {
    HKEY Key;
    // A subkey that will not open is skipped.
    if (RegOpenKeyEx(Tasks, Name, &Key) != ERROR_SUCCESS) continue;
    auto Task = std::make_unique<TTaskNode>();
    Task->Defined = ReadListValue(Key, "Defined") == "T";
    Task->Name = ReadListValue(Key, "Name");
    Task->Active = ReadListValue(Key, "Active") == "T";
    Task->Task = ReadListValue(Key, "Task");
    Task->Command = ReadListValue(Key, "Command");
    Task->Mode = ReadListNumber(Key, "Mode");
    Task->Day = ReadListNumber(Key, "Day");
    Task->Hour = ReadListNumber(Key, "Hour");
    Task->Minute = ReadListNumber(Key, "Minute");
    Task->AmPm = ReadListNumber(Key, "AmPm");
    Task->DisableServer = ReadListValue(Key, "DisableServer") == "T";
    Task->Delay = ReadListNumber(Key, "Delay");
    // Message1 through Message5 fill the five message lines.
    for (int Line = 0; Line < 5; ++Line) Task->Message[Line] = ReadListValue(Key, "Message" + std::to_string(Line + 1));
    // Add keys each task by its upper-cased subkey name, so a later subkey that differs only in
    // case replaces the earlier one.
    Config.Tasks.Add(Name, std::move(Task));
  }
}

// A text value that must exist in a game's subkey; made empty when missing.
std::string ReadGameText(HKEY Key, const std::string& Name) {
  bool Present = false;
  std::string Text = ReadListValue(Key, Name, &Present);
  if (Present) return Text;
  // Creates the missing value as empty text; a failed write is fatal.
  SetOrDie(Key, Name, "");
  return "";
}

void LoadGames() {
  Config.LettersInUse.reset();
  HKEY Games;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, GamesKey, &Games) != ERROR_SUCCESS) return;
  std::string Name;
  for (DWORD Index = 0; RegEnumKeyEx(Games, Index, &Name, 255) == ERROR_SUCCESS; ++Index) {
    // Only A..Z without Q are menu letters, each once; anything else in the
    // store (edited by hand) is left out rather than confusing the menus.
    char Letter = static_cast<char>(std::toupper(static_cast<unsigned char>(Name[0])));
    // Subkeys "b" and "B" both give the letter B; only the first one enumerated is loaded.
    if (Letter < 'A' || Letter > 'Z' || Letter == 'Q' || Config.LettersInUse.test(static_cast<uint8_t>(Letter)))
      continue;
    HKEY Key;
    if (RegOpenKeyEx(Games, Name, &Key) != ERROR_SUCCESS) continue;
    // Only a subkey whose Deleted value is exactly "F" is a game; "T", a missing value or anything
    // else skips it. SaveGames marks removed letters "T" rather than deleting their keys.
    if (ReadListValue(Key, "Deleted") != "F") continue;
    auto Game = std::make_unique<TGameNode>();
    Game->Letter = Letter;
    Game->Active = ReadListValue(Key, "Active") == "T";
    Game->Directory = ReadListValue(Key, "Directory");
    // Description and AdminPassword are created empty when absent; the other values just read as
    // empty.
    Game->Description = ReadGameText(Key, "Description");
    Game->Title = ReadListValue(Key, "Title");
    Game->AdminPassword = ReadGameText(Key, "AdminPassword");
    // LoadSettings zeroes ActiveGames before this count starts.
    if (Game->Active) ++Config.ActiveGames;
    Config.LettersInUse.set(static_cast<uint8_t>(Letter));
    Config.Games.Add(std::move(Game));
  }
}

void LoadDomainList(TDomainList& List, const std::string& Name) {
  HKEY Key;
  // Without the subkey the list is left unchanged. Entries are appended in enumeration order, and
  // the value names are ignored.
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, DomainsKey + "\\" + Name, &Key) != ERROR_SUCCESS) return;
  std::string ValueName;
  std::vector<uint8_t> Data;
  for (DWORD Index = 0; RegEnumValue(Key, Index, &ValueName, nullptr, &Data, 260, 260) == ERROR_SUCCESS; ++Index)
    List.Entries.push_back(RegDataText(Data));
}

void SaveTasks() {
  // Creates the Tasks key when absent.
  HKEY Tasks = CreateKeyOrDie(TasksKey);
  std::string Name;
  // Index advances only past a kept key. Deleting a key shifts the next one into the same index,
  // so it is read on the next pass.
  for (DWORD Index = 0; RegEnumKeyEx(Tasks, Index, &Name, 255) == ERROR_SUCCESS;) {
    if (Config.Tasks.Find(Name)) {
      ++Index;
    } else if (RegDeleteKey(Tasks, Name) != ERROR_SUCCESS) {
      StoreWriteFailed();
    }
  }
  // Every task in the list is then written, creating or overwriting the subkey under its
  // upper-cased name.
  for (int Index = 0; Index < Config.Tasks.Count(); ++Index) {
    const TTaskNode& Task = *Config.Tasks.At(Index);
    HKEY Key = CreateKeyOrDie(TasksKey + "\\" + Config.Tasks.KeyAt(Index));
    SetOrDie(Key, "Defined", Flag(Task.Defined));
    SetOrDie(Key, "Name", Task.Name);
    SetOrDie(Key, "Active", Flag(Task.Active));
    SetOrDie(Key, "Task", Task.Task);
    SetOrDie(Key, "Command", Task.Command);
    SetOrDie(Key, "Mode", std::to_string(Task.Mode));
    SetOrDie(Key, "Day", std::to_string(Task.Day));
    SetOrDie(Key, "Hour", std::to_string(Task.Hour));
    SetOrDie(Key, "Minute", std::to_string(Task.Minute));
    SetOrDie(Key, "AmPm", std::to_string(Task.AmPm));
    SetOrDie(Key, "DisableServer", Flag(Task.DisableServer));
    SetOrDie(Key, "Delay", std::to_string(Task.Delay));
    for (int Line = 0; Line < 5; ++Line) SetOrDie(Key, "Message" + std::to_string(Line + 1), Task.Message[Line]);
  }
}

void SaveGames() {
  // Ensures the Games key exists before its subkeys are made.
  CreateKeyOrDie(GamesKey);
  // The letters in use are those of the list being saved, whatever the
  // dialog did to the set meanwhile.
  Config.LettersInUse.reset();
  // Positions are 1-based, as TGameList::At takes them.
  for (int Position = 1; Position <= Config.Games.Count(); ++Position) {
    const TGameNode& Game = *Config.Games.At(Position);
    Config.LettersInUse.set(static_cast<uint8_t>(Game.Letter));
    HKEY Key = CreateKeyOrDie(GamesKey + "\\" + std::string(1, Game.Letter));
    // Deleted "F" marks the subkey as a live game for LoadGames.
    SetOrDie(Key, "Deleted", "F");
    SetOrDie(Key, "Active", Flag(Game.Active));
    SetOrDie(Key, "Directory", Game.Directory);
    SetOrDie(Key, "Description", Game.Description);
    SetOrDie(Key, "Title", Game.Title);
    SetOrDie(Key, "AdminPassword", Game.AdminPassword);
  }
  // Letters no longer in the list keep their subkey but are marked deleted, so LoadGames skips
  // them. A letter with no subkey is left alone.
  for (char Letter = 'A'; Letter <= 'Z'; ++Letter) {
    if (Config.LettersInUse.test(static_cast<uint8_t>(Letter))) continue;
    HKEY Key;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, GamesKey + "\\" + std::string(1, Letter), &Key) == ERROR_SUCCESS)
      SetOrDie(Key, "Deleted", "T");
  }
}

}  // namespace

// The administrators' SSH keys, beside the address lists: values "0", "1"...
// each one authorized_keys line, longer than an address pattern may be.
void LoadAdminKeys() {
  // Cleared first, so a missing key loads as no keys.
  Config.AdminKeys.clear();
  HKEY Key;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, AdminKeysKey, &Key) != ERROR_SUCCESS) return;
  std::string ValueName;
  std::vector<uint8_t> Data;
  // Value names are read up to 260 characters and data up to 16384 bytes; the keys come back in
  // enumeration order.
  for (DWORD Index = 0; RegEnumValue(Key, Index, &ValueName, nullptr, &Data, 260, 16384) == ERROR_SUCCESS; ++Index)
    Config.AdminKeys.push_back(RegDataText(Data));
}

void SaveAdminKeys() {
  HKEY Product = CreateKeyOrDie(ProductKey);
  // The old subkey is deleted whole, ignoring the result so that a missing one is fine, and then
  // rebuilt. No numbered value from a longer earlier list survives.
  RegDeleteKey(Product, "AdminKeys");
  HKEY Key = CreateKeyOrDie(AdminKeysKey);
  // Values are named "0", "1" and so on, in list order.
  for (size_t Index = 0; Index < Config.AdminKeys.size(); ++Index)
    SetOrDie(Key, std::to_string(Index), Config.AdminKeys[Index]);
}

void SaveDomainList(const TDomainList& List, const std::string& Name) {
  HKEY Domains = CreateKeyOrDie(DomainsKey);
  // Deleted and rebuilt for the same reason as the admin keys, so a shorter list leaves no stale
  // entries.
  RegDeleteKey(Domains, Name);
  HKEY Key = CreateKeyOrDie(DomainsKey + "\\" + Name);
  for (size_t Index = 0; Index < List.Entries.size(); ++Index)
    SetOrDie(Key, std::to_string(Index), List.Entries[Index]);
}

TGameNode* TGameList::At(int Position) const {
  // Positions run from 1 to Count; anything else gives nullptr.
  if (Position < 1 || Position > Count()) return nullptr;
  return FGames[static_cast<size_t>(Position - 1)].get();
}

TGameNode* TGameList::Find(char Letter) const {
  // While sorted, a binary search by letter; otherwise a linear scan that returns the first match.
  if (FSorted) {
    auto It = std::lower_bound(FGames.begin(), FGames.end(), Letter,
                               [](const std::unique_ptr<TGameNode>& Game, char Key) { return Game->Letter < Key; });
    return It != FGames.end() && (*It)->Letter == Letter ? It->get() : nullptr;
  }
  for (const auto& Game : FGames)
    if (Game->Letter == Letter) return Game.get();
  return nullptr;
}

TGameNode* TGameList::Add(std::unique_ptr<TGameNode> Game) {
  TGameNode* Added = Game.get();
  if (!FSorted) {
    FGames.push_back(std::move(Game));
    return Added;
  }
  // upper_bound puts a new game after any game with the same letter, keeping insertion order among
  // equals.
  auto It = std::upper_bound(FGames.begin(), FGames.end(), Added->Letter,
                             [](char Key, const std::unique_ptr<TGameNode>& Each) { return Key < Each->Letter; });
  FGames.insert(It, std::move(Game));
  return Added;
}

void TGameList::Delete(int Position) {
  // Positions out of range are ignored.
  if (Position >= 1 && Position <= Count()) FGames.erase(FGames.begin() + (Position - 1));
}

void TGameList::SetSorted(bool Sorted) {
  // Turning sorting off keeps the current order. Turning it on sorts at once, stably, so that
  // later Adds and Finds can rely on the order.
  FSorted = Sorted;
  if (Sorted)
    std::stable_sort(FGames.begin(), FGames.end(), [](const auto& A, const auto& B) { return A->Letter < B->Letter; });
}

TTaskNode* TTaskList::At(int Index) const {
  return Index >= 0 && Index < Count() ? FTasks[static_cast<size_t>(Index)].second.get() : nullptr;
}

// at() throws std::out_of_range for a bad index, unlike At.
const std::string& TTaskList::KeyAt(int Index) const { return FTasks.at(static_cast<size_t>(Index)).first; }

TTaskNode* TTaskList::Find(const std::string& Name) const {
  // Names are matched upper-cased, the form Add stores.
  std::string Key = Upper(Name);
  auto It = std::lower_bound(FTasks.begin(), FTasks.end(), Key,
                             [](const auto& Each, const std::string& Wanted) { return Each.first < Wanted; });
  return It != FTasks.end() && It->first == Key ? It->second.get() : nullptr;
}

TTaskNode* TTaskList::Add(const std::string& Name, std::unique_ptr<TTaskNode> Task) {
  std::string Key = Upper(Name);
  TTaskNode* Added = Task.get();
  auto It = std::lower_bound(FTasks.begin(), FTasks.end(), Key,
                             [](const auto& Each, const std::string& Wanted) { return Each.first < Wanted; });
  // A name already present has its task replaced in place; either way the returned pointer is the
  // new task.
  if (It != FTasks.end() && It->first == Key)
    It->second = std::move(Task);
  else
    FTasks.insert(It, {Key, std::move(Task)});
  return Added;
}

void TTaskList::Delete(const std::string& Name) {
  std::string Key = Upper(Name);
  // Removes every entry under that key; a name not present changes nothing.
  FTasks.erase(std::remove_if(FTasks.begin(), FTasks.end(), [&](const auto& Each) { return Each.first == Key; }),
               FTasks.end());
}

bool TDomainList::Matches(const std::string& Address) const {
  for (const std::string& Entry : Entries)
    if (TAddressPattern::Parse(Entry).Matches(std::string_view(Address))) return true;
  return false;
}

void BuildDefaults() {
  // Assigned whole, so a rebuild drops anything added since. ServerRoot and TotalSince take the
  // current directory and today's date at build time.
  GDefaults = {
      {"ServerRoot", GetCurrentDir()},
      {"GameProtocol", "0"},
      {"AdminProtocol", "0"},
      {"GamePortList", ""},
      {"AdminPortList", ""},
      {"LockAdmin", "T"},
      {"LockLocalAdmin", "F"},
      {"AdminPassword", "qorvu"},
      {"WebPortList", ""},
      {"RLoginName", "0"},
      {"GameOpUserName", ""},
      {"GameMaster", "F"},
      {"CloseOnFinish", "T"},
      {"Priority", "2"},
      {"LoadOnStart", "T"},
      {"RunMinimized", "F"},
      {"AsService", "F"},
      {"Autorun", "F"},
      {"IconAdminOnly", "T"},
      {"ShowIcon", "T"},
      {"RequireLoginName", "F"},
      {"IPAddr", "127.0.0.1"},
      {"NameAddr", ""},
      {"RunAs", ""},
      {"AddrMode", "2"},
      {"LocalMode", "F"},
      {"Port", "23"},
      {"AdminPort", "2003"},
      {"SSHPort", "0"},
      {"AdminSSHPort", "0"},
      {"SSHGraceTime", "30"},
      {"WebPort", "0"},
      {"WebCertificate", ""},
      {"WebKey", ""},
      {"NodeMax", "16"},
      {"UpkeepTimeIndex", "8"},
      {"UpkeepTimeAM", "T"},
      {"UpkeepShow", "T"},
      {"IntroMenu", "Intro.Ans"},
      {"DescMenu", "Desc.Ans"},
      {"DefIntro", "T"},
      {"Monitor", "1"},
      {"MonitorMode", "0"},
      {"MonitorSecs", "1"},
      {"DUNEnabled", "F"},
      {"DUNEntry", ""},
      {"HandleDUNDisconnect", "0"},
      {"DefDesc", "T"},
      {"Timeout", "45"},
      {"TotalConnections", "0"},
      {"TotalSince", TodayAsMMDDYYYY()},
      {"Log", "F"},
      {"LogNew", "T"},
      {"CycleAliens", "T"},
      {"CycleServer", "F"},
      {"LimitIP", "F"},
      {"GDomLocal", "F"},
      {"ADomLocal", "F"},
      {"Version", "v0.00"},
      {"Beta", "0"},
  };
}

std::string ReadSetting(const std::string& Name) { return ReadText(Name, TextLimit); }

void WriteSetting(const std::string& Name, const std::string& Text) {
  // Creates the Configuration key when needed; a failure is fatal.
  HKEY Key = CreateKeyOrDie(ConfigurationKey);
  SetOrDie(Key, Name, Text);
}

bool CreateLists() {
  HKEY Key;
  bool FirstRun = true;
  // It is a first run when the Configuration key cannot be opened or has no Installed value.
  // Installed is written either way, so the next call reports false.
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, ConfigurationKey, &Key) == ERROR_SUCCESS)
    FirstRun = RegQueryValueEx(Key, "Installed", nullptr, nullptr, 0xFFFFFFFF) != ERROR_SUCCESS;
  WriteSetting("Installed", "T");
  // Empties the lists before a load, and games are kept sorted by letter from here on.
  FreeLists();
  Config.Games.SetSorted(true);
  return FirstRun;
}

void LoadSettings() {
  EnsureDefaults();
  // LoadGames rebuilds ActiveGames and LettersInUse, so both start from zero.
  Config.ActiveGames = 0;
  Config.LettersInUse.reset();
  Config.ServerRoot = ReadText("ServerRoot", TextLimit);
  // Version and Beta are read only so that a missing one gets its default stored.
  ReadText("Version", TextLimit);
  ReadText("Beta", TextLimit);
  Config.Log = ReadFlag("Log");
  Config.LogNew = ReadFlag("LogNew");
  Config.CycleAliens = ReadFlag("CycleAliens");
  Config.CycleServer = ReadFlag("CycleServer");
  Config.LimitIP = ReadFlag("LimitIP");
  Config.GameProtocol = ReadByte("GameProtocol");
  // Out-of-range bytes fall back: protocols above 2 become 0, RLoginName above 1 becomes 1,
  // Priority above 3 becomes 2, and AddrMode above 2 becomes 0.
  if (Config.GameProtocol > 2) Config.GameProtocol = 0;
  Config.AdminProtocol = ReadByte("AdminProtocol");
  if (Config.AdminProtocol > 2) Config.AdminProtocol = 0;
  Config.GamePortList = ReadText("GamePortList", TextLimit);
  Config.AdminPortList = ReadText("AdminPortList", TextLimit);
  Config.WebPortList = ReadText("WebPortList", TextLimit);
  Config.RLoginName = ReadByte("RLoginName");
  if (Config.RLoginName > 1) Config.RLoginName = 1;
  Config.Priority = ReadByte("Priority");
  if (Config.Priority > 3) Config.Priority = 2;
  LoadIPAddr();
  Config.NameAddr = ReadText("NameAddr", TextLimit);
  Config.AddrMode = ReadByte("AddrMode");
  if (Config.AddrMode > 2) Config.AddrMode = 0;
  Config.LocalMode = ReadFlag("LocalMode");
  Config.Port = ReadWord("Port");
  Config.NodeMax = ReadByte("NodeMax");
  // NodeMax ends in 1..100: 0 becomes 1, and 250 becomes 100. A stored 300 first wraps to 44
  // through ReadByte.
  if (Config.NodeMax > 100) Config.NodeMax = 100;
  if (Config.NodeMax == 0) Config.NodeMax = 1;
  Config.Timeout = ReadWord("Timeout");
  // Timeout always ends within 10..600.
  Config.Timeout = std::clamp<uint16_t>(Config.Timeout, 10, 600);
  Config.LoadOnStart = ReadFlag("LoadOnStart");
  Config.RunMinimized = ReadFlag("RunMinimized");
  Config.AutoRun = ReadFlag("AutoRun");
  Config.IconAdminOnly = ReadFlag("IconAdminOnly");
  Config.ShowIcon = ReadFlag("ShowIcon");
  Config.RequireLoginName = ReadFlag("RequireLoginName");
  bool Converted = false;
  Config.TotalConnections = ReadNumber("TotalConnections", &Converted);
  // A non-number or a negative count restarts the total at 0.
  if (!Converted || Config.TotalConnections < 0) Config.TotalConnections = 0;
  Config.TotalSince = ReadText("TotalSince", TextLimit);
  Config.IntroMenu = ReadText("IntroMenu", TextLimit);
  Config.DescMenu = ReadText("DescMenu", TextLimit);
  Config.Monitor = ReadByte("Monitor");
  Config.MonitorMode = ReadByte("MonitorMode");
  Config.MonitorSecs = ReadNumber("MonitorSecs");
  Config.DUNEnabled = ReadFlag("DUNEnabled");
  Config.DUNEntry = ReadText("DUNEntry", TextLimit);
  // Read as a full number and held to 0..3, with no byte wrap.
  Config.HandleDUNDisconnect = std::clamp(ReadNumber("HandleDUNDisconnect"), 0, 3);
  Config.DefIntro = ReadFlag("DefIntro");
  Config.DefDesc = ReadFlag("DefDesc");
  Config.AdminPort = ReadWord("AdminPort");
  Config.LockAdmin = ReadFlag("LockAdmin");
  Config.AdminPassword = ReadText("AdminPassword", TextLimit);
  // An empty stored password is replaced in memory only, and the store keeps it empty until the
  // next save.
  if (Config.AdminPassword.empty()) Config.AdminPassword = "qorvu";
  Config.LockLocalAdmin = ReadFlag("LockLocalAdmin");
  int32_t Index = 0;
  // UpkeepTimeValid records whether the stored index was a number; when it was not, 8 is used.
  Config.UpkeepTimeValid = ConvertNumber(ReadText("UpkeepTimeIndex", TextLimit), Index);
  Config.UpkeepTimeIndex = Config.UpkeepTimeValid ? static_cast<uint8_t>(static_cast<uint32_t>(Index)) : 8;
  Config.UpkeepTimeAM = ReadFlag("UpkeepTimeAM");
  Config.UpkeepShow = ReadFlag("UpkeepShow");
  // The lists load after the settings. LoadDomainList appends to whatever the lists already hold.
  LoadTasks();
  LoadGames();
  LoadDomainList(Config.GameDomains, "Game");
  LoadDomainList(Config.AdminDomains, "Admin");
  LoadDomainList(Config.BannedDomains, "Banned");
  LoadDomainList(Config.TrustedProxies, "TrustedProxies");
  // Per-game alien state starts empty after each load, with FirstAlienSlot set to -1.
  for (int Position = 1; Position <= Config.Games.Count(); ++Position) {
    Config.Games.At(Position)->Aliens.clear();
    Config.Games.At(Position)->FirstAlienSlot = -1;
  }
  Config.GDomLocal = ReadFlag("GDomLocal");
  Config.ADomLocal = ReadFlag("ADomLocal");
  Config.RunAs = ReadText("RunAs", TextLimit);
  // The browser and SSH listeners' settings came after the others; they keep to the end.
  Config.WebPort = ReadWord("WebPort");
  Config.WebCertificate = ReadText("WebCertificate", TextLimit);
  Config.WebKey = ReadText("WebKey", TextLimit);
  Config.SSHPort = ReadWord("SSHPort");
  Config.AdminSSHPort = ReadWord("AdminSSHPort");
  Config.SSHGraceTime = ReadWord("SSHGraceTime");
  // A zero grace time is taken as unset and becomes 30.
  if (Config.SSHGraceTime == 0) Config.SSHGraceTime = 30;
  LoadAdminKeys();
}

void SaveSettings() {
  // The main settings, written in this order; the later settings follow the lists below.
  const std::vector<std::pair<const char*, std::string>> Values = {
      {"IPAddr", Config.IPAddr},
      {"GameProtocol", std::to_string(Config.GameProtocol)},
      {"AdminProtocol", std::to_string(Config.AdminProtocol)},
      {"GamePortList", Config.GamePortList},
      {"AdminPortList", Config.AdminPortList},
      {"WebPortList", Config.WebPortList},
      {"RLoginName", std::to_string(Config.RLoginName)},
      {"Priority", std::to_string(Config.Priority)},
      {"NameAddr", Config.NameAddr},
      {"AddrMode", std::to_string(Config.AddrMode)},
      {"LocalMode", Flag(Config.LocalMode)},
      {"LoadOnStart", Flag(Config.LoadOnStart)},
      {"RunMinimized", Flag(Config.RunMinimized)},
      {"AutoRun", Flag(Config.AutoRun)},
      {"AsService", Flag(Config.AsService)},
      {"IconAdminOnly", Flag(Config.IconAdminOnly)},
      {"ShowIcon", Flag(Config.ShowIcon)},
      {"RequireLoginName", Flag(Config.RequireLoginName)},
      {"Port", std::to_string(Config.Port)},
      {"AdminPort", std::to_string(Config.AdminPort)},
      {"LockAdmin", Flag(Config.LockAdmin)},
      {"AdminPassword", Config.AdminPassword},
      {"LockLocalAdmin", Flag(Config.LockLocalAdmin)},
      {"NodeMax", std::to_string(Config.NodeMax)},
      {"UpkeepTimeIndex", std::to_string(Config.UpkeepTimeIndex)},
      {"UpkeepTimeAM", Flag(Config.UpkeepTimeAM)},
      {"UpkeepShow", Flag(Config.UpkeepShow)},
      {"IntroMenu", Config.IntroMenu},
      {"DescMenu", Config.DescMenu},
      {"Monitor", std::to_string(Config.Monitor)},
      {"MonitorMode", std::to_string(Config.MonitorMode)},
      {"MonitorSecs", std::to_string(Config.MonitorSecs)},
      {"DUNEnabled", Flag(Config.DUNEnabled)},
      {"DUNEntry", Config.DUNEntry},
      {"HandleDUNDisconnect", std::to_string(Config.HandleDUNDisconnect)},
      {"DefIntro", Flag(Config.DefIntro)},
      {"DefDesc", Flag(Config.DefDesc)},
      {"Timeout", std::to_string(Config.Timeout)},
      {"TotalConnections", std::to_string(Config.TotalConnections)},
      {"TotalSince", Config.TotalSince},
      {"CycleAliens", Flag(Config.CycleAliens)},
      {"CycleServer", Flag(Config.CycleServer)},
      {"LimitIP", Flag(Config.LimitIP)},
      {"Log", Flag(Config.Log)},
      {"LogNew", Flag(Config.LogNew)},
      {"ServerRoot", Config.ServerRoot},
      {"Version", ProgramVersion()},
      {"Beta", std::to_string(ProgramBeta())},
  };
  // One transaction: a save cut short (a crash, a kill) leaves the whole old
  // configuration, never games of one and address lists of the other.
  TRegistryBatch Batch;
  // Every write from here to Commit belongs to Batch; a failed write exits before Commit is
  // reached.
  HKEY Key = CreateKeyOrDie(ConfigurationKey);
  for (const auto& [Name, Text] : Values) SetOrDie(Key, Name, Text);
  // The lists are written between the two groups of settings, all inside the same batch.
  SaveTasks();
  SaveGames();
  SaveDomainList(Config.GameDomains, "Game");
  SaveDomainList(Config.AdminDomains, "Admin");
  SaveDomainList(Config.BannedDomains, "Banned");
  SaveAdminKeys();
  SaveDomainList(Config.TrustedProxies, "TrustedProxies");
  SetOrDie(Key, "GDomLocal", Flag(Config.GDomLocal));
  SetOrDie(Key, "ADomLocal", Flag(Config.ADomLocal));
  SetOrDie(Key, "RunAs", Config.RunAs);
  SetOrDie(Key, "WebPort", std::to_string(Config.WebPort));
  SetOrDie(Key, "WebCertificate", Config.WebCertificate);
  SetOrDie(Key, "WebKey", Config.WebKey);
  SetOrDie(Key, "SSHPort", std::to_string(Config.SSHPort));
  SetOrDie(Key, "AdminSSHPort", std::to_string(Config.AdminSSHPort));
  SetOrDie(Key, "SSHGraceTime", std::to_string(Config.SSHGraceTime));
  // A failed commit is as fatal as a failed write.
  if (Batch.Commit() != ERROR_SUCCESS) StoreWriteFailed();
}

void FreeLists() {
  // Empties every list, host addresses included; the plain settings are left as they are.
  Config.HostAddresses.clear();
  Config.Tasks.Clear();
  Config.Games.Clear();
  Config.GameDomains.Entries.clear();
  Config.AdminDomains.Entries.clear();
  Config.BannedDomains.Entries.clear();
  Config.AdminKeys.clear();
  Config.TrustedProxies.Entries.clear();
}

std::vector<TToolEntry> ReadTools() {
  std::vector<TToolEntry> Tools;
  HKEY Key;
  // Creates the Tools key when absent, so a missing key yields an empty list; a failure to create
  // it also yields an empty list.
  if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, std::string(ProductKey) + "\\Tools", &Key) != ERROR_SUCCESS) return Tools;
  for (DWORD Index = 0;; ++Index) {
    std::string Name;
    std::vector<uint8_t> Data;
    DWORD Type = REG_NONE;
    // Each value is one tool, its name and its text, each read up to TextLimit. Enumeration stops
    // at the first failure.
    if (RegEnumValue(Key, Index, &Name, &Type, &Data, TextLimit, TextLimit) != ERROR_SUCCESS) break;
    Tools.push_back({Name, RegDataText(Data)});
  }
  return Tools;
}

TGameNode* FindGameByLetter(char Letter) { return Config.Games.Find(Letter); }

TGameNode* FindGameByTitle(const std::string& Title) {
  // A linear scan by exact, case-sensitive title; the first game in list order wins.
  for (int Position = 1; Position <= Config.Games.Count(); ++Position)
    if (Config.Games.At(Position)->Title == Title) return Config.Games.At(Position);
  return nullptr;
}

TGameNode* GameAt(int Position) { return Config.Games.At(Position); }

bool GameFilesPresent(const std::string& Directory) {
  // Each of these seven files must exist in the directory, and one missing makes the whole check
  // false.
  static const char* const Files[] = {"QVUSER.DAT", "QVCFIG.DAT", "QVSHIP.DAT", "QVPLAN.DAT",
                                      "QVPORT.DAT", "QVCORP.DAT", "QVSECT.DAT"};
  // Names on disk may differ in letter case, as they could where the games come from.
  for (const char* File : Files)
    if (!FileExists(ResolveFileNoCase(Directory, File))) return false;
  return true;
}

std::string ProgramVersion() {
  char Text[32];
  // Major 1 and minor 5 give "v1.05".
  std::snprintf(Text, sizeof Text, "v%d.%02d", XARN_VERSION_MAJOR, XARN_VERSION_MINOR);
  return Text;
}

int ProgramBeta() { return XARN_VERSION_PATCH; }

std::array<uint8_t, 4> ParseDottedAddress(const std::string& Text) {
  // Returned unchanged when any part fails.
  std::array<uint8_t, 4> Octets{127, 0, 0, 1};
  std::string Rest = Text;
  std::array<uint8_t, 4> Parsed{};
  for (int Part = 0; Part < 4; ++Part) {
    // The fourth part runs to the end, so "1.2.3.4.5" fails there because "4.5" is not a number.
    size_t Dot = Part < 3 ? Rest.find('.') : Rest.size();
    if (Dot == std::string::npos) return Octets;
    int32_t Value = 0;
    if (!ConvertNumber(Rest.substr(0, Dot), Value)) return Octets;
    Parsed[Part] = static_cast<uint8_t>(static_cast<uint32_t>(Value));
    // After the last part Dot is the size, and min keeps erase within range.
    Rest.erase(0, std::min(Rest.size(), Dot + 1));
  }
  return Parsed;
}
