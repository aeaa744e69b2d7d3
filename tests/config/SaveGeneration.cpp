/*
 * Builds numbered test configurations and checks that a loaded one matches exactly one of them.
 * MakeGeneration clears the lists and fills the global Config record with values derived from a
 * generation number. It sets the scalar settings, the games, the tasks and the three address
 * lists, and stores the number itself in TotalConnections. LoadedGeneration reads that number back
 * and rebuilds each expected value from it, so any part left over from another generation shows up
 * as a mismatch.
 */
#include "SaveGeneration.h"

#include "config/ConfigRules.h"
#include "config/RegCfig.h"

namespace {

// Counts change with the generation, so that a save also deletes games,
// tasks and address entries that the one before had.
int GameCount(int Generation) { return 20 + Generation % 6; }
// The counts repeat with different periods, so neighbouring generations differ: generation 5 has
// 25 games, 8 tasks and 45 entries, and generation 6 has 20, 9 and 46.
int TaskCount(int Generation) { return 8 + Generation % 5; }
int EntryCount(int Generation) { return 40 + Generation % 7; }

// Mark(3, 7) is "g3.7", which ties every string to both its generation and its index.
std::string Mark(int Generation, int Index) { return "g" + std::to_string(Generation) + "." + std::to_string(Index); }

}  // namespace

void MakeGeneration(int Generation) {
  // Clearing first keeps nodes from an earlier generation out of this one.
  FreeLists();
  // TotalConnections carries the generation number, which LoadedGeneration treats as the claim to
  // check against.
  Config.TotalConnections = Generation;
  Config.IPAddr = "127.0.0.1";
  Config.NameAddr = "g" + std::to_string(Generation);
  // Values run 1 to 100, so they fit in uint8_t.
  Config.NodeMax = static_cast<uint8_t>(1 + Generation % 100);
  Config.Games.SetSorted(true);
  for (int Index = 0; Index < GameCount(Generation); ++Index) {
    auto Game = std::make_unique<TGameNode>();
    // Up to 25 games are made, so MenuLetters() must have at least 25 letters.
    Game->Letter = MenuLetters()[static_cast<size_t>(Index)];
    Game->Title = Mark(Generation, Index);
    Game->Directory = "/srv/" + Mark(Generation, Index);
    Game->Active = true;
    Config.Games.Add(std::move(Game));
  }
  for (int Index = 0; Index < TaskCount(Generation); ++Index) {
    std::string Name = "Task" + std::to_string(Index);
    auto Task = std::make_unique<TTaskNode>();
    Task->Name = Name;
    Task->Command = Mark(Generation, Index);
    for (std::string& Line : Task->Message) Line = Mark(Generation, Index);
    // Each task is keyed by "Task" plus its index, which is the name LoadedGeneration looks it up
    // by.
    Config.Tasks.Add(Name, std::move(Task));
  }
  for (TDomainList* List : {&Config.GameDomains, &Config.AdminDomains, &Config.BannedDomains})
    for (int Index = 0; Index < EntryCount(Generation); ++Index) List->Entries.push_back(Mark(Generation, Index));
}

// The checks stop at the first difference, and that difference is what Why reports.
int LoadedGeneration(std::string& Why) {
  int Generation = Config.TotalConnections;
  auto Mismatch = [&](const std::string& What) {
    Why = "generation " + std::to_string(Generation) + ": " + What;
    return -1;
  };
  if (Config.NameAddr != "g" + std::to_string(Generation)) return Mismatch("NameAddr " + Config.NameAddr);
  // The formula from MakeGeneration is applied again, so a NodeMax from another generation fails
  // here.
  if (Config.NodeMax != 1 + Generation % 100) return Mismatch("NodeMax");
  if (Config.Games.Count() != GameCount(Generation)) return Mismatch("games " + std::to_string(Config.Games.Count()));
  // Positions are 1-based, so the game at position P must carry index P-1.
  for (int Position = 1; Position <= Config.Games.Count(); ++Position)
    if (Config.Games.At(Position)->Title != Mark(Generation, Position - 1) ||
        Config.Games.At(Position)->Directory != "/srv/" + Mark(Generation, Position - 1))
      return Mismatch("game " + Config.Games.At(Position)->Title);
  if (Config.Tasks.Count() != TaskCount(Generation)) return Mismatch("tasks " + std::to_string(Config.Tasks.Count()));
  for (int Index = 0; Index < Config.Tasks.Count(); ++Index) {
    // Each message line has to equal the Command, and the Command has to be this generation's mark
    // for that index.
    const TTaskNode& Task = *Config.Tasks.Find("Task" + std::to_string(Index));
    for (const std::string& Line : Task.Message)
      if (Task.Command != Mark(Generation, Index) || Line != Task.Command) return Mismatch("task " + Task.Command);
  }
  for (const TDomainList* List : {&Config.GameDomains, &Config.AdminDomains, &Config.BannedDomains}) {
    if (static_cast<int>(List->Entries.size()) != EntryCount(Generation))
      return Mismatch("address entries " + std::to_string(List->Entries.size()));
    for (int Index = 0; Index < EntryCount(Generation); ++Index)
      if (List->Entries[static_cast<size_t>(Index)] != Mark(Generation, Index))
        return Mismatch("address entry " + List->Entries[static_cast<size_t>(Index)]);
  }
  // Reached only when the settings, games, tasks and all three address lists agree with one
  // generation.
  return Generation;
}
