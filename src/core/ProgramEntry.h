#pragma once
// The program entry: command words, the single instance, the service hand-off
// and the normal start.

// The named object a running server holds (see platform/InstanceLock.h).
constexpr const char* ServerInstanceName = "101868052171";

// Runs the whole program; always ends with exit code 0.
int RunProgram(int argc, char** argv);
