#pragma once
// A game's statistics, "GameStat.Lst" in its directory, written by the game
// programs and shown by the command center as a tree.

#include <string>
#include <vector>

#include "admin/RaceDefinitions.h"

// A node of the statistics tree.
using TStatsNode = TRaceTreeNode;

// A line "[Name]" starts a top-level section, a line "key=value" adds
// "key = value" under the current section (at the top before the first),
// other lines are left out.
std::vector<TStatsNode> ReadGameStats(const std::string& Text);
