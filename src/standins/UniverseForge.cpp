/*
 * Builds a universe from a seed and writes it, with its configuration and race lists, as a fresh
 * game. GenerateUniverse draws every random choice from one TRandom in a fixed order: name
 * shuffle, extra lanes, ports, then planets. Changing that order or the number of draws changes
 * every universe made from a given seed. TUniverseForge::Run holds the game lock while it loads or
 * defaults the settings, generates the map, and writes configuration, universe, an empty trader
 * list, corporations, race list and statistics.
 */
#include "standins/UniverseForge.h"

#include <algorithm>
#include <random>

#include "standins/GameFiles.h"
#include "standins/RaceList.h"

namespace {
// The first entry is left out of the shuffled pool; sector names come from the other 39.
const char* const StarNames[] = {
    "Sol",        "Alcyone",   "Barnard's Star", "Capella", "Deneb",      "Eridani", "Fomalhaut", "Gienah",
    "Hadar",      "Izar",      "Jabbah",         "Kochab",  "Lesath",     "Mirach",  "Nashira",   "Orion Reach",
    "Polaris",    "Rigel",     "Sabik",          "Thuban",  "Unukalhai",  "Vega",    "Wezen",     "Zaniah",
    "Achernar",   "Bellatrix", "Castor",         "Diphda",  "Electra",    "Furud",   "Gomeisa",   "Hamal",
    "Kessel Gap", "Markab",    "Nunki",          "Procyon", "Rasalhague", "Shaula",  "Tarazed",   "Zosma"};
const char* const PlanetKinds[] = {"Terran", "Ice", "Volcanic", "Ocean", "Desert", "Gas giant", "Jungle"};
const char* const PortKinds[] = {"Exchange", "Depot", "Trading Post", "Market", "Outpost"};
// Every port both buys and sells, so every port is worth a visit.
const char* const PortClasses[] = {"BBS", "BSB", "SBB", "SSB", "SBS", "BSS"};
// A sector gets no extra lane once it has this many warps; the ring lanes come before that check
// and give each sector at most 2.
constexpr int MaxWarps = 6;

class TRandom {
 public:
  explicit TRandom(uint32_t Seed) : FEngine(Seed) {}
  // 0 .. Limit - 1, the same on every platform for the same seed.
  int Below(int Limit) { return static_cast<int>(FEngine() % static_cast<uint32_t>(Limit)); }

 private:
  // std::mt19937's sequence is fixed by the C++ standard while the standard distributions are not,
  // which is why Below uses a plain modulo.
  std::mt19937 FEngine;
};

// Adds a two-way lane between sectors A and B, numbered from 1; self-lanes and repeats are
// ignored. Both lists always grow together, so checking A's list is enough to find a repeat.
void Link(TUniverse& Universe, int A, int B) {
  auto& From = Universe.Sectors[static_cast<size_t>(A - 1)].Warps;
  auto& To = Universe.Sectors[static_cast<size_t>(B - 1)].Warps;
  if (A == B || std::find(From.begin(), From.end(), B) != From.end()) return;
  From.push_back(B);
  To.push_back(A);
}
}  // namespace

TUniverse GenerateUniverse(int Sectors, uint32_t Seed) {
  TRandom Random(Seed);
  TUniverse Universe;
  std::vector<std::string> Names(std::begin(StarNames) + 1, std::end(StarNames));
  // Fisher-Yates shuffle driven by the seeded generator, so one seed always gives one name order.
  for (size_t Index = Names.size(); Index > 1; --Index)
    std::swap(Names[Index - 1], Names[static_cast<size_t>(Random.Below(static_cast<int>(Index)))]);
  const char* const Numerals[] = {"", " II", " III", " IV", " V", " VI", " VII", " VIII", " IX", " X"};
  for (int Number = 1; Number <= Sectors; ++Number) {
    TSector Sector;
    Sector.Number = Number;
    size_t Index = static_cast<size_t>(Number - 2);
    // Sector 1 is always Stardock; sector N takes shuffled name (N-2) mod 39 plus a numeral for
    // each further round through the names: sector 2 gets Names[0], sector 41 gets Names[0] + "
    // II". After ten rounds the numerals start over.
    Sector.Name = Number == 1 ? "Stardock" : Names[Index % Names.size()] + Numerals[(Index / Names.size()) % 10];
    Universe.Sectors.push_back(Sector);
  }
  // A ring keeps every sector reachable; the extra lanes make it a map.
  for (int Number = 1; Number <= Sectors; ++Number) Link(Universe, Number, Number % Sectors + 1);
  for (int Number = 1; Number <= Sectors; ++Number) {
    // Zero to two tries per sector; a try adds nothing when the other sector is this one, is
    // already linked, or either side is full.
    int Extra = Random.Below(3);
    for (int Try = 0; Try < Extra; ++Try) {
      int Other = 1 + Random.Below(Sectors);
      if (Universe.Sectors[static_cast<size_t>(Number - 1)].Warps.size() < MaxWarps &&
          Universe.Sectors[static_cast<size_t>(Other - 1)].Warps.size() < MaxWarps)
        Link(Universe, Number, Other);
    }
  }
  // Sorted so the warp list reads in ascending order on screen.
  for (TSector& Sector : Universe.Sectors) std::sort(Sector.Warps.begin(), Sector.Warps.end());

  for (const TSector& Sector : Universe.Sectors) {
    // Sector 1 always has a port; every other sector gets one when the draw is below 65, about 65
    // in 100.
    if (Sector.Number != 1 && Random.Below(100) >= 65) continue;
    TPort Port;
    Port.Sector = Sector.Number;
    Port.Name = Sector.Number == 1 ? "Stardock Exchange" : Sector.Name + " " + PortKinds[Random.Below(5)];
    Port.Trades = Sector.Number == 1 ? "BBS" : PortClasses[Random.Below(6)];
    // Capacity is 300 to 1200 in steps of 100, and each good starts at 50 to 100 percent of it:
    // capacity 400 with a draw of 25 gives 400 * 75 / 100 = 300 units.
    Port.Capacity = 300 + 100 * Random.Below(10);
    for (int Good = 0; Good < GoodCount; ++Good)
      Port.Stock[static_cast<size_t>(Good)] = Port.Capacity * (50 + Random.Below(51)) / 100;
    Universe.Ports.push_back(Port);
  }
  const char* const PlanetSuffixes[] = {" Prime", " Minor", " IV", " Reach", " Landing"};
  for (const TSector& Sector : Universe.Sectors) {
    // No planet at the Stardock; other sectors get one in about 30 of 100 draws.
    if (Sector.Number == 1 || Random.Below(100) >= 30) continue;
    Universe.Planets.push_back(
        {Sector.Number, Sector.Name + PlanetSuffixes[Random.Below(5)], PlanetKinds[Random.Below(7)]});
  }
  // Login takes a new trader's holds from class 1.
  Universe.Ships = {{1, "Merchant Scout", 20, 0}, {2, "Freighter", 40, 6000}, {3, "Heavy Hauler", 75, 18000}};
  return Universe;
}

bool TUniverseForge::Run() {
  // An empty directory option means the current directory.
  std::string Directory = FOptions.Directory.empty() ? "." : FOptions.Directory;
  // Reports the failure and also writes it to the game's error log when the directory exists; it
  // returns false so Run can return its result directly.
  auto Fail = [&](const std::string& Text) {
    FReport("UNIFORGE: " + Text);
    if (IsDirectory(Directory)) AppendGameLog(Directory, glError, "UNIFORGE: " + Text);
    return false;
  };
  // The SOLVAR subdirectory must exist before anything is locked or written.
  if (!MakeGameDirectory(GamePath(Directory, "SOLVAR")))
    return Fail("Unable to create the directory " + Directory + ".");
  FReport("Creating a new universe in " + Directory);

  // The lock object lives until Run returns, across every write below.
  TGameLock Lock(Directory);
  if (!Lock.Held()) return Fail("Unable to lock the game directory.");
  TGameStore Store(Directory);
  TGameConfig Config;
  if (Store.LoadConfig(Config))
    FReport("Keeping the settings of " + std::string(ConfigFile));
  else
    Config = DefaultConfig();
  std::string Name = FOptions.Description;
  // Trims spaces; a description of only spaces becomes empty and leaves the game name unchanged.
  Name.erase(0, Name.find_first_not_of(' '));
  Name.erase(Name.find_last_not_of(' ') + 1);
  if (!Name.empty()) Config.Set("GameName", Name);
  if (FOptions.Sectors > 0) Config.SetNumber("Sectors", FOptions.Sectors);
  // A new universe starts on day 1 with no upkeep run yet, even when the other settings are kept.
  Config.SetNumber("Day", 1);
  Config.Set("Created", GameLogTime());
  Config.Set("LastUpkeep", "none yet");

  // Without SEED a nondeterministic seed is drawn, so each universe differs.
  uint32_t Seed = FOptions.HasSeed ? FOptions.Seed : std::random_device()();
  TUniverse Universe = GenerateUniverse(Config.Sectors(), Seed);
  FReport("  " + std::to_string(Universe.Sectors.size()) + " sectors, " + std::to_string(Universe.Ports.size()) +
          " ports, " + std::to_string(Universe.Planets.size()) + " planets");

  // The race definitions: kept when the game had (or was given) its own.
  std::string Races;
  // Existing races are kept only when the master file can be read and yields at least one race id;
  // otherwise the demo races are written to it first.
  if (ReadGameFile(GamePath(Directory, RaceMasterFile), Races) && !ReadRaceIds(Races).empty()) {
    FReport("Keeping the alien races of " + std::string(RaceMasterFile));
  } else {
    TRaceList List;
    List.Races = DemoRaces();
    Races = List.Text();
    if (!ReplaceGameFile(GamePath(Directory, RaceMasterFile), Races))
      return Fail("Unable to write " + std::string(RaceMasterFile) + ".");
  }
  // The trader list is written empty, so creating a universe removes every trader of the previous
  // game. The writes stop at the first failure, and files written before it stay replaced.
  std::vector<TPlayer> NoPlayers;
  if (!Store.SaveConfig(Config) || !Store.SaveUniverse(Universe) || !Store.SavePlayers(NoPlayers) ||
      !Store.SaveCorporations() || !ReplaceGameFile(GamePath(Directory, RaceListFile), Races) ||
      !ReplaceGameFile(GamePath(Directory, StatsFile), GameStatsText(Config, Universe, NoPlayers)))
    return Fail("Unable to write the game files.");
  FReport("  " + std::to_string(ReadRaceIds(Races).size()) + " alien races in " + RaceListFile);
  AppendGameLog(Directory, glGame,
                "UNIFORGE created a universe of " + std::to_string(Universe.Sectors.size()) + " sectors.");
  EnsureGameLog(Directory, glError);
  FReport("Universe \"" + Config.GameName() + "\" is ready.");
  return true;
}
