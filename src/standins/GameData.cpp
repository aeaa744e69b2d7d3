/*
 * Implements settings lookup, port pricing, searches over the universe and the reading and writing
 * of the game's tab-separated data files. LoadTable splits a file into rows of unescaped fields
 * and keeps each raw line. Each Load function checks its fields with Field and hands any rejected
 * row to KeepDamaged, which remembers it per file in FDamaged and logs each distinct line once
 * through FReported. SaveTable writes a header, the escaped records, then the lines kept by the
 * last load of that same file, so a file must be loaded before it is saved for its damaged lines
 * to survive.
 */
#include "standins/GameData.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "kit/ChildKit.h"
#include "standins/GameFiles.h"

// Indexed in TGood order: ore, organics, equipment.
const std::array<const char*, GoodCount> GoodNames = {"Fuel Ore", "Organics", "Equipment"};
const std::array<int, GoodCount> GoodBasePrice = {18, 32, 54};

namespace {
// True only when the whole text is one decimal integer that fits in int64_t: from_chars rejects
// empty text, a leading '+' or space and overflow, and Stop == End rejects trailing bytes, so
// "12x" fails.
bool ToNumber(const std::string& Text, int64_t& Value) {
  const char* End = Text.data() + Text.size();
  auto [Stop, Error] = std::from_chars(Text.data(), End, Value);
  return Error == std::errc() && Stop == End && !Text.empty();
}

// A field as a number in [Low, High]; false when it is not one.
template <typename T>
bool Field(const std::vector<std::string>& Fields, size_t Index, int64_t Low, int64_t High, T& Value) {
  // The field is parsed as int64_t and range-checked before the cast, so the value fits T whenever
  // the caller's bounds fit T; a missing index fails rather than reading past the end.
  int64_t Number;
  if (Index >= Fields.size() || !ToNumber(Fields[Index], Number) || Number < Low || Number > High) return false;
  Value = static_cast<T>(Number);
  return true;
}

// Both lines start with '#', so LoadTable skips them when the file is read back; Header("X", "a
// b") gives "# VANTREL X 1\n# a b\n".
std::string Header(const std::string& Name, const std::string& Columns) {
  return "# VANTREL " + Name + " 1\n# " + Columns + "\n";
}

// Upper bound for credits and ship prices; the sector and amount bounds limit numbers, warps,
// stocks and cargo.
constexpr int64_t MaxCredits = 1000000000000LL;
constexpr int MaxSector = 100000;
constexpr int MaxAmount = 1000000;
}  // namespace

// Bytes below 32, byte 127 and '%' itself become '%' and two uppercase hex digits, so tab (9)
// becomes "%09" and '%' becomes "%25"; escaping tabs and line ends keeps each field inside its
// record.
std::string EscapeField(const std::string& Text) {
  static const char Hex[] = "0123456789ABCDEF";
  std::string Result;
  for (char Byte : Text) {
    auto Code = static_cast<unsigned char>(Byte);
    if (Code < 32 || Code == '%' || Code == 127) {
      Result += '%';
      Result += Hex[Code >> 4];
      Result += Hex[Code & 15];
    } else {
      Result += Byte;
    }
  }
  return Result;
}

std::string UnescapeField(const std::string& Text) { return PercentDecode(Text); }

// ---- Settings --------------------------------------------------------------

std::string TGameConfig::Get(const std::string& Key, const std::string& Default) const {
  // Linear search; with duplicate keys the first in file order wins. A key present with an empty
  // value returns "", not Default.
  for (const auto& [Name, Value] : Values)
    if (Name == Key) return Value;
  return Default;
}

// Missing or non-numeric values give Default without clamping; a number out of range is clamped,
// so TurnsPerDay=0 read with [1, 10000] gives 1.
int64_t TGameConfig::Number(const std::string& Key, int64_t Default, int64_t Low, int64_t High) const {
  int64_t Value;
  if (!ToNumber(Get(Key), Value)) return Default;
  return std::clamp(Value, Low, High);
}

void TGameConfig::Set(const std::string& Key, const std::string& Value) {
  // One setting, one line: a line end in a value would make a second setting.
  std::string Clean = Value;
  // Control bytes, tabs included, become spaces; byte 127 is left as it is.
  for (char& Byte : Clean)
    if (static_cast<unsigned char>(Byte) < 32) Byte = ' ';
  // An existing key is replaced in place, so the file keeps its order; a new key is appended.
  for (auto& [Name, Old] : Values)
    if (Name == Key) {
      Old = Clean;
      return;
    }
  Values.emplace_back(Key, Clean);
}

TGameConfig DefaultConfig() {
  TGameConfig Config;
  Config.Set("GameName", "Vantrel Demo");
  Config.SetNumber("Day", 1);
  Config.SetNumber("TurnsPerDay", 50);
  Config.SetNumber("StartCredits", 1000);
  Config.SetNumber("Sectors", 25);
  Config.SetNumber("IdleMinutes", 10);
  return Config;
}

// ---- Universe and players ----------------------------------------------------

int64_t TPort::Price(int Good) const {
  // Stock is clamped to [0, Cap] and Cap is at least 1, so the division never sees zero. Good must
  // be in [0, GoodCount), since neither this nor Sells checks it.
  int64_t Base = GoodBasePrice[static_cast<size_t>(Good)];
  int64_t Cap = std::max(Capacity, 1);
  int64_t Left = std::clamp<int64_t>(Stock[static_cast<size_t>(Good)], 0, Cap);
  // Sold goods cost 100% to 150% of base, rising as stock runs out; bought goods pay 80% to 150%,
  // rising with what the port still wants. Each step divides as integers: base 18, Cap 1000, Left
  // 250 gives 18*137/100 = 24 when selling and 18*97/100 = 17 when buying.
  if (Sells(Good)) return Base * (100 + 50 * (Cap - Left) / Cap) / 100;
  return Base * (80 + 70 * Left / Cap) / 100;
}

// Linear search returning the first match or nullptr; LoadUniverse rejects duplicate sector
// numbers.
const TSector* TUniverse::FindSector(int Number) const {
  for (const TSector& Sector : Sectors)
    if (Sector.Number == Number) return &Sector;
  return nullptr;
}

// LoadPorts does not reject two ports in one sector; only the first is ever returned.
const TPort* TUniverse::FindPort(int Sector) const {
  for (const TPort& Port : Ports)
    if (Port.Sector == Sector) return &Port;
  return nullptr;
}

TPort* TUniverse::FindPort(int Sector) {
  for (TPort& Port : Ports)
    if (Port.Sector == Sector) return &Port;
  return nullptr;
}

const TShipClass* TUniverse::FindShip(int Number) const {
  for (const TShipClass& Ship : Ships)
    if (Ship.Number == Number) return &Ship;
  return nullptr;
}

// Only ASCII A to Z are folded; every other byte must match exactly, and names of different length
// never match.
bool SameName(const std::string& A, const std::string& B) {
  return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char X, char Y) {
           auto Lower = [](char C) { return C >= 'A' && C <= 'Z' ? static_cast<char>(C + 32) : C; };
           return Lower(X) == Lower(Y);
         });
}

TPlayer* FindPlayer(std::vector<TPlayer>& Players, const std::string& Name) {
  for (TPlayer& Player : Players)
    if (SameName(Player.Name, Name)) return &Player;
  return nullptr;
}

// Cargo counts at base prices, not port prices, and a ship class that cannot be found adds
// nothing. Credits 1000, 10 ore at 18 and a ship priced 5000 give 1000 + 180 + 2500 = 3680.
int64_t NetWorth(const TPlayer& Player, const TUniverse& Universe) {
  int64_t Worth = Player.Credits;
  for (int Good = 0; Good < GoodCount; ++Good)
    Worth += int64_t{Player.Cargo[static_cast<size_t>(Good)]} * GoodBasePrice[static_cast<size_t>(Good)];
  if (const TShipClass* Ship = Universe.FindShip(Player.Ship)) Worth += Ship->Price / 2;
  return Worth;
}

std::string Thousands(int64_t Value) {
  std::string Digits = std::to_string(Value < 0 ? -Value : Value);
  std::string Result;
  for (size_t Index = 0; Index < Digits.size(); ++Index) {
    // A comma goes before a digit when the count of digits from it to the end is a multiple of
    // three: for 1234567 that happens before the '2' (six left) and the '5' (three left), giving
    // "1,234,567".
    if (Index > 0 && (Digits.size() - Index) % 3 == 0) Result += ',';
    Result += Digits[Index];
  }
  return Value < 0 ? "-" + Result : Result;
}

// ---- Files -------------------------------------------------------------------

std::string TGameStore::Path(const std::string& Name) const { return GamePath(FDirectory, Name); }

void TGameStore::KeepDamaged(const std::string& Name, const TRow& Row) {
  // The raw line is kept for SaveTable. Lines never contain '\n', so "file\nline" is a key that
  // cannot collide, and a line is logged once per store even if it is loaded again.
  FDamaged[Name].push_back(Row.Line);
  if (FReported.insert(Name + "\n" + Row.Line).second)
    AppendGameLog(FDirectory, glError,
                  Name + " line " + std::to_string(Row.Number) + " cannot be read; it is kept as it is.");
}

// The file's kept lines are cleared first, so each load replaces the ones from the last load of
// that file. An unreadable file returns false with Rows empty.
bool TGameStore::LoadTable(const std::string& Name, std::vector<TRow>& Rows) {
  Rows.clear();
  FDamaged[Name].clear();
  std::string Text;
  if (!ReadGameFile(Path(Name), Text)) return false;
  size_t Number = 0;
  for (size_t Start = 0; Start < Text.size();) {
    size_t End = Text.find('\n', Start);
    if (End == std::string::npos) End = Text.size();
    std::string Line = Text.substr(Start, End - Start);
    Start = End + 1;
    // Counts every physical line, comments and blank lines included, so the logged line number
    // matches the file.
    ++Number;
    // Removes the CR of a CRLF line end.
    if (!Line.empty() && Line.back() == '\r') Line.pop_back();
    if (Line.empty() || Line[0] == '#') continue;
    TRow Row;
    Row.Line = Line;
    Row.Number = Number;
    // Splits on raw tabs before unescaping, so an escaped "%09" never splits a field. Fields is
    // never empty: a line without tabs gives one field, and "a\tb\t" gives "a", "b" and "".
    for (size_t From = 0;;) {
      size_t Tab = Line.find('\t', From);
      Row.Fields.push_back(UnescapeField(Line.substr(From, Tab == std::string::npos ? std::string::npos : Tab - From)));
      if (Tab == std::string::npos) break;
      From = Tab + 1;
    }
    Rows.push_back(std::move(Row));
  }
  return true;
}

bool TGameStore::SaveTable(const std::string& Name, const std::string& Columns,
                           const std::vector<std::vector<std::string>>& Rows) {
  std::string Text = Header(Name, Columns);
  for (const auto& Fields : Rows) {
    for (size_t Index = 0; Index < Fields.size(); ++Index) Text += (Index ? "\t" : "") + EscapeField(Fields[Index]);
    Text += '\n';
  }
  // Kept lines go back exactly as read, without being escaped again, after the good records.
  for (const std::string& Line : FDamaged[Name]) Text += Line + '\n';
  bool Ok = ReplaceGameFile(Path(Name), Text);
  if (!Ok) AppendGameLog(FDirectory, glError, "Unable to write " + Name + ".");
  return Ok;
}

bool TGameStore::LoadConfig(TGameConfig& Config) {
  Config.Values.clear();
  std::string Text;
  if (!ReadGameFile(Path(ConfigFile), Text)) return false;
  size_t Start = 0;
  while (Start < Text.size()) {
    size_t End = Text.find('\n', Start);
    if (End == std::string::npos) End = Text.size();
    std::string Line = Text.substr(Start, End - Start);
    Start = End + 1;
    if (!Line.empty() && Line.back() == '\r') Line.pop_back();
    // Only the first '=' splits, so a value may contain '=' but a key cannot. Lines without '='
    // are dropped rather than kept, and nothing is trimmed.
    size_t Equals = Line.find('=');
    if (Line.empty() || Line[0] == '#' || Equals == std::string::npos) continue;
    Config.Values.emplace_back(Line.substr(0, Equals), Line.substr(Equals + 1));
  }
  return true;
}

bool TGameStore::SaveConfig(const TGameConfig& Config) {
  std::string Text = "# VANTREL " + std::string(ConfigFile) + " 1\n";
  for (const auto& [Key, Value] : Config.Values) Text += Key + "=" + Value + "\n";
  bool Ok = ReplaceGameFile(Path(ConfigFile), Text);
  if (!Ok) AppendGameLog(FDirectory, glError, "Unable to write " + std::string(ConfigFile) + ".");
  return Ok;
}

bool TGameStore::LoadPlayers(std::vector<TPlayer>& Players) {
  Players.clear();
  std::vector<TRow> Rows;
  if (!LoadTable(UserFile, Rows)) return false;
  for (const TRow& Row : Rows) {
    const auto& F = Row.Fields;
    TPlayer P;
    P.Name = F[0];
    // F[0] always exists, since LoadTable never yields an empty row. A row is kept as damaged if
    // any field is missing or out of range, or if its name matches an earlier accepted player
    // regardless of case; fields after index 11 are ignored.
    bool Ok = !P.Name.empty() && Field(F, 1, 1, MaxSector, P.Sector) && Field(F, 2, 0, MaxCredits, P.Credits) &&
              Field(F, 3, 1, 1000, P.Ship) && Field(F, 4, 0, MaxAmount, P.Holds) &&
              Field(F, 5, 0, MaxAmount, P.Cargo[0]) && Field(F, 6, 0, MaxAmount, P.Cargo[1]) &&
              Field(F, 7, 0, MaxAmount, P.Cargo[2]) && Field(F, 8, 0, MaxAmount, P.Turns) &&
              Field(F, 9, 0, 1, P.Operator) && Field(F, 10, 0, INT64_MAX, P.LastOn) &&
              Field(F, 11, 0, 1000000000, P.Trades) && !FindPlayer(Players, P.Name);
    if (Ok)
      Players.push_back(P);
    else
      KeepDamaged(UserFile, Row);
  }
  return true;
}

bool TGameStore::SavePlayers(const std::vector<TPlayer>& Players) {
  std::vector<std::vector<std::string>> Rows;
  // The order here must match the indexes LoadPlayers reads; Operator is written as "1" or "0",
  // the only values Field accepts for it.
  for (const TPlayer& P : Players)
    Rows.push_back({P.Name, std::to_string(P.Sector), std::to_string(P.Credits), std::to_string(P.Ship),
                    std::to_string(P.Holds), std::to_string(P.Cargo[0]), std::to_string(P.Cargo[1]),
                    std::to_string(P.Cargo[2]), std::to_string(P.Turns), P.Operator ? "1" : "0",
                    std::to_string(P.LastOn), std::to_string(P.Trades)});
  return SaveTable(UserFile, "name sector credits ship holds ore organics equipment turns operator laston trades",
                   Rows);
}

bool TGameStore::LoadPorts(std::vector<TPort>& Ports) {
  Ports.clear();
  std::vector<TRow> Rows;
  if (!LoadTable(PortFile, Rows)) return false;
  for (const TRow& Row : Rows) {
    const auto& F = Row.Fields;
    TPort P;
    // The size check comes first so F[1] and F[2] exist. The name is assigned inside the test and
    // an empty one rejects the row. Trades must be exactly GoodCount letters of B or S, so "SBB"
    // sells ore and buys the rest, and Capacity must be at least 1.
    bool Ok = F.size() >= 7 && Field(F, 0, 1, MaxSector, P.Sector) && !(P.Name = F[1]).empty() &&
              F[2].size() == GoodCount && F[2].find_first_not_of("BS") == std::string::npos &&
              Field(F, 4, 0, MaxAmount, P.Stock[0]) && Field(F, 5, 0, MaxAmount, P.Stock[1]) &&
              Field(F, 6, 0, MaxAmount, P.Stock[2]) && Field(F, 3, 1, MaxAmount, P.Capacity);
    if (Ok) {
      P.Trades = F[2];
      Ports.push_back(P);
    } else {
      KeepDamaged(PortFile, Row);
    }
  }
  return true;
}

bool TGameStore::SavePorts(const std::vector<TPort>& Ports) {
  std::vector<std::vector<std::string>> Rows;
  for (const TPort& P : Ports)
    Rows.push_back({std::to_string(P.Sector), P.Name, P.Trades, std::to_string(P.Capacity), std::to_string(P.Stock[0]),
                    std::to_string(P.Stock[1]), std::to_string(P.Stock[2])});
  return SaveTable(PortFile, "sector name trades capacity ore organics equipment", Rows);
}

bool TGameStore::LoadUniverse(TUniverse& Universe) {
  // Starts from an empty universe; any unreadable file returns false with the universe only partly
  // filled.
  Universe = TUniverse();
  std::vector<TRow> Rows;
  if (!LoadTable(SectorFile, Rows)) return false;
  for (const TRow& Row : Rows) {
    const auto& F = Row.Fields;
    TSector S;
    bool Ok = F.size() >= 3 && Field(F, 0, 1, MaxSector, S.Number) && !Universe.FindSector(S.Number);
    if (Ok) {
      S.Name = F[1];
      // An empty warp field gives no warps. A trailing comma ends the loop with From at the end,
      // so "2,3," is accepted, but "2,,3" parses an empty piece and makes the row damaged.
      for (size_t From = 0; Ok && From < F[2].size();) {
        size_t Comma = F[2].find(',', From);
        int64_t Warp;
        Ok = ToNumber(F[2].substr(From, Comma == std::string::npos ? std::string::npos : Comma - From), Warp) &&
             Warp >= 1 && Warp <= MaxSector;
        if (Ok) S.Warps.push_back(static_cast<int>(Warp));
        From = Comma == std::string::npos ? F[2].size() : Comma + 1;
      }
    }
    if (Ok)
      Universe.Sectors.push_back(S);
    else
      KeepDamaged(SectorFile, Row);
  }
  // A warp to a sector that does not exist leads nowhere.
  for (TSector& S : Universe.Sectors)
    std::erase_if(S.Warps, [&](int Warp) { return !Universe.FindSector(Warp) || Warp == S.Number; });

  if (!LoadPorts(Universe.Ports)) return false;
  // LoadTable clears Rows before refilling it. Planets need only a valid sector: duplicates and
  // empty names are accepted.
  if (!LoadTable(PlanetFile, Rows)) return false;
  for (const TRow& Row : Rows) {
    TPlanet P;
    if (Row.Fields.size() >= 3 && Field(Row.Fields, 0, 1, MaxSector, P.Sector)) {
      P.Name = Row.Fields[1];
      P.Kind = Row.Fields[2];
      Universe.Planets.push_back(P);
    } else {
      KeepDamaged(PlanetFile, Row);
    }
  }
  if (!LoadTable(ShipFile, Rows)) return false;
  for (const TRow& Row : Rows) {
    const auto& F = Row.Fields;
    TShipClass S;
    // Ship class numbers must be unique and in [1, 1000], and holds at least 1.
    if (F.size() >= 4 && Field(F, 0, 1, 1000, S.Number) && Field(F, 2, 1, MaxAmount, S.Holds) &&
        Field(F, 3, 0, MaxCredits, S.Price) && !Universe.FindShip(S.Number)) {
      S.Name = F[1];
      Universe.Ships.push_back(S);
    } else {
      KeepDamaged(ShipFile, Row);
    }
  }
  return true;
}

bool TGameStore::SaveUniverse(const TUniverse& Universe) {
  std::vector<std::vector<std::string>> Sectors, Planets, Ships;
  for (const TSector& S : Universe.Sectors) {
    std::string Warps;
    for (int Warp : S.Warps) Warps += (Warps.empty() ? "" : ",") + std::to_string(Warp);
    Sectors.push_back({std::to_string(S.Number), S.Name, Warps});
  }
  for (const TPlanet& P : Universe.Planets) Planets.push_back({std::to_string(P.Sector), P.Name, P.Kind});
  for (const TShipClass& S : Universe.Ships)
    Ships.push_back({std::to_string(S.Number), S.Name, std::to_string(S.Holds), std::to_string(S.Price)});
  // && stops at the first failed write, so the files after it are left as they were.
  return SaveTable(SectorFile, "sector name warps", Sectors) && SaveTable(PlanetFile, "sector name kind", Planets) &&
         SaveTable(ShipFile, "class name holds price", Ships) && SavePorts(Universe.Ports);
}

// No member loads CorpFile, so there are no kept lines for it and the file gets only its header.
bool TGameStore::SaveCorporations() { return SaveTable(CorpFile, "name founder members", {}); }

std::string GameStatsText(const TGameConfig& Config, const TUniverse& Universe, const std::vector<TPlayer>& Players) {
  // Keys and values are the game's own text on one line each: no '=' in a
  // key, no line end anywhere.
  auto Clean = [](std::string Text, bool Key) {
    for (char& Byte : Text)
      if (static_cast<unsigned char>(Byte) < 32 || (Key && Byte == '=') || Byte == '[') Byte = Byte == '[' ? '(' : '?';
    return Text;
  };
  std::string Text = "[Game]\n";
  Text += "Name=" + Clean(Config.GameName(), false) + "\n";
  Text += "Day=" + std::to_string(Config.Day()) + "\n";
  Text += "Turns per day=" + std::to_string(Config.TurnsPerDay()) + "\n";
  Text += "Created=" + Config.Get("Created", "unknown") + "\n";
  Text += "Last upkeep=" + Config.Get("LastUpkeep", "none yet") + "\n";
  Text += "[Universe]\n";
  Text += "Sectors=" + std::to_string(Universe.Sectors.size()) + "\n";
  Text += "Ports=" + std::to_string(Universe.Ports.size()) + "\n";
  Text += "Planets=" + std::to_string(Universe.Planets.size()) + "\n";
  Text += "Ship classes=" + std::to_string(Universe.Ships.size()) + "\n";
  std::vector<const TPlayer*> Ranked;
  for (const TPlayer& Player : Players) Ranked.push_back(&Player);
  // Richest first; stable_sort keeps players of equal worth in file order. NetWorth is recomputed
  // on each comparison.
  std::stable_sort(Ranked.begin(), Ranked.end(),
                   [&](const TPlayer* A, const TPlayer* B) { return NetWorth(*A, Universe) > NetWorth(*B, Universe); });
  int64_t Trades = 0;
  // Summed in int64_t so many players' int counts cannot overflow.
  for (const TPlayer& Player : Players) Trades += Player.Trades;
  Text += "[Traders]\n";
  Text += "Traders=" + std::to_string(Players.size()) + "\n";
  Text += "Trades made=" + std::to_string(Trades) + "\n";
  // The section is left out when there are no players. Names are cut to 40 bytes and cleaned as
  // keys because they stand left of the '='; a line reads like "1. <name>=3,680 cr".
  if (!Ranked.empty()) {
    Text += "[Top Traders]\n";
    for (size_t Index = 0; Index < Ranked.size() && Index < 10; ++Index)
      Text += std::to_string(Index + 1) + ". " + Clean(Ranked[Index]->Name.substr(0, 40), true) + "=" +
              Thousands(NetWorth(*Ranked[Index], Universe)) + " cr\n";
  }
  return Text;
}
