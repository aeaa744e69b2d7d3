#pragma once
// How a session starts its game program.

#include <string>

#include "platform/Process.h"

class TKXChannelServer;

// "QV QdMWtK " then DATA=, QVUSER=, " SYSOP" (no blank before IP=) and IP=.
std::string GameCommandLine(const std::string& Directory, const std::string& User, bool Operator,
                            const std::string& Address);

// Starts "VNTREL" or "QVEDIT" from ServerRoot's GAME directory on the
// session's channel of Channels. False when the program could not be started.
bool StartGameProcess(TKXChannelServer& Channels, int Slot, const std::string& Program, const std::string& User,
                      bool Operator, const std::string& Address, const std::string& Directory, TProcessHandle& Process);
