#pragma once
// The traffic monitor under the main window: characters per second received
// from or sent to callers, or the number of nodes on line, as a bar and a
// six-panel status bar, and the Monitor menu that picks what it shows. The
// settings Monitor (0 off, 1 characters per second, 2 active connections),
// MonitorMode (0 received, 1 transmitted) and MonitorSecs (the sample
// interval) steer it. The window only shows this state.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

// The Monitor menu's items by position.
enum TMonitorItem { miReceived = 0, miTransmitted = 1, miActiveNodes = 2, miNone = -1 };

class TTrafficMonitor {
 public:
  // Panels of the status bar.
  enum { pnLabel = 0, pnValue = 1, pnScaleLabel = 3, pnScale = 4 };
  static constexpr int32_t LowestScale = 100;
  // A scale stays up this long (seconds) after the rate fell below a tenth of it.
  static constexpr int32_t DropAfterSeconds = 29;

  // "999 BPS ", "1.50 KPS ", "2.00 MPS ".
  static std::string RateText(int64_t CharsPerSecond);

  // One sample (the "DataRate" timer's tick; also after node changes when the
  // monitor counts nodes). OnLine: players and admins on line now. The byte
  // counter of the monitored direction is taken and set to 0.
  void Trigger(int OnLine, std::atomic<int32_t>& Received, std::atomic<int32_t>& Transmitted);
  // A Monitor menu item was clicked.
  void Changed(int Item, int OnLine, std::atomic<int32_t>& Received, std::atomic<int32_t>& Transmitted);
  // At window creation: the monitor the loaded settings ask for.
  void Start(int OnLine, std::atomic<int32_t>& Received, std::atomic<int32_t>& Transmitted);
  // Serving stopped: the bar at 0, the value and scale panels empty.
  void Clear();
  // After the configuration changed: the counting of nodes follows NodeMax.
  void ConfigurationChanged();

  // What the monitor panel shows.
  std::array<std::string, 6> Panels{"Received Characters/Second", "", "", "Scale", "", ""};
  int BarPosition = 0;
  int BarMax = 100;
  bool PanelVisible = true;
  int CheckedItem = miNone;

  int32_t Scale = LowestScale;
  int32_t LastShownScale = 0;
  int32_t LowRateSeconds = 0;
  bool Dirty = false;

  // The controller's side: store a setting, switch the "DataRate" timer.
  std::function<void(const std::string& Name, const std::string& Value)> WriteSetting;
  std::function<void(bool Enabled)> EnableTimer;
  // The panel changed (the window repaints it, or resizes for PanelVisible).
  std::function<void()> OnChanged;

 private:
  void GoIdle();
  void Sample(int32_t Bytes);
  void Notify();
};
