/*
 * Pins down the input rules behind the configuration dialog as plain functions. These cover port
 * text and the remembered port list, address boxes and patterns, and new game titles, letters and
 * directories. They also cover the root directory and description files, the task message box,
 * task summary and typing search, and the upkeep time list. Most tests walk a table of cases under
 * SCOPED_TRACE, so a failure names its case. The rule functions take their lists and state as
 * arguments, so the tests build small TGameList and TTaskList values instead of a form.
 */
#include <gtest/gtest.h>

#include "config/ConfigRules.h"

namespace {

// Builds a game node with only letter, title and directory set, for filling a TGameList in the
// game tests.
std::unique_ptr<TGameNode> Game(char Letter, const std::string& Title, const std::string& Directory = "") {
  auto Node = std::make_unique<TGameNode>();
  Node->Letter = Letter;
  Node->Title = Title;
  Node->Directory = Directory;
  return Node;
}

}  // namespace

TEST(PortRules, APortIsANumberUpTo65535OrNoneForTheAdministrativePort) {
  struct TCase {
    const char* Text;
    bool AllowNone;
    bool Accepted;
    uint16_t Port;
  };
  // Only plain digits up to 65535 are a port; a leading blank, a sign or a letter is refused, and
  // the word none, lower or upper case, becomes port 0 only when AllowNone is set.
  for (const TCase& Case : std::vector<TCase>{{"23", false, true, 23},
                                              {"65535", false, true, 65535},
                                              {"65536", false, false, 0},
                                              {"99999", false, false, 0},
                                              {"-1", false, false, 0},
                                              {"1a", false, false, 0},
                                              {"", false, false, 0},
                                              {" 23", false, false, 0},
                                              {"none", true, true, 0},
                                              {"NONE", true, true, 0},
                                              {"None", false, false, 0}}) {
    SCOPED_TRACE(Case.Text);
    // Starts from a value no case expects, so an accepted case that did not write Port would show;
    // refused cases leave Port unchecked.
    uint16_t Port = 4321;
    EXPECT_EQ(ConvertPort(Case.Text, Case.AllowNone, Port), Case.Accepted);
    if (Case.Accepted) {
      EXPECT_EQ(Port, Case.Port);
    }
  }
}

TEST(PortRules, TheListTextNeverExceeds32CharactersAndLosesItsOldestEntriesFirst) {
  // Items starts as the built-in game port list, which the later checks show to be 23, 513 and
  // 2002; remembered ports are appended after it, while ListText keeps the newest first, joined by
  // ';'.
  std::vector<std::string> Items = GamePortItems;
  std::string ListText;
  EXPECT_TRUE(RememberPort("7000", GamePortItems, Items, ListText));
  EXPECT_EQ(ListText, "7000");
  for (const char* Port : {"7001", "7002", "7003", "7004", "7005", "7006"}) {
    EXPECT_TRUE(RememberPort(Port, GamePortItems, Items, ListText));
    EXPECT_LE(ListText.size(), PortListLimit);
  }
  // Six 4-digit ports with five ";" fill 29 characters; the seventh pushes the oldest out.
  EXPECT_EQ(ListText, "7006;7005;7004;7003;7002;7001");
  // The port pushed out of the text, 7000, also leaves Items, so the offered list and the stored
  // text stay in step.
  EXPECT_EQ(Items, (std::vector<std::string>{"23", "513", "2002", "7001", "7002", "7003", "7004", "7005", "7006"}));

  // A five-digit port needs six characters: 35 would be too many, one entry goes.
  EXPECT_TRUE(RememberPort("12345", GamePortItems, Items, ListText));
  // Worked: 12345 in front of the six four-digit ports would need 5 + 1 + 29 = 35 characters, over
  // PortListLimit, so 7001 is dropped from the end, leaving 5 + 25 = 30.
  EXPECT_EQ(ListText, "12345;7006;7005;7004;7003;7002");
  EXPECT_EQ(Items, (std::vector<std::string>{"23", "513", "2002", "7002", "7003", "7004", "7005", "7006", "12345"}));
}

TEST(PortRules, BuiltInAndKnownPortsAreNotRemembered) {
  // Items is the administrative list plus 6000, which ListText already holds; each port tried is
  // offered already or remembered already, so every call must return false and change neither text
  // nor Items.
  std::vector<std::string> Items = AdminPortItems;
  std::string ListText = "6000";
  Items.push_back("6000");
  for (const char* Port : {"23", "513", "2003", "none", "6000"}) {
    SCOPED_TRACE(Port);
    EXPECT_FALSE(RememberPort(Port, AdminPortItems, Items, ListText));
  }
  EXPECT_EQ(ListText, "6000");
  EXPECT_EQ(Items.size(), AdminPortItems.size() + 1);
}

TEST(PortRules, SomePortsFixTheProtocol) {
  // Port 513 fixes rlogin and 23 fixes telnet; port 0 with the second argument true also fixes
  // telnet, while 2002 and 2003 leave the protocol free.
  EXPECT_EQ(ProtocolLockFor(513, false), plRLogin);
  EXPECT_EQ(ProtocolLockFor(23, false), plTelnet);
  EXPECT_EQ(ProtocolLockFor(0, true), plTelnet);
  EXPECT_EQ(ProtocolLockFor(2002, false), plFree);
  EXPECT_EQ(ProtocolLockFor(2003, false), plFree);
}

TEST(AddressRules, EntryBoxesTakeWholeNumbersUpTo255) {
  struct TCase {
    const char* Text;
    bool Accepted;
    const char* Shown;
  };
  // All-digit text is accepted and anything above 255 is shown as 255; an empty box is accepted
  // and stays empty; a sign, letter or '*' is refused, and then Shown is not checked.
  for (const TCase& Case : std::vector<TCase>{{"300", true, "255"},
                                              {"256", true, "255"},
                                              {"255", true, "255"},
                                              {"0", true, "0"},
                                              {"", true, ""},
                                              {"-1", false, ""},
                                              {"-", false, ""},
                                              {"1a", false, ""},
                                              {"*", false, ""}}) {
    SCOPED_TRACE(Case.Text);
    std::string Shown = "previous";
    EXPECT_EQ(AcceptAddressEntry(Case.Text, Shown), Case.Accepted);
    if (Case.Accepted) {
      EXPECT_EQ(Shown, Case.Shown);
    }
  }
}

TEST(AddressRules, APatternIsBuiltFromTheLeadingFilledBoxes) {
  struct TCase {
    std::array<std::string, 4> Boxes;
    const char* Pattern;
  };
  // The pattern takes the filled boxes from the left up to the first empty one and puts '*' in
  // every later place, so boxes after a gap are ignored; with the first box empty no pattern is
  // built.
  for (const TCase& Case : std::vector<TCase>{{{"192", "168", "1", "20"}, "192.168.1.20"},
                                              {{"192", "168", "1", ""}, "192.168.1.*"},
                                              {{"10", "0", "", ""}, "10.0.*.*"},
                                              {{"10", "", "", ""}, "10.*.*.*"},
                                              {{"10", "", "7", "7"}, "10.*.*.*"},
                                              {{"", "1", "2", "3"}, ""}}) {
    SCOPED_TRACE(Case.Pattern);
    EXPECT_EQ(BuildAddressPattern(Case.Boxes), Case.Pattern);
  }
}

TEST(AddressRules, NumberBoxesOfTheServerPageShowZeroForNoNumberAndStoreTheLowEightBits) {
  EXPECT_EQ(AddressNumberText(""), "0");
  EXPECT_EQ(AddressNumberText("ab"), "0");
  EXPECT_EQ(AddressNumberText("0"), "0");
  EXPECT_EQ(AddressNumberText("10"), "10");
  // AddressNumberOctet keeps the low eight bits, so 300 = 256 + 44 stores 44; text that is not a
  // number gives 0, matching the "0" that AddressNumberText shows for it.
  EXPECT_EQ(AddressNumberOctet("300"), 44);
  EXPECT_EQ(AddressNumberOctet("x"), 0);
  EXPECT_EQ(AddressNumberOctet("192"), 192);
}

TEST(GameRules, ANewGameTakesTheFirstFreeTitleLetterAndDirectory) {
  TGameList Games;
  // SetSorted(false) keeps the games in the order they are added.
  Games.SetSorted(false);
  EXPECT_EQ(NewGameTitle(Games), "Game 1");
  // With no games the number is 1, and the directory is the root plus /Game/QV and that number.
  EXPECT_EQ(NewGameDirectory(Games, "/srv/xarn"), "/srv/xarn/Game/QV1");
  Games.Add(Game('A', "Game 1", "/srv/xarn/Game/QV1"));
  Games.Add(Game('B', "Game 3", "/srv/xarn/Game/QV3"));
  Games.Add(Game('C', "game 2", "/srv/xarn/Game/QV2/"));  // neither equals "Game 2" or ".../QV2" exactly
  // Number 2 is still free because matching is exact: neither the lower-case title nor the
  // directory with a trailing slash claims it.
  EXPECT_EQ(NewGameTitle(Games), "Game 2");
  EXPECT_EQ(NewGameDirectory(Games, "/srv/xarn"), "/srv/xarn/Game/QV2");

  // Letters is indexed by the character code of each letter already in use.
  std::bitset<256> Letters;
  EXPECT_EQ(NewGameLetter(Letters), 'A');
  for (char Letter : {'A', 'B', 'D'}) Letters.set(static_cast<uint8_t>(Letter));
  EXPECT_EQ(NewGameLetter(Letters), 'C');
  // With A through P taken the first free letter is R.
  for (char Letter = 'A'; Letter <= 'P'; ++Letter) Letters.set(static_cast<uint8_t>(Letter));
  EXPECT_EQ(NewGameLetter(Letters), 'R');  // never Q
  // Once every letter of MenuLetters is taken the result is 0, and MenuLetters holds exactly
  // MaxGames letters.
  for (char Letter : MenuLetters()) Letters.set(static_cast<uint8_t>(Letter));
  EXPECT_EQ(NewGameLetter(Letters), 0);
  EXPECT_EQ(MenuLetters().size(), static_cast<size_t>(MaxGames));
}

TEST(GameRules, ATitleMayNotBeEmptyOrAnotherGamesExactTitle) {
  TGameList Games;
  TGameNode* First = Games.Add(Game('A', "Vantrel Prime"));
  Games.Add(Game('B', "Vantrel Two"));
  struct TCase {
    const char* Title;
    bool Accepted;
  };
  // Titles compare case-sensitively, so only an exact copy of another game's title is refused;
  // First may keep its own title, and an empty title is refused.
  for (const TCase& Case : std::vector<TCase>{{"Vantrel Two", false},
                                              {"vantrel two", true},
                                              {"Vantrel Prime", true},  // its own title
                                              {"", false},
                                              {"Another", true}}) {
    SCOPED_TRACE(Case.Title);
    EXPECT_EQ(TitleAccepted(Games, First, Case.Title), Case.Accepted);
  }
}

TEST(ServerRules, OneTrailingSlashLeavesTheRootDirectory) {
  // Only one trailing slash is removed, so a doubled slash keeps one, and the lone root "/" stays
  // as it is.
  EXPECT_EQ(TrimRootDirectory("/srv/xarn/"), "/srv/xarn");
  EXPECT_EQ(TrimRootDirectory("/srv/xarn//"), "/srv/xarn/");
  EXPECT_EQ(TrimRootDirectory("/srv/XARN"), "/srv/XARN");  // letter case is kept
  EXPECT_EQ(TrimRootDirectory("/"), "/");
}

TEST(ServerRules, PlainTextDescriptionsCanBeEdited) {
  EXPECT_TRUE(DescriptionEditable("prime.txt"));
  EXPECT_FALSE(DescriptionEditable("prime.ans"));
  EXPECT_FALSE(DescriptionEditable("PRIME.ANSI.TXT"));
  EXPECT_FALSE(DescriptionEditable(""));
}

TEST(TaskRules, TheMessageBoxTakesFiveLinesOfSeventyCharacters) {
  std::string Seventy(70, 'x'), SixtyNine(69, 'x');
  struct TCase {
    const char* Name;
    std::vector<std::string> Lines;
    int Caret;
    bool Enter;
    bool Allowed;
  };
  // Caret is the index of the line typed on. Enter is refused on the fifth line or whenever five
  // lines exist, as it would make a sixth; a character is refused only on a line already 70 long.
  for (const TCase& Case :
       std::vector<TCase>{{"Enter on the first line", {"a"}, 0, true, true},
                          {"Enter on the fifth line", {"a", "b", "c", "d", "e"}, 4, true, false},
                          {"Enter that would make a sixth line", {"a", "b", "c", "d", "e"}, 1, true, false},
                          {"Enter on the fourth of four", {"a", "b", "c", "d"}, 3, true, true},
                          {"the 70th character", {SixtyNine}, 0, false, true},
                          {"the 71st character", {Seventy}, 0, false, false},
                          {"a character on a short line after a full one", {Seventy, "y"}, 1, false, true}}) {
    SCOPED_TRACE(Case.Name);
    EXPECT_EQ(MessageKeyAllowed(Case.Lines, Case.Caret, Case.Enter), Case.Allowed);
  }
}

TEST(TaskRules, PastedTextIsCutToTheMessageBoxLimits) {
  std::string Long(80, 'y');
  // ClipMessage keeps the first five lines and cuts each to 70 characters, turning CR LF into a
  // plain newline; MessageBoxLines splits on either ending and keeps empty lines.
  EXPECT_EQ(ClipMessage("1\n2\n3\n4\n5\n6\n7"), "1\n2\n3\n4\n5");
  EXPECT_EQ(ClipMessage("Down at noon\r\n" + Long), "Down at noon\n" + std::string(70, 'y'));
  EXPECT_EQ(ClipMessage("short"), "short");
  EXPECT_EQ(MessageBoxLines("a\r\nb\n\nc"), (std::vector<std::string>{"a", "b", "", "c"}));
}

TEST(TaskRules, TheSummarySaysWhenTheTaskRuns) {
  TTaskNode Task;
  // A task with no command gives the placeholder text and the slNoTask look.
  EXPECT_EQ(TaskSummary(Task), "No task specified...");
  EXPECT_EQ(TaskSummaryLook(Task), slNoTask);
  Task.Task = "/usr/local/bin/backup";
  struct TCase {
    int Mode, Day, Hour, Minute, AmPm;
    const char* Summary;
  };
  // Fields are list positions: Minute 2 reads as 20 and 5 as 50, so minutes step by ten; Hour 0
  // reads as 12; AmPm 1 is Pm; Day 6 is Saturday and an unknown Day 9 shows '?'; the hourly mode
  // ignores day and hour.
  for (const TCase& Case : std::vector<TCase>{{0, 3, 5, 2, 1, "Hourly at 20 Minutes"},
                                              {1, 0, 11, 0, 0, "Daily at 11:00 Am"},
                                              {1, 0, 0, 3, 1, "Daily at 12:30 Pm"},
                                              {2, 6, 3, 5, 1, "Weekly on Saturday at 3:50 Pm"},
                                              {2, 9, 3, 5, 1, "Weekly on ? at 3:50 Pm"}}) {
    SCOPED_TRACE(Case.Summary);
    Task.Mode = Case.Mode;
    Task.Day = Case.Day;
    Task.Hour = Case.Hour;
    Task.Minute = Case.Minute;
    Task.AmPm = Case.AmPm;
    EXPECT_EQ(TaskSummary(Task), Case.Summary);
  }
  // The task now has a command but Active is false, giving slInactive; setting Active turns it to
  // slActive.
  EXPECT_EQ(TaskSummaryLook(Task), slInactive);
  Task.Active = true;
  EXPECT_EQ(TaskSummaryLook(Task), slActive);
}

TEST(TaskRules, TypingANameFindsTheTaskOrTheNextOneThatBeginsWithIt) {
  TTaskList Tasks;
  for (const char* Name : {"Backup", "Cleanup", "Clock sync"}) Tasks.Add(Name, std::make_unique<TTaskNode>());
  struct TCase {
    const char* Text;
    int Index;
  };
  // Matching ignores letter case; an exact name wins, else the first name beginning with the text;
  // text longer than every match, or sorting before or after all names, gives -1.
  for (const TCase& Case : std::vector<TCase>{
           {"backup", 0}, {"C", 1}, {"clo", 2}, {"CLOCK SYNC", 2}, {"Clocks", -1}, {"A", -1}, {"Z", -1}}) {
    SCOPED_TRACE(Case.Text);
    EXPECT_EQ(FindTaskForTyping(Tasks, Case.Text), Case.Index);
  }
  EXPECT_FALSE(TaskNameAccepted("Nightly\\Backup"));  // would be a path of keys in the store
  // A 256-character name is refused while an ordinary name with a space is accepted.
  EXPECT_FALSE(TaskNameAccepted(std::string(256, 'n')));
  EXPECT_TRUE(TaskNameAccepted("Nightly backup"));
}

TEST(SettingsRules, TheUpkeepTimesRunFromTwelveToHalfPastEleven) {
  std::vector<std::string> Items = UpkeepTimeItems();
  // Twenty-four half-hour steps, shown as 12 and then 1 to 11, with no Am or Pm.
  ASSERT_EQ(Items.size(), 24u);
  EXPECT_EQ(Items[0], "12:00");
  EXPECT_EQ(Items[1], "12:30");
  EXPECT_EQ(Items[2], "1:00");
  EXPECT_EQ(Items[23], "11:30");
}
