/*
 * Holds the delay dialog's state and raises OnChanged on each visible change. Open sets the delay
 * choice, message and caption and, for a task or with AutoStart, starts a repeating timer whose
 * Tick counts down. Begin, Cancel and the countdown's end each close the dialog before reporting
 * through OnBegin or OnCancel. Message text passes through SplitLines and JoinLines, which cap it
 * at MaxLines lines.
 */
#include "core/ShutdownDelay.h"

#include "core/ServerLog.h"

namespace {

// Splits on '\n' and drops one trailing '\r' from each line. Inner empty lines stay, but a final
// break starts no line: "a\r\n\nb\n" gives {"a", "", "b"}, and empty text gives no lines.
std::vector<std::string> SplitLines(const std::string& Text) {
  std::vector<std::string> Lines;
  size_t At = 0;
  while (At < Text.size()) {
    size_t End = Text.find('\n', At);
    std::string Line = Text.substr(At, End == std::string::npos ? std::string::npos : End - At);
    if (!Line.empty() && Line.back() == '\r') Line.pop_back();
    Lines.push_back(Line);
    if (End == std::string::npos) break;
    At = End + 1;
  }
  return Lines;
}

// Puts "\n" only between lines, so {"a", "b"} gives "a\nb" with no break after the last line.
std::string JoinLines(const std::vector<std::string>& Lines) {
  std::string Text;
  for (size_t Index = 0; Index < Lines.size(); ++Index) Text += (Index ? "\n" : "") + Lines[Index];
  return Text;
}

}  // namespace

TShutdownDelay::TChoice ChoiceForTaskDelay(int32_t Delay) {
  switch (Delay) {
    case 0:
      return TShutdownDelay::dcImmediately;
    case 1:
      return TShutdownDelay::dcOneMinute;
    case 2:
      return TShutdownDelay::dcTwoMinutes;
    case 3:
      return TShutdownDelay::dcThreeMinutes;
    default:  // 4, and anything a hand-edited store may hold
      return TShutdownDelay::dcFiveMinutes;
  }
}

std::string MinutesText(int Minutes) { return Minutes == 1 ? "1 minute." : std::to_string(Minutes) + " minutes."; }

TShutdownDelay::TShutdownDelay() = default;

TShutdownDelay::~TShutdownDelay() = default;

void TShutdownDelay::Open(const TTaskNode* Task, bool AutoStart) {
  // Any timer left from an earlier opening is dropped first, so a reopened dialog has only one
  // countdown.
  StopCountdown();
  FShown = true;
  FPanelColour = clGreen;
  if (Task) {
    FChoice = ChoiceForTaskDelay(Task->Delay);
    // Up to the last line that says something; empty lines before it stay.
    std::vector<std::string> Lines(Task->Message.begin(), Task->Message.end());
    while (!Lines.empty() && Lines.back().empty()) Lines.pop_back();
    FText = JoinLines(Lines);
    FCaption = "Temporary Shutdown for Scheduled Task";
  } else {
    FChoice = dcFiveMinutes;
    FText.clear();
    FCaption = "Shut Down Vantrel Game Server";
  }
  FPanelVisible = Task || AutoStart;
  if (FPanelVisible) {
    FCountdown = AutoStartSeconds;
    FPanelText = "Commencing in " + std::to_string(FCountdown) + " seconds...";
    FTimer = std::make_unique<TKXTimer2>();
    FTimer->SetInterval(SecondMs);
    FTimer->SetMode(tmRepeat);
    FTimer->SetOnTrigger([this] { Tick(); });
    FTimer->SetEnabled(true);
  }
  Changed();
}

void TShutdownDelay::Close() {
  // The timer is dropped even when the dialog is not shown, but OnChanged is raised only if the
  // dialog was shown.
  StopCountdown();
  if (!FShown) return;
  FShown = false;
  Changed();
}

void TShutdownDelay::Choose(TChoice Choice) {
  if (Choice == FChoice) return;
  FChoice = Choice;
  Changed();
}

void TShutdownDelay::SetText(const std::string& Text) {
  std::vector<std::string> Lines = SplitLines(Text);
  // The tenth line keeps its line end: what is typed after it goes, and
  // never runs on into the tenth line.
  std::string Kept = Lines.size() > MaxLines ? JoinLines({Lines.begin(), Lines.begin() + MaxLines}) + "\n" : Text;
  if (Kept == FText) return;
  FText = Kept;
  Changed();
}

std::vector<std::string> TShutdownDelay::Lines() const { return SplitLines(FText); }

uint8_t TShutdownDelay::Minutes() const {
  switch (FChoice) {
    case dcImmediately:
      return 0;
    case dcFiveMinutes:
      return 5;
    case dcThreeMinutes:
      return 3;
    case dcTwoMinutes:
      return 2;
    // Covers dcOneMinute, the only choice not listed above.
    default:
      return 1;
  }
}

bool TShutdownDelay::Counting() const { return FTimer != nullptr; }

void TShutdownDelay::Halt() {
  // Only a running countdown can be halted, and only then does the panel turn cyan.
  if (!Counting()) return;
  StopCountdown();
  FPanelText = "Auto shutdown halted.  Proceed manually.";
  FPanelColour = clCyan;
  Changed();
}

void TShutdownDelay::Begin() {
  if (!FShown) return;
  StopCountdown();
  FShown = false;
  Changed();
  if (OnBegin) OnBegin(false);
}

void TShutdownDelay::Cancel() {
  if (!FShown) return;
  StopCountdown();
  FShown = false;
  Changed();
  if (OnCancel) OnCancel();
}

// Open showed 10. The first nine ticks show 9 down to 1, and the tenth closes the dialog and
// raises OnBegin(true).
void TShutdownDelay::Tick() {
  if (--FCountdown > 0) {
    FPanelText = "Commencing in " + std::to_string(FCountdown) + " seconds...";
    Changed();
    return;
  }
  StopCountdown();
  FShown = false;
  Changed();
  if (OnBegin) OnBegin(true);
}

void TShutdownDelay::StopCountdown() {
  // Destroying a timer from inside its own callback is allowed: the timer
  // service touches nothing of it after the callback.
  FTimer.reset();
}

void TShutdownDelay::Changed() {
  if (OnChanged) OnChanged();
}
