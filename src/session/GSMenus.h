#pragma once
// The menus of one session, run on the session's thread.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "session/SessionHost.h"

class TSession;
struct TGameNode;

// One game as the game list shows it to a caller.
struct TGameListEntry {
  char Letter;
  std::string Title;
  bool Active;
  bool Access;
};

// The two-column game list: entries of at most 37 characters, the right
// column starting at character 40.
std::string GameListText(const std::vector<TGameListEntry>& Games, bool Admin);

// Breaks a text into lines of at most Width characters at blanks; a longer
// word is cut at the width.
std::vector<std::string> WordWrap(const std::string& Text, size_t Width);

class TMenus {
 public:
  explicit TMenus(TSession& Session);
  // The menu loop; it ends only when the session's thread ends.
  [[noreturn]] void Run();

 private:
  bool Listed(const TGameNode* Game) const;
  void ShowGameList();
  void ShowMainMenu();
  void ShowDescriptionMenu();
  void ShowGameDescription(const TGameNode& Game);
  void ShowWhoIsOn(bool Admins);
  void ShowRemoteMenu();
  void ShowStats();
  void SendTextFile(const std::string& Path);
  void ShowNotice(const std::string& Text);
  bool RequireGlobal(bool Tell);
  int SelectNode();
  char SelectGame(bool NoNewline);
  // The game list and the question for a game: the game when the caller may
  // use it, else none, with the reason shown unless he pressed Q.
  TGameNode* AskForGame(bool NoNewline, char& Letter);
  // The cached screen's text when it can be used, reloading a changed file.
  bool UseScreenCache(TMenuScreen Which, const std::string& FileName, std::string& Text);
  // A file that could not be opened: the error in the server's log, the caller told.
  void ReportUnopened(const std::string& Path, int Error);
  void SetNodeStatus(const std::string& Text);
  void Throttle();
  void Acted();
  void Echo(uint8_t Key);
  void MainKey(uint8_t Key);
  void RemoteKey(uint8_t Key);
  void RunUpkeep();
  void WatchNode();
  void Watch(int Target);
  void StopWatcherWithoutAccess(char Letter);

  TSession& S;
  bool FDescriptionView = false;
  bool FKeyActed = true;
  bool FRemote = false;
  std::chrono::steady_clock::time_point FLastAction{};
};
