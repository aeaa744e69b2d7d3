#pragma once
// The daily maintenance behind UPKEEP.EXE: the game moves on to the next
// day, every trader gets his turns back, ports restock and "GameStat.Lst"
// is brought up to date. Safe to run while people play: it works under the
// game lock like every move they make.

#include <functional>
#include <string>

struct TUpkeepOptions {
  std::string Directory;    // DATA; the current directory when empty
  std::string Description;  // DESC, only for the report
};

class TUpkeep {
 public:
  using TReport = std::function<void(const std::string&)>;
  TUpkeep(TUpkeepOptions Options, TReport Report) : FOptions(std::move(Options)), FReport(std::move(Report)) {}
  // False, with the reason reported, when there is no game or it cannot be written.
  bool Run();

 private:
  TUpkeepOptions FOptions;
  TReport FReport;
};
