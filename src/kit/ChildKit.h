#pragma once
// The child-program kit: everything a program started by the server on a
// channel needs to keep its side of the protocol (docs/child-protocol.md).
// Plain C++ and POSIX; no Qt, no server code.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "channel/ChannelProtocol.h"
#include "platform/WinTypes.h"

// ---- Command lines ---------------------------------------------------------

// The command line exactly as the parent built it: $XARN_CMDLINE when set,
// otherwise the arguments after the program name joined by single blanks.
std::string ChildCommandLine(int argc, char** argv);

// Letters and digits stay; every other byte becomes "%" and two upper-case
// hexadecimal digits.
std::string PercentEncode(const std::string& Text);
// The reverse; a "%" not followed by two hexadecimal digits stays as it is.
std::string PercentDecode(const std::string& Text);

// The words of a command line, split at blanks. A word "KEY=value" gives the
// upper-cased key and the percent-decoded value; a word without "=" gives
// itself (upper-cased) with an empty value ("QV", "SYSOP"). A later word with
// the same key replaces an earlier one. The game's command line puts the
// operator flag right before the address ("SYSOPIP=..."): a word that begins
// with SYSOP and goes on gives SYSOP and, from the rest, a word of its own.
std::map<std::string, std::string> ParseCommandLine(const std::string& CommandLine);

// The words of a command line, split at blanks, exactly as they stand (the
// alien server's race name keeps its case here).
std::vector<std::string> CommandWords(const std::string& CommandLine);

// ---- Start-up record -------------------------------------------------------

// ChannelStartupMarker (channel/ChannelProtocol.h) marks a child started on a channel.

// The 68-byte start-up record the server hands a child in $XARN_STARTUPINFO
// (136 hexadecimal digits), decoded.
struct TStartupInfo {
  HWND ServerWindow = 0;
  uint32_t ServerProcessId = 0;
  int Channel = 0;
  int ChannelMax = 0;
  int MappingHandle = -1;   // file descriptor number in the server process
  int ReadBufferSize = 0;   // child-to-server ring
  int WriteBufferSize = 0;  // server-to-child ring
};

// False when the program was not started on a channel (no record, a
// malformed one, or one without the marker).
bool ReadStartupInfo(TStartupInfo& Info);

// ---- The channel -----------------------------------------------------------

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
