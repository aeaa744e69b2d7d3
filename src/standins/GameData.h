#pragma once
// The demo game's data: settings, the universe (sectors, ports, planets, ship
// classes) and the players, each kept in one of the game's data files as
// lines of text. Records are tab-separated fields; text fields escape '%',
// tabs, line ends and other control bytes as %XX, so any name round-trips.
// A line that cannot be read is reported once in the error log and written
// back untouched, so a damaged record is never silently thrown away.

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

enum TGood { gdOre, gdOrganics, gdEquipment };
constexpr int GoodCount = 3;
extern const std::array<const char*, GoodCount> GoodNames;
extern const std::array<int, GoodCount> GoodBasePrice;

// Settings in "QVCFIG.DAT": key=value lines, in file order; unknown keys are kept.
class TGameConfig {
 public:
  std::string Get(const std::string& Key, const std::string& Default = "") const;
  // The value as a number in [Low, High]; Default when missing or not a number.
  int64_t Number(const std::string& Key, int64_t Default, int64_t Low, int64_t High) const;
  void Set(const std::string& Key, const std::string& Value);
  void SetNumber(const std::string& Key, int64_t Value) { Set(Key, std::to_string(Value)); }

  std::string GameName() const { return Get("GameName", "Vantrel Demo"); }
  int Day() const { return static_cast<int>(Number("Day", 1, 1, 1000000)); }
  int TurnsPerDay() const { return static_cast<int>(Number("TurnsPerDay", 50, 1, 10000)); }
  int64_t StartCredits() const { return Number("StartCredits", 1000, 0, 1000000000); }
  int Sectors() const { return static_cast<int>(Number("Sectors", 25, 10, 500)); }
  int IdleMinutes() const { return static_cast<int>(Number("IdleMinutes", 10, 1, 240)); }

  std::vector<std::pair<std::string, std::string>> Values;
};
// The settings of a new game.
TGameConfig DefaultConfig();

struct TSector {
  int Number = 0;
  std::string Name;
  std::vector<int> Warps;
};

// A port sells the goods marked 'S' in Trades and buys those marked 'B'. For a
// good it sells, Stock is what it has on offer; for one it buys, what it still wants.
struct TPort {
  int Sector = 0;
  std::string Name;
  std::string Trades = "BBB";
  std::array<int, GoodCount> Stock{};
  int Capacity = 0;
  bool Sells(int Good) const { return Trades[static_cast<size_t>(Good)] == 'S'; }
  // Credits for one unit: dearer where the port has little left to sell,
  // better paid where it still wants much.
  int64_t Price(int Good) const;
};

struct TPlanet {
  int Sector = 0;
  std::string Name;
  std::string Kind;
};

struct TShipClass {
  int Number = 0;
  std::string Name;
  int Holds = 0;
  int64_t Price = 0;
};

struct TPlayer {
  std::string Name;
  int Sector = 1;
  int64_t Credits = 0;
  int Ship = 1;
  int Holds = 0;
  std::array<int, GoodCount> Cargo{};
  int Turns = 0;
  bool Operator = false;
  int64_t LastOn = 0;  // seconds since 1970
  int Trades = 0;
  int CargoTotal() const { return Cargo[0] + Cargo[1] + Cargo[2]; }
};

struct TUniverse {
  std::vector<TSector> Sectors;
  std::vector<TPort> Ports;
  std::vector<TPlanet> Planets;
  std::vector<TShipClass> Ships;
  const TSector* FindSector(int Number) const;
  const TPort* FindPort(int Sector) const;
  TPort* FindPort(int Sector);
  const TShipClass* FindShip(int Number) const;
};

// Player names compare without regard to case.
bool SameName(const std::string& A, const std::string& B);
TPlayer* FindPlayer(std::vector<TPlayer>& Players, const std::string& Name);
// What a player is worth: credits, cargo at base prices, half his ship's price.
int64_t NetWorth(const TPlayer& Player, const TUniverse& Universe);
// 12345 as "12,345".
std::string Thousands(int64_t Value);

class TGameStore {
 public:
  explicit TGameStore(std::string Directory) : FDirectory(std::move(Directory)) {}
  const std::string& Directory() const { return FDirectory; }
  std::string Path(const std::string& Name) const;

  bool LoadConfig(TGameConfig& Config);
  bool SaveConfig(const TGameConfig& Config);
  bool LoadPlayers(std::vector<TPlayer>& Players);
  bool SavePlayers(const std::vector<TPlayer>& Players);
  bool LoadPorts(std::vector<TPort>& Ports);
  bool SavePorts(const std::vector<TPort>& Ports);
  // Sectors, planets and ship classes together, as the universe creator wrote them.
  bool LoadUniverse(TUniverse& Universe);
  bool SaveUniverse(const TUniverse& Universe);
  bool SaveCorporations();

 private:
  struct TRow {
    std::vector<std::string> Fields;  // unescaped
    std::string Line;
    size_t Number = 0;
  };
  // The records of a file; false when the file cannot be read.
  bool LoadTable(const std::string& Name, std::vector<TRow>& Rows);
  bool SaveTable(const std::string& Name, const std::string& Columns,
                 const std::vector<std::vector<std::string>>& Rows);
  void KeepDamaged(const std::string& Name, const TRow& Row);

  std::string FDirectory;
  std::map<std::string, std::vector<std::string>> FDamaged;  // per file, as read last
  std::set<std::string> FReported;
};

// "GameStat.Lst": what the command center shows about the game, in sections
// of key=value lines.
std::string GameStatsText(const TGameConfig& Config, const TUniverse& Universe, const std::vector<TPlayer>& Players);

std::string EscapeField(const std::string& Text);
std::string UnescapeField(const std::string& Text);
