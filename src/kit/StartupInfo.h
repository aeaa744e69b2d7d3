#pragma once
// The start-up record: where a child started on a channel finds its server,
// its channel and the rings' sizes.

#include <cstdint>

#include "channel/ChannelProtocol.h"
#include "platform/WinTypes.h"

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
