/*
 * Turns the controller's byte counters and node count into the monitor panel's state. Changed
 * records the picked menu item in Config and the stored settings, then takes a sample at once.
 * Start replays the saved choice through Changed when the window is created. Each timer tick goes
 * to Trigger, which samples the rate, shows nodes against NodeMax, or idles. Sample keeps a
 * power-of-ten Scale that grows at once but shrinks only after a long low spell. Every change ends
 * in Notify so the window can repaint.
 */
#include "core/TrafficMonitor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "config/RegCfig.h"
#include "core/Main.h"

std::string TTrafficMonitor::RateText(int64_t N) {
  char Text[48];
  if (N < 1000)
    std::snprintf(Text, sizeof Text, "%lld BPS ", static_cast<long long>(N));
  else if (N < 1000000)
    std::snprintf(Text, sizeof Text, "%.2f KPS ", static_cast<double>(N) / 1000.0);
  else
    std::snprintf(Text, sizeof Text, "%.2f MPS ", static_cast<double>(N) / 1000000.0);
  return Text;
}

void TTrafficMonitor::Notify() {
  if (OnChanged) OnChanged();
}

void TTrafficMonitor::GoIdle() {
  // Dirty makes repeated idle ticks cost nothing. In mode 1 the timer stays on, so sampling
  // resumes once someone is on line again.
  if (!Dirty) return;
  BarPosition = 0;
  Panels[pnValue].clear();
  Panels[pnScale].clear();
  if (Config.Monitor != 1 && EnableTimer) EnableTimer(false);
  Scale = LowestScale;
  LastShownScale = 0;
  Dirty = false;
  Notify();
}

void TTrafficMonitor::Sample(int32_t Bytes) {
  BarMax = 100;
  // A hand-edited interval of 0 must not divide by zero.
  int32_t Seconds = std::max<int32_t>(Config.MonitorSecs, 1);
  int64_t Rate = std::llround(static_cast<double>(Bytes) / Seconds);
  if (Rate < 0) Rate = 0;  // a counter that wrapped
  // Example: Rate 2500 at Scale 100 grows the scale to 1000 and then 10000, and stops there. A
  // Rate equal to Scale falls to the last branch and fills the bar.
  if (Rate > Scale) {
    while (Rate >= Scale && Scale <= INT32_MAX / 10) Scale *= 10;
    LowRateSeconds = 0;
  } else if (Rate < Scale / 10 && Scale > LowestScale) {
    LowRateSeconds += Seconds;
    // With MonitorSecs 10, the third low sample brings LowRateSeconds to 30, which exceeds 29 and
    // drops the scale one step.
    if (LowRateSeconds > DropAfterSeconds) {
      Scale /= 10;
      LowRateSeconds = 0;
    }
  } else {
    LowRateSeconds = 0;
  }
  // Rate 2500 on Scale 10000 gives 25.
  BarPosition = static_cast<int>(std::lround(static_cast<double>(Rate) / Scale * 100.0));
  Panels[pnValue] = RateText(Rate);
  // The scale panel is rewritten only when the scale changes. Resetting LastShownScale to 0 forces
  // a rewrite on the next sample.
  if (Scale != LastShownScale) {
    Panels[pnScale] = RateText(Scale);
    LastShownScale = Scale;
  }
  Dirty = true;
  Notify();
}

void TTrafficMonitor::Trigger(int OnLine, std::atomic<int32_t>& Received, std::atomic<int32_t>& Transmitted) {
  switch (Config.Monitor) {
    case 1:
      if (OnLine == 0) {
        GoIdle();
        return;
      }
      // exchange takes the count and zeroes it in one step, so bytes counted in between are not
      // lost.
      Sample((Config.MonitorMode == 1 ? Transmitted : Received).exchange(0));
      return;
    case 2:
      Panels[pnValue] = std::to_string(OnLine) + " Nodes ";
      Panels[pnScale] = std::to_string(Config.NodeMax) + " Nodes ";
      BarPosition = OnLine;
      BarMax = Config.NodeMax;
      Dirty = true;
      Notify();
      return;
    default:
      GoIdle();
      return;
  }
}

void TTrafficMonitor::Changed(int Item, int OnLine, std::atomic<int32_t>& Received, std::atomic<int32_t>& Transmitted) {
  // Clicking the checked item again turns the monitor off.
  if (Item == CheckedItem) {
    CheckedItem = miNone;
    Config.Monitor = 0;
    if (WriteSetting) WriteSetting("Monitor", "0");
    if (EnableTimer) EnableTimer(false);
    PanelVisible = false;
  } else {
    if (Config.Monitor == 0) PanelVisible = true;
    if (Item == miReceived || Item == miTransmitted) {
      // This relies on miReceived and miTransmitted having the same values as MonitorMode's 0 and
      // 1.
      Config.MonitorMode = static_cast<uint8_t>(Item);
      (Item == miReceived ? Received : Transmitted) = 0;
      if (WriteSetting) WriteSetting("MonitorMode", std::to_string(Item));
      Panels[pnLabel] = Item == miReceived ? "Received Characters/Second" : "Transmitted Characters/Second";
      Config.Monitor = 1;
      if (EnableTimer) EnableTimer(true);
      Scale = LowestScale;
      LastShownScale = 0;
    } else {
      Panels[pnLabel] = "Active Connections";
      Config.Monitor = 2;
      if (EnableTimer) EnableTimer(false);
    }
    CheckedItem = Item;  // the items are radio items: the one before is unchecked
    if (WriteSetting) WriteSetting("Monitor", std::to_string(Config.Monitor));
  }
  Notify();
  // Sampling at once shows the new mode without waiting a tick. When the monitor is off, this
  // reaches GoIdle.
  Trigger(OnLine, Received, Transmitted);
}

void TTrafficMonitor::Start(int OnLine, std::atomic<int32_t>& Received, std::atomic<int32_t>& Transmitted) {
  switch (Config.Monitor) {
    case 1:
      Changed(Config.MonitorMode == 1 ? miTransmitted : miReceived, OnLine, Received, Transmitted);
      // Changed sets PanelVisible only when Monitor was 0, and here Monitor is already 1.
      PanelVisible = true;
      break;
    case 2:
      Changed(miActiveNodes, OnLine, Received, Transmitted);
      break;
    default:
      PanelVisible = false;
      break;
  }
  Notify();
}

void TTrafficMonitor::Clear() {
  BarPosition = 0;
  Panels[pnValue].clear();
  Panels[pnScale].clear();
  // Idle again: the next serving's first sample shows its scale afresh.
  Scale = LowestScale;
  LastShownScale = 0;
  LowRateSeconds = 0;
  Dirty = false;
  Notify();
}

void TTrafficMonitor::ConfigurationChanged() {
  // Only node counting depends on NodeMax.
  if (Config.Monitor != 2) return;
  Panels[pnScale] = std::to_string(Config.NodeMax) + " Nodes ";
  BarMax = Config.NodeMax;
  Notify();
}

// ---- The controller's side ---------------------------------------------------

void TXARN::MonitorTrigger() { FMonitor.Trigger(FNodes.Active(), ReceivedBytes, TransmittedBytes); }

void TXARN::MonitorChanged(int Item) { FMonitor.Changed(Item, FNodes.Active(), ReceivedBytes, TransmittedBytes); }
