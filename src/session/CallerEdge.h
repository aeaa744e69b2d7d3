#pragma once
// What a caller's transport learned before his session's road begins, for a
// caller who does not arrive as a plain Telnet or RLogin client (SSH): his
// address as he was admitted (a trusted proxy may have named it), his name
// and terminal, the character set he is served in, and whether the transport
// already proved him an administrator. The transport fills it in, then hands
// the session its first byte; the session reads it from then on.

#include <bitset>
#include <mutex>
#include <string>

#include "session/Charset.h"

struct TCallerEdge {
  std::string Address;  // set before the session exists
  std::mutex Lock;      // guards what follows between the transport and the session
  std::string UserName;
  std::string TermType;
  int Columns = 80;
  int Rows = 24;
  TCharset Charset = csCP437;
  // An administrator the transport let in: everything, or some games' editors.
  bool AdminPassed = false;
  bool GlobalGameop = false;
  std::bitset<256> GameAccess;
};
