#pragma once
// Starting a game program through the tools shell "QVShell.exe" in the game
// programs' directory. The shell is told what to start by seven key=value
// pairs; the command center's buttons and the upkeep run both come this way.

#include <string>

#include "platform/Process.h"

struct TShellLaunch {
  std::string App;          // UNIFORGE, VNTREL, QVEDIT or UPKEEP
  std::string User;         // the player's name for the game and the editor
  std::string Data;         // the game's directory
  std::string Description;  // the game's title as the caller shows it
  std::string ShellFlags;   // "SYSOP", "CLOSE", "HIDE", joined by one blank
  std::string Extra;        // passed on to the program ("NOPASS")
};

// APP, DIR, USER, DATA, DESC, SHELL and EXTRA in this order, each as the key,
// "=", the percent-encoded value and one blank, also when the value is empty.
// The line has no program word and ends with a blank.
std::string ShellLaunchCommandLine(const TShellLaunch& Launch, const std::string& GameDir);

// Starts the shell from ServerRoot/GAME with ServerRoot/GAME as its current
// directory. With KeepHandle the started process comes back (the caller waits
// on it and closes it); otherwise, and when the start failed, the handle is
// not valid. Touches no shared state but the settings, so a worker thread may
// call it.
TProcessHandle LaunchInShell(const TShellLaunch& Launch, bool KeepHandle);
