/*
 * Turns the text of a bracketed-section stats file into a tree for display. Each "[name]" line
 * opens a top-level node. Each "key=value" line becomes a "key = value" child of the latest
 * section, or a top-level node when no section has started. All other lines are dropped.
 */
#include "admin/GameStats.h"

namespace {

// The lines of a text, without their CR LF or LF ends.
std::vector<std::string> Lines(const std::string& Text) {
  std::vector<std::string> Result;
  size_t At = 0;
  while (At < Text.size()) {
    size_t End = Text.find('\n', At);
    std::string Line = Text.substr(At, End == std::string::npos ? std::string::npos : End - At);
    if (!Line.empty() && Line.back() == '\r') Line.pop_back();
    Result.push_back(Line);
    if (End == std::string::npos) break;
    At = End + 1;
  }
  return Result;
}

}  // namespace

std::vector<TStatsNode> ReadGameStats(const std::string& Text) {
  std::vector<TStatsNode> Top;
  int Section = -1;  // none before the first section
  for (const std::string& Line : Lines(Text)) {
    if (!Line.empty() && Line[0] == '[') {
      // The first and last characters are dropped whatever the last is: "[Game]" gives "Game", and
      // a lone "[" gives an empty name.
      Top.push_back({Line.size() >= 2 ? Line.substr(1, Line.size() - 2) : "", {}});
      Section = static_cast<int>(Top.size()) - 1;
    } else if (size_t Equals = Line.find('='); Equals != std::string::npos) {
      // Only the first "=" splits, so "a=b=c" becomes "a = b=c".
      TStatsNode Node{Line.substr(0, Equals) + " = " + Line.substr(Equals + 1), {}};
      (Section < 0 ? Top : Top[static_cast<size_t>(Section)].Children).push_back(Node);
    }
  }
  return Top;
}
