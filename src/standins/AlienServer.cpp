/*
 * Runs one alien race for the manager. ReadAlienOptions builds TAlienOptions from the command line
 * and two environment variables. Run then prints the race's details from the race list, may flood
 * text, and sends its commands as the escape byte followed by a code. After that it writes one
 * event line per quiet interval, until its input ends or an option stops it. Several options make
 * it fail, hang or crash in set ways.
 */
#include "standins/AlienServer.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "kit/ChildKit.h"
#include "standins/GameFiles.h"
#include "standins/RaceList.h"

namespace {
// ASCII letters only; no locale is consulted.
std::string Upper(std::string Text) {
  for (char& C : Text)
    if (C >= 'a' && C <= 'z') C = static_cast<char>(C - 32);
  return Text;
}

// Only plain digits, at most ten, with no sign or spaces, then a range check. Example: "0500"
// gives 500, "-1" is rejected.
bool Number(const std::string& Text, long Low, long High, long& Value) {
  if (Text.empty() || Text.size() > 10 || Text.find_first_not_of("0123456789") != std::string::npos) return false;
  Value = std::stol(Text);
  return Value >= Low && Value <= High;
}

// Padded to five characters so the event column lines up.
const char* const Events[] = {"Move ", "Scan ", "Trade", "Raid ", "Hide ", "Build"};
const char* const Messages[] = {"Patrolling the warp lanes",    "Scanning for trader ships",
                                "Bartering with a lonely port", "Striking at a passing freighter",
                                "Drifting silent in a nebula",  "Assembling a new hull"};
}  // namespace

const char* const AlienHelp =
    "XENOSERV.EXE - stand-in for the Vantrel alien server XENOSERV.\r\n"
    "Runs one alien race for the game server's alien manager.\r\n"
    "\r\n"
    "  XENOSERV QV QdMWtK DATA=<encoded game directory> [options]  <race>\r\n"
    "\r\n"
    "It prints a few lines about the race, reports ready (0xFF 0x82) and then\r\n"
    "a line per event until the manager closes its channel.  Options, as words\r\n"
    "before the race or in XENOSERV_OPTIONS (all races) or XENOSERV_OPTIONS_<race>:\r\n"
    "  RESTART      send 0xFF 0x80 (restart me on error) before ready\r\n"
    "  NORESTART    send 0xFF 0x81 (do not restart me) before ready\r\n"
    "  SPLIT        write the escape byte and its command in two writes\r\n"
    "  FLOOD=n      write n bytes of text before ready\r\n"
    "  NOREADY      never report ready; keep printing events\r\n"
    "  HANG         stop before ready, never read or write again\r\n"
    "  FAILSTART    exit with code 1 before opening the channel\r\n"
    "  NOOPEN       never open the channel; wait until ended\r\n"
    "  FAIL=n       exit with code 1 after n events (0: right after ready)\r\n"
    "  CRASH        vanish right after ready without closing the channel\r\n"
    "  EVENTS=n     end normally (code 0) after n events\r\n"
    "  EVERY=ms     time between events (default 2000)\r\n"
    "Without a channel it writes to standard output and ends when its input ends.\r\n";

// Each word is KEY or KEY=VALUE, with the key matched in any case. A value outside its range makes
// the word unknown: "EVERY=0" fails, because EVERY takes 1..3600000. Later words override earlier
// numbers, but flags can only be switched on.
bool ApplyAlienOptions(const std::string& Line, TAlienOptions& Options, std::string& Error) {
  for (const std::string& Word : CommandWords(Line)) {
    std::string Key = Upper(Word.substr(0, Word.find('=')));
    std::string Value = Word.find('=') == std::string::npos ? "" : Word.substr(Word.find('=') + 1);
    long N = 0;
    if (Key == "RESTART")
      Options.Restart = true;
    else if (Key == "NORESTART")
      Options.NoRestart = true;
    else if (Key == "NOREADY")
      Options.NoReady = true;
    else if (Key == "HANG")
      Options.Hang = true;
    else if (Key == "FAILSTART")
      Options.FailStart = true;
    else if (Key == "NOOPEN")
      Options.NoOpen = true;
    else if (Key == "CRASH")
      Options.Crash = true;
    else if (Key == "SPLIT")
      Options.Split = true;
    else if (Key == "FAIL" && Number(Value, 0, 1000000, N))
      Options.FailAfter = static_cast<int>(N);
    else if (Key == "EVENTS" && Number(Value, 0, 1000000, N))
      Options.Events = static_cast<int>(N);
    else if (Key == "EVERY" && Number(Value, 1, 3600000, N))
      Options.EveryMs = static_cast<int>(N);
    else if (Key == "FLOOD" && Number(Value, 0, 100000000, N))
      Options.Flood = N;
    else {
      Error = "unknown option " + Word;
      return false;
    }
  }
  return true;
}

// The two leading words are skipped only in this order at the start; the first is compared in any
// case, the second exactly.
bool ReadAlienOptions(const std::string& CommandLine, TAlienOptions& Options, std::string& Error) {
  std::vector<std::string> List = CommandWords(CommandLine);
  size_t First = 0;
  if (First < List.size() && Upper(List[First]) == "QV") ++First;
  if (First < List.size() && List[First] == "QdMWtK") ++First;
  std::string OptionWords;
  bool HaveRace = false;
  for (size_t Index = First; Index < List.size(); ++Index) {
    const std::string& Word = List[Index];
    // A DATA= word is never the race, so a line that ends with one has no race.
    if (Upper(Word.substr(0, 5)) == "DATA=")
      Options.Directory = PercentDecode(Word.substr(5));
    else if (Index + 1 == List.size())
      HaveRace = true;
    else
      OptionWords += Word + " ";
  }
  if (!HaveRace) {
    Error = "no race named on the command line";
    return false;
  }
  // The race ends the line as the manager wrote it: unencoded, case kept.
  Options.Race = List.back();
  std::string Everyone = std::getenv("XENOSERV_OPTIONS") ? std::getenv("XENOSERV_OPTIONS") : "";
  std::string Own = "XENOSERV_OPTIONS_" + Options.Race;
  std::string Mine = std::getenv(Own.c_str()) ? std::getenv(Own.c_str()) : "";
  // The sources apply in this order: all races, this race, then the command line, so the command
  // line wins for numbers. The first bad word stops the rest.
  return ApplyAlienOptions(Everyone, Options, Error) && ApplyAlienOptions(Mine, Options, Error) &&
         ApplyAlienOptions(OptionWords, Options, Error);
}

bool TAlienServer::Text(const std::string& Line) {
  // Text from the race file or the command line must never carry the escape
  // byte (it would be taken for a command) nor break a line in two.
  std::string Clean = Line;
  // Example: a tab becomes '?'. The result is Write's, so it is false when the channel write
  // fails.
  for (char& Byte : Clean)
    if (static_cast<unsigned char>(Byte) == AlienEscape || static_cast<unsigned char>(Byte) < 32) Byte = '?';
  return FTerminal.Write(Clean + "\r\n");
}

bool TAlienServer::Command(unsigned char Code) {
  std::string Escape(1, static_cast<char>(AlienEscape)), Byte(1, static_cast<char>(Code));
  if (!FOptions.Split) return FTerminal.Write(Escape + Byte);
  if (!FTerminal.Write(Escape)) return false;
  // Give the manager time to read the escape on its own, so the command byte
  // arrives in a later read.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  return FTerminal.Write(Byte);
}

int TAlienServer::Run() {
  const std::string& Race = FOptions.Race;
  // No directory means the current one.
  std::string Directory = FOptions.Directory.empty() ? "." : FOptions.Directory;
  TRaceList List;
  List.Load(GamePath(Directory, RaceListFile));
  // Null when the race is not in the list; the else branch then reports the defaults.
  const TRaceRecord* Record = List.FindById(Race);
  Text("XENOSERV stand-in: alien server for the race " + Race);
  Text("Game: " + Directory);
  if (Record) {
    Text(Record->Value("RacePlural") + ": " + Record->Value("StartNumber") + " ships at the start, at most " +
         Record->Value("MaxNumber") + ".");
    if (!Record->Value("Description").empty()) Text(Record->Value("Description"));
  } else {
    Text("The race " + Race + " is not in " + RaceListFile + "; it flies with the defaults.");
  }
  if (FOptions.Flood > 0) {
    std::string Chunk;
    // Each chunk is "chatter n: ", 60 dots and CRLF, and the last one is cut so exactly Flood
    // bytes go out. Example: FLOOD=100 sends 73 bytes, then 27.
    for (long Written = 0, Line = 1; Written < FOptions.Flood; Written += static_cast<long>(Chunk.size()), ++Line) {
      Chunk = "chatter " + std::to_string(Line) + ": " + std::string(60, '.') + "\r\n";
      if (Written + static_cast<long>(Chunk.size()) > FOptions.Flood)
        Chunk = Chunk.substr(0, static_cast<size_t>(FOptions.Flood - Written));
      // A failed write ends the run with code 0.
      if (!FTerminal.Write(Chunk)) {
        FTerminal.Close();
        return 0;
      }
    }
  }
  if (FOptions.Hang) {
    Text("Hanging: no more reading or writing.");
    // pause returns only after a signal, and the loop waits again, so the process stays here until
    // killed.
    for (;;) ::pause();
  }
  // Both commands can go out, restart-on first.
  if (FOptions.Restart) Command(AlienRestartOn);
  if (FOptions.NoRestart) Command(AlienRestartOff);
  if (!FOptions.NoReady) {
    Text("Ready.");
    Command(AlienReady);
  }
  // _exit closes nothing and skips all cleanup, leaving with code 3.
  if (FOptions.Crash) ::_exit(3);

  // Seeded from the race name, so a race prints the same sequence of lines on every run.
  unsigned Hash = 0;
  for (char C : Race) Hash = Hash * 31 + static_cast<unsigned char>(C);
  for (int Event = 1;; ++Event) {
    // A negative FailAfter never fails, and FAIL=0 fails before the first event. EVENTS=0 means no
    // limit here.
    if (FOptions.FailAfter >= 0 && Event > FOptions.FailAfter) {
      Text("Fatal error in the " + Race + " server: the stand-in was told to fail.");
      FTerminal.Close();
      return 1;
    }
    if (FOptions.Events > 0 && Event > FOptions.Events) break;
    // Waiting on the input is how the server's going away is noticed.
    char Discard[256];
    // Waits up to EveryMs. A result of 0 or -1 is taken as the end, above 0 as input, and anything
    // else lets an event line be written.
    int Got = FTerminal.Read(Discard, sizeof Discard, FOptions.EveryMs);
    if (Got == 0 || Got == -1) {
      FTerminal.Close();
      return 0;
    }
    if (Got > 0) {
      // Taking back the increment keeps input from using up FAIL or EVENTS counts.
      --Event;  // input is not an event; nothing is expected from the manager
      continue;
    }
    // One linear congruential step; separate bit ranges of the result pick the number (1..500),
    // the ship (1..9), the event and the message.
    Hash = Hash * 1103515245 + 12345;
    char Line[160];
    // The race plus the ship number is cut to 15 characters and the race to 4. Example: race
    // "Krell" prints "Krell 3" and "Krel".
    std::snprintf(Line, sizeof Line, "%5u %-15.15s %-4.4s %-5s %s", 1 + (Hash >> 8) % 500,
                  (Race + " " + std::to_string(1 + (Hash >> 4) % 9)).c_str(), Race.c_str(), Events[(Hash >> 12) % 6],
                  Messages[(Hash >> 16) % 6]);
    // A failed write leaves the loop; the closing line and Close still follow, with code 0.
    if (!Text(Line)) break;
  }
  Text("The " + Race + " server is done.");
  FTerminal.Close();
  return 0;
}
