#include "service/ServiceUnit.h"

#include <cctype>
#include <vector>

#include "platform/ServiceManager.h"

namespace {

bool HasControlCharacter(const std::string& Text) {
  for (char Each : Text)
    if (static_cast<unsigned char>(Each) < 0x20 || Each == 0x7F) return true;
  return false;
}

// "%" starts a specifier in every setting of a unit.
std::string EscapeSpecifiers(const std::string& Text) {
  std::string Escaped;
  for (char Each : Text) Escaped += Each == '%' ? std::string("%%") : std::string(1, Each);
  return Escaped;
}

// A double-quoted word with C-style escapes, so blanks stay in it.
std::string Quoted(const std::string& Text) {
  std::string Result = "\"";
  for (char Each : EscapeSpecifiers(Text)) {
    if (Each == '"' || Each == '\\') Result += '\\';
    Result += Each;
  }
  return Result + "\"";
}

}  // namespace

std::string ServiceUnitName(const std::string& ServiceName) {
  std::string Unit;
  for (char Each : ServiceName) Unit += static_cast<char>(std::tolower(static_cast<unsigned char>(Each)));
  return Unit + ".service";
}

std::string ServiceUnitPath(const std::string& ServiceName) {
  return ServiceUnitDirectory() + "/" + ServiceUnitName(ServiceName);
}

bool ServiceUnitText(const std::string& DisplayName, const std::string& ProgramPath, const std::string& StorePath,
                     std::string& Text) {
  size_t Slash = ProgramPath.rfind('/');
  if (ProgramPath.empty() || ProgramPath[0] != '/' || Slash == std::string::npos) return false;
  std::string Directory = Slash == 0 ? "/" : ProgramPath.substr(0, Slash);
  if (HasControlCharacter(DisplayName) || HasControlCharacter(ProgramPath) || HasControlCharacter(StorePath))
    return false;
  if (ProgramPath.find_first_of("\"'\\") != std::string::npos) return false;
  // The working directory cannot be quoted; blanks at its ends would be lost.
  if (std::isspace(static_cast<unsigned char>(Directory.back()))) return false;
  const std::vector<std::string> Lines{
      "# XARN as a system service; written by \"xarnserv install\", removed by \"xarnserv uninstall\".",
      "[Unit]",
      "Description=" + EscapeSpecifiers(DisplayName),
      "After=network-online.target",
      "Wants=network-online.target",
      "",
      "[Service]",
      "Type=notify",
      "ExecStart=" + Quoted(ProgramPath),
      "WorkingDirectory=" + EscapeSpecifiers(Directory),
      "Environment=" + Quoted("XARN_REGISTRY=" + StorePath),
      "# A crash brings the server back after the interval of its own start",
      "# retries; a stop, or a shutdown of its own, is respected.",
      "Restart=on-failure",
      "RestartSec=30",
      "# SIGTERM goes to the server alone: it lets its callers and games go in",
      "# order. Whatever is left when it has ended is killed.",
      "KillMode=mixed",
      "",
      "[Install]",
      "WantedBy=multi-user.target",
  };
  Text.clear();
  for (const std::string& Line : Lines) Text += Line + "\n";
  return true;
}
