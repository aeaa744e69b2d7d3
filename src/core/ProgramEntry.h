#pragma once
// The program entry: command words, the single instance, the service hand-off
// and the normal start.

// The named object a running server holds (see platform/InstanceLock.h).
constexpr const char* ServerInstanceName = "101868052171";
// The one it holds while it serves: tools that must not touch the games'
// files while they are in use look for it (a server taken off line by a
// scheduled task still runs, but its games' files are free).
constexpr const char* ServerServingName = "101868052171.serving";

#include <string>

// Runs the whole program; ends with exit code 0 unless a service start could
// not serve or the command line was wrong.
int RunProgram(int argc, char** argv);

// "xarn --run-as NAME": the account this start changes to, over the RunAs setting.
extern std::string RunAsForThisStart;
