// The game files the server reads and shows, written by game programs and
// editors: a race list and the statistics list. Any text must read without
// a crash, and every node comes from some line of it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "admin/GameStats.h"
#include "admin/RaceDefinitions.h"

namespace {

size_t CountNodes(const std::vector<TRaceTreeNode>& Nodes) {
  size_t Count = Nodes.size();
  for (const TRaceTreeNode& Node : Nodes) Count += CountNodes(Node.Children);
  return Count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string Text(reinterpret_cast<const char*>(Data), Size);
  size_t Lines = 1;
  for (char Each : Text) Lines += Each == '\n';
  if (ReadRaceIds(Text).size() > Lines) std::abort();
  // A race adds at most its own node and a "Flags" node besides its lines,
  // and the tree one "Solvar Aliens" node.
  if (CountNodes(RaceTree(Text)) > 3 * Lines + 1) std::abort();
  if (CountNodes(ReadGameStats(Text)) > Lines) std::abort();
  return 0;
}
