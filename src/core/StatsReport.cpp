// The statistics report: its layout, and the controller's side of it (the
// Stats view's text, the tray menu's Status rows, the values it gathers).

#include "core/StatsReport.h"

#include <chrono>

#include "config/IPAddress.h"
#include "config/RegCfig.h"
#include "core/Main.h"
#include "platform/SystemInfo.h"

namespace {

// Left-justifies to a 10-column cell: "23" gains 8 blanks. Text of 10 or more characters is kept
// whole, and the next column moves right.
std::string Pad(const std::string& Text) {
  return Text.size() >= 10 ? Text : Text + std::string(10 - Text.size(), ' ');
}

// Protocol 0 and 1 have names; any other value gives an empty text.
const char* ProtocolName(uint8_t Protocol) { return Protocol == 0 ? "Telnet" : Protocol == 1 ? "RLogin" : ""; }

// Copy(Text, From, Count) with From counted from 1: what there is of it.
std::string Part(const std::string& Text, size_t From, size_t Count) {
  // From 0 wraps around in the unsigned subtraction and yields "". A start past the end yields "",
  // and Count is clipped by substr: Part("1234", 3, 5) is "34".
  return From - 1 < Text.size() ? Text.substr(From - 1, Count) : "";
}

// The upkeep schedule's next time; a store whose upkeep time could not be
// read leaves the schedule off, and a date in 1899 would only mislead.
std::string NextUpkeepText(TDateTime NextUpkeep) {
  return NextUpkeep == 0 ? "not scheduled" : ScheduleTimeText(NextUpkeep);
}

constexpr size_t AddressIndent = 27;  // "Addresses                : "
constexpr size_t AddressCell = 19;    // an address, its comma and the blanks after it

// The address lines: two addresses a line; after an even number a last line
// of blanks only, which the next address would have continued.
void AddressLines(const std::vector<std::string>& Addresses, std::vector<std::string>& Lines) {
  // With three addresses A, B and C, "A," is padded to 19 columns and B completes the first line.
  // C starts a line of 27 blanks and is pushed at once. With two, the trailing blank line is
  // pushed after the loop. With none, only the label line is pushed.
  std::string Line = "Addresses                : ";
  for (size_t Index = 0; Index < Addresses.size(); ++Index) {
    const std::string& Address = Addresses[Index];
    if (Index % 2 == 0 && Index + 1 < Addresses.size()) {
      std::string Cell = Address + ",";
      // An address whose cell already reaches 19 characters, such as a long IPv6 text, gets no
      // padding.
      Line += Cell + std::string(Cell.size() < AddressCell ? AddressCell - Cell.size() : 0, ' ');
    } else if (Index % 2 == 0) {  // the last of an odd number
      Line += Address;
      Lines.push_back(Line);
      return;
    } else {
      Line += Address;
      Lines.push_back(Line);
      Line = std::string(AddressIndent, ' ');
    }
  }
  Lines.push_back(Line);
}

}  // namespace

// Puts a comma before each digit that has a multiple of three digits after it. For 1234567 (seven
// digits), commas go before index 1 (six left) and index 4 (three left), giving "1,234,567".
std::string GroupedNumber(int64_t Value) {
  std::string Digits = std::to_string(Value < 0 ? -Value : Value), Text;
  for (size_t Index = 0; Index < Digits.size(); ++Index) {
    if (Index && (Digits.size() - Index) % 3 == 0) Text += ',';
    Text += Digits[Index];
  }
  return (Value < 0 ? "-" : "") + Text;
}

// Each part is taken independently, so "1234" gives "12/34/".
std::string SinceDate(const std::string& MMDDYYYY) {
  return Part(MMDDYYYY, 1, 2) + "/" + Part(MMDDYYYY, 3, 2) + "/" + Part(MMDDYYYY, 5, 4);
}

// Seconds below a minute are dropped, and zero hours are left out. For 90061: Days 1, Rest 3661,
// Hours 1, Minutes 1, giving "1 Days, 1 Hours, 1 Minutes".
std::string RunningTimeText(int64_t Seconds) {
  if (Seconds < 0) Seconds = 0;
  int64_t Days = Seconds / 86400;
  int64_t Rest = Seconds % 86400;
  int64_t Hours = Rest / 3600;
  int64_t Minutes = Rest % 3600 / 60;
  std::string Text;
  // More than one whole day, to the second.
  if (Seconds > 86400) Text += std::to_string(Days) + " Days, ";
  if (Hours != 0) Text += std::to_string(Hours) + " Hours, ";
  return Text + std::to_string(Minutes) + " Minutes";
}

// The SSH ports line appears only when one of them is set. A loopback binding replaces the address
// list with one line. Only the player protocol is padded, because the admin value ends its line.
std::vector<std::string> StatsReportLines(const TStatsValues& V) {
  std::vector<std::string> Lines;
  Lines.push_back("XARN " + V.Version + " Stats");
  Lines.push_back("");
  Lines.push_back("Ports                    : Player = " + Pad(std::to_string(V.Port)) +
                  "Admin = " + Pad(std::to_string(V.AdminPort)));
  if (V.SSHPort != 0 || V.AdminSSHPort != 0)
    Lines.push_back("SSH Ports                : Player = " + Pad(std::to_string(V.SSHPort)) +
                    "Admin = " + Pad(std::to_string(V.AdminSSHPort)));
  if (V.IPAddr == "127.0.0.1" || V.IPAddr == "::1")
    Lines.push_back("Bound to loopback address");
  else
    AddressLines(V.Addresses, Lines);
  Lines.push_back("");
  Lines.push_back("Server priority          : " + V.PriorityName);
  Lines.push_back(std::string("Connection Protocols     : Player = ") + Pad(ProtocolName(V.GameProtocol)) +
                  "Admin = " + ProtocolName(V.AdminProtocol));
  Lines.push_back("Active games             : " + std::to_string(V.ActiveGames));
  Lines.push_back("Player sessions          : Active = " + Pad(std::to_string(V.ActivePlayers)) +
                  "Total = " + std::to_string(V.TotalPlayers));
  Lines.push_back("Administrative sessions  : Active = " + Pad(std::to_string(V.ActiveAdmins)) +
                  "Total = " + std::to_string(V.TotalAdmins));
  Lines.push_back("");
  Lines.push_back("Total Server Connections : " + GroupedNumber(V.TotalConnections) + " since " +
                  SinceDate(V.TotalSince));
  Lines.push_back("");
  Lines.push_back("Total Terminated Games   : " + GroupedNumber(V.TerminatedGames));
  Lines.push_back("");
  Lines.push_back(V.NextUpkeep == 0 ? std::string("Upkeep is not scheduled.")
                                    : "Upkeep will next run on " + ScheduleTimeText(V.NextUpkeep) + ".");
  Lines.push_back("Server has run for " + RunningTimeText(V.RunningSeconds));
  Lines.push_back("");
  return Lines;
}

// The names before '=' must match StatusMenuRows' labels exactly, or that row's value stays empty.
std::vector<std::string> StatsNameValueLines(const TStatsValues& V) {
  return {
      "Active Games=" + std::to_string(V.ActiveGames),
      "Active Players=" + std::to_string(V.ActivePlayers),
      "Total Players=" + std::to_string(V.TotalPlayers),
      "Active Admins=" + std::to_string(V.ActiveAdmins),
      "Total Admins=" + std::to_string(V.TotalAdmins),
      "Total Connections=" + GroupedNumber(V.TotalConnections) + " since " + SinceDate(V.TotalSince),
      "Total Terminated Games=" + GroupedNumber(V.TerminatedGames),
      "Next Upkeep Time=" + NextUpkeepText(V.NextUpkeep) + ".",
      "Online Time=" + RunningTimeText(V.RunningSeconds),
  };
}

// Always returns eleven rows: the title, an empty row and one row per label.
std::vector<TStatusRow> StatusMenuRows(const std::string& Title, const std::vector<std::string>& NameValueLines) {
  static const char* const Labels[] = {"Active Games",           "Active Players",   "Total Players",
                                       "Active Admins",          "Total Admins",     "Total Connections",
                                       "Total Terminated Games", "Next Upkeep Time", "Online Time"};
  std::vector<TStatusRow> Rows{{Title, ""}, {"", ""}};
  for (const char* Label : Labels) {
    TStatusRow Row{Label, ""};
    // The value the lines give for this label.
    for (const std::string& Line : NameValueLines) {
      size_t Equals = Line.find('=');
      // The whole name before '=' must equal the label, so "Total Players" never picks up the
      // "Active Players" line.
      if (Equals != std::string::npos && Line.compare(0, Equals, Label) == 0) {
        Row.Value = Line.substr(Equals + 1);
        break;
      }
    }
    Rows.push_back(Row);
  }
  return Rows;
}

// ---- The controller's side ---------------------------------------------------

TStatsValues TXARN::StatsValues() const {
  TStatsValues V;
  V.Version = ProgramVersion();
  V.Port = Config.Port;
  V.AdminPort = Config.AdminPort;
  V.SSHPort = Config.SSHPort;
  V.AdminSSHPort = Config.AdminSSHPort;
  V.IPAddr = Config.IPAddr;
  // By default every address of the host entry is reported.
  for (const auto& Address : FHostEntry.Addresses) V.Addresses.push_back(DottedAddress(Address));
  // Listening on an IPv6 address of its own (not the wildcard), the server
  // is called there and nowhere else.
  if (auto Bound = TIPAddress::Parse(Config.IPAddr); Config.AddrMode == 0 && Bound && Bound->IsV6()) {
    // Parsed once and kept for later calls.
    static const TIPAddress Wildcard = *TIPAddress::Parse("::");
    if (*Bound != Wildcard) V.Addresses = {Bound->ToString()};
  }
  V.PriorityName = PriorityName(GetPriorityClass());
  V.GameProtocol = Config.GameProtocol;
  V.AdminProtocol = Config.AdminProtocol;
  V.ActiveGames = Config.ActiveGames;
  V.ActivePlayers = FNodes.ActivePlayers();
  V.TotalPlayers = FNodes.TotalPlayers();
  V.ActiveAdmins = FNodes.ActiveAdmins();
  V.TotalAdmins = FNodes.TotalAdmins();
  V.TotalConnections = Config.TotalConnections;
  V.TotalSince = Config.TotalSince;
  V.TerminatedGames = TerminatedGames;
  V.NextUpkeep = FSchedules.UpkeepSchedule().NextTime();
  int64_t Now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // Wall-clock seconds since FStartTime; a negative result, after the clock is set back, shows as
  // 0 minutes in RunningTimeText.
  V.RunningSeconds = Now - FStartTime;
  return V;
}

// Form 0 builds the report; any other form builds the name=value lines.
void TXARN::StatsReport(int Form) {
  if (!FOnline) return;  // the view keeps what it showed last
  TStatsValues Values = StatsValues();
  FStatsText.clear();
  for (const std::string& Line : Form == 0 ? StatsReportLines(Values) : StatsNameValueLines(Values)) {
    FStatsText.push_back(Line);
    // Trimmed like the screen log.
    while (FStatsText.size() > TServerLog::ScreenLines) FStatsText.pop_front();
  }
  if (OnStatsChanged) OnStatsChanged();
}

// Briefly puts the name=value form into FStatsText to build the rows, then rebuilds the report so
// the Stats view is left showing form 0. OnStatsChanged therefore fires twice.
std::vector<TStatusRow> TXARN::UpdateStats() {
  if (!FOnline) return {};
  StatsReport(1);
  std::vector<std::string> Lines(FStatsText.begin(), FStatsText.end());
  std::vector<TStatusRow> Rows = StatusMenuRows("XARN " + ProgramVersion() + " Stats", Lines);
  StatsReport(0);
  return Rows;
}
