/*
 * Keeps the log viewer's state: two pages of log tabs, the active tab of each page, the active
 * page, and one search that carries over between tabs. Commands that change the tabs reload or
 * rewrite log files and then call OnChanged, which the window uses to redraw. A log that does not
 * exist yet is created holding only its initial line. Purge rewrites the log to that same single
 * line.
 */
#include "admin/ErrorLog.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "platform/Files.h"
#include "platform/SystemInfo.h"

namespace {

std::string Upper(std::string Text) {
  for (char& C : Text) C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
  return Text;
}

// Word characters for the whole-word test: letters, digits and underscore.
bool WordCharacter(char C) { return std::isalnum(static_cast<unsigned char>(C)) || C == '_'; }

// A new or purged log: its initial line alone. The viewer reports no file
// errors of its own.
void WriteInitialLog(const std::string& Path, const std::string& Line) {
  TFileStream File;
  std::string Text = Line + "\n";
  if (File.Create(Path)) File.Write(Text.data(), static_cast<int64_t>(Text.size()));
}

}  // namespace

// Hours 0 and 12 both show as 12. For example, 00:05 gives "12:05:00 AM" and 13:30 gives "01:30:00
// PM".
std::string InitialLogLine(TLogKind Kind, const std::tm& Time) {
  // Written by hand, not by the locale: the line reads the same in every one
  // (some have no AM and PM at all).
  int Hour12 = Time.tm_hour % 12 == 0 ? 12 : Time.tm_hour % 12;
  char Stamp[64];
  std::snprintf(Stamp, sizeof Stamp, "%02d/%02d/%04d %02d:%02d:%02d %s", Time.tm_mon + 1, Time.tm_mday,
                Time.tm_year + 1900, Hour12, Time.tm_min, Time.tm_sec, Time.tm_hour < 12 ? "AM" : "PM");
  return std::string(Kind == lkError ? "QVerror log initialized " : "QVGame log initialized ") + Stamp;
}

std::string GameLogPath(const std::string& Directory, TLogKind Kind) {
  return ResolveFileNoCase(Directory, Kind == lkError ? "QVERR.LOG" : "QVGAME.LOG");
}

size_t TLogSearch::Find(const std::string& Log, const std::string& Text, const TSearchOptions& Options) {
  // A new search text starts over from the beginning (downward) or the end (upward). Changing only
  // the options keeps the position.
  if (Text != FText) FPosition = -1;
  FText = Text;
  FOptions = Options;
  if (Text.empty()) return NotFound;
  // Uppercasing keeps the length unchanged, so an offset found here is also an offset into Log.
  std::string Haystack = Options.MatchCase ? Log : Upper(Log);
  std::string Needle = Options.MatchCase ? Text : Upper(Text);
  for (;;) {
    size_t At;
    if (Options.Down) {
      // Downward, the search starts one character after the last match's start, so overlapping
      // matches are found too.
      size_t From = FPosition < 0 ? 0 : static_cast<size_t>(FPosition);
      At = From > Haystack.size() ? NotFound : Haystack.find(Needle, From);
    } else {
      // Upward, a match must end at or before the last match's start. It is searched for by its
      // start, Limit minus the needle length.
      size_t Limit = FPosition < 0 ? Haystack.size() : std::min(Haystack.size(), static_cast<size_t>(FPosition));
      At = Limit < Needle.size() ? NotFound : Haystack.rfind(Needle, Limit - Needle.size());
    }
    if (At == NotFound) return NotFound;
    int64_t Place = static_cast<int64_t>(At) + 1;
    // For a match at 0-based position 5: downward stores 6, so the next search starts at 6; upward
    // stores 5, so the next match must end by position 5.
    FPosition = Options.Down ? Place : Place - 1;
    bool WordBefore = At > 0 && WordCharacter(Log[At - 1]);
    bool WordAfter = At + Needle.size() < Log.size() && WordCharacter(Log[At + Needle.size()]);
    // A rejected match still moves the position. For example, "cat" whole-word in "cat catalog"
    // matches at 0, then skips 4 and finds nothing more.
    if (Options.WholeWord && (WordBefore || WordAfter)) continue;
    return At;
  }
}

std::tm TfErrorLog::Time() const {
  if (Now) return Now();
  std::time_t Seconds = std::time(nullptr);
  std::tm Local{};
  ::localtime_r(&Seconds, &Local);
  return Local;
}

void TfErrorLog::Changed() {
  if (OnChanged) OnChanged();
}

void TfErrorLog::Load(TLogTab& Tab, TLogKind Kind) {
  int Error = 0;
  // On a successful read the tab holds the file's current text.
  if (ReadTextFile(Tab.Path, Tab.Text, Error)) return;
  if (FileExists(Tab.Path)) {
    Tab.Text.clear();  // there but unreadable: shown empty
    return;
  }
  std::string Line = InitialLogLine(Kind, Time());
  Tab.Text = Line + "\n";
  WriteInitialLog(Tab.Path, Line);
}

void TfErrorLog::OpenLog(TLogKind Kind, const std::string& Path, const std::string& Caption) {
  std::vector<TLogTab>& Tabs = FTabs[Kind];
  auto Same = std::find_if(Tabs.begin(), Tabs.end(), [&](const TLogTab& Tab) { return Tab.Path == Path; });
  if (Same == Tabs.end()) {
    Tabs.push_back({Caption, Path, ""});
    // push_back may invalidate Same, so it is taken again from the new end.
    Same = Tabs.end() - 1;
  }
  Load(*Same, Kind);
  FActive[Kind] = static_cast<int>(Same - Tabs.begin());
  FPage = Kind;
  Changed();
}

void TfErrorLog::OpenGameLog(const std::string& Directory, const std::string& Caption) {
  OpenLog(FPage, GameLogPath(Directory, FPage), Caption);
}

void TfErrorLog::CloseActive() {
  std::vector<TLogTab>& Tabs = FTabs[FPage];
  int Closing = FActive[FPage];
  if (Closing < 0 || Closing >= static_cast<int>(Tabs.size())) return;
  int Count = static_cast<int>(Tabs.size());
  // Closing the first of three tabs gives Next 2, which becomes 1 after the erase: the former last
  // tab. Closing index 2 gives 1. Closing the only tab leaves -1.
  int Next = (Closing + Count - 1) % Count;
  Tabs.erase(Tabs.begin() + Closing);
  FActive[FPage] = Tabs.empty() ? -1 : Next > Closing ? Next - 1 : Next;
  Changed();
}

void TfErrorLog::CloseAll() {
  for (TLogKind Page : {lkGame, lkError}) {
    FTabs[Page].clear();
    FActive[Page] = -1;
  }
  Changed();
}

void TfErrorLog::Refresh() {
  int Index = FActive[FPage];
  if (Index < 0) return;
  Load(FTabs[FPage][static_cast<size_t>(Index)], FPage);
  Changed();
}

void TfErrorLog::Purge() {
  int Index = FActive[FPage];
  if (Index < 0) return;
  TLogTab& Tab = FTabs[FPage][static_cast<size_t>(Index)];
  std::string Line = InitialLogLine(FPage, Time());
  Tab.Text = Line + "\n";
  WriteInitialLog(Tab.Path, Line);
  Changed();
}

void TfErrorLog::SetActiveTab(TLogKind Page, int Index) {
  // -1 is allowed, which is what a tab widget reports when it becomes empty. Any other
  // out-of-range index is ignored.
  if (Index >= -1 && Index < static_cast<int>(FTabs[Page].size())) FActive[Page] = Index;
}

void TfErrorLog::SetActivePage(TLogKind Page) { FPage = Page; }

const TLogTab* TfErrorLog::ActiveLog() const {
  int Index = FActive[FPage];
  return Index < 0 ? nullptr : &FTabs[FPage][static_cast<size_t>(Index)];
}
