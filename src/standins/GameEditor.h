#pragma once
// The editor behind QVEDIT.EXE: a few settings of "QVCFIG.DAT" and the alien
// races of "SOLVAR/XNONS.LST" (kept in step with "SOLVAR/XNON.DAT", the
// definitions the universe creator starts a game from).

#include <string>

#include "standins/GameData.h"
#include "standins/RaceList.h"
#include "standins/Terminal.h"
#include "standins/VantrelGame.h"

class TGameEditor {
 public:
  TGameEditor(TTerminal& Terminal, TGameOptions Options);
  // Edits until the operator quits or leaves, then closes the terminal.
  // 0 after editing, 1 when there was no game to edit.
  int Run();

 private:
  bool DrawMain();
  void EditSetting(int Choice);
  void Races();
  void AddRace();
  void RemoveRace();
  // A line typed at a prompt; false when the operator left or idled out.
  bool Ask(const std::string& Prompt, std::string& Answer, size_t MaxLength);
  bool SaveRaces(const TRaceList& Races);
  void Put(int Row, const std::string& Text);
  void Log(const std::string& Text);

  TTerminal& FTerminal;
  TKeyReader FKeys;
  TGameOptions FOptions;
  TGameStore FStore;
  std::string FMessage;
  bool FDone = false;
};
