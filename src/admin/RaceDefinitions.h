#pragma once
// The alien races of a game, from "SOLVAR/XNONS.LST" in its directory: lines
// of key=value (the key is the text before the first "=", compared with
// case); a race record begins at its "RacePlural" line. The game editor
// writes the file; the server only reads it, for the alien manager (one alien
// server per RaceID) and for the command center's statistics tree.

#include <string>
#include <vector>

// "SOLVAR/XNONS.LST" in the game directory (letter case of the file's name
// as found there).
std::string RaceListPath(const std::string& GameDirectory);

// Every value of a line whose key is exactly "RaceID", in file order.
std::vector<std::string> ReadRaceIds(const std::string& Text);
// The same from the game's race list; none when it cannot be read.
std::vector<std::string> LoadRaceIds(const std::string& GameDirectory);

// One node of the statistics tree.
struct TRaceTreeNode {
  std::string Text;
  std::vector<TRaceTreeNode> Children;
};

// The nodes the race list adds at the top level of the statistics tree: a
// "Solvar Aliens" node holding one node per race (its labelled settings, the
// flags under "Flags"), and any labelled line that came before the first
// race. "Solvar Aliens" is left out when it has no race under it.
std::vector<TRaceTreeNode> RaceTree(const std::string& Text);
// The same from the game's race list; none when it cannot be read.
std::vector<TRaceTreeNode> LoadRaceTree(const std::string& GameDirectory);
