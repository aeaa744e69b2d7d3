/*
 * Tests the shutdown delay's logic without a form. The tests cover how the message is cut to ten
 * lines, how a task's delay maps to a choice and to minutes, and what opening for the operator
 * resets. They also cover the ten-second countdown that begins a task's shutdown unless the
 * operator halts it. SecondMs of 20 makes a countdown second pass in 20 ms under PumpUntil and
 * PumpFor.
 */
#include <gtest/gtest.h>

#include "core/ShutdownDelay.h"
#include "support/TestSupport.h"

TEST(ShutdownDelay, TheMessageKeepsAtMostTenLines) {
  struct Case {
    std::string Typed;
    std::string Kept;
    size_t Lines;
  };
  std::string Ten = "1\n2\n3\n4\n5\n6\n7\n8\n9\n10";
  // Empty lines count, so "a\n\nb" is three lines. After the tenth line an Enter is kept, but
  // anything typed after it is lost.
  for (const Case& C : std::vector<Case>{{"", "", 0},
                                         {"one", "one", 1},
                                         {"a\n\nb", "a\n\nb", 3},
                                         {Ten, Ten, 10},
                                         {Ten + "\n", Ten + "\n", 10},  // Enter after the tenth: no line yet
                                         {Ten + "\n1", Ten + "\n", 10},
                                         {Ten + "\n11\n12\n13", Ten + "\n", 10}}) {
    TShutdownDelay Delay;
    Delay.SetText(C.Typed);
    EXPECT_EQ(Delay.Text(), C.Kept) << C.Typed;
    EXPECT_EQ(Delay.Lines().size(), C.Lines) << C.Typed;
  }
}

TEST(ShutdownDelay, EachChoiceGivesItsMinutesAndATaskDelayItsChoice) {
  struct Case {
    int32_t TaskDelay;
    TShutdownDelay::TChoice Choice;
    uint8_t Minutes;
  };
  // There is no four-minute choice: a delay of 4, or any larger one such as 17, gives five
  // minutes.
  for (const Case& C : std::vector<Case>{{0, TShutdownDelay::dcImmediately, 0},
                                         {1, TShutdownDelay::dcOneMinute, 1},
                                         {2, TShutdownDelay::dcTwoMinutes, 2},
                                         {3, TShutdownDelay::dcThreeMinutes, 3},
                                         {4, TShutdownDelay::dcFiveMinutes, 5},
                                         {17, TShutdownDelay::dcFiveMinutes, 5}}) {
    EXPECT_EQ(ChoiceForTaskDelay(C.TaskDelay), C.Choice) << C.TaskDelay;
    TShutdownDelay Delay;
    Delay.Choose(C.Choice);
    EXPECT_EQ(Delay.Minutes(), C.Minutes) << C.TaskDelay;
  }
  EXPECT_EQ(MinutesText(1), "1 minute.");
  EXPECT_EQ(MinutesText(5), "5 minutes.");
}

TEST(ShutdownDelay, OpeningForTheOperatorStartsFromFiveMinutesAndNoMessage) {
  TShutdownDelay Delay;
  Delay.Open(nullptr, false);
  // Changes left from a cancelled session must not carry over to the next Open.
  Delay.Choose(TShutdownDelay::dcOneMinute);
  Delay.SetText("left over");
  Delay.Cancel();
  Delay.Open(nullptr, false);
  EXPECT_TRUE(Delay.Shown());
  EXPECT_EQ(Delay.Caption(), "Shut Down Vantrel Game Server");
  EXPECT_EQ(Delay.Choice(), TShutdownDelay::dcFiveMinutes);
  EXPECT_EQ(Delay.Text(), "");
  EXPECT_FALSE(Delay.PanelVisible());
  EXPECT_FALSE(Delay.Counting());
}

TEST(ShutdownDelay, ForATaskItShowsTheTaskUpToItsLastLineAndBeginsByItselfAfterTenSeconds) {
  TTaskNode Task;
  Task.Delay = 2;
  Task.Message = {"", "Backup running.", "", "Back soon.", ""};
  TShutdownDelay Delay;
  Delay.SecondMs = 20;
  std::vector<std::string> Panels;
  bool Began = false, Automatic = false;
  // Records each panel text once, so the list shows the countdown steps rather than how often the
  // panel was redrawn.
  Delay.OnChanged = [&] {
    if (Panels.empty() || Panels.back() != Delay.PanelText()) Panels.push_back(Delay.PanelText());
  };
  Delay.OnBegin = [&](bool ByItself) {
    Began = true;
    Automatic = ByItself;
  };
  Delay.Open(&Task, false);
  EXPECT_EQ(Delay.Caption(), "Temporary Shutdown for Scheduled Task");
  EXPECT_EQ(Delay.Choice(), TShutdownDelay::dcTwoMinutes);
  // The leading empty line of the task message is kept and the trailing one is dropped.
  EXPECT_EQ(Delay.Text(), "\nBackup running.\n\nBack soon.");
  EXPECT_TRUE(Delay.PanelVisible());
  EXPECT_EQ(Delay.PanelColour(), 0x00FF00u);
  ASSERT_TRUE(PumpUntil([&] { return Began; }));
  EXPECT_TRUE(Automatic);
  EXPECT_FALSE(Delay.Shown());
  std::vector<std::string> Expected;
  // Ten steps, from 10 seconds down to 1, and then the shutdown begins by itself and the dialog
  // closes.
  for (int Left = 10; Left > 0; --Left) Expected.push_back("Commencing in " + std::to_string(Left) + " seconds...");
  EXPECT_EQ(Panels, Expected);
}

TEST(ShutdownDelay, AnOperatorWhoStepsInHaltsTheAutomaticStart) {
  TTaskNode Task;
  TShutdownDelay Delay;
  Delay.SecondMs = 20;
  bool Began = false;
  Delay.OnBegin = [&](bool) { Began = true; };
  Delay.Open(&Task, false);
  // Three countdown seconds of 20 ms pass, then Halt stops the count before it can reach zero.
  PumpFor(3 * 20);
  Delay.Halt();
  EXPECT_FALSE(Delay.Counting());
  EXPECT_EQ(Delay.PanelText(), "Auto shutdown halted.  Proceed manually.");
  EXPECT_EQ(Delay.PanelColour(), 0x00FFFFu);
  // Fifteen more seconds is past the ten the countdown would have needed, so any begin here could
  // only come from the countdown.
  PumpFor(15 * 20);
  EXPECT_FALSE(Began);
  EXPECT_TRUE(Delay.Shown());
  // Once the count is halted, only the operator's Begin starts the shutdown.
  Delay.Begin();
  EXPECT_TRUE(Began);
}
