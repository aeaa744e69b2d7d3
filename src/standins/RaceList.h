#pragma once
// The alien race list "SOLVAR/XNONS.LST": key=value lines, a race record
// starting at its "RacePlural" line. The editor rewrites it; lines it does
// not know are kept as they were.

#include <string>
#include <vector>

struct TRaceRecord {
  std::vector<std::string> Lines;  // as in the file, the "RacePlural" line first
  // The value of the first line whose key is exactly Key; empty when none.
  std::string Value(const std::string& Key) const;
  void Set(const std::string& Key, const std::string& Value);
};

class TRaceList {
 public:
  void Parse(const std::string& Text);
  bool Load(const std::string& Path);  // false when the file cannot be read
  std::string Text() const;
  const TRaceRecord* FindById(const std::string& Id) const;

  std::vector<std::string> Preamble;  // lines before the first race
  std::vector<TRaceRecord> Races;
};

// The race identifiers as the server reads them: the value of every line whose
// key is exactly "RaceID", in file order.
std::vector<std::string> ReadRaceIds(const std::string& Text);

// A race identifier ends the alien server's command line unencoded, so it must
// be one word: letters and digits only, at most 15 of them.
bool ValidRaceId(const std::string& Id);

extern const std::vector<std::string> RaceFlagKeys;
TRaceRecord MakeRace(const std::string& Plural, const std::string& Id, int StartNumber, int MaxNumber,
                     const std::string& Flags, const std::string& Description);
// The races a new game starts with.
std::vector<TRaceRecord> DemoRaces();
