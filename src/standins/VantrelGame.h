#pragma once
// The demo game behind VNTREL.EXE: a small space trading game. A trader
// warps between sectors, buys goods where ports sell them cheaply and sells
// them where ports pay well, and may trade up to a bigger ship at the
// Stardock. Moves and dockings cost turns; the upkeep program gives them back
// once a day. Everything lives in the game directory's data files, re-read
// and written under the game lock for every action, so players on several
// nodes (and the upkeep program) share one universe.

#include <string>
#include <vector>

#include "standins/GameData.h"
#include "standins/Terminal.h"

struct TProgramArgs;

struct TGameOptions {
  std::string Directory;      // DATA; the current directory when empty
  std::string UserName;       // QVUSER; asked for when empty
  bool Operator = false;      // SYSOP
  std::string CallerAddress;  // IP
  int IdleTimeoutMs = -1;     // the game's own setting when negative
};
TGameOptions GameOptionsFromArgs(const TProgramArgs& Args);

class TVantrelGame {
 public:
  TVantrelGame(TTerminal& Terminal, TGameOptions Options);
  // Plays until the caller quits, leaves or stays idle too long, then closes
  // the terminal. 0 after a game, 1 when there was no game to play.
  int Run();

 private:
  enum TOutcome { ocContinue, ocQuit, ocGone };
  bool Open();
  bool AskName();
  bool Login();
  void DrawMain();
  TOutcome Move(int FirstDigit);
  TOutcome Trade();
  TOutcome Shipyard();
  TOutcome Rankings();
  TOutcome Help();
  TOutcome OperatorScreen();
  void Farewell(const std::string& Reason);

  // Runs Change on the fresh player record (and ports) under the game lock
  // and saves what it changed. False when the data could not be read or saved.
  template <typename F>
  bool Update(F Change, bool WithPorts);
  bool ReadState(TPlayer& Player, std::vector<TPlayer>* Everyone = nullptr, std::vector<TPort>* Ports = nullptr);

  TOutcome WaitKey();
  // A number typed at a prompt; false when the caller left or idled out.
  bool AskNumber(const std::string& Prompt, int64_t Default, int64_t& Value, const std::string& Initial = "");
  void Put(int Row, const std::string& Text);

  TTerminal& FTerminal;
  TKeyReader FKeys;
  TGameOptions FOptions;
  TGameStore FStore;
  TUniverse FUniverse;  // the map and ship classes; only the universe creator changes them
  TGameConfig FConfig;
  std::string FName;
  std::string FMessage;  // result of the last command, shown on the next screen
  bool FGone = false;
  bool FTimedOut = false;
};
