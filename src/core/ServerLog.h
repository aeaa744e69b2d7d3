#pragma once
// What the server reports: the screen log (the console's Log view), the log
// file "XARN.LOG", and the status line with its history. The controller owns
// one; the windows only show it.

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "platform/LogFile.h"

// Colours as red-green-blue.
constexpr uint32_t clOlive = 0x808000;
constexpr uint32_t clRed = 0xFF0000;
constexpr uint32_t clCyan = 0x00FFFF;
constexpr uint32_t clGreen = 0x00FF00;

struct TScreenLine {
  std::string Text;
  uint32_t Colour = clOlive;
};

class TServerLog {
 public:
  static constexpr size_t ScreenLines = 18;
  static constexpr size_t StatusHistoryMax = 11;

  void LogLine(const std::string& Text, const std::string& Tag = "");
  void LogError(const std::string& Text);
  // A node line for the file only: node number, caller address, event.
  void LogNode(int NodeNumber, const std::string& Address, const std::string& Text);
  // In the current directory; the first of "XARN.LOG", "XARN.LOG1" … "XARN.LOG9"
  // that can be opened. Without any, the server runs without a log file.
  void OpenLog(bool New);
  void CloseLog();
  bool LoggingOn() const { return FFile.IsOpen(); }
  const std::string& LogFileName() const { return FFile.Path(); }

  void SetStatusColour(uint32_t Colour) { FNextStatusColour = Colour; }
  void SetStatus(const std::string& Text);

  const std::deque<TScreenLine>& Screen() const { return FScreen; }
  const std::string& StatusText() const { return FStatusText; }
  // The text of the last error logged: why a start that cannot serve failed.
  const std::string& LastError() const { return FLastError; }
  uint32_t StatusColour() const { return FStatusColour; }
  const std::deque<std::string>& StatusHistory() const { return FStatusHistory; }
  // The history joined by CR LF: the status line's hint.
  std::string StatusHint() const;

  // "mm/dd/yyyy hh:nn:ss - " + tag field + text, as the file holds it.
  static std::string FileLine(const std::string& Tag, const std::string& Text);
  static std::string TagField(const std::string& Tag);

  // For the windows and the headless console: a screen line was added, the status changed.
  std::function<void(const TScreenLine&)> OnScreenLine;
  std::function<void()> OnStatus;

 private:
  void Screen(const std::string& Text, uint32_t Colour);
  void File(const std::string& Tag, const std::string& Text);

  std::deque<TScreenLine> FScreen;
  TLogFile FFile;
  uint32_t FNextStatusColour = clCyan;
  uint32_t FStatusColour = clCyan;
  std::string FStatusText;
  std::string FLastError;
  std::deque<std::string> FStatusHistory;
};
