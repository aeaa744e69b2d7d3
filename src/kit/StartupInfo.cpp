/*
 * Fills TStartupInfo from the record in $XARN_STARTUPINFO. It refuses a record that fails to
 * decode, has the wrong size or lacks the channel marker.
 */
#include "kit/StartupInfo.h"

#include <cstdlib>

#include "platform/Process.h"

bool ReadStartupInfo(TStartupInfo& Info) {
  const char* Text = std::getenv("XARN_STARTUPINFO");
  TStartupRecord Record;
  if (!Text || !DecodeStartupRecord(Text, Record)) return false;
  if (Record.Size != StartupRecordSize || Record.X != ChannelStartupMarker) return false;
  Info.ServerWindow = Record.Y;
  Info.ServerProcessId = Record.XSize;
  // One 32-bit field packs two numbers: 0x00080003 gives Channel 3 from the low half and
  // ChannelMax 8 from the high half.
  Info.Channel = static_cast<int>(Record.YSize & 0xFFFF);
  Info.ChannelMax = static_cast<int>(Record.YSize >> 16);
  Info.MappingHandle = static_cast<int32_t>(Record.XCountChars);
  Info.ReadBufferSize = static_cast<int32_t>(Record.YCountChars);
  Info.WriteBufferSize = static_cast<int32_t>(Record.FillAttribute);
  return true;
}
