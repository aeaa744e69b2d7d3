/*
 * Turns a TServiceUnitPlan into the text of a systemd unit, and derives the unit's file name and
 * path from the service name. ServiceUnitText checks every path and the account before it writes
 * anything, and returns false if one cannot stand in a unit. Only then does it build the lines in
 * section order. Some settings depend on where the server lives (a home tree or /tmp), on its
 * priority and on whether an account is given. ServiceUnitNice supplies the Nice= value.
 */
#include "service/ServiceUnit.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "platform/ServiceManager.h"

namespace {

// The cast to unsigned char keeps bytes from 0x80 up, such as UTF-8 letters, from reading as
// negative and being refused.
bool HasControlCharacter(const std::string& Text) {
  for (char Each : Text)
    if (static_cast<unsigned char>(Each) < 0x20 || Each == 0x7F) return true;
  return false;
}

// "%" starts a specifier in every setting of a unit.
std::string EscapeSpecifiers(const std::string& Text) {
  std::string Escaped;
  // For example, "50%" becomes "50%%".
  for (char Each : Text) Escaped += Each == '%' ? std::string("%%") : std::string(1, Each);
  return Escaped;
}

// A double-quoted word with C-style escapes, so blanks stay in it.
std::string Quoted(const std::string& Text) {
  // Specifiers are escaped before quotes and backslashes, so My "X" 5% becomes "My \"X\" 5%%".
  std::string Result = "\"";
  for (char Each : EscapeSpecifiers(Text)) {
    if (Each == '"' || Each == '\\') Result += '\\';
    Result += Each;
  }
  return Result + "\"";
}

// The prefix test includes the slash, so "/homeland" does not count as under "/home". rfind from
// position 0 only matches at the start.
bool IsUnder(const std::string& Path, const std::string& Top) { return Path == Top || Path.rfind(Top + "/", 0) == 0; }

bool AnyUnder(const std::vector<std::string>& Paths, const std::vector<std::string>& Tops) {
  for (const std::string& Path : Paths)
    for (const std::string& Top : Tops)
      if (IsUnder(Path, Top)) return true;
  return false;
}

// "/srv/xarn/store" gives "/srv/xarn", and "/x" gives "/" rather than an empty string.
std::string DirectoryOf(const std::string& Path) {
  size_t Slash = Path.rfind('/');
  return Slash == 0 ? "/" : Path.substr(0, Slash);
}

}  // namespace

std::string ServiceUnitName(const std::string& ServiceName) {
  std::string Unit;
  // "XARN" gives "xarn.service". The unsigned cast keeps tolower defined for bytes above 0x7F.
  for (char Each : ServiceName) Unit += static_cast<char>(std::tolower(static_cast<unsigned char>(Each)));
  return Unit + ".service";
}

std::string ServiceUnitPath(const std::string& ServiceName) {
  return ServiceUnitDirectory() + "/" + ServiceUnitName(ServiceName);
}

// Priority 1 and any value not listed give 0, and a 0 leaves Nice= out of the unit.
int ServiceUnitNice(int Priority) {
  switch (Priority) {
    case 0:
      return 19;
    case 2:
      return -10;
    case 3:
      return -20;
    default:
      return 0;
  }
}

bool ServiceUnitText(const TServiceUnitPlan& Plan, std::string& Text) {
  const std::string& ProgramPath = Plan.ProgramPath;
  if (ProgramPath.empty() || ProgramPath[0] != '/' || ProgramPath.rfind('/') == std::string::npos) return false;
  // With no server root, the server gets the program's own directory as working directory and
  // writable tree.
  const std::string Root = Plan.ServerRoot.empty() ? DirectoryOf(ProgramPath) : Plan.ServerRoot;
  const std::string StoreDirectory = DirectoryOf(Plan.StorePath);
  for (const std::string* Each : {&Plan.DisplayName, &ProgramPath, &Plan.StorePath, &Root, &Plan.Account})
    if (HasControlCharacter(*Each)) return false;
  if (ProgramPath.find_first_of("\"'\\") != std::string::npos) return false;
  if (Root.empty() || Root[0] != '/' || Plan.StorePath.empty() || Plan.StorePath[0] != '/') return false;
  // The working directory cannot be quoted; blanks at its ends would be lost.
  if (std::isspace(static_cast<unsigned char>(Root.back())) || std::isspace(static_cast<unsigned char>(Root[0])))
    return false;
  // The account goes unquoted into User= and Group=, so blanks, quotes, backslashes and "%" are
  // refused.
  if (Plan.Account.find_first_of(" \t\"'\\%") != std::string::npos) return false;
  // A game's directory outside the server's tree would be read-only to it.
  std::string Writable = Quoted(Root) + " " + Quoted(StoreDirectory);
  for (const std::string& Directory : Plan.GameDirectories) {
    // Game directories that are empty, relative or hold a control character are skipped without
    // failing the whole unit.
    if (Directory.empty() || Directory[0] != '/' || HasControlCharacter(Directory)) continue;
    // With root /srv/xarn, "/srv/xarn/games/a" adds nothing, while "/opt/door" adds "-/opt/door".
    // The leading "-" tells systemd to ignore the path when it does not exist.
    if (!AnyUnder({Directory}, {Root, StoreDirectory})) Writable += " " + Quoted("-" + Directory);
  }

  const std::vector<std::string> Paths{ProgramPath, Root, StoreDirectory};
  // A server kept in a home directory or under /tmp (a build tree, a trial)
  // must still see it: those two protections then stand down to what fits.
  const bool InHome = AnyUnder(Paths, {"/home", "/root", "/run/user"});
  const bool InTmp = AnyUnder(Paths, {"/tmp", "/var/tmp"});
  const bool Realtime = Plan.Priority == 3;
  const int Nice = ServiceUnitNice(Plan.Priority);
  // A node has its socket, its channel's memory and its game's pipes; the
  // server, its store, log, listeners and alien servers need some more.
  const int Files = std::max(1024, 256 + 16 * std::max(Plan.NodeMax, 1));

  std::vector<std::string> Lines{
      "# XARN as a system service; written by \"xarnserv install\" or by the package.",
      "[Unit]",
      "Description=" + EscapeSpecifiers(Plan.DisplayName),
      "After=network-online.target",
      "Wants=network-online.target",
      "",
      "[Service]",
      "Type=notify",
      "ExecStart=" + Quoted(ProgramPath),
      "WorkingDirectory=" + EscapeSpecifiers(Root),
      "Environment=" + Quoted("XARN_REGISTRY=" + Plan.StorePath),
      "# A crash brings the server back after the interval of its own start",
      "# retries; a stop, or a shutdown of its own, is respected.",
      "Restart=on-failure",
      "RestartSec=30",
      "# SIGTERM goes to the server alone: it lets its callers and games go in",
      "# order. Whatever is left when it has ended is killed.",
      "KillMode=mixed",
  };
  // With no account the service runs as root, and no capability lines are written.
  if (!Plan.Account.empty()) {
    Lines.insert(Lines.end(), {
                                  "# Callers' games, upkeep, tasks and alien servers run as this account;",
                                  "# the one privilege it keeps is binding the Telnet and RLogin ports.",
                                  "User=" + Plan.Account,
                                  "Group=" + Plan.Account,
                                  "AmbientCapabilities=CAP_NET_BIND_SERVICE",
                                  "CapabilityBoundingSet=CAP_NET_BIND_SERVICE",
                              });
  }
  Lines.insert(Lines.end(), {
                                "LimitNOFILE=" + std::to_string(Files),
                                "UMask=0077",
                                "NoNewPrivileges=yes",
                                "# Everything but the server's own tree, its store and its games is read-only.",
                                "ProtectSystem=strict",
                                "ReadWritePaths=" + Writable,
                                std::string("ProtectHome=") + (InHome ? "read-only" : "yes"),
                            });
  // A private /tmp would hide a server that lives in /tmp or /var/tmp, so the setting is left out
  // for it.
  if (!InTmp) Lines.push_back("PrivateTmp=yes");
  Lines.insert(Lines.end(), {
                                "PrivateDevices=yes",
                                "PrivateMounts=yes",
                                "ProtectKernelTunables=yes",
                                "ProtectKernelModules=yes",
                                "ProtectKernelLogs=yes",
                                "ProtectControlGroups=yes",
                                "ProtectClock=yes",
                                "ProtectHostname=yes",
                                "ProtectProc=invisible",
                                "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6",
                                "RestrictNamespaces=yes",
                                "RestrictSUIDSGID=yes",
                                "LockPersonality=yes",
                                "SystemCallArchitectures=native",
                                "SystemCallFilter=@system-service",
                            });
  // The realtime priority (3, nice -20) needs realtime scheduling, so the restriction is written
  // only for the other priorities.
  if (!Realtime) Lines.push_back("RestrictRealtime=yes");
  // The priority is set before the account changes, so the server's own
  // request for the same value needs no privilege.
  if (Nice != 0) Lines.push_back("Nice=" + std::to_string(Nice));
  Lines.insert(Lines.end(), {"", "[Install]", "WantedBy=multi-user.target"});
  // Text is cleared only once every check has passed, so a false return leaves the caller's string
  // as it was.
  Text.clear();
  for (const std::string& Line : Lines) Text += Line + "\n";
  return true;
}
