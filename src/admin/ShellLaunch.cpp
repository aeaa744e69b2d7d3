/*
 * Builds the shell's command line and starts QVShell.exe from the server root's GAME folder.
 */
#include "admin/ShellLaunch.h"

#include "config/RegCfig.h"
#include "kit/CommandLine.h"
#include "platform/SystemInfo.h"

std::string ShellLaunchCommandLine(const TShellLaunch& Launch, const std::string& GameDir) {
  std::string Line;
  // The pairs refer to the caller's strings, which outlive the loop. Percent-encoding each value
  // keeps blanks inside it from splitting the pairs.
  for (const auto& [Key, Value] : {std::pair<const char*, const std::string&>{"APP", Launch.App},
                                   {"DIR", GameDir},
                                   {"USER", Launch.User},
                                   {"DATA", Launch.Data},
                                   {"DESC", Launch.Description},
                                   {"SHELL", Launch.ShellFlags},
                                   {"EXTRA", Launch.Extra}})
    Line += std::string(Key) + "=" + PercentEncode(Value) + " ";
  return Line;
}

TProcessHandle LaunchInShell(const TShellLaunch& Launch, bool KeepHandle) {
  // The line is built without a fixed buffer: a long directory is passed on whole.
  std::string GameDir = ResolveFileNoCase(Config.ServerRoot, "GAME");
  TProcessStart Start(ResolveFileNoCase(GameDir, "QVShell.exe"), ShellLaunchCommandLine(Launch, GameDir), GameDir);
  TProcessHandle Process;
  if (!StartProcess(Start, Process)) return {};
  // Without KeepHandle the handle is closed here, so the caller cannot wait on the process.
  if (!KeepHandle) CloseProcessHandle(Process);
  return Process;
}
