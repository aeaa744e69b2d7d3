/*
 * Tests the stats report: StatsReportLines lays the values out as fixed-width lines,
 * StatsNameValueLines gives the same values as Name=Value lines, and StatusMenuRows splits those
 * lines into label and value rows. GroupedNumber, SinceDate and RunningTimeText format the
 * numbers, the date the count began and the running time, and the report lines use them. Example
 * gives one set of values, which each test changes where it needs to.
 */
#include <gtest/gtest.h>

#include "core/StatsReport.h"

namespace {

// Builds a TDateTime from calendar fields through EncodeDateTime, so that the next upkeep shows as
// a date and a time.
TDateTime LocalTime(int Year, int Month, int Day, int Hour, int Minute) {
  TLocalTime Time;
  Time.Year = Year;
  Time.Month = Month;
  Time.Day = Day;
  Time.Hour = Hour;
  Time.Minute = Minute;
  return EncodeDateTime(Time);
}

// Each value shows up in a report line that can be checked: 1234567 connections as "1,234,567",
// "01022003" as 01/02/2003, protocol 0 as Telnet and 1 as RLogin, and 2 * 86400 + 30 * 60 seconds
// as "2 Days, 30 Minutes".
TStatsValues Example() {
  TStatsValues V;
  V.Version = "v1.00";
  V.Port = 23;
  V.AdminPort = 2003;
  V.IPAddr = "192.168.1.10";
  V.Addresses = {"192.168.1.10"};
  V.PriorityName = "High";
  V.GameProtocol = 0;
  V.AdminProtocol = 1;
  V.ActiveGames = 2;
  V.ActivePlayers = 3;
  V.TotalPlayers = 41;
  V.ActiveAdmins = 1;
  V.TotalAdmins = 5;
  V.TotalConnections = 1234567;
  V.TotalSince = "01022003";
  V.TerminatedGames = 1000;
  V.NextUpkeep = LocalTime(2003, 1, 2, 4, 0);
  V.RunningSeconds = 2 * 86400 + 30 * 60;
  return V;
}

}  // namespace

// With one address line the report has 18 lines, and its last line is empty.
TEST(StatsReport, TheReportLaysOutEveryValue) {
  std::vector<std::string> Expected{
      "XARN v1.00 Stats",
      "",
      "Ports                    : Player = 23        Admin = 2003      ",
      "Addresses                : 192.168.1.10",
      "",
      "Server priority          : High",
      "Connection Protocols     : Player = Telnet    Admin = RLogin",
      "Active games             : 2",
      "Player sessions          : Active = 3         Total = 41",
      "Administrative sessions  : Active = 1         Total = 5",
      "",
      "Total Server Connections : 1,234,567 since 01/02/2003",
      "",
      "Total Terminated Games   : 1,000",
      "",
      "Upkeep will next run on 01/02/2003 at 4:00 am.",
      "Server has run for 2 Days, 30 Minutes",
      "",
  };
  EXPECT_EQ(StatsReportLines(Example()), Expected);
}

TEST(StatsReport, TheNameValueLinesCarryTheSameValues) {
  std::vector<std::string> Expected{
      "Active Games=2",
      "Active Players=3",
      "Total Players=41",
      "Active Admins=1",
      "Total Admins=5",
      "Total Connections=1,234,567 since 01/02/2003",
      "Total Terminated Games=1,000",
      "Next Upkeep Time=01/02/2003 at 4:00 am.",
      "Online Time=2 Days, 30 Minutes",
  };
  EXPECT_EQ(StatsNameValueLines(Example()), Expected);
}

TEST(StatsReport, AnUpkeepScheduleThatIsOffIsNotGivenADate) {
  // A store whose upkeep time cannot be read leaves the schedule off.
  TStatsValues V = Example();
  V.NextUpkeep = 0;
  // The upkeep line is index 15 of the report and index 7 of the name-value lines.
  EXPECT_EQ(StatsReportLines(V)[15], "Upkeep is not scheduled.");
  EXPECT_EQ(StatsNameValueLines(V)[7], "Next Upkeep Time=not scheduled.");
}

TEST(StatsReport, AddressLinesHoldTwoAddressesEach) {
  const std::string Head = "Addresses                : ";
  // The indent has as many blanks as Head is wide, so later addresses line up under the first.
  const std::string Indent(27, ' ');
  struct Case {
    std::string IPAddr;
    std::vector<std::string> Addresses;
    std::vector<std::string> Lines;  // from line 4 up to the empty line 5
  };
  // A loopback IPAddr gives a single line about loopback, whatever Addresses holds. Any other
  // gives Head with two addresses to a line, and an empty list leaves Head alone.
  for (const Case& C : std::vector<Case>{
           {"127.0.0.1", {"127.0.0.1", "10.0.0.1"}, {"Bound to loopback address"}},
           {"::1", {"10.0.0.1"}, {"Bound to loopback address"}},
           {"2001:db8::7", {"2001:db8::7"}, {Head + "2001:db8::7"}},
           {"10.0.0.1", {"10.0.0.1"}, {Head + "10.0.0.1"}},
           // After an even number the next line has begun: 27 blanks of it.
           {"10.0.0.1", {"10.0.0.1", "192.168.100.200"}, {Head + "10.0.0.1,          192.168.100.200", Indent}},
           {"10.0.0.1",
            {"10.0.0.1", "10.0.0.2", "10.0.0.3"},
            {Head + "10.0.0.1,          10.0.0.2", Indent + "10.0.0.3"}},
           {"10.0.0.1",
            {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"},
            {Head + "10.0.0.1,          10.0.0.2", Indent + "10.0.0.3,          10.0.0.4", Indent}},
           {"10.0.0.1", {}, {Head}},
       }) {
    TStatsValues V = Example();
    V.IPAddr = C.IPAddr;
    V.Addresses = C.Addresses;
    std::vector<std::string> Report = StatsReportLines(V);
    // The address lines start at index 3, after the title, the empty line and the ports.
    std::vector<std::string> Lines(Report.begin() + 3, Report.begin() + 3 + static_cast<long>(C.Lines.size()));
    EXPECT_EQ(Lines, C.Lines) << C.Addresses.size() << " addresses";
    EXPECT_EQ(Report[3 + C.Lines.size()], "") << "line 5 follows the address lines";
    // Apart from the address lines the report always has 17 lines, so its size shows how many
    // address lines there were.
    EXPECT_EQ(Report.size(), 17 + C.Lines.size());
  }
}

TEST(StatsReport, ProtocolsOtherThanTelnetAndRLoginShowNothing) {
  TStatsValues V = Example();
  V.GameProtocol = 1;
  V.AdminProtocol = 7;
  // Protocol 1 shows RLogin and any other number besides 0 shows nothing. The empty field keeps
  // its width, so Admin stays in the same column.
  EXPECT_EQ(StatsReportLines(V)[6], "Connection Protocols     : Player = RLogin    Admin = ");
  V.GameProtocol = 9;
  EXPECT_EQ(StatsReportLines(V)[6], "Connection Protocols     : Player =           Admin = ");
}

TEST(StatsReport, NumbersAreGroupedInThrees) {
  struct Case {
    int64_t Value;
    const char* Text;
  };
  // Commas go in every three digits from the right, and a minus sign stays in front of the grouped
  // digits.
  for (Case C : std::vector<Case>{{0, "0"},
                                  {999, "999"},
                                  {1000, "1,000"},
                                  {123456, "123,456"},
                                  {1234567, "1,234,567"},
                                  {2147483647, "2,147,483,647"},
                                  {-1234, "-1,234"}})
    EXPECT_EQ(GroupedNumber(C.Value), C.Text);
}

TEST(StatsReport, TheSinceDateIsCutFromItsDigits) {
  EXPECT_EQ(SinceDate("01022003"), "01/02/2003");
  // The stored digits are cut as two, two and the rest, and slashes go in even where there is
  // nothing to cut.
  EXPECT_EQ(SinceDate("1231"), "12/31/");  // a short stored value shows what it has
  EXPECT_EQ(SinceDate(""), "//");
}

TEST(StatsReport, RunningTimeInDaysHoursAndMinutes) {
  struct Case {
    int64_t Seconds;
    const char* Text;
  };
  // Seconds left over are dropped, hours show only when there are some, and days show only above
  // exactly 86400 seconds.
  for (Case C : std::vector<Case>{{0, "0 Minutes"},
                                  {59, "0 Minutes"},
                                  {45 * 60, "45 Minutes"},
                                  {3 * 3600 + 5 * 60, "3 Hours, 5 Minutes"},
                                  {86400, "0 Minutes"},  // one day exactly: not more than one
                                  {86400 + 3600, "1 Days, 1 Hours, 0 Minutes"},
                                  {2 * 86400 + 30 * 60, "2 Days, 30 Minutes"},
                                  {10 * 86400 + 23 * 3600 + 59 * 60 + 59, "10 Days, 23 Hours, 59 Minutes"}})
    EXPECT_EQ(RunningTimeText(C.Seconds), C.Text) << C.Seconds;
}

TEST(StatsReport, TheStatusRowsPairEachLabelWithItsValue) {
  std::vector<TStatusRow> Rows = StatusMenuRows("XARN v1.00 Stats", StatsNameValueLines(Example()));
  // A title row with no value, one empty row, then one row per name-value line split at the "=",
  // for 2 + 9 rows.
  ASSERT_EQ(Rows.size(), 11u);
  EXPECT_EQ(Rows[0].Label, "XARN v1.00 Stats");
  EXPECT_EQ(Rows[0].Value, "");
  EXPECT_EQ(Rows[1].Label, "");
  EXPECT_EQ(Rows[2].Label, "Active Games");
  EXPECT_EQ(Rows[2].Value, "2");
  EXPECT_EQ(Rows[7].Label, "Total Connections");
  EXPECT_EQ(Rows[7].Value, "1,234,567 since 01/02/2003");
  EXPECT_EQ(Rows[10].Label, "Online Time");
  EXPECT_EQ(Rows[10].Value, "2 Days, 30 Minutes");
}
