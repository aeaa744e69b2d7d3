/*
 * Reads the race list into a preamble and one record per race, edits records line by line, and
 * writes every line back in its order. Parse starts a new record at each line whose key is
 * RacePlural, so a record built here must keep that line first to come back whole after a write
 * and a reparse. Keys are compared exactly, case included.
 */
#include "standins/RaceList.h"

#include "standins/GameFiles.h"

namespace {
std::vector<std::string> SplitLines(const std::string& Text) {
  std::vector<std::string> Lines;
  // A final line end adds no empty line, and a trailing CR is dropped: "A\r\nB\n" gives "A" and
  // "B".
  for (size_t Start = 0; Start < Text.size();) {
    size_t End = Text.find('\n', Start);
    if (End == std::string::npos) End = Text.size();
    std::string Line = Text.substr(Start, End - Start);
    if (!Line.empty() && Line.back() == '\r') Line.pop_back();
    Lines.push_back(Line);
    Start = End + 1;
  }
  return Lines;
}

std::string KeyOf(const std::string& Line) {
  size_t Equals = Line.find('=');
  return Equals == std::string::npos ? std::string() : Line.substr(0, Equals);
}

bool HasKey(const std::string& Line, const std::string& Key) {
  // The '=' check stops a line that has no '=' from matching an empty Key.
  return Line.find('=') != std::string::npos && KeyOf(Line) == Key;
}
}  // namespace

const std::vector<std::string> RaceFlagKeys = {"FlagShowRank",   "FlagOrganization", "FlagShy",
                                               "FlagProtective", "FlagBanding",      "FlagFedShy",
                                               "FlagAnomalous",  "FlagGrudge",       "FlagRegen"};

std::string TRaceRecord::Value(const std::string& Key) const {
  for (const std::string& Line : Lines)
    if (HasKey(Line, Key)) return Line.substr(Key.size() + 1);
  return "";
}

// Only the first matching line changes; a missing key is appended at the end of the record.
void TRaceRecord::Set(const std::string& Key, const std::string& Value) {
  for (std::string& Line : Lines)
    if (HasKey(Line, Key)) {
      Line = Key + "=" + Value;
      return;
    }
  Lines.push_back(Key + "=" + Value);
}

void TRaceList::Parse(const std::string& Text) {
  Preamble.clear();
  Races.clear();
  for (const std::string& Line : SplitLines(Text)) {
    if (HasKey(Line, "RacePlural")) Races.emplace_back();
    if (Races.empty())
      Preamble.push_back(Line);
    else
      Races.back().Lines.push_back(Line);
  }
}

bool TRaceList::Load(const std::string& Path) {
  std::string Text;
  if (!ReadGameFile(Path, Text)) {
    Parse("");
    return false;
  }
  Parse(Text);
  return true;
}

std::string TRaceList::Text() const {
  std::string Text;
  // Every line is written with "\n", so CR LF line ends become LF and a last line without a line
  // end gains one.
  for (const std::string& Line : Preamble) Text += Line + "\n";
  for (const TRaceRecord& Race : Races)
    for (const std::string& Line : Race.Lines) Text += Line + "\n";
  return Text;
}

// Matches the text after "RaceID=" (7 characters) exactly. The returned pointer refers into Races
// and becomes invalid once Races grows or shrinks.
const TRaceRecord* TRaceList::FindById(const std::string& Id) const {
  for (const TRaceRecord& Race : Races)
    for (const std::string& Line : Race.Lines)
      if (HasKey(Line, "RaceID") && Line.substr(7) == Id) return &Race;
  return nullptr;
}

// Unlike FindById, this sees every line, including RaceID lines in the preamble.
std::vector<std::string> ReadRaceIds(const std::string& Text) {
  std::vector<std::string> Ids;
  for (const std::string& Line : SplitLines(Text))
    if (HasKey(Line, "RaceID")) Ids.push_back(Line.substr(7));
  return Ids;
}

bool ValidRaceId(const std::string& Id) {
  // For example, "Kra2" passes, while "Kra 2" and any 16-character identifier fail.
  if (Id.empty() || Id.size() > 15) return false;
  for (char C : Id)
    if (!((C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9'))) return false;
  return true;
}

TRaceRecord MakeRace(const std::string& Plural, const std::string& Id, int StartNumber, int MaxNumber,
                     const std::string& Flags, const std::string& Description) {
  // A Flags string shorter than RaceFlagKeys leaves the remaining keys F, and any character other
  // than 'T', 't' included, gives F.
  TRaceRecord Race;
  Race.Set("RacePlural", Plural);
  Race.Set("RaceID", Id);
  Race.Set("StartNumber", std::to_string(StartNumber));
  Race.Set("MaxNumber", std::to_string(MaxNumber));
  Race.Set("StartDay", "1");
  Race.Set("MaxDay", "0");
  // Flags: one letter per flag key, T or F, in the order of RaceFlagKeys.
  for (size_t Index = 0; Index < RaceFlagKeys.size(); ++Index)
    Race.Set(RaceFlagKeys[Index], Index < Flags.size() && Flags[Index] == 'T' ? "T" : "F");
  if (!Description.empty()) Race.Set("Description", Description);
  return Race;
}

std::vector<TRaceRecord> DemoRaces() {
  // In "TFFTTFFTF" for Kra, the T letters set FlagShowRank, FlagProtective, FlagBanding and
  // FlagGrudge.
  return {MakeRace("Kra", "Kra", 3, 12, "TFFTTFFTF", "Swarming raiders who strip cargo holds bare."),
          MakeRace("Vessari", "Vessari", 2, 6, "TTTFFTFFT", "Shy traders of the outer sectors."),
          MakeRace("Zhul", "Zhul", 1, 4, "FFFTFFTTF", "A lone anomaly that remembers every slight.")};
}
