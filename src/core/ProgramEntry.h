#pragma once
// The program entry: command words, the single instance, the service hand-off
// and the normal start.

// Runs the whole program; always ends with exit code 0.
int RunProgram(int argc, char** argv);
