#pragma once
// The child's end of a channel: the rings in the server's section, the
// mutex that guards them and the messages that wake either side, kept as
// docs/child-protocol.md says.

#include <string>

#include "kit/StartupInfo.h"

class TChildChannel {
 public:
  TChildChannel();
  ~TChildChannel();  // closes the channel when still open
  TChildChannel(const TChildChannel&) = delete;
  TChildChannel& operator=(const TChildChannel&) = delete;

  // Maps the server's section, creates this channel's mutex, posts open and
  // waits up to TimeoutMs for the server's open answer. Lets processes of our
  // user open our descriptors from then on: that is how the server reaches
  // the mutex.
  bool Open(const TStartupInfo& Info, int TimeoutMs = 10000);
  bool IsOpen() const;

  // Bytes from the server. > 0: that many bytes; 0: end of stream (the server
  // shut down its sending side or closed the channel); -1: failure; -2: the
  // time ran out with nothing to read. TimeoutMs -1 waits without limit.
  int Read(void* Buffer, int Length, int TimeoutMs = -1);

  // Writes every byte, waiting for room in the ring. False when the server
  // stopped reading, closed the channel, or went away.
  bool Write(const void* Data, int Length);
  bool Write(const std::string& Text);

  void ShutdownSend();     // the child will write no more
  void ShutdownReceive();  // the child reads no more; server writes are dropped
  // Waits until the server closes the channel or goes away (TimeoutMs -1: no
  // limit); false when the time ran out. For a program that has finished but
  // must stay until the server lets it go.
  bool WaitForClose(int TimeoutMs = -1);
  // Posts close to the server, releases the mutex and the mapping.
  void Close();

  // The descriptor that becomes readable when a message from the server
  // arrives, for programs that wait on several things at once.
  int EventDescriptor() const;

  std::string LastError() const;

 private:
  struct TImpl;
  TImpl* FImpl;
};
