/*
 * Advances a game by one day under the game lock: loads configuration, universe and traders,
 * resets every trader's turns to the daily number and restocks each port. It then writes ports,
 * traders, configuration and statistics and removes temporaries left by killed writers. Of the
 * universe only the ports are written back; sectors and planets are not rewritten.
 */
#include "standins/Upkeep.h"

#include <algorithm>

#include "standins/GameData.h"
#include "standins/GameFiles.h"

bool TUpkeep::Run() {
  std::string Directory = FOptions.Directory.empty() ? "." : FOptions.Directory;
  // Stops before locking when any game file is missing, naming the first one.
  std::vector<std::string> Missing = MissingGameFiles(Directory);
  if (!Missing.empty()) {
    FReport("UPKEEP: there is no game in " + Directory + " (" + Missing.front() + " is missing).");
    return false;
  }
  std::string Title = FOptions.Description;
  Title.erase(0, Title.find_first_not_of(' '));
  Title.erase(Title.find_last_not_of(' ') + 1);
  FReport("Upkeep of " + (Title.empty() ? Directory : Title + " (" + Directory + ")"));

  TGameLock Lock(Directory);
  TGameStore Store(Directory);
  TGameConfig Config;
  TUniverse Universe;
  std::vector<TPlayer> Players;
  // The lock is tested in the same condition as the loads, so a lock that cannot be taken is
  // reported as unreadable files.
  if (!Lock.Held() || !Store.LoadConfig(Config) || !Store.LoadUniverse(Universe) || !Store.LoadPlayers(Players)) {
    FReport("UPKEEP: the game files cannot be read.");
    AppendGameLog(Directory, glError, "UPKEEP: the game files cannot be read.");
    return false;
  }
  int Day = Config.Day() + 1;
  Config.SetNumber("Day", Day);
  Config.Set("LastUpkeep", GameLogTime());
  int Turns = Config.TurnsPerDay();
  // Turns are set, not added: turns left over from yesterday are lost.
  for (TPlayer& Player : Players) Player.Turns = Turns;
  int Restocked = 0;
  for (TPort& Port : Universe.Ports) {
    bool Changed = false;
    for (int& Stock : Port.Stock) {
      // Each good gains a quarter of capacity, at least 1, up to capacity: capacity 300 and stock
      // 100 give min(300, 100 + 75) = 175.
      int Fresh = std::min(Port.Capacity, Stock + std::max(1, Port.Capacity / 4));
      Changed |= Fresh != Stock;
      Stock = std::max(Stock, Fresh);
    }
    // A port counts once, however many of its goods changed.
    Restocked += Changed;
  }
  if (!Store.SavePorts(Universe.Ports) || !Store.SavePlayers(Players) || !Store.SaveConfig(Config) ||
      !ReplaceGameFile(GamePath(Directory, StatsFile), GameStatsText(Config, Universe, Players))) {
    FReport("UPKEEP: the game files cannot be written.");
    return false;
  }
  // Writers hold the lock, so a temporary seen under it was left by one that was killed.
  std::vector<std::string> Stale = RemoveStaleTemporaries(Directory);
  std::string Summary = "Upkeep: day " + std::to_string(Day) + " begins; " + std::to_string(Players.size()) +
                        " traders have " + std::to_string(Turns) + " turns again; " + std::to_string(Restocked) +
                        " ports restocked.";
  AppendGameLog(Directory, glGame, Summary);
  for (const std::string& Name : Stale) {
    AppendGameLog(Directory, glError, "UPKEEP removed " + Name + ", left by a program that ended while writing.");
    FReport("  Removed " + Name + ", left by a program that ended while writing.");
  }
  FReport("  Day " + std::to_string(Day) + " begins.");
  FReport("  " + std::to_string(Players.size()) + " traders have " + std::to_string(Turns) + " turns again.");
  FReport("  " + std::to_string(Restocked) + " of " + std::to_string(Universe.Ports.size()) + " ports restocked.");
  FReport("  " + std::string(StatsFile) + " updated.");
  return true;
}
