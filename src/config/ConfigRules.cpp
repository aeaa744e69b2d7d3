/*
 * Window-free helpers of the configuration dialog: the fixed texts and list items it shows, and
 * functions that turn what the operator typed into settings values or refuse it. The port,
 * address, game, task and message-box rules do not call each other; they share only the
 * upper-casing, all-digits and list-index helpers in the anonymous namespace, and DialogNumber,
 * which the address-number functions use. Tasks hold positions into the item lists, and
 * TaskSummary turns those positions back into text.
 */
#include "config/ConfigRules.h"

#include <algorithm>
#include <cctype>
#include <climits>

const char* const RootCautionText =
    "CAUTION:  Changing this setting can cause problems with the server!\r\n\r\nAre you sure you want to proceed?";
const char* const RootCautionCaption = "Change server root directory";
const char* const RealtimeCautionText =
    "CAUTION:  Realtime priority is reserved for OS critical applications!\r\n\r\nAre you sure you want to proceed?";
const char* const RealtimeCautionCaption = "Set realtime priority";
const char* const DeleteTaskText = "Are you sure you want to delete this task?";
const char* const DeleteTaskCaption = "Delete Scheduled Task";
const char* const CopyDescriptionText =
    "This file is not located in the DESCFILE directory.\r\n\r\nXARN will copy it into the proper directory.";
const char* const CopyDescriptionCaption = "Choose Extended Info File";
const char* const SaveChangesText = "Save changes to this file?\r\n";
const char* const SaveChangesCaption = "Exit editor";
const char* const NewDescriptionLine = "Enter game description here.";
const char* const TaskPlaceholder = "<ENTER TASK NAME>";
const char* const NoTaskProgram = "<NO TASK SPECIFIED>";
const char* const NoTaskSummary = "No task specified...";

const std::vector<std::string> GamePortItems = {"23", "513", "2002"};
const std::vector<std::string> AdminPortItems = {"23", "513", "2003", "None"};

const std::vector<std::string> TaskModeItems = {"Hourly", "Daily", "Weekly"};
const std::vector<std::string> TaskDayItems = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                               "Thursday", "Friday", "Saturday"};
const std::vector<std::string> TaskHourItems = {"12", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"};
const std::vector<std::string> TaskMinuteItems = {"00", "10", "20", "30", "40", "50"};
const std::vector<std::string> TaskAmPmItems = {"Am", "Pm"};
const std::vector<std::string> TaskDelayItems = {"None", "One Minute", "Two Minutes", "Three Minutes", "Five Minutes"};

namespace {

// The cast to unsigned char keeps toupper defined for bytes above 127.
std::string Upper(std::string Text) {
  for (char& Each : Text) Each = static_cast<char>(std::toupper(static_cast<unsigned char>(Each)));
  return Text;
}

bool SameNoCase(const std::string& A, const std::string& B) { return Upper(A) == Upper(B); }

// An empty text is refused, so a bare sign or an empty box is no number.
bool AllDigits(const std::string& Text) {
  return !Text.empty() && std::all_of(Text.begin(), Text.end(),
                                      [](char Each) { return std::isdigit(static_cast<unsigned char>(Each)); });
}

// A list item as shown, or "?" for an index the list does not have (a task
// edited by hand in the store).
const std::string& ItemAt(const std::vector<std::string>& Items, int32_t Index) {
  static const std::string Unknown = "?";
  // A negative or too large index gives "?", e.g. minute index 6 on the six-item minute list.
  return Index >= 0 && static_cast<size_t>(Index) < Items.size() ? Items[static_cast<size_t>(Index)] : Unknown;
}

}  // namespace

std::string AutorunMessage(bool AutoRun, bool NTFamily) {
  // Only the NT family gets the service instructions.
  if (!NTFamily) return AutoRun ? "XARN will automatically run on boot" : "XARN must be started manually";
  if (AutoRun)
    return "When installed as a service, XARN will automatically start on boot.\r\n\r\n"
           "Use XARNSERV INSTALL and XARNSERV UNINSTALL to install and uninstall XARN as a service.";
  return "When installed as a service, XARN must be started manually.\r\n\r\n"
         "Use XARNSERV START and XARNSERV STOP or the system service admin tool to start and stop the XARN "
         "service.\r\n"
         "Use XARNSERV INSTALL and XARNSERV UNINSTALL to install and uninstall XARN as a service.";
}

bool DialogNumber(const std::string& Text, int32_t& Value) {
  size_t At = 0;
  bool Negative = false;
  // At most one sign is taken: "+-5" leaves "-5" as the digits, which AllDigits refuses.
  if (At < Text.size() && (Text[At] == '+' || Text[At] == '-')) Negative = Text[At++] == '-';
  std::string Digits = Text.substr(At);
  if (!AllDigits(Digits)) return false;
  int64_t Number = 0;
  for (char Digit : Digits) {
    Number = Number * 10 + (Digit - '0');
    // The limit lets INT32_MAX + 1 through so that "-2147483648" can become INT32_MIN; checking
    // after every digit keeps a long digit string from overflowing int64.
    if (Number > static_cast<int64_t>(INT32_MAX) + 1) return false;
  }
  if (Negative) Number = -Number;
  // "2147483648" without a minus is refused here.
  if (Number > INT32_MAX || Number < INT32_MIN) return false;
  Value = static_cast<int32_t>(Number);
  return true;
}

bool ConvertPort(const std::string& Text, bool AllowNone, uint16_t& Port) {
  if (AllowNone && SameNoCase(Text, "None")) {
    Port = 0;
    return true;
  }
  // Five digits at most keeps stoi in range: "70000" passes here and fails the next check, while
  // "" and "-1" fail AllDigits.
  if (!AllDigits(Text) || Text.size() > 5) return false;
  int Number = std::stoi(Text);
  if (Number > 65535) return false;
  Port = static_cast<uint16_t>(Number);
  return true;
}

std::vector<std::string> SplitPortList(const std::string& ListText) {
  std::vector<std::string> Entries;
  size_t Start = 0;
  // An empty list text gives no entries, and empty pieces are skipped: "7000;;6000;" gives "7000"
  // and "6000".
  while (Start <= ListText.size() && !ListText.empty()) {
    size_t Semicolon = ListText.find(';', Start);
    std::string Entry = ListText.substr(Start, Semicolon == std::string::npos ? std::string::npos : Semicolon - Start);
    if (!Entry.empty()) Entries.push_back(Entry);
    if (Semicolon == std::string::npos) break;
    Start = Semicolon + 1;
  }
  return Entries;
}

bool RememberPort(const std::string& Text, const std::vector<std::string>& BuiltIn, std::vector<std::string>& Items,
                  std::string& ListText) {
  auto Holds = [&](const std::vector<std::string>& List) {
    return std::any_of(List.begin(), List.end(), [&](const std::string& Each) { return SameNoCase(Each, Text); });
  };
  // The check ignores letter case, so "none" typed where "None" is built in changes nothing.
  if (Holds(BuiltIn) || Holds(Items)) return false;
  // Drops entries from the end (the oldest) until the new text, one semicolon and the list fit in
  // PortListLimit. With 30 characters listed and "7000" typed, 4 + 30 + 1 = 35 > 32, so one entry
  // goes. A list without a semicolon is erased whole, which ends the loop.
  while (!ListText.empty() && Text.size() + ListText.size() + 1 > PortListLimit) {
    size_t Semicolon = ListText.rfind(';');
    std::string Oldest = Semicolon == std::string::npos ? ListText : ListText.substr(Semicolon + 1);
    ListText.erase(Semicolon == std::string::npos ? 0 : Semicolon);
    // Only a remembered port leaves the box; the built-in ones always stay.
    auto Remembered = Items.begin() + static_cast<std::ptrdiff_t>(std::min(Items.size(), BuiltIn.size()));
    auto Item = std::find(Remembered, Items.end(), Oldest);
    if (Item != Items.end()) Items.erase(Item);
  }
  Items.push_back(Text);
  // The newest port goes to the front of the list text.
  ListText = ListText.empty() ? Text : Text + ";" + ListText;
  return true;
}

TProtocolLock ProtocolLockFor(uint16_t Port, bool IsNone) {
  // No port counts as Telnet.
  if (IsNone) return plTelnet;
  if (Port == 513) return plRLogin;
  if (Port == 23) return plTelnet;
  return plFree;
}

bool AcceptAddressEntry(const std::string& Text, std::string& Shown) {
  if (Text.empty()) {
    Shown = Text;
    return true;
  }
  // Three digits at most keeps stoi in range; "300" shows as "255".
  if (!AllDigits(Text) || Text.size() > 3) return false;
  Shown = std::stoi(Text) > 255 ? "255" : Text;
  return true;
}

std::string BuildAddressPattern(const std::array<std::string, 4>& Boxes) {
  int Filled = 0;
  while (Filled < 4 && !Boxes[static_cast<size_t>(Filled)].empty()) ++Filled;
  if (Filled == 0) return "";
  std::string Pattern;
  for (int Part = 0; Part < 4; ++Part) {
    if (Part > 0) Pattern += '.';
    Pattern += Part < Filled ? Boxes[static_cast<size_t>(Part)] : "*";
  }
  return Pattern;
}

std::string AddressNumberText(const std::string& Text) {
  int32_t Value = 0;
  // A valid nonzero number comes back as typed ("007" stays "007"); "x" and "00" give "0".
  if (!DialogNumber(Text, Value) || Value == 0) return "0";
  return Text;
}

uint8_t AddressNumberOctet(const std::string& Text) {
  int32_t Value = 0;
  // On failure Value stays 0. The cast keeps the low 8 bits: 300 gives 44, and -1 gives 255.
  DialogNumber(Text, Value);
  return static_cast<uint8_t>(static_cast<uint32_t>(Value));
}

std::string NewGameTitle(const TGameList& Games) {
  // The loop always ends: Count games can take at most Count titles, so some n up to Count + 1 is
  // free.
  for (int Number = 1;; ++Number) {
    std::string Title = "Game " + std::to_string(Number);
    bool Taken = false;
    // Game positions run from 1 to Count.
    for (int Position = 1; Position <= Games.Count() && !Taken; ++Position) Taken = Games.At(Position)->Title == Title;
    if (!Taken) return Title;
  }
}

char NewGameLetter(const std::bitset<256>& LettersInUse) {
  // Tries the 25 letters A..Z without Q in order; returns 0 when all of them are in use.
  for (char Letter : MenuLetters())
    if (!LettersInUse.test(static_cast<uint8_t>(Letter))) return Letter;
  return 0;
}

std::string NewGameDirectory(const TGameList& Games, const std::string& ServerRoot) {
  for (int Number = 1;; ++Number) {
    // The comparison is exact, so the same directory written in another letter case or with other
    // slashes does not count as taken.
    std::string Directory = ServerRoot + "/Game/QV" + std::to_string(Number);
    bool Taken = false;
    for (int Position = 1; Position <= Games.Count() && !Taken; ++Position)
      Taken = Games.At(Position)->Directory == Directory;
    if (!Taken) return Directory;
  }
}

const std::vector<char>& MenuLetters() {
  static const std::vector<char> Letters = [] {
    std::vector<char> All;
    for (char Letter = 'A'; Letter <= 'Z'; ++Letter)
      if (Letter != 'Q') All.push_back(Letter);
    return All;
  }();
  return Letters;
}

bool TitleAccepted(const TGameList& Games, const TGameNode* Game, const std::string& Title) {
  if (Title.empty()) return false;
  for (int Position = 1; Position <= Games.Count(); ++Position) {
    const TGameNode* Other = Games.At(Position);
    // Game itself is skipped by pointer, so keeping a game's own title is accepted.
    if (Other != Game && Other->Title == Title) return false;
  }
  return true;
}

std::string TrimRootDirectory(const std::string& Text) {
  // A size above 1 keeps "/" unchanged, and only one slash is removed: "/srv//" becomes "/srv/".
  if (Text.size() > 1 && Text.back() == '/') return Text.substr(0, Text.size() - 1);
  return Text;
}

bool DescriptionEditable(const std::string& Description) {
  // ".ANS" anywhere in the name, in any case, blocks editing, e.g. "intro.ans" or "x.ansi".
  return !Description.empty() && Upper(Description).find(".ANS") == std::string::npos;
}

std::string TaskSummary(const TTaskNode& Task) {
  if (Task.Task.empty()) return NoTaskSummary;
  const std::string& Minute = ItemAt(TaskMinuteItems, Task.Minute);
  std::string Time = ItemAt(TaskHourItems, Task.Hour) + ":" + Minute + " " + ItemAt(TaskAmPmItems, Task.AmPm);
  // Mode 1 and any unknown mode read as Daily. Hour 3, Minute 3 and AmPm 1 give "3:30 Pm".
  switch (Task.Mode) {
    case 0:
      return "Hourly at " + Minute + " Minutes";
    case 2:
      return "Weekly on " + ItemAt(TaskDayItems, Task.Day) + " at " + Time;
    default:
      return "Daily at " + Time;
  }
}

TSummaryLook TaskSummaryLook(const TTaskNode& Task) {
  // A task without a program looks like slNoTask whatever its Active flag.
  if (Task.Task.empty()) return slNoTask;
  return Task.Active ? slActive : slInactive;
}

std::vector<std::string> MessageBoxLines(const std::string& Text) {
  // The result starts with one empty line, so an empty text gives one empty line.
  std::vector<std::string> Lines(1);
  for (size_t At = 0; At < Text.size(); ++At) {
    // A carriage return is skipped only when a line feed follows; a lone one stays in the line.
    if (Text[At] == '\r' && At + 1 < Text.size() && Text[At + 1] == '\n') continue;
    if (Text[At] == '\n')
      Lines.emplace_back();
    else
      Lines.back() += Text[At];
  }
  return Lines;
}

bool MessageKeyAllowed(const std::vector<std::string>& Lines, int CaretLine, bool IsEnter) {
  if (IsEnter) return CaretLine < MessageLines - 1 && static_cast<int>(Lines.size()) < MessageLines;
  // A caret outside the lines is not limited.
  if (CaretLine < 0 || static_cast<size_t>(CaretLine) >= Lines.size()) return true;
  return Lines[static_cast<size_t>(CaretLine)].size() < MessageWidth;
}

std::string ClipMessage(const std::string& Text) {
  std::vector<std::string> Lines = MessageBoxLines(Text);
  // Lines past the fifth are dropped before each remaining line is cut to MessageWidth.
  if (Lines.size() > static_cast<size_t>(MessageLines)) Lines.resize(MessageLines);
  std::string Clipped;
  for (size_t Line = 0; Line < Lines.size(); ++Line) {
    if (Line > 0) Clipped += '\n';
    Clipped += Lines[Line].substr(0, MessageWidth);
  }
  return Clipped;
}

bool TaskNameAccepted(const std::string& Name) {
  return !Name.empty() && Name.size() <= 255 && Name.find('\\') == std::string::npos;
}

int FindTaskForTyping(const TTaskList& Tasks, const std::string& Text) {
  // The stored keys are compared with the upper-cased text. For the text "ga" and the keys ALPHA,
  // GAME, ZED, ALPHA is skipped and GAME starts with "GA", so the result is 1; for "gb", GAME is
  // the first key not below the text, but it does not start with "GB", so the result is -1.
  std::string Key = Upper(Text);
  // Keys are in sorted order: the first key not below the text is either the
  // text itself or the next name in order.
  for (int Index = 0; Index < Tasks.Count(); ++Index) {
    const std::string& Each = Tasks.KeyAt(Index);
    if (Each < Key) continue;
    return Each.compare(0, Key.size(), Key) == 0 ? Index : -1;
  }
  return -1;
}

std::vector<std::string> UpkeepTimeItems() {
  std::vector<std::string> Items;
  for (int Index = 0; Index < 24; ++Index) {
    // Two items per hour: indexes 0 and 1 give 12:00 and 12:30, 2 gives 1:00, and 23 gives 11:30.
    int Hour = Index / 2 == 0 ? 12 : Index / 2;
    Items.push_back(std::to_string(Hour) + (Index % 2 ? ":30" : ":00"));
  }
  return Items;
}
