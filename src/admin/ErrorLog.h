#pragma once
// The game logs that the game programs write in every game directory, the
// error log "QVERR.LOG" and the game log "QVGAME.LOG", as the log viewer
// holds them: any number of logs on two pages, one tab each, read-only, with
// a search over the shown text, reload and purge. The viewer window
// (TfErrorLogForm) shows this state and calls these commands.

#include <array>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

enum TLogKind { lkError = 0, lkGame = 1 };

// "QVerror log initialized " or "QVGame log initialized " and the time as
// "mm/dd/yyyy hh:nn:ss AM".
std::string InitialLogLine(TLogKind Kind, const std::tm& Time);
// The log of that kind in a game directory.
std::string GameLogPath(const std::string& Directory, TLogKind Kind);

struct TSearchOptions {
  bool Down = true;
  bool WholeWord = false;
  bool MatchCase = false;
};

// Search from where the last match was. The position is -1 before the first
// search (or after the text changed), else the 1-based place of the last
// match (downward) or one before it (upward).
class TLogSearch {
 public:
  static constexpr size_t NotFound = std::string::npos;
  // The 0-based start of the next occurrence of Text in Log, or NotFound.
  size_t Find(const std::string& Log, const std::string& Text, const TSearchOptions& Options);
  const std::string& LastText() const { return FText; }
  const TSearchOptions& LastOptions() const { return FOptions; }
  int64_t Position() const { return FPosition; }

 private:
  std::string FText;
  TSearchOptions FOptions;
  int64_t FPosition = -1;
};

struct TLogTab {
  std::string Caption;
  std::string Path;  // the file, kept out of sight
  std::string Text;  // as it was when loaded
};

class TfErrorLog {
 public:
  static constexpr const char* Caption = "QVCC Logs Files";
  static constexpr const char* PageCaptions[2] = {"Error Logs", "Game Logs"};

  // The clock of the initial lines; tests set it.
  std::function<std::tm()> Now;

  // The tab of that kind and path, reloaded; else a new tab, the file made
  // with its initial line when it does not exist. The tab becomes active.
  void OpenLog(TLogKind Kind, const std::string& Path, const std::string& Caption);
  // The log of a game directory of the kind of the active page.
  void OpenGameLog(const std::string& Directory, const std::string& Caption);
  // Closes the active page's active tab; the one before it (wrapping) becomes active.
  void CloseActive();
  void CloseAll();
  void Refresh();
  // The active log emptied to its initial line, on screen and on disk.
  void Purge();

  const std::vector<TLogTab>& Tabs(TLogKind Page) const { return FTabs[Page]; }
  int ActiveTab(TLogKind Page) const { return FActive[Page]; }
  void SetActiveTab(TLogKind Page, int Index);
  TLogKind ActivePage() const { return FPage; }
  void SetActivePage(TLogKind Page);
  const TLogTab* ActiveLog() const;

  // Kept across tabs and pages.
  TLogSearch Search;

  // The window follows the state through this.
  std::function<void()> OnChanged;

 private:
  void Load(TLogTab& Tab, TLogKind Kind);
  void Changed();
  std::tm Time() const;
  std::array<std::vector<TLogTab>, 2> FTabs;
  std::array<int, 2> FActive{-1, -1};
  TLogKind FPage = lkError;
};
