#pragma once
// Finds the alien server processes of a test among all the machine's.

#include <string>

// Alien servers now running whose DATA pair names a directory under Root;
// ended ones waiting to be reaped do not count.
int AliensRunning(const std::string& Root);
