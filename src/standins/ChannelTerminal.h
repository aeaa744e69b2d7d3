#pragma once
// The terminal of a program started by the server: its channel. Built only
// when the child-program kit is part of the build.

#include "kit/ChildKit.h"
#include "standins/Terminal.h"

class TChannelTerminal : public TTerminal {
 public:
  TChannelTerminal() = default;
  // Opens the channel named in the start-up record; false (with the reason in
  // LastError) when the server did not answer.
  bool Open(const TStartupInfo& Info);
  int Read(char* Buffer, int Length, int TimeoutMs) override;
  bool Write(const std::string& Bytes) override;
  void Close() override;
  std::string LastError() const { return FChannel.LastError(); }

 private:
  TChildChannel FChannel;
};
