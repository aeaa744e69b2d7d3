#pragma once
// The rules of the configuration dialog that do not depend on a window: what
// an entry becomes, what is refused, the texts the operator is shown. The
// dialog's state (TConfig) applies them to the settings record.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "config/RegCfig.h"

// The questions and messages of the dialog, word for word.
extern const char* const RootCautionText;
extern const char* const RootCautionCaption;
extern const char* const RealtimeCautionText;
extern const char* const RealtimeCautionCaption;
extern const char* const DeleteTaskText;
extern const char* const DeleteTaskCaption;
extern const char* const CopyDescriptionText;
extern const char* const CopyDescriptionCaption;
extern const char* const SaveChangesText;  // the description editor's question on closing
extern const char* const SaveChangesCaption;
extern const char* const NewDescriptionLine;  // what a new description file holds
extern const char* const TaskPlaceholder;     // "<ENTER TASK NAME>"
extern const char* const NoTaskProgram;       // "<NO TASK SPECIFIED>"
extern const char* const NoTaskSummary;       // "No task specified..."

// What the Autorun check box tells the operator when he sets or clears it.
std::string AutorunMessage(bool AutoRun, bool NTFamily);

// --- Ports -------------------------------------------------------------------

constexpr size_t PortListLimit = 32;  // characters of a port list text
constexpr int MaxGames = 25;          // "A" to "Z" without "Q"

extern const std::vector<std::string> GamePortItems;   // "23", "513", "2002"
extern const std::vector<std::string> AdminPortItems;  // "23", "513", "2003", "None"

// A port box's text as a port number: 0..65535; "None" (any letter case) is 0
// where AllowNone. False for anything else, a negative number included.
bool ConvertPort(const std::string& Text, bool AllowNone, uint16_t& Port);

// The entries of a port list text ("7000;6000"), most recent first.
std::vector<std::string> SplitPortList(const std::string& ListText);

// Puts a port the operator typed at the front of his list, dropping the
// oldest entries (from the list text and from the box's items) while the list
// text would exceed 32 characters, and adds it to the items. Items are the
// box's items, the built-in ones first. A port that is already an item (any
// letter case) changes nothing. True when the port was added.
bool RememberPort(const std::string& Text, const std::vector<std::string>& BuiltIn, std::vector<std::string>& Items,
                  std::string& ListText);

// The protocol a port fixes: 513 is RLogin, 23 and no port are Telnet; any
// other port leaves the choice to the operator.
enum TProtocolLock { plFree, plTelnet, plRLogin };
TProtocolLock ProtocolLockFor(uint16_t Port, bool IsNone);

// --- Addresses -----------------------------------------------------------------

// An address entry box of the IP Lists page: an empty box is fine; a text that
// starts with "-" or is not a whole number is refused (false); a number above
// 255 shows as "255". Shown is what the box is to show.
bool AcceptAddressEntry(const std::string& Text, std::string& Shown);

// The pattern of the filled entry boxes (the boxes after the first empty one
// do not count): "n.n.n.n", "n.n.n.*", "n.n.*.*" or "n.*.*.*"; empty when the
// first box is empty.
std::string BuildAddressPattern(const std::array<std::string, 4>& Boxes);

// A number box of the Server page: "0" for a text that is not a number or is 0.
std::string AddressNumberText(const std::string& Text);
// The octet a number box stores (the number's low 8 bits; 0 for no number).
uint8_t AddressNumberOctet(const std::string& Text);

// --- Games -----------------------------------------------------------------------

// "Game n" with the smallest n >= 1 that no game of the list has as its title.
std::string NewGameTitle(const TGameList& Games);
// The first letter from "A" to "Z", without "Q", not in use; 0 when none is free.
char NewGameLetter(const std::bitset<256>& LettersInUse);
// Root + "/Game/QV" + m with the smallest m >= 1 that no game's directory
// equals exactly.
std::string NewGameDirectory(const TGameList& Games, const std::string& ServerRoot);
// The letters a game may have, in menu order.
const std::vector<char>& MenuLetters();

// A new title for Game is taken unless it is empty or another game of the list
// has exactly that title (letter case counts).
bool TitleAccepted(const TGameList& Games, const TGameNode* Game, const std::string& Title);

// The root directory as typed, without one trailing "/" (the root of the file
// system stays "/").
std::string TrimRootDirectory(const std::string& Text);

// The description of a game may be edited here (a plain text, not an ANSI screen).
bool DescriptionEditable(const std::string& Description);

// --- Tasks -----------------------------------------------------------------------

constexpr int MessageLines = 5;
constexpr size_t MessageWidth = 70;

// The texts of the scheduler's lists, as shown.
extern const std::vector<std::string> TaskModeItems;    // Hourly, Daily, Weekly
extern const std::vector<std::string> TaskDayItems;     // Sunday .. Saturday
extern const std::vector<std::string> TaskHourItems;    // "12", "1" .. "11"
extern const std::vector<std::string> TaskMinuteItems;  // "00" .. "50"
extern const std::vector<std::string> TaskAmPmItems;    // "Am", "Pm"
extern const std::vector<std::string> TaskDelayItems;   // None .. Five Minutes

// "Hourly at 20 Minutes", "Daily at 11:00 Am", "Weekly on Sunday at 3:30 Pm";
// "No task specified..." while the task has no program.
std::string TaskSummary(const TTaskNode& Task);
enum TSummaryLook { slNoTask, slActive, slInactive };
TSummaryLook TaskSummaryLook(const TTaskNode& Task);

// The message box's lines (line feeds between them; a carriage return before
// a line feed is dropped).
std::vector<std::string> MessageBoxLines(const std::string& Text);
// May a key be typed at the caret's line? Enter is refused on the fifth line,
// a printable character on a line that holds 70 or more characters already.
bool MessageKeyAllowed(const std::vector<std::string>& Lines, int CaretLine, bool IsEnter);
// Text that arrived otherwise (pasted): the first five lines, each cut to 70
// characters, joined with line feeds.
std::string ClipMessage(const std::string& Text);

// A task's name names its key in the store: no "\" (which would make it a
// path of keys), at most 255 characters.
bool TaskNameAccepted(const std::string& Name);

// The index of the task the scheduler's name box leads to: the task whose name
// is the text (any letter case), or else the first one in sorted order whose
// name begins with it; -1 when neither.
int FindTaskForTyping(const TTaskList& Tasks, const std::string& Text);

// The upkeep time list: "12:00", "12:30", "1:00" .. "11:30".
std::vector<std::string> UpkeepTimeItems();

// A decimal number as the dialog's number fields take it: a text that is not
// one gives false.
bool DialogNumber(const std::string& Text, int32_t& Value);
