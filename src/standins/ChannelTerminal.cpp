#include "standins/ChannelTerminal.h"

#include <chrono>

namespace {
// How long a closing program waits for the server to take its last output.
constexpr int DrainMs = 2000;
}  // namespace

bool TChannelTerminal::Open(const TStartupInfo& Info) { return FChannel.Open(Info); }

int TChannelTerminal::Read(char* Buffer, int Length, int TimeoutMs) {
  if (!FChannel.IsOpen()) return 0;
  return FChannel.Read(Buffer, Length, TimeoutMs);
}

bool TChannelTerminal::Write(const std::string& Bytes) {
  if (!FChannel.IsOpen()) return false;
  return Bytes.empty() || FChannel.Write(Bytes);
}

void TChannelTerminal::Close() {
  if (!FChannel.IsOpen()) return;
  // Closing at once could drop output the server has not read yet (its
  // buffer towards a slow caller may be full). Saying "no more" first lets the
  // server close the channel itself once it has read everything.
  FChannel.ShutdownSend();
  auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(DrainMs);
  char Discard[256];
  for (;;) {
    auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now());
    if (Left.count() <= 0) break;
    if (FChannel.Read(Discard, sizeof Discard, static_cast<int>(Left.count())) <= 0) break;
  }
  FChannel.Close();
}
