/*
 * Tests TOperatorConsole alone, with no server: static rules for scrolling, node lights, node
 * commands and help contexts, plus a fixture that rebuilds the grid for a chosen node count.
 * Config is global, so the fixture saves NodeMax when it is constructed and restores it when it is
 * destroyed. The help tests check that the built-in help document has a topic for each context,
 * and how the help text format is parsed into topics and paragraphs and rendered as HTML.
 */
#include <gtest/gtest.h>

#include "config/RegCfig.h"
#include "core/HelpFile.h"
#include "core/OperatorConsole.h"

namespace {

// A console without a server: the rules of the grid, the views and help.
class OperatorConsoleTest : public ::testing::Test {
 protected:
  OperatorConsoleTest() : FSavedNodeMax(Config.NodeMax) {}
  ~OperatorConsoleTest() override { Config.NodeMax = FSavedNodeMax; }
  void Build(int Nodes) {
    // The count is narrowed to uint8_t; the tests here use at most 60 nodes.
    Config.NodeMax = static_cast<uint8_t>(Nodes);
    Console.BuildGrid();
  }
  TOperatorConsole Console;

 private:
  uint8_t FSavedNodeMax;
};

}  // namespace

TEST(OperatorConsoleRules, ScrollingMovesTheTopRowOnlyAsFarAsNeeded) {
  struct Case {
    TScrollCode Code;
    int Position, Top, Nodes, NewTop;
  };
  // A page shows fourteen rows. A row below the page becomes the last one shown, so the top is
  // position - 13; for example, 30 gives 17. Page keys put the row seven rows below the top, so 20
  // gives 13, clamped at 0. The top never goes past nodes - 14: for 40 nodes that is 26.
  for (Case C : std::vector<Case>{{scLineDown, 13, 0, 40, 0},   // still on the first page
                                  {scLineDown, 14, 0, 40, 1},   // one past it: the top follows
                                  {scTrack, 30, 0, 40, 17},     // far below: the row becomes the last shown
                                  {scLineUp, 4, 10, 40, 4},     // above the top: it becomes the top
                                  {scLineUp, 10, 10, 40, 10},   // the top row itself
                                  {scPageUp, 20, 15, 40, 13},   // page up: seven rows above the row
                                  {scPageUp, 5, 15, 40, 0},     // never above the first row
                                  {scPageDown, 20, 0, 40, 13},  // page down: seven rows above the row
                                  {scPageDown, 39, 0, 40, 26},  // near the end: the last fourteen rows show
                                  {scPageDown, 10, 0, 10, 0},   // fewer rows than a page
                                  {scEndScroll, 30, 5, 40, 5},  // the end of a scroll changes nothing
                                  {scTop, 0, 20, 40, 0},
                                  {scBottom, 39, 0, 40, 26}}) {
    EXPECT_EQ(TOperatorConsole::ScrolledTopRow(C.Code, C.Position, C.Top, C.Nodes), C.NewTop)
        << "code " << C.Code << " position " << C.Position << " top " << C.Top;
  }
}

TEST(OperatorConsoleRules, EachNodeShowsOneOfEightLights) {
  struct Case {
    bool InUse;
    uint8_t State, Kind;
    bool Watched;
    int Picture;
  };
  // In these cases an unwatched node in use shows picture Kind * 4 + State; for example, kind 1
  // and state 2 give 6. Watched nodes show 3 and 7.
  for (Case C : std::vector<Case>{{false, 2, 1, true, 0},  // a free node is off, whatever it held
                                  {true, 0, 0, false, 0},
                                  {true, 1, 0, false, 1},
                                  {true, 2, 0, false, 2},
                                  {true, 2, 0, true, 3},
                                  {true, 0, 1, false, 4},
                                  {true, 1, 1, false, 5},
                                  {true, 2, 1, false, 6},
                                  {true, 1, 1, true, 7}})
    EXPECT_EQ(TOperatorConsole::LightPicture(C.InUse, C.State, C.Kind, C.Watched), C.Picture)
        << C.InUse << " state " << int(C.State) << " kind " << int(C.Kind) << " watched " << C.Watched;
  // The light set and the compact layout are chosen from a single number each: 24 gives light set
  // 0 and 8 gives 8, while 4 selects the compact layout and 8 does not.
  EXPECT_EQ(TOperatorConsole::LightSet(24), 0);
  EXPECT_EQ(TOperatorConsole::LightSet(8), 8);
  EXPECT_TRUE(TOperatorConsole::CompactLayout(4));
  EXPECT_FALSE(TOperatorConsole::CompactLayout(8));
}

TEST(OperatorConsoleRules, NodeCommandsNeedANodeInUse) {
  struct Case {
    bool InUse;
    std::string Address;
    bool Banned, Watched;
    TNodeCommands Enabled;
  };
  // In these cases every command needs a node in use. Ban also needs a non-empty address that is
  // not already banned, and spying needs a node that is not already watched.
  for (const Case& C : std::vector<Case>{{false, "10.0.0.1", false, false, {false, false, false}},
                                         {true, "10.0.0.1", false, false, {true, true, true}},
                                         {true, "", false, false, {true, false, true}},
                                         {true, "10.0.0.1", true, false, {true, false, true}},
                                         {true, "10.0.0.1", false, true, {true, true, false}}})
    EXPECT_EQ(TOperatorConsole::NodeCommandRules(C.InUse, C.Address, C.Banned, C.Watched), C.Enabled)
        << C.InUse << " '" << C.Address << "' banned " << C.Banned << " watched " << C.Watched;
}

TEST_F(OperatorConsoleTest, TheScrollBarComesWithFifteenNodes) {
  Build(14);
  EXPECT_FALSE(Console.ScrollBarShown());
  EXPECT_EQ(Console.RowCount(), 14);
  Build(15);
  EXPECT_TRUE(Console.ScrollBarShown());
  EXPECT_EQ(Console.TopRow(), 0);
  EXPECT_EQ(Console.SelectedRow(), 0);
  // With 15 nodes the rows list the slots in reverse: row 0 holds slot 15 and row 14 holds slot 1.
  EXPECT_EQ(Console.SlotOfRow(0), 15) << "node 1 is on top";
  EXPECT_EQ(Console.SlotOfRow(14), 1);
}

TEST_F(OperatorConsoleTest, PageKeysScrollByPagesAndOtherKeysByLines) {
  Build(60);
  // KeyInGrid records the key pressed, and that key decides whether the next MoveSelection scrolls
  // by line or by page. Here the down arrow leads to the line rule, so selecting row 14 gives top
  // row 14 - 13 = 1.
  Console.KeyInGrid(0x28);  // down arrow
  Console.MoveSelection(14);
  EXPECT_EQ(Console.TopRow(), 1);
  // After Page Down, selecting row 27 puts it seven rows below the top: 27 - 7 = 20.
  Console.KeyInGrid(VK_NEXT);
  Console.MoveSelection(27);
  EXPECT_EQ(Console.TopRow(), 20);
  EXPECT_EQ(Console.SelectedRow(), 27);
  EXPECT_EQ(Console.ScrollPosition(), 27);
  Console.KeyInGrid(VK_PRIOR);
  // After Page Up, selecting row 14 gives top 14 - 7 = 7.
  Console.MoveSelection(14);
  EXPECT_EQ(Console.TopRow(), 7);
  // With 60 nodes, a selection past the end is clamped to row 59.
  Console.MoveSelection(500);  // past the end: the last row
  EXPECT_EQ(Console.SelectedRow(), 59);
}

TEST_F(OperatorConsoleTest, RightButtonOnAFreeNodeDisablesTheNodeCommands) {
  Build(16);
  // The third argument tells whether the column selects. The Mode column does, so row 3 is
  // selected even though its node is free, and the help context follows the column.
  Console.PressRow(3, gcMode, true);
  EXPECT_EQ(Console.SelectedRow(), 3);
  EXPECT_EQ(Console.NodeCommands(), (TNodeCommands{false, false, false}));
  EXPECT_EQ(Console.HelpContext(), HelpContexts::ModeColumn);
  // A press on a non-selecting column keeps the selection but still switches the help context to
  // that column's.
  Console.PressRow(5, gcStatus, false);  // not a selecting column
  EXPECT_EQ(Console.SelectedRow(), 3);
  EXPECT_EQ(Console.HelpContext(), HelpContexts::StatusColumn);
}

TEST_F(OperatorConsoleTest, TheGridAndStatsViewsNeedTheServerOnLine) {
  EXPECT_EQ(Console.View(), cvLog);
  // The Grid view is refused while off line; ServingChanged(true) then switches to it on its own.
  Console.ShowView(cvGrid);
  EXPECT_EQ(Console.View(), cvLog);
  Console.ServingChanged(true);
  EXPECT_EQ(Console.View(), cvGrid);
  EXPECT_TRUE(Console.GridVisible());
  EXPECT_TRUE(Console.LogVisible()) << "the grid lies over the log";
  EXPECT_TRUE(Console.StatusLineVisible());
  Console.ShowView(cvStats);
  EXPECT_TRUE(Console.StatsVisible());
  EXPECT_FALSE(Console.LogVisible());
  EXPECT_FALSE(Console.StatusLineVisible());
  EXPECT_TRUE(Console.RefreshStatsVisible());
  // Going off line returns to the Log view and disables Stats along with its refresh button.
  Console.ServingChanged(false);
  EXPECT_EQ(Console.View(), cvLog);
  EXPECT_FALSE(Console.ViewEnabled(cvStats));
  EXPECT_FALSE(Console.RefreshStatsVisible());
}

TEST_F(OperatorConsoleTest, TheLogoIsBrightWhileServingUnlessTheLayoutIsCompact) {
  EXPECT_TRUE(Console.DarkLogo());
  Console.ServingChanged(true);
  EXPECT_TRUE(Console.BrightLogo());
  EXPECT_FALSE(Console.DarkLogo());
  // The compact layout shows neither logo, whether serving or not.
  Console.Compact = true;
  EXPECT_FALSE(Console.BrightLogo());
  EXPECT_FALSE(Console.DarkLogo());
}

TEST_F(OperatorConsoleTest, TheHelpPictureShowsTheTopicOfTheControlItIsDroppedOn) {
  std::vector<int> Shown;
  Console.OnHelpPopup = [&](int Context) { Shown.push_back(Context); };
  Console.PressHelpPicture();
  EXPECT_TRUE(Console.HelpPicturePressed());
  // A release after a press turns into a drag; the drop that follows pops up the target's help.
  Console.ReleaseHelpPicture();
  EXPECT_FALSE(Console.HelpPicturePressed());
  EXPECT_TRUE(Console.HelpDragging());
  EXPECT_TRUE(Console.DropHelpPicture(TOperatorConsole::ContextOf("bConfigure")));
  EXPECT_FALSE(Console.HelpDragging());
  // A release with no press before it starts no drag, and a drop on a control with context 0 shows
  // nothing. Only Configure's and Exit's topics therefore appear in Shown.
  Console.ReleaseHelpPicture();
  EXPECT_FALSE(Console.DropHelpPicture(0)) << "a control without help";
  Console.SetHelpContext(HelpContexts::Exit);
  Console.WhatsThis();
  EXPECT_EQ(Shown, (std::vector<int>{41, 43}));
}

TEST(OperatorConsoleHelp, ControlsCarryTheirContextNumbers) {
  struct Case {
    const char* Name;
    int Context;
  };
  for (Case C : std::vector<Case>{{"bStartServer", 38},
                                  {"sbStats", 39},
                                  {"cbDisableLogins", 40},
                                  {"bConfigure", 41},
                                  {"bExit", 43},
                                  {"bAlienManager", 44},
                                  {"bCommandCenter", 45},
                                  {"bShutdownNow", 47},
                                  {"bAbortShutdown", 48},
                                  {"sbSpy", 68},
                                  {"imgLogo", 93},
                                  {"sbLog", 96},
                                  {"sbGrid", 97},
                                  {"reLog", 0}})
    EXPECT_EQ(TOperatorConsole::ContextOf(C.Name), C.Context) << C.Name;
  // The table is indexed by the enum value itself, so the loop relies on gcNode being 0 and the
  // columns running consecutively up to gcAddress.
  const int Columns[] = {98, 99, 100, 101, 102, 103};
  for (int Column = gcNode; Column <= gcAddress; ++Column)
    EXPECT_EQ(TOperatorConsole::ContextOfColumn(static_cast<TGridColumn>(Column)), Columns[Column]);
}

TEST(OperatorConsoleHelp, TheHelpDocumentHasATopicForEveryContext) {
  const THelpFile& Help = THelpFile::Builtin();
  ASSERT_FALSE(Help.Topics().empty()) << "the document is built into the program";
  // The list also includes 0 and contexts not covered by ContextOf above; each one needs a title
  // and at least one paragraph.
  for (int Context :
       {0, 38, 39, 40, 41, 43, 44, 45, 47, 48, 68, 86, 87, 88, 89, 90, 93, 96, 97, 98, 99, 100, 101, 102, 103}) {
    const THelpTopic* Topic = Help.Find(Context);
    ASSERT_NE(Topic, nullptr) << "no topic for context " << Context;
    EXPECT_FALSE(Topic->Title.empty()) << Context;
    EXPECT_FALSE(Topic->Paragraphs.empty()) << Context;
  }
  std::string Contents = Help.ContentsHtml();
  // The contents page links each topic with an href of the form topic:N.
  EXPECT_NE(Contents.find("href=\"topic:41\""), std::string::npos);
}

TEST(OperatorConsoleHelp, TheDocumentFormatKeepsParagraphsAndEscapesText) {
  // In this format '#' lines are comments, and "@N Title" starts a topic. Following lines are
  // joined with a space into one paragraph, and a blank line ends a paragraph. A trailing \r is
  // dropped. "@x" has no number, so it starts no topic and is not added to the current paragraph
  // either.
  THelpFile File = THelpFile::Parse(
      "# a comment\n"
      "@7 Seven <one>\n"
      "First line\n"
      "goes on.\r\n"
      "\n"
      "Second & last.\n"
      "@x not a topic\n"
      "@8 Eight\n");
  // Topic 8 has no paragraphs and still counts as a topic.
  ASSERT_EQ(File.Topics().size(), 2u);
  EXPECT_EQ(File.Topics()[0].Paragraphs, (std::vector<std::string>{"First line goes on.", "Second & last."}));
  // The title and paragraphs have <, > and & escaped, and are wrapped in h3 and p elements.
  EXPECT_EQ(THelpFile::TopicHtml(File.Topics()[0]),
            "<h3>Seven &lt;one&gt;</h3><p>First line goes on.</p><p>Second &amp; last.</p>");
  EXPECT_EQ(File.Find(8)->Title, "Eight");
  EXPECT_EQ(File.Find(9), nullptr);
}
