/*
 * Runs one trader's session of the trading game on a terminal. Run opens the game data, gets the
 * trader's name and logs in, then loops: it draws the main screen and passes one key per round to
 * Move, Trade, Shipyard, Rankings, Help or the operator screen. Every action reads fresh state
 * with ReadState and changes it only through Update, which locks, reloads all traders (and ports
 * when asked), applies a lambda to this trader and saves, so changes by other sessions are kept.
 * FGone and FTimedOut, set by the input helpers, end the loop at its top; FMessage carries one
 * line of result to the next main screen.
 */
#include "standins/VantrelGame.h"

#include <algorithm>
#include <ctime>

#include "standins/GameFiles.h"
#include "standins/StandinProgram.h"

namespace {
// Longest trader name kept and shown; the name prompt, the screens and every log line use it.
constexpr size_t NameLength = 40;

// Text cut or padded to exactly Width columns.
std::string Pad(const std::string& Text, size_t Width) {
  // "ab" at width 4 becomes "ab  "; longer text is cut to the width.
  std::string Result = Text.substr(0, Width);
  Result.resize(Width, ' ');
  return Result;
}

// Trims spaces and tabs; all-blank text gives an empty string.
std::string Trim(const std::string& Text) {
  size_t First = Text.find_first_not_of(" \t");
  if (First == std::string::npos) return "";
  return Text.substr(First, Text.find_last_not_of(" \t") - First + 1);
}

// Only a to z change; negative key codes and all other keys pass through.
int Upper(int Key) { return Key >= 'a' && Key <= 'z' ? Key - 32 : Key; }

bool ParseNumber(const std::string& Text, int64_t& Value) {
  // Digits only, at most 12 of them, so std::stoll cannot overflow; signs, inner spaces and empty
  // text are refused.
  if (Text.empty() || Text.size() > 12 || Text.find_first_not_of("0123456789") != std::string::npos) return false;
  Value = std::stoll(Text);
  return true;
}
}  // namespace

// Reads the keys that the shell's GameCommandLine writes: DATA, QVUSER, SYSOP and IP.
TGameOptions GameOptionsFromArgs(const TProgramArgs& Args) {
  TGameOptions Options;
  Options.Directory = Args.Value("DATA");
  Options.UserName = Args.Value("QVUSER");
  Options.Operator = Args.Has("SYSOP");
  Options.CallerAddress = Args.Value("IP");
  return Options;
}

// An empty data directory means the current directory.
TVantrelGame::TVantrelGame(TTerminal& Terminal, TGameOptions Options)
    : FTerminal(Terminal),
      FKeys(Terminal),
      FOptions(std::move(Options)),
      FStore(FOptions.Directory.empty() ? "." : FOptions.Directory) {}

void TVantrelGame::Put(int Row, const std::string& Text) {
  FTerminal.Write(Ansi::Goto(Row, 1) + Text + Ansi::Reset + Ansi::ClearLine);
}

// Returns 1 only when the game data cannot be opened; a refused name or login, a quit, a timeout
// and a lost connection all give 0. The terminal is closed on every path.
int TVantrelGame::Run() {
  int Result = 0;
  if (!Open()) {
    Result = 1;
  } else if (AskName() && Login()) {
    // An IdleTimeoutMs of 0 or more wins; otherwise the game's minutes are converted, so 10
    // minutes gives 600000 ms. The value is fixed for the session even if upkeep changes the
    // setting.
    int IdleMs = FOptions.IdleTimeoutMs >= 0 ? FOptions.IdleTimeoutMs : FConfig.IdleMinutes() * 60000;
    for (;;) {
      // Flags set inside actions are checked here, so a timeout during a prompt still gets its
      // farewell on the next round.
      if (FGone) break;
      if (FTimedOut) {
        Farewell("Idle time limit reached.");
        break;
      }
      DrawMain();
      int Key = FKeys.ReadKey(IdleMs);
      if (Key == KeyEnd) {
        FGone = true;
        break;
      }
      // Continuing rather than breaking lets the check at the top show the farewell.
      if (Key == KeyTimeout) {
        FTimedOut = true;
        continue;
      }
      Key = Upper(Key);
      bool Digit = Key >= '0' && Key <= '9';
      if (!Digit) FKeys.SkipBufferedEnter();  // a digit starts a line; its Enter ends it
      TOutcome Outcome = ocContinue;
      // A digit goes to Move as the first character of the sector number; M starts with an empty
      // line. Unknown keys only redraw the screen.
      if (Key == 'M' || (Key >= '0' && Key <= '9'))
        Outcome = Move(Key == 'M' ? 0 : Key);
      else if (Key == 'T' || Key == 'P')
        Outcome = Trade();
      else if (Key == 'S')
        Outcome = Shipyard();
      else if (Key == 'R')
        Outcome = Rankings();
      else if (Key == 'H' || Key == '?')
        Outcome = Help();
      else if (Key == '*' && FOptions.Operator)
        Outcome = OperatorScreen();
      else if (Key == 'Q')
        Outcome = ocQuit;
      // A quit caused by a timeout leaves the farewell to the check at the loop top; a lost
      // connection gets none.
      if (Outcome == ocQuit && !FGone && !FTimedOut) {
        Farewell("");
        break;
      }
    }
    // Only a lost connection is logged here; Farewell logs a normal leaving.
    if (FGone) AppendGameLog(FStore.Directory(), glGame, ScreenText(FName, NameLength) + " lost the connection.");
  }
  FTerminal.Close();
  return Result;
}

// Refuses when a game file is missing, naming the first one. Otherwise sector 1 must exist,
// because ReadState and Update move a trader in an unknown sector there.
bool TVantrelGame::Open() {
  std::vector<std::string> Missing = MissingGameFiles(FStore.Directory());
  if (!Missing.empty()) {
    FTerminal.Write(std::string(Ansi::Reset) + "\r\nThere is no game in " + ScreenText(FStore.Directory(), 60) + " (" +
                    Missing.front() + " is missing).\r\nAsk the operator to create one with UNIFORGE.\r\n\r\n");
    return false;
  }
  {
    // The lock is scoped so it is released before the failure is logged.
    TGameLock Lock(FStore.Directory(), false);
    if (FStore.LoadConfig(FConfig) && FStore.LoadUniverse(FUniverse) && FUniverse.FindSector(1)) return true;
  }
  AppendGameLog(FStore.Directory(), glError, "The universe of this game cannot be read.");
  FTerminal.Write("\r\nThe universe of this game cannot be read.  Please tell the operator.\r\n\r\n");
  return false;
}

bool TVantrelGame::AskName() {
  // A QVUSER name is trimmed and cut to 40 characters; without one the caller has 120000 ms, two
  // minutes, to type it. Enter alone, a lost connection or a timeout means no game.
  FName = Trim(FOptions.UserName).substr(0, NameLength);
  while (FName.empty()) {
    FTerminal.Write(std::string(Ansi::Reset) + "\r\nWhat is your name, trader? ");
    std::string Line;
    TKeyReader::TLineResult Result = FKeys.ReadLine(Line, NameLength, 120000);
    if (Result != TKeyReader::lrLine) return false;
    FName = Trim(Line);
    if (FName.empty()) return false;  // Enter alone: no game today
  }
  return true;
}

// Loads the traders and, for an unknown name, adds a record with the starting credits, the holds
// of ship class 1 (20 when that class is missing) and today's turns, then saves, all under one
// lock.
bool TVantrelGame::Login() {
  bool IsNew = false;
  TPlayer Me;
  {
    TGameLock Lock(FStore.Directory());
    std::vector<TPlayer> Players;
    if (Lock.Held() && FStore.LoadConfig(FConfig) && FStore.LoadPlayers(Players)) {
      TPlayer* Found = FindPlayer(Players, FName);
      if (!Found) {
        IsNew = true;
        TPlayer Player;
        Player.Name = FName;
        Player.Credits = FConfig.StartCredits();
        const TShipClass* Ship = FUniverse.FindShip(1);
        Player.Holds = Ship ? Ship->Holds : 20;
        Player.Turns = FConfig.TurnsPerDay();
        Players.push_back(Player);
        Found = &Players.back();
      }
      FName = Found->Name;  // as first written
      // The operator flag follows this session's SYSOP at every login; LastOn is the time in
      // seconds from std::time.
      Found->Operator = FOptions.Operator;
      Found->LastOn = static_cast<int64_t>(std::time(nullptr));
      Me = *Found;
      // An empty Me.Name marks failure: it stays unset when the lock or a load fails and is
      // cleared here when saving fails.
      if (!FStore.SavePlayers(Players)) Me.Name.clear();
    }
  }
  if (Me.Name.empty()) {
    FTerminal.Write("\r\nYour trader record cannot be read or saved.  Please tell the operator.\r\n");
    return false;
  }
  AppendGameLog(FStore.Directory(), glGame,
                ScreenText(FName, NameLength) + (IsNew ? " joined the game" : " entered the game") +
                    (FOptions.CallerAddress.empty() ? "" : " from " + ScreenText(FOptions.CallerAddress, 60)) +
                    (FOptions.Operator ? " as operator." : "."));

  std::string Name = ScreenText(FName, NameLength);
  FTerminal.Write(Ansi::ClearScreen);
  Put(1, Ansi::TitleBar + Pad(" VANTREL  -  " + ScreenText(FConfig.GameName(), 50), 79));
  if (IsNew) {
    Put(4, std::string(Ansi::Yellow) + "Welcome to Vantrel, " + Name + "!");
    Put(6, "A " + ScreenText(FUniverse.FindShip(1) ? FUniverse.FindShip(1)->Name : "ship", 24) + " with " +
               std::to_string(Me.Holds) + " cargo holds and " + Thousands(Me.Credits) + " credits are yours.");
    Put(7, "Buy goods where ports sell them cheaply, sell them where ports pay well.");
    Put(8, "Every warp and every docking costs a turn; you have " + std::to_string(Me.Turns) + " today.");
  } else {
    Put(4, std::string(Ansi::Yellow) + "Welcome back, " + Name + "!");
    Put(6, "Your ship waits in sector " + std::to_string(Me.Sector) + " with " + Thousands(Me.Credits) +
               " credits aboard.");
    Put(7, "You have " + std::to_string(Me.Turns) + " turns left today.");
  }
  if (FOptions.Operator) Put(10, std::string(Ansi::Magenta) + "Operator access: press * on the main screen.");
  WaitKey();  // a caller who leaves or idles here is handled by the main loop
  return true;
}

// Loads this trader, and on request all traders and the ports, under a TGameLock built with false.
// A sector unknown to the universe is shown as 1 but not saved; the result is false when the lock,
// a load or the trader record is missing.
bool TVantrelGame::ReadState(TPlayer& Player, std::vector<TPlayer>* Everyone, std::vector<TPort>* Ports) {
  TGameLock Lock(FStore.Directory(), false);
  std::vector<TPlayer> Players;
  if (!Lock.Held() || !FStore.LoadPlayers(Players)) return false;
  if (Ports && !FStore.LoadPorts(*Ports)) return false;
  TPlayer* Found = FindPlayer(Players, FName);
  if (!Found) return false;
  Player = *Found;
  if (!FUniverse.FindSector(Player.Sector)) Player.Sector = 1;
  if (Everyone) *Everyone = Players;
  return true;
}

// Locks, reloads the traders (and the ports when WithPorts), applies Change to this trader and
// saves ports before traders. When Change returns false nothing is saved yet the result is true,
// so callers learn the outcome from what the lambda captured; false means the lock, a load, the
// trader or a save failed.
template <typename F>
bool TVantrelGame::Update(F Change, bool WithPorts) {
  TGameLock Lock(FStore.Directory());
  std::vector<TPlayer> Players;
  std::vector<TPort> Ports;
  if (!Lock.Held() || !FStore.LoadPlayers(Players) || (WithPorts && !FStore.LoadPorts(Ports))) return false;
  TPlayer* Me = FindPlayer(Players, FName);
  if (!Me) return false;
  if (!FUniverse.FindSector(Me->Sector)) Me->Sector = 1;
  if (!Change(*Me, Ports)) return true;
  return (!WithPorts || FStore.SavePorts(Ports)) && FStore.SavePlayers(Players);
}

// Returns ocGone on a lost connection and ocQuit on a timeout, setting the matching flag; after
// any real key, a buffered Enter is consumed too.
TVantrelGame::TOutcome TVantrelGame::WaitKey() {
  Put(24, std::string(Ansi::Grey) + "Press any key to continue...");
  int Key = FKeys.ReadKey(FOptions.IdleTimeoutMs >= 0 ? FOptions.IdleTimeoutMs : FConfig.IdleMinutes() * 60000);
  if (Key == KeyEnd) FGone = true;
  if (Key == KeyTimeout) FTimedOut = true;
  if (Key < 0) return Key == KeyEnd ? ocGone : ocQuit;
  FKeys.SkipBufferedEnter();
  return ocContinue;
}

// A Default of -1 shows no default and Enter then yields -1; text that is not a number yields -2.
// At most 9 characters are read, and Initial is shown and pre-filled. False when a lost connection
// or a timeout ended the line.
bool TVantrelGame::AskNumber(const std::string& Prompt, int64_t Default, int64_t& Value, const std::string& Initial) {
  std::string Shown = Prompt + (Default >= 0 ? " [" + std::to_string(Default) + "]" : "") + ": ";
  FTerminal.Write(std::string(Ansi::White) + Shown + Ansi::Reset + Initial);
  std::string Line = Initial;
  TKeyReader::TLineResult Result =
      FKeys.ReadLine(Line, 9, FOptions.IdleTimeoutMs >= 0 ? FOptions.IdleTimeoutMs : FConfig.IdleMinutes() * 60000);
  if (Result == TKeyReader::lrEnd) FGone = true;
  if (Result == TKeyReader::lrTimeout) FTimedOut = true;
  if (Result != TKeyReader::lrLine) return false;
  Line = Trim(Line);
  if (Line.empty())
    Value = Default;
  else if (!ParseNumber(Line, Value))
    Value = -2;  // not a number
  return true;
}

// Reloads the configuration on every redraw so a day advanced by upkeep shows at once, then draws
// from freshly read state; when that read fails, FMessage is discarded and nothing else is drawn.
void TVantrelGame::DrawMain() {
  TPlayer Me;
  std::vector<TPlayer> Players;
  std::vector<TPort> Ports;
  {
    TGameConfig Config;
    TGameLock Lock(FStore.Directory(), false);
    if (FStore.LoadConfig(Config)) FConfig = Config;  // the day moves on with upkeep
  }
  if (!ReadState(Me, &Players, &Ports)) {
    FTerminal.Write(std::string(Ansi::ClearScreen) + "The game data cannot be read right now.\r\n");
    FMessage.clear();
    return;
  }
  // ReadState has already mapped an unknown sector to 1, which Open made sure exists.
  const TSector* Sector = FUniverse.FindSector(Me.Sector);
  std::string S = Ansi::ClearScreen;
  FTerminal.Write(S);
  Put(1, Ansi::TitleBar + Pad(" VANTREL  -  " + ScreenText(FConfig.GameName(), 50), 64) +
             Pad("Day " + std::to_string(FConfig.Day()), 15));
  Put(3, std::string(Ansi::Yellow) + "Sector " + std::to_string(Me.Sector) + Ansi::Reset + "  " + Ansi::Cyan +
             ScreenText(Sector->Name, 50));
  std::string Warps;
  for (int Warp : Sector->Warps) Warps += (Warps.empty() ? "" : " - ") + std::to_string(Warp);
  Put(4, "Warps to: " + std::string(Ansi::Green) + Pad(Warps, 68));

  const TPort* Port = nullptr;
  // When several ports share a sector, the last one listed is shown.
  for (const TPort& Candidate : Ports)
    if (Candidate.Sector == Me.Sector) Port = &Candidate;
  if (Port) {
    Put(6, "Port: " + std::string(Ansi::White) + ScreenText(Port->Name, 40) + Ansi::Reset + "  (class " + Port->Trades +
               ")");
    for (int Good = 0; Good < GoodCount; ++Good) {
      char Line[100];
      std::snprintf(Line, sizeof Line, "  %-10s %-8s %7d units at %4lld cr each", GoodNames[Good],
                    Port->Sells(Good) ? "Selling" : "Buying", Port->Stock[static_cast<size_t>(Good)],
                    static_cast<long long>(Port->Price(Good)));
      Put(7 + Good, Line);
    }
  } else {
    Put(6, "No port in this sector.");
  }
  std::string Planets;
  for (const TPlanet& Planet : FUniverse.Planets)
    if (Planet.Sector == Me.Sector)
      Planets += (Planets.empty() ? "" : ", ") + ScreenText(Planet.Name, 30) + " (" + ScreenText(Planet.Kind, 12) + ")";
  if (!Planets.empty()) Put(11, "Planets: " + Pad(Planets, 69));
  std::string Others;
  for (const TPlayer& Other : Players)
    if (Other.Sector == Me.Sector && !SameName(Other.Name, FName))
      Others += (Others.empty() ? "" : ", ") + ScreenText(Other.Name, NameLength);
  Put(12, "Traders here: " + Pad(Others.empty() ? "none" : Others, 64));

  const TShipClass* Ship = FUniverse.FindShip(Me.Ship);
  Put(14, "Ship: " + std::string(Ansi::White) + Pad(ScreenText(Ship ? Ship->Name : "?", 18), 18) + Ansi::Reset +
              "Holds: " + std::to_string(Me.CargoTotal()) + "/" + std::to_string(Me.Holds) +
              "   Credits: " + std::string(Ansi::Yellow) + Thousands(Me.Credits) + Ansi::Reset +
              "   Turns: " + std::to_string(Me.Turns));
  Put(15, "Cargo: " + std::string(GoodNames[0]) + " " + std::to_string(Me.Cargo[0]) + "   " + GoodNames[1] + " " +
              std::to_string(Me.Cargo[1]) + "   " + GoodNames[2] + " " + std::to_string(Me.Cargo[2]));
  if (Me.Sector == 1) Put(17, std::string(Ansi::Cyan) + "The Stardock's shipyard is here: press S to visit it.");
  // FMessage is shown once and then cleared.
  if (!FMessage.empty()) Put(21, std::string(Ansi::Yellow) + ScreenText(FMessage, 79));
  FMessage.clear();
  Put(23, std::string(Ansi::Green) + "[M]ove  [T]rade  [S]hipyard  [R]ankings  [H]elp  [Q]uit" +
              (FOptions.Operator ? "  [*] Operator" : ""));
  Put(24, std::string(Ansi::White) + "Command: ");
}

TVantrelGame::TOutcome TVantrelGame::Move(int FirstDigit) {
  // Not on the last row: the echoed line end would scroll the screen.
  Put(21, "");
  FTerminal.Write(Ansi::Goto(22, 1) + Ansi::ClearLine);
  int64_t Target;
  // Pressing 4 on the main screen and then typing 2 asks for sector 42.
  if (!AskNumber("Warp to which sector (Enter to stay)", -1, Target,
                 FirstDigit ? std::string(1, static_cast<char>(FirstDigit)) : ""))
    return FGone ? ocGone : ocQuit;
  // Enter alone gives -1 and stays; -2 (not a number) fails the Target > 0 test below and is
  // reported as no warp.
  if (Target == -1) return ocContinue;
  TPlayer Me;
  if (!ReadState(Me)) return ocContinue;
  const TSector* Here = FUniverse.FindSector(Me.Sector);
  // This first check only chooses the message; the move itself is checked again inside Update.
  bool Adjacent = Target > 0 && std::find(Here->Warps.begin(), Here->Warps.end(), Target) != Here->Warps.end();
  if (!Adjacent) {
    FMessage = Target == Me.Sector ? "You are in that sector already." : "There is no warp from here to that sector.";
    return ocContinue;
  }
  bool Moved = false;
  // Turns and the warp are checked against freshly loaded data; Moved tells a saved move from a
  // declined one.
  bool Saved = Update(
      [&](TPlayer& P, std::vector<TPort>&) {
        if (P.Turns <= 0) return false;
        // Someone else may have moved this ship meanwhile (another node).
        const TSector* From = FUniverse.FindSector(P.Sector);
        if (std::find(From->Warps.begin(), From->Warps.end(), Target) == From->Warps.end()) return false;
        P.Sector = static_cast<int>(Target);
        --P.Turns;
        Moved = true;
        return true;
      },
      false);
  const TSector* There = FUniverse.FindSector(static_cast<int>(Target));
  if (!Saved)
    FMessage = "The game data could not be saved; you stay where you are.";
  else if (!Moved)
    FMessage = "You have no turns left today.  Upkeep gives you new ones.";
  else
    FMessage = "Warped to sector " + std::to_string(Target) + " (" + ScreenText(There->Name, 40) + ").";
  return ocContinue;
}

// Docking costs one turn, charged once before any goods change hands.
TVantrelGame::TOutcome TVantrelGame::Trade() {
  TPlayer Me;
  std::vector<TPort> Ports;
  if (!ReadState(Me, nullptr, &Ports)) return ocContinue;
  auto FindPort = [](std::vector<TPort>& List, int Sector) -> TPort* {
    for (TPort& Port : List)
      if (Port.Sector == Sector) return &Port;
    return nullptr;
  };
  TPort* Port = FindPort(Ports, Me.Sector);
  if (!Port) {
    FMessage = "There is no port in this sector.";
    return ocContinue;
  }
  int Sector = Me.Sector;
  // For goods the port sells, buying needs stock, a free hold and credits for one unit; for goods
  // it buys, selling needs stock and cargo of that good. When nothing is possible no turn is
  // spent.
  bool Possible = false;
  for (int Good = 0; Good < GoodCount; ++Good) {
    auto G = static_cast<size_t>(Good);
    if (Port->Sells(Good))
      Possible |= Port->Stock[G] > 0 && Me.CargoTotal() < Me.Holds && Me.Credits >= Port->Price(Good);
    else
      Possible |= Port->Stock[G] > 0 && Me.Cargo[G] > 0;
  }
  if (!Possible) {
    FMessage = "Nothing to trade: the port wants none of your cargo and you cannot buy here.";
    return ocContinue;
  }
  bool Docked = false;
  // The lambda also checks that the ship is still in this sector.
  if (!Update(
          [&](TPlayer& P, std::vector<TPort>&) {
            if (P.Turns <= 0 || P.Sector != Sector) return false;
            --P.Turns;
            Docked = true;
            return true;
          },
          false)) {
    FMessage = "The game data could not be saved.";
    return ocContinue;
  }
  if (!Docked) {
    FMessage = "You have no turns left today.  Upkeep gives you new ones.";
    return ocContinue;
  }

  std::string PortName = ScreenText(Port->Name, 40);
  std::string Summary;
  int Row = 10;
  bool Shown = false;
  // Selling first frees the holds for what is bought after.
  for (bool Selling : {true, false}) {
    for (int Good = 0; Good < GoodCount; ++Good) {
      auto G = static_cast<size_t>(Good);
      // State is reloaded before each good, so the limits include the trades just made and those
      // of other sessions.
      if (!ReadState(Me, nullptr, &Ports) || !(Port = FindPort(Ports, Sector))) return ocContinue;
      // The selling pass offers only goods the port buys, the buying pass only goods it sells.
      if (Port->Sells(Good) == Selling) continue;
      int64_t Price = Port->Price(Good);
      // The largest possible amount becomes the default answer: holds 20, cargo 5, credits 1000,
      // price 80 and stock 500 give min(500, 15, 12) = 12 when buying.
      int64_t Max = Selling ? std::min(Me.Cargo[G], Port->Stock[G])
                            : std::min<int64_t>({Port->Stock[G], Me.Holds - Me.CargoTotal(), Me.Credits / Price});
      // The port screen is drawn once, with the state read for the first good.
      if (!Shown) {
        Shown = true;
        FTerminal.Write(Ansi::ClearScreen);
        Put(1, Ansi::TitleBar + Pad(" Docked at " + PortName + " in sector " + std::to_string(Sector), 79));
        for (int Each = 0; Each < GoodCount; ++Each) {
          char Line[100];
          std::snprintf(Line, sizeof Line, "  %-10s %-8s %7d units at %4lld cr     you carry %d", GoodNames[Each],
                        Port->Sells(Each) ? "Selling" : "Buying", Port->Stock[static_cast<size_t>(Each)],
                        static_cast<long long>(Port->Price(Each)), Me.Cargo[static_cast<size_t>(Each)]);
          Put(3 + Each, Line);
        }
        Put(7, "Credits: " + Thousands(Me.Credits) + "   Free holds: " + std::to_string(Me.Holds - Me.CargoTotal()));
      }
      // Goods with nothing to trade get no prompt.
      if (Max <= 0) continue;
      FTerminal.Write(Ansi::Goto(Row++, 1) + Ansi::ClearLine);
      int64_t Wanted;
      if (!AskNumber(std::string(Selling ? "Sell" : "Buy") + " how many holds of " + GoodNames[Good] + " at " +
                         std::to_string(Price) + " cr",
                     Max, Wanted))
        return FGone ? ocGone : ocQuit;
      if (Wanted == -2) {
        Put(Row++, "That is not a number.");
        continue;
      }
      // Zero skips the good.
      if (Wanted <= 0) continue;
      int64_t Done = 0, Amount = 0;
      bool Saved = Update(
          [&](TPlayer& P, std::vector<TPort>& Fresh) {
            TPort* Here = FindPort(Fresh, Sector);
            if (!Here || P.Sector != Sector) return false;
            int64_t Unit = Here->Price(Good);
            // The port and the ship may have changed while the caller typed.
            int64_t Limit = Selling ? std::min(P.Cargo[G], Here->Stock[G])
                                    : std::min<int64_t>({Here->Stock[G], P.Holds - P.CargoTotal(), P.Credits / Unit});
            // The answer is cut to what is still possible; when nothing is, the lambda declines
            // and Done stays 0.
            Done = std::min(Wanted, Limit);
            if (Done <= 0) return false;
            Amount = Done * Unit;
            P.Credits += Selling ? Amount : -Amount;
            P.Cargo[G] += static_cast<int>(Selling ? -Done : Done);
            Here->Stock[G] -= static_cast<int>(Done);
            ++P.Trades;
            return true;
          },
          true);
      if (!Saved) {
        FMessage = "The game data could not be saved.";
        return ocContinue;
      }
      std::string Line = Done > 0 ? std::string(Selling ? "Sold " : "Bought ") + std::to_string(Done) + " " +
                                        GoodNames[Good] + " for " + Thousands(Amount) + " cr."
                                  : std::string("The port cannot trade that much any more.");
      Put(Row++, std::string(Ansi::Yellow) + Line);
      // Only real trades go into the message shown on the main screen after the key wait.
      if (Done > 0) Summary += (Summary.empty() ? "" : " ") + Line;
    }
  }
  FMessage = Summary.empty() ? "You traded nothing." : Summary;
  return WaitKey();
}

TVantrelGame::TOutcome TVantrelGame::Shipyard() {
  TPlayer Me;
  if (!ReadState(Me)) return ocContinue;
  if (Me.Sector != 1) {
    FMessage = "The shipyard is at the Stardock in sector 1.";
    return ocContinue;
  }
  const TShipClass* Current = FUniverse.FindShip(Me.Ship);
  // The trade-in is half the current class's price: a ship priced 6000 is worth 3000, so one
  // priced 18000 needs 15000 more credits.
  int64_t TradeIn = Current ? Current->Price / 2 : 0;
  FTerminal.Write(Ansi::ClearScreen);
  Put(1, Ansi::TitleBar + Pad(" Stardock shipyard", 79));
  int Row = 3;
  for (const TShipClass& Ship : FUniverse.Ships) {
    // Rows 3 to 15 hold at most 13 classes.
    if (Row > 15) break;
    char Line[120];
    std::snprintf(Line, sizeof Line, "  %2d  %-24s %5d holds %12s cr%s", Ship.Number, ScreenText(Ship.Name, 24).c_str(),
                  Ship.Holds, Thousands(Ship.Price).c_str(), Ship.Number == Me.Ship ? "   (yours)" : "");
    Put(Row++, Line);
  }
  Put(Row + 1, "Your ship is worth " + Thousands(TradeIn) + " cr in trade; you have " + Thousands(Me.Credits) + " cr.");
  FTerminal.Write(Ansi::Goto(Row + 3, 1));
  int64_t Choice;
  if (!AskNumber("Buy which ship (Enter for none)", -1, Choice)) return FGone ? ocGone : ocQuit;
  const TShipClass* Wanted = FUniverse.FindShip(static_cast<int>(Choice));
  // Enter alone (-1) leaves; text that is not a number arrives as -2 and is handled like any other
  // number that names no class.
  if (Choice == -1) return ocContinue;
  if (!Wanted || Wanted->Number == Me.Ship) {
    FMessage = "No ship bought.";
    return ocContinue;
  }
  std::string Refusal;
  // Sector, price and cargo are checked again on fresh data; Refusal carries the reason out of the
  // lambda.
  bool Saved = Update(
      [&](TPlayer& P, std::vector<TPort>&) {
        const TShipClass* Old = FUniverse.FindShip(P.Ship);
        int64_t Value = Old ? Old->Price / 2 : 0;
        if (P.Sector != 1)
          Refusal = "The shipyard is at the Stardock in sector 1.";
        else if (P.Credits + Value < Wanted->Price)
          Refusal = "You cannot afford the " + Wanted->Name + ".";
        else if (P.CargoTotal() > Wanted->Holds)
          Refusal = "Your cargo would not fit; sell some first.";
        if (!Refusal.empty()) return false;
        // The trade-in is credited and the new price charged in one step.
        P.Credits += Value - Wanted->Price;
        P.Ship = Wanted->Number;
        P.Holds = Wanted->Holds;
        return true;
      },
      false);
  if (!Saved)
    FMessage = "The game data could not be saved.";
  else if (!Refusal.empty())
    FMessage = Refusal;
  else
    FMessage = "You fly out of the Stardock in your new " + ScreenText(Wanted->Name, 30) + ".";
  return ocContinue;
}

TVantrelGame::TOutcome TVantrelGame::Rankings() {
  TPlayer Me;
  std::vector<TPlayer> Players;
  if (!ReadState(Me, &Players)) return ocContinue;
  // Stable sort by net worth, highest first; traders of equal worth keep their order in the trader
  // file.
  std::stable_sort(Players.begin(), Players.end(),
                   [&](const TPlayer& A, const TPlayer& B) { return NetWorth(A, FUniverse) > NetWorth(B, FUniverse); });
  FTerminal.Write(Ansi::ClearScreen);
  Put(1, Ansi::TitleBar + Pad(" Top traders of " + ScreenText(FConfig.GameName(), 50), 79));
  Put(3, std::string(Ansi::White) + "Rank  Trader                                    Sector        Net worth");
  // Only the top 15 are listed; the caller's own row is yellow.
  for (size_t Index = 0; Index < Players.size() && Index < 15; ++Index) {
    char Line[120];
    std::snprintf(Line, sizeof Line, "%4zu  %-40s  %6d  %15s", Index + 1, ScreenText(Players[Index].Name, 40).c_str(),
                  Players[Index].Sector, Thousands(NetWorth(Players[Index], FUniverse)).c_str());
    Put(4 + static_cast<int>(Index),
        (SameName(Players[Index].Name, FName) ? std::string(Ansi::Yellow) : std::string()) + Line);
  }
  return WaitKey();
}

TVantrelGame::TOutcome TVantrelGame::Help() {
  FTerminal.Write(Ansi::ClearScreen);
  Put(1, Ansi::TitleBar + Pad(" How to play Vantrel", 79));
  const char* Lines[] = {
      "You are a trader with a ship, some credits and a number of turns each day.",
      "Make as much money as you can: buy goods where a port sells them cheaply and",
      "sell them where another port pays well.  A port that has little left asks",
      "more; a port that still wants much pays more.",
      "",
      "  M or a digit  warp to a neighbouring sector (one turn)",
      "  T             dock at the port here and trade (one turn)",
      "  S             visit the shipyard at the Stardock, sector 1",
      "  R             the top traders",
      "  Q             leave the game; your ship waits where it is",
      "",
      "Turns come back when the operator's upkeep runs, once a day.",
  };
  int Row = 3;
  for (const char* Line : Lines) Put(Row++, Line);
  return WaitKey();
}

// Shows session and game facts; T sets the operator's own turns back to the daily number rather
// than adding to them.
TVantrelGame::TOutcome TVantrelGame::OperatorScreen() {
  TPlayer Me;
  std::vector<TPlayer> Players;
  if (!ReadState(Me, &Players)) return ocContinue;
  FTerminal.Write(Ansi::ClearScreen);
  Put(1, Ansi::TitleBar + Pad(" Operator", 79));
  Put(3, "Caller address:  " + ScreenText(FOptions.CallerAddress.empty() ? "(local)" : FOptions.CallerAddress, 60));
  Put(4, "Game directory:  " + ScreenText(FStore.Directory(), 60));
  Put(5, "Day:             " + std::to_string(FConfig.Day()));
  Put(6, "Traders:         " + std::to_string(Players.size()));
  Put(7, "Turns per day:   " + std::to_string(FConfig.TurnsPerDay()));
  Put(9, "T  restore your turns for today;  any other key returns.");
  FTerminal.Write(Ansi::Goto(11, 1));
  int Key = FKeys.ReadKey(FOptions.IdleTimeoutMs >= 0 ? FOptions.IdleTimeoutMs : FConfig.IdleMinutes() * 60000);
  if (Key == KeyEnd) return ocGone;
  // A timeout gives ocQuit, and the main loop shows the idle farewell.
  if (Key == KeyTimeout) {
    FTimedOut = true;
    return ocQuit;
  }
  FKeys.SkipBufferedEnter();
  if (Upper(Key) == 'T') {
    int Turns = FConfig.TurnsPerDay();
    if (Update(
            [&](TPlayer& P, std::vector<TPort>&) {
              P.Turns = Turns;
              return true;
            },
            false))
      FMessage = "Your turns are restored.";
  }
  return ocContinue;
}

// Reads the trader once more to tell where the ship waits; when that fails the line is left out.
// The leaving is always logged.
void TVantrelGame::Farewell(const std::string& Reason) {
  TPlayer Me;
  bool Known = ReadState(Me);
  std::string Text = std::string(Ansi::ClearScreen) + Ansi::Reset;
  if (!Reason.empty()) Text += "\r\n" + Reason + "\r\n";
  Text += "\r\nFarewell, " + ScreenText(FName, NameLength) + ".";
  if (Known) Text += "\r\nYour ship waits in sector " + std::to_string(Me.Sector) + ".";
  Text += "\r\n\r\n";
  FTerminal.Write(Text);
  AppendGameLog(FStore.Directory(), glGame, ScreenText(FName, NameLength) + " left the game.");
}
