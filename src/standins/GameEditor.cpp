/*
 * Runs the settings editor. The main menu shows five settings and the race count, read afresh
 * under a TGameLock built with false on every redraw, and its keys edit a setting or open the race
 * screen. Each change waits for input with no lock held, then takes a TGameLock with the default
 * argument, reloads the file, changes one value and writes it back, so other entries stay as they
 * are on disk. FMessage carries an action's result to the next screen, which shows it once and
 * clears it. FDone, set when input ends or times out, stops every loop.
 */
#include "standins/GameEditor.h"

#include "standins/GameFiles.h"

namespace {
// Fifteen minutes of no input ends the editor; the game's IdleMinutes setting is not used here.
constexpr int IdleMs = 15 * 60000;

// The code tests only High to tell text from numbers. The position in Settings is the menu key
// minus '1', and Run accepts only the keys 1 to 5, so the two must change together.
struct TSetting {
  const char* Key;
  const char* Label;
  int64_t Low, High;  // a text setting when both are 0
};
const TSetting Settings[] = {{"GameName", "Game name", 0, 0},
                             {"TurnsPerDay", "Turns per day", 1, 10000},
                             {"StartCredits", "Starting credits", 0, 1000000000},
                             {"Sectors", "Sectors (next UNIFORGE)", 10, 500},
                             {"IdleMinutes", "Idle minutes", 1, 240}};

// Cuts or pads to exactly Width characters.
std::string Pad(const std::string& Text, size_t Width) {
  std::string Result = Text.substr(0, Width);
  Result.resize(Width, ' ');
  return Result;
}

// Trims spaces only; tabs are kept.
std::string Trim(const std::string& Text) {
  size_t First = Text.find_first_not_of(' ');
  if (First == std::string::npos) return "";
  return Text.substr(First, Text.find_last_not_of(' ') - First + 1);
}

bool ToNumber(const std::string& Text, int64_t& Value) {
  // Digits only, so signs are refused, and at most 12 of them keeps stoll within int64_t.
  if (Text.empty() || Text.size() > 12 || Text.find_first_not_of("0123456789") != std::string::npos) return false;
  Value = std::stoll(Text);
  return true;
}
}  // namespace

TGameEditor::TGameEditor(TTerminal& Terminal, TGameOptions Options)
    : FTerminal(Terminal),
      FKeys(Terminal),
      FOptions(std::move(Options)),
      FStore(FOptions.Directory.empty() ? "." : FOptions.Directory) {}

void TGameEditor::Put(int Row, const std::string& Text) {
  // Resetting the colours and then clearing to the end of the row removes text left from a longer
  // earlier draw.
  FTerminal.Write(Ansi::Goto(Row, 1) + Text + Ansi::Reset + Ansi::ClearLine);
}

void TGameEditor::Log(const std::string& Text) {
  std::string Who = ScreenText(FOptions.UserName, 40);
  // The user's name is cut to 40 characters and its parentheses are left out when it is empty.
  AppendGameLog(FStore.Directory(), glGame, "QVEDIT" + (Who.empty() ? "" : " (" + Who + ")") + ": " + Text);
}

int TGameEditor::Run() {
  // Without all game files nothing can be edited: the exit code is 1.
  std::vector<std::string> Missing = MissingGameFiles(FStore.Directory());
  if (!Missing.empty()) {
    FTerminal.Write("\r\nThere is no game to edit in " + ScreenText(FStore.Directory(), 60) + " (" + Missing.front() +
                    " is missing).\r\nCreate one with UNIFORGE first.\r\n\r\n");
    FTerminal.Close();
    return 1;
  }
  // A false return from DrawMain ends the loop, but the exit code stays 0. Keys other than the
  // menu's only redraw.
  while (!FDone && DrawMain()) {
    int Key = FKeys.ReadKey(IdleMs);
    if (Key < 0) break;
    FKeys.SkipBufferedEnter();
    if (Key >= '1' && Key <= '5')
      EditSetting(Key - '1');
    else if (Key == 'A' || Key == 'a')
      Races();
    else if (Key == 'Q' || Key == 'q')
      break;
  }
  // The farewell is written only while input is still open.
  if (!FKeys.Ended()) FTerminal.Write(std::string(Ansi::ClearScreen) + "Leaving the editor.\r\n\r\n");
  FTerminal.Close();
  return 0;
}

bool TGameEditor::DrawMain() {
  TGameConfig Config;
  TRaceList Races;
  {
    TGameLock Lock(FStore.Directory(), false);
    if (!FStore.LoadConfig(Config)) {
      FTerminal.Write("\r\nThe settings of this game cannot be read.\r\n");
      return false;
    }
    Races.Load(GamePath(FStore.Directory(), RaceListFile));
  }
  FTerminal.Write(Ansi::ClearScreen);
  Put(1, Ansi::TitleBar + Pad(" QVEDIT  -  " + ScreenText(Config.GameName(), 60), 79));
  Put(2, "Game directory: " + ScreenText(FStore.Directory(), 60));
  int Row = 4;
  for (size_t Index = 0; Index < std::size(Settings); ++Index) {
    const TSetting& Setting = Settings[Index];
    std::string Value =
        Setting.High ? std::to_string(Config.Number(Setting.Key, 0, Setting.Low, Setting.High)) : Config.GameName();
    // A missing or empty key shows "(default)" instead of the number.
    if (Setting.High && Config.Get(Setting.Key).empty()) Value = "(default)";
    Put(Row++, "  " + std::to_string(Index + 1) + "  " + Pad(Setting.Label, 26) + Ansi::Cyan + ScreenText(Value, 45));
  }
  Put(Row++, "  A  " + Pad("Alien races", 26) + Ansi::Cyan + std::to_string(Races.Races.size()));
  Put(Row++, "  Q  Quit");
  // Row 21 shows the last action's result once; it is cleared here.
  if (!FMessage.empty()) Put(21, std::string(Ansi::Yellow) + ScreenText(FMessage, 79));
  FMessage.clear();
  Put(23, std::string(Ansi::White) + "Choice: ");
  return true;
}

bool TGameEditor::Ask(const std::string& Prompt, std::string& Answer, size_t MaxLength) {
  FTerminal.Write(Ansi::Goto(23, 1) + Ansi::ClearLine + Ansi::White + Prompt + Ansi::Reset);
  Answer.clear();
  // Anything but a finished line, such as a timeout or the end of input, sets FDone so every loop
  // ends.
  if (FKeys.ReadLine(Answer, MaxLength, IdleMs) != TKeyReader::lrLine) {
    FDone = true;
    return false;
  }
  Answer = Trim(Answer);
  return true;
}

void TGameEditor::EditSetting(int Choice) {
  const TSetting& Setting = Settings[Choice];
  std::string Answer;
  std::string Range = Setting.High ? " (" + std::to_string(Setting.Low) + "-" + std::to_string(Setting.High) + ")" : "";
  // Enter alone keeps the value. Twelve characters for numbers matches what ToNumber accepts.
  if (!Ask(std::string("New ") + Setting.Label + Range + ", Enter keeps it: ", Answer, Setting.High ? 12 : 40) ||
      Answer.empty())
    return;
  int64_t Number = 0;
  if (Setting.High && (!ToNumber(Answer, Number) || Number < Setting.Low || Number > Setting.High)) {
    FMessage = "\"" + ScreenText(Answer, 20) + "\" is not a number from " + std::to_string(Setting.Low) + " to " +
               std::to_string(Setting.High) + ".";
    return;
  }
  std::string Value = Setting.High ? std::to_string(Number) : ScreenText(Answer, 40);
  // The input is checked before the lock is taken, and the file is reloaded under it, so changes
  // saved by others since the redraw are kept.
  TGameLock Lock(FStore.Directory());
  TGameConfig Config;
  if (!Lock.Held() || !FStore.LoadConfig(Config)) {
    FMessage = "The settings cannot be read.";
    return;
  }
  Config.Set(Setting.Key, Value);
  if (!FStore.SaveConfig(Config)) {
    FMessage = "The settings could not be saved.";
    return;
  }
  FMessage = std::string(Setting.Label) + " is now " + Value + ".";
  Log(std::string(Setting.Key) + " set to " + Value + ".");
}

bool TGameEditor::SaveRaces(const TRaceList& Races) {
  std::string Text = Races.Text();
  // The same text goes to both files; the second is not written if the first fails.
  return ReplaceGameFile(GamePath(FStore.Directory(), RaceListFile), Text) &&
         ReplaceGameFile(GamePath(FStore.Directory(), RaceMasterFile), Text);
}

void TGameEditor::Races() {
  while (!FDone) {
    TRaceList List;
    {
      TGameLock Lock(FStore.Directory(), false);
      List.Load(GamePath(FStore.Directory(), RaceListFile));
    }
    FTerminal.Write(Ansi::ClearScreen);
    Put(1, Ansi::TitleBar + Pad(" QVEDIT  -  Solvar alien races", 79));
    Put(3, std::string(Ansi::White) + "   #  Race                  ID                Start    Max");
    int Row = 4;
    for (size_t Index = 0; Index < List.Races.size(); ++Index) {
      // Rows 4 to 18 hold 15 races; with 20 races, 15 are shown and then "... and 5 more".
      if (Row > 18) {
        Put(Row, "      ... and " + std::to_string(List.Races.size() - Index) + " more");
        break;
      }
      const TRaceRecord& Race = List.Races[Index];
      char Line[120];
      // Each field is cut by ScreenText to its column width so the line fits Line.
      std::snprintf(Line, sizeof Line, "  %2zu  %-20s  %-15s  %6s  %5s", Index + 1,
                    ScreenText(Race.Value("RacePlural"), 20).c_str(), ScreenText(Race.Value("RaceID"), 15).c_str(),
                    ScreenText(Race.Value("StartNumber"), 6).c_str(), ScreenText(Race.Value("MaxNumber"), 5).c_str());
      Put(Row++, Line);
    }
    if (List.Races.empty()) Put(Row, "  No races yet.");
    if (!FMessage.empty()) Put(21, std::string(Ansi::Yellow) + ScreenText(FMessage, 79));
    FMessage.clear();
    Put(23, std::string(Ansi::Green) + "A Add a race   D Delete a race   Q Back");
    Put(24, std::string(Ansi::White) + "Choice: ");
    int Key = FKeys.ReadKey(IdleMs);
    if (Key < 0) {
      FDone = true;
      return;
    }
    FKeys.SkipBufferedEnter();
    if (Key == 'A' || Key == 'a')
      AddRace();
    else if (Key == 'D' || Key == 'd')
      RemoveRace();
    else if (Key == 'Q' || Key == 'q' || Key == KeyEnter)
      return;
  }
}

void TGameEditor::AddRace() {
  std::string Plural, Id, Start, Max;
  // An empty answer at any prompt cancels without a change.
  if (!Ask("Race name (plural): ", Plural, 30) || Plural.empty()) return;
  if (!Ask("Race ID (letters and digits, one word): ", Id, 15) || Id.empty()) return;
  if (!ValidRaceId(Id)) {
    FMessage = "A race ID is one word of letters and digits, at most 15 of them.";
    return;
  }
  if (!Ask("Start count [3]: ", Start, 6) || !Ask("Most at a time [10]: ", Max, 6)) return;
  // An empty count keeps these defaults of 3 and 10.
  int64_t StartNumber = 3, MaxNumber = 10;
  if ((!Start.empty() && !ToNumber(Start, StartNumber)) || (!Max.empty() && !ToNumber(Max, MaxNumber)) ||
      StartNumber > 1000 || MaxNumber > 1000) {
    FMessage = "The counts must be numbers up to 1000.";
    return;
  }
  TGameLock Lock(FStore.Directory());
  TRaceList List;
  List.Load(GamePath(FStore.Directory(), RaceListFile));
  // The duplicate check runs on the list reloaded under the lock and ignores case.
  for (const std::string& Known : ReadRaceIds(List.Text()))
    if (SameName(Known, Id)) {
      FMessage = "There is a race with the ID " + Id + " already.";
      return;
    }
  List.Races.push_back(MakeRace(ScreenText(Plural, 30), Id, static_cast<int>(StartNumber), static_cast<int>(MaxNumber),
                                "TFFFFFFFF", ""));
  if (!SaveRaces(List)) {
    FMessage = "The race list could not be saved.";
    return;
  }
  FMessage = "Race " + Id + " added.";
  Log("race " + Id + " added.");
}

void TGameEditor::RemoveRace() {
  std::string Answer;
  int64_t Number;
  if (!Ask("Delete which race (number)? ", Answer, 4) || Answer.empty()) return;
  TGameLock Lock(FStore.Directory());
  TRaceList List;
  List.Load(GamePath(FStore.Directory(), RaceListFile));
  // The 1-based number is checked against the list as reloaded now, which may differ from the one
  // on screen if it changed meanwhile.
  if (!ToNumber(Answer, Number) || Number < 1 || Number > static_cast<int64_t>(List.Races.size())) {
    FMessage = "There is no race " + ScreenText(Answer, 10) + ".";
    return;
  }
  // The ID is read before erasing, for the message and the log.
  std::string Id = List.Races[static_cast<size_t>(Number - 1)].Value("RaceID");
  List.Races.erase(List.Races.begin() + (Number - 1));
  if (!SaveRaces(List)) {
    FMessage = "The race list could not be saved.";
    return;
  }
  FMessage = "Race " + ScreenText(Id, 15) + " deleted.";
  Log("race " + ScreenText(Id, 15) + " deleted.");
}
