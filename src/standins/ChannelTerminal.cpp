#include "standins/ChannelTerminal.h"

bool TChannelTerminal::Open(const TStartupInfo& Info) { return FChannel.Open(Info); }

int TChannelTerminal::Read(char* Buffer, int Length, int TimeoutMs) {
  if (!FChannel.IsOpen()) return 0;
  return FChannel.Read(Buffer, Length, TimeoutMs);
}

bool TChannelTerminal::Write(const std::string& Bytes) {
  if (!FChannel.IsOpen()) return false;
  return Bytes.empty() || FChannel.Write(Bytes);
}

// The kit lets the server take what was written last before it closes.
void TChannelTerminal::Close() { FChannel.Close(); }
