#pragma once
// XARNSERV, the service controller: sets the server up as a system service
// and takes that set-up away again, starts and stops the service, and marks
// the system's six program files as console programs (they run under the
// service manager and open no windows) or as window programs.

#include <string>
#include <vector>

// One of the six program files: the name operators know it by, and its path.
struct TProgramFileEntry {
  std::string Shown;
  std::string Path;
};
// The six, in the order they are switched: the server beside the controller
// in Directory; the game programs in the GAME folder of ServerRoot, where the
// server runs them from (a package keeps its programs apart from the server's
// tree), or of Directory when no server root is set.
std::vector<TProgramFileEntry> ProgramFiles(const std::string& Directory, const std::string& ServerRoot = "");

// Switch modes.
constexpr int swToGraphical = 0;
constexpr int swToConsole = 1;

// Marks one program file (a native program, or an executable script) for the
// mode; Before receives its subsystem as it was. A file that cannot be opened
// is tried again a second later, 11 times in all; one that runs is marked
// as it runs.
bool SwitchSubsystem(const TProgramFileEntry& File, int Mode, unsigned* Before = nullptr);
// All six in order, stopping at the first that fails and putting back those
// switched before it; Before receives the earlier subsystems of the six.
bool SwitchAllProgramFiles(const std::string& Directory, const std::string& ServerRoot, int Mode,
                           std::vector<unsigned>* Before = nullptr);

// The commands, for the controller in Directory.
void InstallCommand(const std::string& Directory);
void UninstallCommand(const std::string& Directory);

// The whole program; the exit code is always 0.
int RunServiceController(int argc, char** argv);
