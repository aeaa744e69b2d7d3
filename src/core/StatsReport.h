#pragma once
// The statistics report: the text of the console's Stats view and of a remote
// administrator's "View Stats" (the report), and the name=value lines behind
// the tray menu's Status submenu. The values are gathered by the controller;
// everything here only lays them out, so the layout can be checked on its own.

#include <cstdint>
#include <string>
#include <vector>

#include "timing/KXScheduler.h"

struct TStatsValues {
  std::string Version;  // ProgramVersion
  uint16_t Port = 0;
  uint16_t AdminPort = 0;
  uint16_t SSHPort = 0;  // 0: off
  uint16_t AdminSSHPort = 0;
  std::string IPAddr;
  std::vector<std::string> Addresses;  // the host entry's addresses, dotted
  std::string PriorityName;            // of the class in force
  uint8_t GameProtocol = 0;
  uint8_t AdminProtocol = 0;
  int ActiveGames = 0;
  int ActivePlayers = 0;
  int32_t TotalPlayers = 0;
  int ActiveAdmins = 0;
  int32_t TotalAdmins = 0;
  int32_t TotalConnections = 0;
  std::string TotalSince;  // "mmddyyyy"
  int32_t TerminatedGames = 0;
  TDateTime NextUpkeep = 0;    // the upkeep schedule's next time; 0 while it is off
  int64_t RunningSeconds = 0;  // since the server went on line
};

// Form 0: the report, line by line.
std::vector<std::string> StatsReportLines(const TStatsValues& Values);
// Form 1: "Active Games=…" and the rest, nine lines.
std::vector<std::string> StatsNameValueLines(const TStatsValues& Values);

// 1234567 -> "1,234,567".
std::string GroupedNumber(int64_t Value);
// "mmddyyyy" -> "mm/dd/yyyy" (a shorter text gives what it has).
std::string SinceDate(const std::string& MMDDYYYY);
// "2 Days, 30 Minutes".
std::string RunningTimeText(int64_t Seconds);

// One row of the tray menu's Status submenu: a label and its value.
struct TStatusRow {
  std::string Label;
  std::string Value;
};
// The rows of the Status submenu from the name=value lines: the title row,
// an empty row, then the nine labels with their values.
std::vector<TStatusRow> StatusMenuRows(const std::string& Title, const std::vector<std::string>& NameValueLines);
