#pragma once
// What the server and a child program started on a channel agree on: the
// channel message, its events, the start-up marker and the layout of a
// channel's block in the shared section, and how a block's header is read
// and written. The child kit shares it without any server code (docs/child-protocol.md).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/WinTypes.h"

// wParam = one of the events below, lParam = the channel number.
constexpr UINT WM_CHANNEL = WM_USER + 1000;

enum TChannelEventKind : int {
  ceRead = 1,   // there is data for the receiver
  ceWrite = 2,  // the receiver may write again
  ceClose = 3,
  ceOpen = 4,
};

// In the x position of the start-up record: started by a channel server.
constexpr uint32_t ChannelStartupMarker = 0x004F8744;

// Byte offsets inside one channel's block. Integers are 32 bits in the
// machine's (little-endian) order; a block may start at any byte.
namespace ChannelBlock {
constexpr size_t ServerMutex = 0;          // the child's mutex as the server holds it
constexpr size_t ServerSendClosed = 4;     // the server writes no more
constexpr size_t ServerReceiveClosed = 5;  // the server reads no more
constexpr size_t ReadPosition = 8;         // where the server reads next in the read ring
constexpr size_t ReadCount = 12;           // bytes in the read ring not yet read by the server
constexpr size_t ChildMutex = 16;          // the mutex as the child holds it
constexpr size_t ChildSendClosed = 20;     // the child writes no more
constexpr size_t ChildReceiveClosed = 21;  // the child reads no more
constexpr size_t WritePosition = 24;       // where the child reads next in the write ring
constexpr size_t WriteCount = 28;          // bytes in the write ring not yet read by the child
constexpr size_t ChildWindow = 32;         // receives the channel message for this channel
constexpr size_t ChildProcessId = 36;
constexpr size_t HeaderSize = 40;  // the write ring follows, then the read ring

// Header fields as both sides read and write them. The flags are single
// bytes the other process may change at any time.
inline int32_t Load32(const uint8_t* Block, size_t Offset) {
  int32_t Value;
  std::memcpy(&Value, Block + Offset, sizeof Value);
  return Value;
}

inline void Store32(uint8_t* Block, size_t Offset, int32_t Value) { std::memcpy(Block + Offset, &Value, sizeof Value); }

inline bool LoadFlag(uint8_t* Block, size_t Offset) {
  return std::atomic_ref<uint8_t>(Block[Offset]).load(std::memory_order_acquire) != 0;
}

inline void StoreFlag(uint8_t* Block, size_t Offset, bool Value) {
  std::atomic_ref<uint8_t>(Block[Offset]).store(Value ? 1 : 0, std::memory_order_release);
}

// The one rule both sides check a ring's position and count by before they
// copy: a position lies inside its ring (the byte after the last is the
// first, 0, never the size), a count never exceeds the ring. Anything else
// was written by a broken peer and ends the channel.
inline bool RingStateValid(int32_t Position, int32_t Count, int32_t Size) {
  return Position >= 0 && Position < Size && Count >= 0 && Count <= Size;
}
}  // namespace ChannelBlock

// The block of a channel: read ring + write ring + header.
constexpr int64_t ChannelBlockSize(int ReadBufferSize, int WriteBufferSize) {
  return static_cast<int64_t>(ReadBufferSize) + WriteBufferSize + static_cast<int64_t>(ChannelBlock::HeaderSize);
}

// Channel ChannelMax comes first in the section, channel 1 last.
constexpr int64_t ChannelBlockOffset(int Channel, int ChannelMax, int64_t BlockSize) {
  return static_cast<int64_t>(ChannelMax - Channel) * BlockSize;
}
