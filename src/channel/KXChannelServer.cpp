#include "channel/KXChannelServer.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <exception>

#include "platform/Messages.h"

namespace {

// A child that holds its mutex longer than this makes the read or write fail.
constexpr int LockTimeoutMs = 1000;
constexpr int MaxChannels = 0xFFFF;  // the start-up record carries ChannelMax in 16 bits

using ChannelBlock::Load32;
using ChannelBlock::LoadFlag;
using ChannelBlock::RingStateValid;
using ChannelBlock::Store32;
using ChannelBlock::StoreFlag;

// A time-out, or an owner that died holding it: either way the exchange fails.
bool TakeMutex(TProcessMutex& Mutex) { return Mutex.Lock(LockTimeoutMs) == lrLocked; }

}  // namespace

// ---- TChannelServerWindow --------------------------------------------------

TChannelServerWindow::TChannelServerWindow(TKXBaseChannelServer& Server)
    : FServer(Server),
      FWindow(std::make_unique<TWindow>("TChannelServerWindow", [this](UINT Msg, WPARAM wParam, LPARAM lParam) {
        return WindowProc(Msg, wParam, lParam);
      })) {}

TChannelServerWindow::~TChannelServerWindow() = default;

HWND TChannelServerWindow::Handle() const { return FWindow->Handle(); }

LRESULT TChannelServerWindow::WindowProc(UINT Msg, WPARAM wParam, LPARAM lParam) {
  if (Msg != WM_CHANNEL || !FServer.FEnabled) return 0;
  try {
    FServer.HandleChannelMessage(wParam, lParam);
  } catch (const std::exception&) {
    // A failing handler must not take the window down; the message counts as handled.
  }
  return 0;
}

// ---- TKXBaseChannelServer --------------------------------------------------

TKXBaseChannelServer::TKXBaseChannelServer() : FWindow(std::make_unique<TChannelServerWindow>(*this)) {}

TKXBaseChannelServer::~TKXBaseChannelServer() { CloseAll(); }

HWND TKXBaseChannelServer::WindowHandle() const { return FWindow->Handle(); }

void TKXBaseChannelServer::SetChannelMax(int Value) {
  if (FMapping >= 0) throw EChannelError("ChannelMax is modified at design-time only");
  if (Value < 1 || Value > MaxChannels) throw EChannelError("ChannelMax must lie between 1 and 65535");
  FChannelMax = Value;
}

void TKXBaseChannelServer::SetReadBufferSize(int Value) {
  if (FMapping >= 0) throw EChannelError("ReadBufferSize is modified at design-time only");
  if (Value < 1 || ChannelBlockSize(Value, FWriteBufferSize) > INT32_MAX)
    throw EChannelError("ReadBufferSize is out of range");
  FReadBufferSize = Value;
  FBlockSize = static_cast<int>(ChannelBlockSize(FReadBufferSize, FWriteBufferSize));
}

void TKXBaseChannelServer::SetWriteBufferSize(int Value) {
  if (FMapping >= 0) throw EChannelError("WriteBufferSize is modified at design-time only");
  if (Value < 1 || ChannelBlockSize(FReadBufferSize, Value) > INT32_MAX)
    throw EChannelError("WriteBufferSize is out of range");
  FWriteBufferSize = Value;
  FBlockSize = static_cast<int>(ChannelBlockSize(FReadBufferSize, FWriteBufferSize));
}

void TKXBaseChannelServer::SetEnabled(bool Value) {
  if (Value == FEnabled) return;
  FEnabled = Value;
  if (Value)
    CreateMapping();
  else
    CloseAll();
}

bool TKXBaseChannelServer::CreateMapping() {
  if (FMapping >= 0) return true;
  int Error = 0;
  FMapping = CreateSharedSection(static_cast<uint64_t>(FChannelMax) * static_cast<uint64_t>(FBlockSize), Error);
  if (FMapping < 0) {
    FLastError = static_cast<DWORD>(Error);
    return false;
  }
  FChannels = std::make_unique<TChannelEntry[]>(static_cast<size_t>(FChannelMax));
  FLastError = 0;
  return true;
}

void TKXBaseChannelServer::CloseAll() {
  if (FChannels)
    for (int Channel = 1; Channel <= FChannelMax; ++Channel) CloseChannel(Channel);
  FChannels.reset();
  CloseHandle(FMapping);
  FMapping = -1;
}

TKXBaseChannelServer::TChannelEntry* TKXBaseChannelServer::Entry(int Channel) {
  if (!FChannels || Channel < 1 || Channel > FChannelMax) return nullptr;
  return &FChannels[static_cast<size_t>(Channel - 1)];
}

void TKXBaseChannelServer::PostOwn(TChannelEventKind Event, int Channel) {
  PostMessage(WindowHandle(), WM_CHANNEL, static_cast<WPARAM>(Event), static_cast<LPARAM>(Channel));
}

void TKXBaseChannelServer::PostChild(const TChannelEntry& Item, TChannelEventKind Event, int Channel) {
  if (Item.ChildWindow != 0)
    PostMessage(Item.ChildWindow, WM_CHANNEL, static_cast<WPARAM>(Event), static_cast<LPARAM>(Channel));
}

bool TKXBaseChannelServer::Spawn(int Channel, TProcessStart Start, TProcessHandle& Process, int* Error) {
  Process = TProcessHandle();
  if (!FEnabled) {
    if (Error) *Error = EPERM;
    return false;
  }
  if (FMapping < 0) CreateMapping();  // the child is started even without it; its open will fail
  if (Channel < 1 || Channel > FChannelMax) {
    if (Error) *Error = EINVAL;
    return false;
  }
  TStartupRecord& Record = Start.Startup;
  Record.Size = StartupRecordSize;
  Record.X = ChannelStartupMarker;
  Record.Y = WindowHandle();
  Record.XSize = CurrentProcessId();
  Record.YSize = (static_cast<uint32_t>(Channel) & 0xFFFF) | ((static_cast<uint32_t>(FChannelMax) & 0xFFFF) << 16);
  Record.XCountChars = static_cast<uint32_t>(FMapping);
  Record.YCountChars = static_cast<uint32_t>(FReadBufferSize);
  Record.FillAttribute = static_cast<uint32_t>(FWriteBufferSize);
  Record.Flags = STARTF_USESHOWWINDOW;
  Record.ShowWindow = SW_HIDE;
  return StartProcess(Start, Process, Error);
}

int TKXBaseChannelServer::OpenChannel(int Channel) {
  TChannelEntry* Item = Entry(Channel);
  if (!Item) {
    FLastError = ChannelNotMapped;
    return -1;
  }
  // A second open on an open channel: the first opening gives way rather than leak.
  if (Item->Block) CloseChannel(Channel);
  const uint64_t BlockSize = static_cast<uint64_t>(FBlockSize);
  int Error = 0;
  if (!MapViewOfSection(FMapping, 0, static_cast<uint64_t>(FChannelMax - Channel + 1) * BlockSize, Item->View, Error)) {
    FLastError = ChannelNotMapped;
    return -1;
  }
  uint8_t* Block = Item->View.Address + static_cast<uint64_t>(FChannelMax - Channel) * BlockSize;
  Item->ChildWindow = static_cast<HWND>(Load32(Block, ChannelBlock::ChildWindow));
  const uint32_t ChildProcess = static_cast<uint32_t>(Load32(Block, ChannelBlock::ChildProcessId));
  if (!Item->Mutex.Open(ChildProcess, Load32(Block, ChannelBlock::ChildMutex), Error)) {
    // Without the child's mutex nothing could ever be exchanged: refuse, and tell the child.
    UnmapView(Item->View);
    PostChild(*Item, ceClose, Channel);
    Item->ChildWindow = 0;
    FLastError = ChannelNotMapped;
    return -1;
  }
  Item->Block = Block;
  Store32(Block, ChannelBlock::ServerMutex, Item->Mutex.Handle());
  // Our own flags start clear whatever an earlier opening of this channel left.
  StoreFlag(Block, ChannelBlock::ServerSendClosed, false);
  StoreFlag(Block, ChannelBlock::ServerReceiveClosed, false);
  Item->CloseReported = false;
  Item->ChildExited = false;
  // The child's end is its channel's close, also while the channel is quiet.
  // (A child in our own process, as in a test, has only its window to go by.)
  if (ChildProcess != CurrentProcessId())
    Item->ChildEnd = std::make_unique<TProcessWatch>(ChildProcess, [this, Channel] {
      if (TChannelEntry* Ended = Entry(Channel)) Ended->ChildExited = true;
      StillThere(Channel);
    });
  PostChild(*Item, ceOpen, Channel);
  return Channel;
}

int TKXBaseChannelServer::CloseChannel(int Channel) {
  TChannelEntry* Item = Entry(Channel);
  if (!Item) return -1;
  if (Item->Block) {
    Item->ChildEnd.reset();
    Item->Mutex.Close();
    UnmapView(Item->View);
    Item->Block = nullptr;
    PostChild(*Item, ceClose, Channel);
    Item->ChildWindow = 0;
  }
  return 0;
}

int TKXBaseChannelServer::ShutdownChannel(int Channel, int How) {
  TChannelEntry* Item = Entry(Channel);
  if (!Item || !Item->Block || How < 0 || How > 2) return -1;
  if (How == 0 || How == 2) StoreFlag(Item->Block, ChannelBlock::ServerReceiveClosed, true);
  if (How == 1 || How == 2) StoreFlag(Item->Block, ChannelBlock::ServerSendClosed, true);
  PostChild(*Item, How == 0 ? ceWrite : ceRead, Channel);
  return 0;
}

bool TKXBaseChannelServer::IsChannelAlive(int Channel) {
  // Asked from outside: the child's process is looked at now, not only as
  // far as its watch has reported.
  TChannelEntry* Item = Entry(Channel);
  if (Item && Item->Block && Watched(*Item) && Item->ChildEnd->Ended()) Item->ChildExited = true;
  return StillThere(Channel);
}

bool TKXBaseChannelServer::StillThere(int Channel) {
  TChannelEntry* Item = Entry(Channel);
  if (!Item || !Item->Block) return false;
  // The watch on the child's process answers for free; its window is asked
  // only when the process could not be watched.
  if (Watched(*Item) ? !Item->ChildExited : IsWindow(Item->ChildWindow)) return true;
  PostOwn(ceClose, Channel);
  return false;
}

bool TKXBaseChannelServer::Lock(int Channel, TChannelEntry& Item) {
  return StillThere(Channel) && TakeMutex(Item.Mutex);
}

bool TKXBaseChannelServer::Unlock(int Channel, TChannelEntry& Item) {
  Item.Mutex.Unlock();
  return StillThere(Channel);
}

int TKXBaseChannelServer::ReadChannel(int Channel, void* Buffer, int Length) {
  FLastError = 0;
  TChannelEntry* Item = Entry(Channel);
  // A child that is gone has nothing to announce either.
  if (!Item || !StillThere(Channel)) return -1;
  int Result = -1;
  bool Alive = true;
  if (Length > 0 && TakeMutex(Item->Mutex)) {
    uint8_t* Block = Item->Block;
    const int32_t Size = FReadBufferSize;
    int32_t Left = 0;      // still unread afterwards
    bool WasFull = false;  // the child may be waiting for room
    if (LoadFlag(Block, ChannelBlock::ServerReceiveClosed)) {
      Store32(Block, ChannelBlock::ReadPosition, 0);
      Store32(Block, ChannelBlock::ReadCount, 0);
      Result = 0;
    } else {
      int32_t Position = Load32(Block, ChannelBlock::ReadPosition);
      int32_t Count = Load32(Block, ChannelBlock::ReadCount);
      if (!RingStateValid(Position, Count, Size)) {
        // Counts that would send the copy outside the ring: the child broke
        // the channel, which ends it. Announcing its data again would only
        // bring the next read here.
        Unlock(Channel, *Item);
        PostOwn(ceClose, Channel);
        return -1;
      }
      int32_t Taken = Count < Length ? Count : Length;
      WasFull = Count == Size;
      if (Taken <= 0) {
        FLastError = ChannelWouldBlock;
      } else {
        const uint8_t* Ring = Block + ChannelBlock::HeaderSize + FWriteBufferSize;
        int32_t First = Taken < Size - Position ? Taken : Size - Position;
        std::memcpy(Buffer, Ring + Position, static_cast<size_t>(First));
        std::memcpy(static_cast<uint8_t*>(Buffer) + First, Ring, static_cast<size_t>(Taken - First));
        if (Taken == Count) {
          Position = 0;
          Count = 0;
        } else {
          Position = Taken == First ? Position + First : Taken - First;
          if (Position == Size) Position = 0;
          Count -= Taken;
        }
        Store32(Block, ChannelBlock::ReadPosition, Position);
        Store32(Block, ChannelBlock::ReadCount, Count);
        Result = Taken;
      }
      Left = Count;
    }
    const bool ChildFinished = LoadFlag(Block, ChannelBlock::ChildSendClosed);
    if (ChildFinished && Left == 0) PostOwn(ceClose, Channel);
    Alive = Unlock(Channel, *Item);
    // Room is announced to a child that can be waiting for it: one that
    // found the ring full, or one that has finished and waits for the ring
    // to empty before it closes.
    if (Result > 0 && (WasFull || ChildFinished)) PostChild(*Item, ceWrite, Channel);
  } else if (Length > 0) {
    // No mutex (held past the time-out, or its owner died): ask again whether
    // the child is still there after that wait.
    Alive = IsChannelAlive(Channel);
  }
  // Data still waiting is announced again, also when this read took none of
  // it. Without the lock the count is only a hint, which is all an event is.
  if (Alive && Load32(Item->Block, ChannelBlock::ReadCount) > 0) PostOwn(ceRead, Channel);
  return Result;
}

int TKXBaseChannelServer::WriteChannel(int Channel, const void* Buffer, int Length) {
  FLastError = 0;
  TChannelEntry* Item = Entry(Channel);
  if (Length <= 0 || !Item || !Lock(Channel, *Item)) return -1;
  uint8_t* Block = Item->Block;
  if (LoadFlag(Block, ChannelBlock::ServerSendClosed) || LoadFlag(Block, ChannelBlock::ChildReceiveClosed)) {
    Unlock(Channel, *Item);
    return Length;  // nobody will read them: dropped
  }
  const int32_t Size = FWriteBufferSize;
  int32_t Position = Load32(Block, ChannelBlock::WritePosition);
  int32_t Count = Load32(Block, ChannelBlock::WriteCount);
  if (!RingStateValid(Position, Count, Size)) {
    Unlock(Channel, *Item);
    PostOwn(ceClose, Channel);
    return -1;
  }
  int32_t Taken = Size - Count < Length ? Size - Count : Length;
  if (Taken <= 0) {
    FLastError = ChannelWouldBlock;
    Unlock(Channel, *Item);
    return -1;
  }
  int32_t At = Position + Count;
  if (At >= Size) At -= Size;
  uint8_t* Ring = Block + ChannelBlock::HeaderSize;
  int32_t First = Taken < Size - At ? Taken : Size - At;
  std::memcpy(Ring + At, Buffer, static_cast<size_t>(First));
  std::memcpy(Ring, static_cast<const uint8_t*>(Buffer) + First, static_cast<size_t>(Taken - First));
  Store32(Block, ChannelBlock::WriteCount, Count + Taken);
  Unlock(Channel, *Item);
  // Only a child that found the ring empty can be waiting for data.
  if (Count == 0) PostChild(*Item, ceRead, Channel);
  return Taken;
}

void TKXBaseChannelServer::PollChannel(int Channel) {
  TChannelEntry* Item = Entry(Channel);
  if (!Item || !Lock(Channel, *Item)) return;
  if (Load32(Item->Block, ChannelBlock::ReadCount) > 0) PostOwn(ceRead, Channel);
  if (Load32(Item->Block, ChannelBlock::WriteCount) > 0) PostOwn(ceWrite, Channel);
  Unlock(Channel, *Item);
}

void TKXBaseChannelServer::HandleChannelMessage(WPARAM Event, LPARAM Number) {
  if (Number < 1 || Number > FChannelMax) return;
  const int Channel = static_cast<int>(Number);
  // Copies: a handler may replace itself, or free this server, while it runs.
  TChannelEvent Handler;
  switch (Event) {
    case ceRead:
      Handler = OnReadEvent;
      if (Handler) Handler(Channel);
      break;
    case ceWrite:
      Handler = OnWriteEvent;
      if (Handler) Handler(Channel);
      break;
    case ceClose: {
      TChannelEntry* Item = Entry(Channel);
      if (Item && Item->CloseReported) break;
      if (Item) Item->CloseReported = true;
      Handler = OnCloseEvent;
      if (Handler) Handler(Channel);
      break;
    }
    case ceOpen:
      Handler = OnOpenEvent;
      if (Handler) Handler(OpenChannel(Channel));
      break;
    default:
      break;
  }
}
