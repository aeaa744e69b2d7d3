#pragma once
// What the delay dialog ("Shut Down Vantrel Game Server") holds while it is
// open: the chosen delay, the message for the callers (at most ten lines) and,
// when nobody is to answer it (a scheduled task, or no operator display), the
// countdown after which it begins the shutdown by itself. The controller opens
// and closes it and acts on its result; the window (TDelayForm) only shows it.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/RegCfig.h"
#include "timing/KXTimer2.h"

class TShutdownDelay {
 public:
  // The radio buttons, in their order on the dialog.
  enum TChoice : uint8_t { dcImmediately, dcFiveMinutes, dcThreeMinutes, dcTwoMinutes, dcOneMinute };
  static constexpr size_t MaxLines = 10;
  static constexpr int AutoStartSeconds = 10;

  TShutdownDelay();
  ~TShutdownDelay();
  TShutdownDelay(const TShutdownDelay&) = delete;
  TShutdownDelay& operator=(const TShutdownDelay&) = delete;

  // Opens the dialog for the operator (5 minutes, no message) or for a task
  // (its delay and its lines). With AutoStart, or for a task, the countdown
  // to the automatic start runs.
  void Open(const TTaskNode* Task, bool AutoStart);
  // Closes it without a result.
  void Close();

  bool Shown() const { return FShown; }
  const std::string& Caption() const { return FCaption; }
  TChoice Choice() const { return FChoice; }
  void Choose(TChoice Choice);
  // The message box's text, lines separated by "\n". An edit that leaves more
  // than ten lines loses the lines after the tenth.
  const std::string& Text() const { return FText; }
  void SetText(const std::string& Text);
  // The message as lines (a last line break starts no line of its own).
  std::vector<std::string> Lines() const;
  // Minutes of the chosen delay: 0 for immediately.
  uint8_t Minutes() const;

  bool PanelVisible() const { return FPanelVisible; }
  const std::string& PanelText() const { return FPanelText; }
  uint32_t PanelColour() const { return FPanelColour; }
  bool Counting() const;
  // The operator entered the delay choice or the message: the automatic
  // start stops and he goes on by hand.
  void Halt();

  // The two buttons. Each closes the dialog and reports through its event.
  void Begin();
  void Cancel();

  // A second of the countdown, in milliseconds (tests shorten it).
  int32_t SecondMs = 1000;

  std::function<void()> OnChanged;
  // Automatic: the countdown ran out. Raised from a timer callback.
  std::function<void(bool Automatic)> OnBegin;
  std::function<void()> OnCancel;

 private:
  void Tick();
  void StopCountdown();
  void Changed();

  bool FShown = false;
  std::string FCaption = "Shut Down Vantrel Game Server";
  TChoice FChoice = dcFiveMinutes;
  std::string FText;
  bool FPanelVisible = false;
  std::string FPanelText;
  uint32_t FPanelColour = 0x00FF00;
  int FCountdown = 0;
  std::unique_ptr<TKXTimer2> FTimer;
};

// The radio button for a task's Delay setting (0 none, 1, 2, 3 minutes, 4 five).
TShutdownDelay::TChoice ChoiceForTaskDelay(int32_t Delay);
// "1 minute." or "<m> minutes.".
std::string MinutesText(int Minutes);
