#pragma once
// The program entry: command words, the single instance, the service hand-off
// and the normal start.

// The named object a running server holds (see platform/InstanceLock.h).
constexpr const char* ServerInstanceName = "101868052171";
// The one it holds while it serves: tools that must not touch the games'
// files while they are in use look for it (a server taken off line by a
// scheduled task still runs, but its games' files are free).
constexpr const char* ServerServingName = "101868052171.serving";

// Runs the whole program; always ends with exit code 0.
int RunProgram(int argc, char** argv);
