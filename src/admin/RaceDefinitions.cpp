/*
 * Parses the race list's key=value text into race ids for the alien manager or into nodes for the
 * statistics tree. Settings splits the text into pairs; ReadRaceIds keeps only the RaceID values,
 * and RaceTree groups the labelled settings under the race that each RacePlural line starts. The
 * Load functions read the file at RaceListPath and return an empty result when reading fails.
 */
#include "admin/RaceDefinitions.h"

#include <utility>

#include "platform/SystemInfo.h"

namespace {

// Each line's key and value; lines without "=" are left out. A line may end
// in CR LF where the editor came from.
std::vector<std::pair<std::string, std::string>> Settings(const std::string& Text) {
  std::vector<std::pair<std::string, std::string>> Lines;
  size_t At = 0;
  while (At < Text.size()) {
    size_t End = Text.find('\n', At);
    std::string Line = Text.substr(At, End == std::string::npos ? std::string::npos : End - At);
    // Only a trailing CR is removed. Blanks around "=" stay, so "RaceID = X" gives the key "RaceID
    // " and the value " X".
    if (!Line.empty() && Line.back() == '\r') Line.pop_back();
    if (size_t Equals = Line.find('='); Equals != std::string::npos)
      Lines.emplace_back(Line.substr(0, Equals), Line.substr(Equals + 1));
    if (End == std::string::npos) break;
    At = End + 1;
  }
  return Lines;
}

const char* Label(const std::string& Key) {
  static const std::pair<const char*, const char*> Labels[] = {
      {"RaceID", "ID: "},
      {"StartNumber", "Start Count: "},
      {"MaxNumber", "Max Count: "},
      {"StartDay", "Start Day: "},
      {"MaxDay", "Max Day: "},
      {"FlagShowRank", "Show Rank: "},
      {"FlagOrganization", "Organization: "},
      {"FlagShy", "Shy: "},
      {"FlagProtective", "Protective: "},
      {"FlagBanding", "Banding: "},
      {"FlagFedShy", "Fed Shy: "},
      {"FlagAnomalous", "Anomalous: "},
      {"FlagGrudge", "Grudge: "},
      {"FlagRegen", "Regenerate: "},
  };
  // A key that is not in the table gives nullptr, and RaceTree then shows nothing for that line.
  // Each label already ends in ": ".
  for (const auto& [Name, Text] : Labels)
    if (Key == Name) return Text;
  return nullptr;
}

bool ReadFile(const std::string& Path, std::string& Text) {
  int Error = 0;
  // Callers learn only whether reading worked; the error code is dropped.
  return ReadTextFile(Path, Text, Error);
}

}  // namespace

std::string RaceListPath(const std::string& GameDirectory) {
  return ResolveFileNoCase(ResolveFileNoCase(GameDirectory, "SOLVAR"), "XNONS.LST");
}

std::vector<std::string> ReadRaceIds(const std::string& Text) {
  std::vector<std::string> Ids;
  for (const auto& [Key, Value] : Settings(Text))
    if (Key == "RaceID") Ids.push_back(Value);
  return Ids;
}

std::vector<std::string> LoadRaceIds(const std::string& GameDirectory) {
  std::string Text;
  if (!ReadFile(RaceListPath(GameDirectory), Text)) return {};
  return ReadRaceIds(Text);
}

std::vector<TRaceTreeNode> RaceTree(const std::string& Text) {
  std::vector<TRaceTreeNode> Top;
  TRaceTreeNode Aliens{"Solvar Aliens", {}};
  TRaceTreeNode* Race = nullptr;  // none before the first RacePlural line
  int FlagsAt = -1;               // the current race's "Flags" node
  for (const auto& [Key, Value] : Settings(Text)) {
    if (Key == "RacePlural") {
      Aliens.Children.push_back({Value, {}});
      // Race points at the newest child. It is reset after each push_back, because a push may move
      // the elements it points into.
      Race = &Aliens.Children.back();
      FlagsAt = -1;
      continue;
    }
    bool Flag = Key.compare(0, 4, "Flag") == 0;
    // The Flags node is made at a race's first Flag key, before the label check. An unlabelled
    // flag such as "FlagFoo=T" can therefore leave an empty "Flags" node.
    if (Flag && Race && FlagsAt < 0) {
      Race->Children.push_back({"Flags", {}});
      FlagsAt = static_cast<int>(Race->Children.size()) - 1;
    }
    const char* Name = Label(Key);
    if (!Name) continue;
    // A flag shows True only for exactly "T". "FlagShy=T" gives "Shy: True", and any other value,
    // empty included, gives "Shy: False".
    std::string Shown = Name + (Flag ? std::string(Value == "T" ? "True" : "False") : Value);
    if (!Race)
      Top.push_back({Shown, {}});
    else if (Flag)
      Race->Children[static_cast<size_t>(FlagsAt)].Children.push_back({Shown, {}});
    else
      Race->Children.push_back({Shown, {}});
  }
  // "Solvar Aliens" comes first, as it is added before the file is read.
  if (!Aliens.Children.empty()) Top.insert(Top.begin(), std::move(Aliens));
  return Top;
}

std::vector<TRaceTreeNode> LoadRaceTree(const std::string& GameDirectory) {
  std::string Text;
  if (!ReadFile(RaceListPath(GameDirectory), Text)) return {};
  return RaceTree(Text);
}
