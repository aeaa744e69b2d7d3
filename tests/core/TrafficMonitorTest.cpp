/*
 * Tests TTrafficMonitor, which turns each sample into a rate text, a bar position and a scale that
 * moves by tens, or shows the number of nodes on line. It also tests the menu items that switch
 * what is shown. The fixture saves the global Config monitor fields and puts them back on
 * destruction, and it records WriteSetting and EnableTimer calls. Samples go through Trigger with
 * shared atomic counters, which the monitor reads and sets back to zero.
 */
#include <gtest/gtest.h>

#include <map>

#include "config/RegCfig.h"
#include "core/TrafficMonitor.h"

namespace {

// A monitor whose timer and settings are recorded instead of changed; the
// samples come one by one, as the "DataRate" timer would give them.
class TrafficMonitorTest : public ::testing::Test {
 protected:
  // FSaved keeps the four Config fields. The test then counts received characters in one-second
  // samples, with 16 nodes at most.
  TrafficMonitorTest() : FSaved(Config.Monitor, Config.MonitorMode, Config.MonitorSecs, Config.NodeMax) {
    Config.Monitor = 1;
    Config.MonitorMode = 0;
    Config.MonitorSecs = 1;
    Config.NodeMax = 16;
    Monitor.WriteSetting = [this](const std::string& Name, const std::string& Value) { Written[Name] = Value; };
    Monitor.EnableTimer = [this](bool Enabled) { TimerEnabled = Enabled; };
  }
  ~TrafficMonitorTest() override {
    std::tie(Config.Monitor, Config.MonitorMode, Config.MonitorSecs, Config.NodeMax) = FSaved;
  }
  // One sample with this many characters received since the last.
  void Sample(int32_t Characters, int OnLine = 1) {
    Received = Characters;
    Monitor.Trigger(OnLine, Received, Transmitted);
  }
  void Click(int Item, int OnLine = 1) { Monitor.Changed(Item, OnLine, Received, Transmitted); }

  TTrafficMonitor Monitor;
  std::atomic<int32_t> Received{0}, Transmitted{0};
  std::map<std::string, std::string> Written;
  bool TimerEnabled = false;

 private:
  std::tuple<uint8_t, uint8_t, int32_t, uint8_t> FSaved;
};

}  // namespace

TEST(TrafficMonitorRate, TextsInBytesKilobytesAndMegabytes) {
  struct Case {
    int64_t Rate;
    const char* Text;
  };
  // Below 1000 the rate is whole bytes, below 1000000 it is kilobytes with two decimals, and above
  // that megabytes. 999999 rounds to "1000.00 KPS ", and each text ends with a blank.
  for (Case C : std::vector<Case>{{0, "0 BPS "},
                                  {999, "999 BPS "},
                                  {1000, "1.00 KPS "},
                                  {1500, "1.50 KPS "},
                                  {10000, "10.00 KPS "},
                                  {999999, "1000.00 KPS "},
                                  {1000000, "1.00 MPS "},
                                  {2500000, "2.50 MPS "}})
    EXPECT_EQ(TTrafficMonitor::RateText(C.Rate), C.Text);
}

// From the lowest scale of 100, a rate of 1500 raises the scale by tens to 10000. The bar is a
// percentage of the scale: 1500 * 100 / 10000 = 15.
TEST_F(TrafficMonitorTest, ASteadyRateAboveTheScaleRaisesItByTens) {
  Sample(1500);
  EXPECT_EQ(Monitor.Scale, 10000);
  EXPECT_EQ(Monitor.Panels[1], "1.50 KPS ");
  EXPECT_EQ(Monitor.Panels[4], "10.00 KPS ");
  EXPECT_EQ(Monitor.BarPosition, 15);
  EXPECT_EQ(Monitor.BarMax, 100);
  EXPECT_EQ(Received, 0) << "the sample takes the count";
}

// The scale drops by ten only on the thirtieth sample in a row below a tenth of it (1000 here).
// After the drop the bar shows 800 against 1000 as 80, and the low count starts again.
TEST_F(TrafficMonitorTest, ThirtySecondsBelowATenthLowerTheScale) {
  Sample(1500);
  for (int Second = 1; Second <= 29; ++Second) {
    Sample(800);
    ASSERT_EQ(Monitor.Scale, 10000) << "after " << Second << " s below 1000";
  }
  Sample(800);
  EXPECT_EQ(Monitor.Scale, 1000);
  EXPECT_EQ(Monitor.Panels[4], "1.00 KPS ");
  EXPECT_EQ(Monitor.BarPosition, 80);
  EXPECT_EQ(Monitor.LowRateSeconds, 0);
}

TEST_F(TrafficMonitorTest, ARateBackAtATenthStartsTheLowSecondsAgain) {
  Sample(1500);
  for (int Second = 0; Second < 20; ++Second) Sample(500);
  // A rate equal to a tenth is not below it, so the count of low seconds starts over and 30 more
  // low samples are needed.
  Sample(1000);  // not below a tenth of 10000
  for (int Second = 0; Second < 29; ++Second) Sample(500);
  EXPECT_EQ(Monitor.Scale, 10000);
  Sample(500);
  EXPECT_EQ(Monitor.Scale, 1000);
}

// With five-second samples the count is divided by 5, and each sample adds five seconds to the low
// count: five low samples make 25 s and the sixth makes 30 s. The rate is rounded to the nearest
// whole, so 7/5 shows 1 and 8/5 shows 2.
TEST_F(TrafficMonitorTest, LongerSamplesCountTheirSeconds) {
  Config.MonitorSecs = 5;
  Sample(5 * 1500);  // 1500 a second
  EXPECT_EQ(Monitor.Scale, 10000);
  for (int Sample5 = 1; Sample5 <= 5; ++Sample5) Sample(5 * 100);
  EXPECT_EQ(Monitor.Scale, 10000) << "25 s below";
  Sample(5 * 100);
  EXPECT_EQ(Monitor.Scale, 1000) << "30 s below";
  Sample(7);  // 1.4 a second
  EXPECT_EQ(Monitor.Panels[1], "1 BPS ");
  Sample(8);  // 1.6 a second
  EXPECT_EQ(Monitor.Panels[1], "2 BPS ");
}

// Rates of 1 keep lowering the scale only as far as 100.
TEST_F(TrafficMonitorTest, TheScaleNeverFallsBelowAHundred) {
  for (int Second = 0; Second < 100; ++Second) Sample(1);
  EXPECT_EQ(Monitor.Scale, 100);
  EXPECT_EQ(Monitor.Panels[4], "100 BPS ");
}

TEST_F(TrafficMonitorTest, ARateEqualToTheScaleKeepsIt) {
  // A rate of 100 against a scale of 100 fills the bar and leaves the scale as it is.
  Sample(100);
  EXPECT_EQ(Monitor.Scale, 100);
  EXPECT_EQ(Monitor.BarPosition, 100);
  Sample(1000);
  EXPECT_EQ(Monitor.Scale, 10000) << "a rate of exactly ten times the scale passes the next step too";
}

TEST_F(TrafficMonitorTest, AZeroIntervalIsTakenAsOneSecond) {
  Config.MonitorSecs = 0;
  Sample(1500);
  EXPECT_EQ(Monitor.Panels[1], "1.50 KPS ");
}

TEST_F(TrafficMonitorTest, TheTransmittedDirectionCountsItsOwnCharacters) {
  Config.MonitorMode = 1;
  Received = 5000;
  Transmitted = 300;
  Monitor.Trigger(1, Received, Transmitted);
  EXPECT_EQ(Monitor.Panels[1], "300 BPS ");
  EXPECT_EQ(Transmitted, 0);
  EXPECT_EQ(Received, 5000);
}

// With nobody on line the panels are cleared, the bar goes to zero and the scale goes back to 100.
// LastShownScale goes to zero, so the next sample shows the scale again, and the timer stays on.
TEST_F(TrafficMonitorTest, WithNobodyOnLineTheMonitorGoesIdleOnce) {
  TimerEnabled = true;
  Sample(1500);
  Sample(0, 0);
  EXPECT_EQ(Monitor.BarPosition, 0);
  EXPECT_EQ(Monitor.Panels[1], "");
  EXPECT_EQ(Monitor.Panels[4], "");
  EXPECT_EQ(Monitor.Scale, 100);
  EXPECT_EQ(Monitor.LastShownScale, 0);
  EXPECT_FALSE(Monitor.Dirty);
  EXPECT_TRUE(TimerEnabled) << "counting characters keeps its timer";
  // A rate of 200 raises the scale to 1000, and the scale panel shows it again.
  Sample(200);  // the next caller's first sample shows the scale again
  EXPECT_EQ(Monitor.Panels[4], "1.00 KPS ");
}

TEST_F(TrafficMonitorTest, AfterTheServerStoppedTheNextServingShowsItsScale) {
  Sample(1500);
  ASSERT_EQ(Monitor.Panels[4], "10.00 KPS ");
  Monitor.Clear();  // serving stopped
  EXPECT_EQ(Monitor.Panels[4], "");
  Sample(1500);  // the same rate after the next start
  EXPECT_EQ(Monitor.Panels[4], "10.00 KPS ");
  EXPECT_EQ(Monitor.Panels[1], "1.50 KPS ");
  // After a stop the scale starts from 100 again, so 50 shows the lowest scale and not the 10000
  // of before.
  Monitor.Clear();
  Sample(50);
  EXPECT_EQ(Monitor.Panels[4], "100 BPS ") << "a stop starts again from the lowest scale";
}

// In node mode the panels show the node count and NodeMax, and the bar runs up to NodeMax;
// ConfigurationChanged reads NodeMax again.
TEST_F(TrafficMonitorTest, CountingNodesShowsThemOnTheBar) {
  Config.Monitor = 2;
  Monitor.Trigger(3, Received, Transmitted);
  EXPECT_EQ(Monitor.Panels[1], "3 Nodes ");
  EXPECT_EQ(Monitor.Panels[4], "16 Nodes ");
  EXPECT_EQ(Monitor.BarPosition, 3);
  EXPECT_EQ(Monitor.BarMax, 16);
  Config.NodeMax = 30;
  Monitor.ConfigurationChanged();
  EXPECT_EQ(Monitor.Panels[4], "30 Nodes ");
  EXPECT_EQ(Monitor.BarMax, 30);
}

TEST_F(TrafficMonitorTest, TheMenuItemsSwitchWhatTheMonitorShows) {
  Monitor.Start(0, Received, Transmitted);  // Monitor 1, received
  EXPECT_EQ(Monitor.CheckedItem, miReceived);
  EXPECT_TRUE(Monitor.PanelVisible);
  EXPECT_TRUE(TimerEnabled);

  Click(miTransmitted);
  EXPECT_EQ(Monitor.CheckedItem, miTransmitted);
  EXPECT_EQ(Monitor.Panels[0], "Transmitted Characters/Second");
  EXPECT_EQ(Written["MonitorMode"], "1");
  EXPECT_EQ(Written["Monitor"], "1");
  EXPECT_TRUE(TimerEnabled);

  // Node view writes Monitor 2 and turns the character timer off.
  Click(miActiveNodes, 2);
  EXPECT_EQ(Monitor.CheckedItem, miActiveNodes);
  EXPECT_EQ(Monitor.Panels[0], "Active Connections");
  EXPECT_EQ(Monitor.Panels[1], "2 Nodes ");
  EXPECT_EQ(Written["Monitor"], "2");
  EXPECT_FALSE(TimerEnabled);

  // The checked item again: the monitor goes off and its panel hides.
  Click(miActiveNodes);
  EXPECT_EQ(Monitor.CheckedItem, miNone);
  EXPECT_EQ(Config.Monitor, 0);
  EXPECT_EQ(Written["Monitor"], "0");
  EXPECT_FALSE(Monitor.PanelVisible);
  EXPECT_EQ(Monitor.Panels[1], "") << "gone idle";

  // Choosing Received again writes the mode and the monitor setting back, shows the panel and
  // turns the timer on.
  Click(miReceived);
  EXPECT_TRUE(Monitor.PanelVisible);
  EXPECT_EQ(Monitor.Panels[0], "Received Characters/Second");
  EXPECT_EQ(Config.Monitor, 1);
  EXPECT_EQ(Config.MonitorMode, 0);
  EXPECT_TRUE(TimerEnabled);
}

TEST_F(TrafficMonitorTest, AtCreationTheLoadedSettingsPickTheView) {
  struct Case {
    uint8_t Monitor, Mode;
    int Checked;
    bool Visible;
  };
  for (Case C : std::vector<Case>{
           {0, 0, miNone, false}, {1, 0, miReceived, true}, {1, 1, miTransmitted, true}, {2, 0, miActiveNodes, true}}) {
    TTrafficMonitor Fresh;
    // Start switches the timer, so Fresh needs an EnableTimer of its own.
    Fresh.EnableTimer = [](bool) {};
    Config.Monitor = C.Monitor;
    Config.MonitorMode = C.Mode;
    Fresh.Start(0, Received, Transmitted);
    EXPECT_EQ(Fresh.CheckedItem, C.Checked) << int(C.Monitor) << "/" << int(C.Mode);
    EXPECT_EQ(Fresh.PanelVisible, C.Visible) << int(C.Monitor) << "/" << int(C.Mode);
  }
}
