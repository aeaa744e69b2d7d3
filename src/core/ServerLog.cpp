/*
 * Keeps the server's reports: a screen log of the last 18 lines, a log file of time-stamped,
 * tagged lines, and the status line with a history of its last 11 texts. LogLine writes to both
 * screen and file. LogError does the same in red under the ERROR tag and remembers the text as the
 * last error. LogNode writes to the file only. Control characters are replaced before a text
 * reaches the screen or the file.
 */
#include "core/ServerLog.h"

#include <cstdio>
#include <ctime>

namespace {
// Never truncates: "TASK:" becomes "TASK:   ". A tag field of 8 or more characters is followed
// directly by the text.
std::string PadRight(const std::string& Text, size_t Width) {
  return Text.size() >= Width ? Text : Text + std::string(Width - Text.size(), ' ');
}

// Whatever a caller managed to put into a text, it never starts a line of
// its own in the log, nor drives the terminal the log is shown on.
std::string OneLine(std::string Text) {
  // "A\nB" becomes "A#B"; bytes of 128 and above are left as they are.
  for (char& Each : Text)
    if (static_cast<unsigned char>(Each) < 32 || Each == 127) Each = '#';
  return Text;
}
}  // namespace

std::string TServerLog::TagField(const std::string& Tag) { return PadRight(Tag + ":", 8); }

std::string TServerLog::FileLine(const std::string& Tag, const std::string& Text) {
  std::time_t Now = std::time(nullptr);
  std::tm Local{};
  ::localtime_r(&Now, &Local);
  char Stamp[64];
  std::snprintf(Stamp, sizeof Stamp, "%02d/%02d/%04d %02d:%02d:%02d - ", Local.tm_mon + 1, Local.tm_mday,
                Local.tm_year + 1900, Local.tm_hour, Local.tm_min, Local.tm_sec);
  return Stamp + TagField(Tag) + Text;
}

void TServerLog::Screen(const std::string& Text, uint32_t Colour) {
  FScreen.push_back({OneLine(Text), Colour});
  while (FScreen.size() > ScreenLines) FScreen.pop_front();
  if (OnScreenLine) OnScreenLine(FScreen.back());
}

void TServerLog::File(const std::string& Tag, const std::string& Text) {
  // A line that cannot be written is lost; the server goes on.
  if (FFile.IsOpen() && !Text.empty()) FFile.WriteLine(FileLine(Tag, OneLine(Text)));
}

void TServerLog::LogLine(const std::string& Text, const std::string& Tag) {
  Screen(Text, clOlive);
  File(Tag, Text);
}

void TServerLog::LogError(const std::string& Text) {
  FLastError = Text;
  Screen(Text, clRed);
  File("ERROR", Text);
}

void TServerLog::LogNode(int NodeNumber, const std::string& Address, const std::string& Text) {
  File("TRACE", "Node " + PadRight(std::to_string(NodeNumber), 3) +
                    " IP: " + PadRight(Address.empty() ? "Unknown" : Address, 15) + " " + Text);
}

void TServerLog::OpenLog(bool New) {
  CloseLog();
  // The first name that opens wins; Index 1 tries "XARN.LOG1", up to "XARN.LOG9".
  for (int Index = 0; Index < 10; ++Index) {
    std::string Name = Index == 0 ? "XARN.LOG" : "XARN.LOG" + std::to_string(Index);
    if (FFile.Open(Name, New)) return;
  }
}

void TServerLog::CloseLog() { FFile.Close(); }

void TServerLog::SetStatus(const std::string& Text) {
  // A colour set by SetStatusColour applies to this one status, after which green is used. Until
  // then the status is cyan.
  FStatusColour = FNextStatusColour;
  FStatusText = Text;
  FNextStatusColour = clGreen;
  if (FStatusHistory.size() >= StatusHistoryMax) FStatusHistory.pop_front();
  FStatusHistory.push_back(Text);
  if (OnStatus) OnStatus();
}

std::string TServerLog::StatusHint() const {
  std::string Hint;
  // A history of "A" then "B" gives "A\r\nB".
  for (size_t Index = 0; Index < FStatusHistory.size(); ++Index) Hint += (Index ? "\r\n" : "") + FStatusHistory[Index];
  return Hint;
}
