#include <gtest/gtest.h>

#include "admin/RaceDefinitions.h"

namespace {

// The tree as one line per node, indented by depth.
std::string Outline(const std::vector<TRaceTreeNode>& Nodes, int Depth = 0) {
  std::string Text;
  for (const TRaceTreeNode& Node : Nodes)
    Text += std::string(static_cast<size_t>(Depth) * 2, ' ') + Node.Text + "\n" + Outline(Node.Children, Depth + 1);
  return Text;
}

}  // namespace

TEST(RaceDefinitions, TreeAndRaceIdsFromTheRaceList) {
  struct Case {
    const char* File;
    const char* Tree;
    std::vector<std::string> Ids;
  };
  std::vector<Case> Cases = {
      {"RacePlural=Kra\nRaceID=K\nStartNumber=3\nFlagShy=T\nFlagGrudge=F\n",
       "Solvar Aliens\n  Kra\n    ID: K\n    Start Count: 3\n    Flags\n      Shy: True\n      Grudge: False\n",
       {"K"}},
      // Keys compare with case: neither reader takes "raceid".
      {"RacePlural=Kra\nraceid=K\n", "Solvar Aliens\n  Kra\n", {}},
      // No race record: the labelled lines stand at the top, and no "Solvar Aliens".
      {"RaceID=A\nRaceID=B\n", "ID: A\nID: B\n", {"A", "B"}},
      {"", "", {}},
      // Lines before the first race follow "Solvar Aliens"; CR LF line ends,
      // lines without "=", unknown keys and the value's own "=" signs.
      {"MaxDay=9\r\nnoise\r\nRacePlural=Zed=s\r\nRaceID=Z1\r\nMaxNumber=40\r\nStartDay=2\r\nColour=red\r\n"
       "FlagRegen=yes\r\nFlagFedShy=T\r\nRacePlural=Orn\r\nFlagBanding=T\r\nRaceID=O",
       "Solvar Aliens\n  Zed=s\n    ID: Z1\n    Max Count: 40\n    Start Day: 2\n    Flags\n      Regenerate: False\n"
       "      Fed Shy: True\n  Orn\n    Flags\n      Banding: True\n    ID: O\nMax Day: 9\n",
       {"Z1", "O"}},
  };
  for (const Case& C : Cases) {
    EXPECT_EQ(Outline(RaceTree(C.File)), C.Tree) << C.File;
    EXPECT_EQ(ReadRaceIds(C.File), C.Ids) << C.File;
  }
}
