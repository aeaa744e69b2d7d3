// The statistics report of the controller.

#include <chrono>

#include "config/RegCfig.h"
#include "core/Main.h"
#include "platform/SystemInfo.h"

namespace {

std::string Pad(const std::string& Text) {
  return Text.size() >= 10 ? Text : Text + std::string(10 - Text.size(), ' ');
}

std::string Grouped(int64_t Value) {
  std::string Digits = std::to_string(Value < 0 ? -Value : Value), Text;
  for (size_t Index = 0; Index < Digits.size(); ++Index) {
    if (Index && (Digits.size() - Index) % 3 == 0) Text += ',';
    Text += Digits[Index];
  }
  return (Value < 0 ? "-" : "") + Text;
}

const char* ProtocolName(uint8_t Protocol) { return Protocol == 0 ? "Telnet" : Protocol == 1 ? "RLogin" : ""; }

}  // namespace

std::vector<std::string> TXARN::StatsReport() {
  if (!FOnline) return FStatsReport;
  std::vector<std::string> Lines;
  Lines.push_back("XARN " + ProgramVersion() + " Stats");
  Lines.push_back("");
  Lines.push_back("Ports                    : Player = " + Pad(std::to_string(Config.Port)) +
                  "Admin = " + Pad(std::to_string(Config.AdminPort)));
  if (Config.IPAddr == "127.0.0.1") {
    Lines.push_back("Bound to loopback address");
  } else {
    std::string Line = "Addresses                : ";
    const auto& Addresses = FHostEntry.Addresses;
    for (size_t Index = 0; Index < Addresses.size(); ++Index) {
      std::string Address = DottedAddress(Addresses[Index]);
      if (Index % 2 == 0 && Index + 1 < Addresses.size()) {
        std::string Cell = Address + ",";
        Line += Cell + std::string(Cell.size() < 19 ? 19 - Cell.size() : 0, ' ');
      } else {
        Line += Address;
        Lines.push_back(Line);
        Line = std::string(27, ' ');
      }
    }
    if (Addresses.empty()) Lines.push_back(Line);
  }
  Lines.push_back("");
  Lines.push_back(std::string("Server priority          : ") + PriorityName(GetPriorityClass()));
  Lines.push_back(std::string("Connection Protocols     : Player = ") + Pad(ProtocolName(Config.GameProtocol)) +
                  "Admin = " + ProtocolName(Config.AdminProtocol));
  Lines.push_back("Active games             : " + std::to_string(Config.ActiveGames));
  Lines.push_back("Player sessions          : Active = " + Pad(std::to_string(FActivePlayers)) +
                  "Total = " + std::to_string(FTotalPlayers));
  Lines.push_back("Administrative sessions  : Active = " + Pad(std::to_string(FActiveAdmins)) +
                  "Total = " + std::to_string(FTotalAdmins));
  Lines.push_back("");
  std::string Since =
      Config.TotalSince.size() == 8
          ? Config.TotalSince.substr(0, 2) + "/" + Config.TotalSince.substr(2, 2) + "/" + Config.TotalSince.substr(4, 4)
          : Config.TotalSince;
  Lines.push_back("Total Server Connections : " + Grouped(Config.TotalConnections) + " since " + Since);
  Lines.push_back("");
  Lines.push_back("Total Terminated Games   : " + Grouped(TerminatedGames));
  Lines.push_back("");
  int64_t Now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  double Days = static_cast<double>(Now - FStartTime) / 86400.0;
  std::string Running;
  double Fraction = Days - static_cast<int64_t>(Days);
  int Hours = static_cast<int>(Fraction * 24);
  int Minutes = static_cast<int>(Fraction * 24 * 60) % 60;
  if (Days > 1) Running += std::to_string(static_cast<int64_t>(Days)) + " Days, ";
  if (Hours != 0) Running += std::to_string(Hours) + " Hours, ";
  Running += std::to_string(Minutes) + " Minutes";
  Lines.push_back("Server has run for " + Running);
  Lines.push_back("");
  FStatsReport = Lines;
  return Lines;
}
