#pragma once
// The process-wide settings record, its lists, and their place in the
// configuration store under "Software\Quenmark\Vantrel Game Server".
// Everything here belongs to the main thread; session threads only read.

#include <array>
#include <bitset>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

class TScheduler;  // a task's time-of-day schedule while the server runs

extern const char* const ProductKey;        // "Software\Quenmark\Vantrel Game Server"
extern const char* const ConfigurationKey;  // ProductKey + "\Configuration"

// One alien race of a game, filled by the alien manager from the game's race list.
struct TAlienNode {
  std::string Name;     // its RaceID
  bool Enabled = true;  // every race read from the list is
};
using TAlienList = std::vector<TAlienNode>;

struct TGameNode {
  bool Active = false;
  bool FilesPresent = false;  // refreshed each time serving starts
  std::string Directory;
  std::string Title;
  std::string Description;
  std::string AdminPassword;
  char Letter = 0;
  int32_t FirstAlienSlot = -1;
  TAlienList Aliens;
};

// The configured games, kept in order of their menu letters (except while the
// configuration dialog appends new games at the end). Positions count from 1.
class TGameList {
 public:
  int Count() const { return static_cast<int>(FGames.size()); }
  TGameNode* At(int Position) const;  // 1-based; none when out of range
  TGameNode* Find(char Letter) const;
  // Takes the game; returns it. Sorted lists keep letter order.
  TGameNode* Add(std::unique_ptr<TGameNode> Game);
  void Delete(int Position);
  void Clear() { FGames.clear(); }
  bool Sorted() const { return FSorted; }
  void SetSorted(bool Sorted);

 private:
  std::vector<std::unique_ptr<TGameNode>> FGames;
  bool FSorted = true;
};

struct TTaskNode {
  bool Defined = false;
  TScheduler* Scheduler = nullptr;
  std::string Name;
  bool Active = false;
  std::string Task;
  std::string Command;
  int32_t Mode = 1;
  int32_t Day = 0;
  int32_t Hour = 11;
  int32_t Minute = 0;
  int32_t AmPm = 0;
  bool DisableServer = false;
  int32_t Delay = 1;
  std::array<std::string, 5> Message{"Server is shutting down briefly.", "", "", "", ""};
};

// Scheduled tasks keyed by their names in upper case, in key order.
class TTaskList {
 public:
  int Count() const { return static_cast<int>(FTasks.size()); }
  TTaskNode* At(int Index) const;  // 0-based
  const std::string& KeyAt(int Index) const;
  TTaskNode* Find(const std::string& Name) const;  // any letter case
  // A task of the same key is replaced.
  TTaskNode* Add(const std::string& Name, std::unique_ptr<TTaskNode> Task);
  void Delete(const std::string& Name);
  void Clear() { FTasks.clear(); }

 private:
  std::vector<std::pair<std::string, std::unique_ptr<TTaskNode>>> FTasks;
};

// Address patterns such as "192.168.1.*", in the order they were added.
class TDomainList {
 public:
  std::vector<std::string> Entries;
  // Some entry matches the address as TAddressPattern reads it: for an IPv4
  // wildcard, the entry up to its first "*" (all of it without one) equals
  // the start of the address.
  bool Matches(const std::string& Address) const;
};

struct TConfigRec {
  std::string ServerRoot;
  uint8_t ActiveGames = 0;
  TGameList Games;
  TDomainList GameDomains;
  bool GDomLocal = false;
  TDomainList AdminDomains;
  bool ADomLocal = false;
  TDomainList BannedDomains;
  TDomainList TrustedProxies;
  int32_t OSPlatformId = 0;
  uint16_t OSMajor = 0;
  uint16_t OSMinor = 0;
  std::array<uint8_t, 4> AddressOctets{127, 0, 0, 1};
  std::string IPAddr;
  std::string NameAddr;
  // The account a server started as root changes to once it listens; empty: none.
  std::string RunAs;
  uint8_t AddrMode = 2;
  std::string GamePortList;
  std::string AdminPortList;
  std::string WebPortList;
  std::set<std::string> HostAddresses;
  uint8_t Priority = 2;
  uint8_t GameProtocol = 0;
  uint8_t AdminProtocol = 0;
  uint8_t RLoginName = 0;
  bool LocalMode = false;
  uint16_t Port = 23;
  uint16_t AdminPort = 2003;
  // SSH listeners (0: off), the seconds a client has to log in, the administrators' keys (authorized_keys lines).
  uint16_t SSHPort = 0;
  uint16_t AdminSSHPort = 0;
  uint16_t SSHGraceTime = 30;
  std::vector<std::string> AdminKeys;
  // The browser listener (0: off) and its TLS certificate and key (PEM; both set: https/wss only).
  uint16_t WebPort = 0;
  std::string WebCertificate;
  std::string WebKey;
  bool LockAdmin = true;
  bool LockLocalAdmin = false;
  std::string AdminPassword;
  uint8_t NodeMax = 16;
  uint8_t UpkeepTimeIndex = 8;
  bool UpkeepTimeAM = true;
  bool UpkeepShow = true;
  bool UpkeepTimeValid = true;
  std::string IntroMenu;
  std::string DescMenu;
  bool DefIntro = true;
  bool DefDesc = true;
  uint16_t Timeout = 45;
  bool Log = false;
  bool LogNew = true;
  bool CycleAliens = true;
  bool CycleServer = false;
  bool LimitIP = false;
  int32_t TotalConnections = 0;
  std::string TotalSince;
  std::bitset<256> LettersInUse;
  bool DUNEnabled = false;
  std::string DUNEntry;
  int32_t HandleDUNDisconnect = 0;
  uint8_t Monitor = 1;
  uint8_t MonitorMode = 0;
  int32_t MonitorSecs = 1;
  bool LoadOnStart = true;
  bool RequireLoginName = false;
  TTaskList Tasks;
  bool AsService = false;
  bool AutoRun = false;
  bool RunMinimized = false;
  bool IconAdminOnly = true;
  bool ShowIcon = true;
};

extern TConfigRec Config;

// Builds the defaults table (ServerRoot = the current directory, TotalSince =
// today). Called once at program start; the first store access builds it too.
void BuildDefaults();

// Detects the first run (no "Installed" value yet), writes "Installed", and
// empties every list. Returns the first-run flag.
bool CreateLists();
void LoadSettings();
void SaveSettings();
void FreeLists();
// Saves one address list ("Game", "Admin", "Banned" or "TrustedProxies") on its own, at once.
void SaveDomainList(const TDomainList& List, const std::string& Name);
// Config.AdminKeys from and to the store.
void LoadAdminKeys();
void SaveAdminKeys();

// One value of the Configuration key; a missing value is replaced by its
// default, which is written back.
std::string ReadSetting(const std::string& Name);
// Writing the store is vital: a failure ends the program (see FatalExit).
void WriteSetting(const std::string& Name, const std::string& Text);

// One value of the Tools key: the menu caption and the program to run (in
// the server's TOOLS directory).
struct TToolEntry {
  std::string Caption;
  std::string Command;
};
// The Tools key's values in their order; none when the key has none or
// cannot be made.
std::vector<TToolEntry> ReadTools();

TGameNode* FindGameByLetter(char Letter);
TGameNode* FindGameByTitle(const std::string& Title);
TGameNode* GameAt(int Position);
bool GameFilesPresent(const std::string& Directory);

// "v" + major + "." + two-digit minor, from the build's version numbers.
std::string ProgramVersion();
int ProgramBeta();

// Dotted text to four octets: 127.0.0.1 when a dot is missing or a part is
// not a number; a part above 255 keeps its low 8 bits.
std::array<uint8_t, 4> ParseDottedAddress(const std::string& Text);
