#pragma once
// A whole configuration that differs from one generation to the next in every
// part the store keeps (settings, games, tasks, address lists), and the check
// that a loaded configuration is one generation entirely.

#include <string>

// Puts generation Generation (0, 1, 2, ...) into the settings record.
void MakeGeneration(int Generation);
// The generation the loaded record is, or -1 with the first mismatch in Why.
int LoadedGeneration(std::string& Why);
