#include "kit/ChildChannel.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>

#include "platform/Process.h"
#include "platform/ProcessMutex.h"
#include "platform/SharedMemory.h"
#include "platform/WireMessage.h"

namespace {

using TClock = std::chrono::steady_clock;

// A wait on the server's mutex never lasts longer than this.
constexpr int LockTimeoutMs = 1000;
// How long a message to the server may wait for room in its queue, and how
// long Close waits for the server to take what the child wrote last.
constexpr int PostTimeoutMs = 10000;
constexpr int DrainTimeoutMs = 5000;
// The server announces data and room only to a side that can be waiting for
// them, so messages come rarely while bytes flow; the queue is emptied before
// every wait and at least every this many reads and writes besides, so that
// it never fills.
constexpr int DrainEvery = 8;

using ChannelBlock::Load32;
using ChannelBlock::LoadFlag;
using ChannelBlock::RingStateValid;
using ChannelBlock::Store32;

void StoreFlag(uint8_t* Block, size_t Offset) { ChannelBlock::StoreFlag(Block, Offset, true); }

}  // namespace

struct TChildChannel::TImpl {
  TStartupInfo Info;
  HWND Window = 0;
  int Socket = -1;         // our window: the server's messages arrive here
  int SendSocket = -1;     // blocking, with a short time-out per attempt
  int ServerProcess = -1;  // becomes readable when the server ends
  TMappedView View;
  uint8_t* Block = nullptr;
  TProcessMutex Mutex;
  bool Opened = false;        // the server answered open
  bool ServerClosed = false;  // the server closed the channel or went away
  bool ServerGone = false;
  bool SendShut = false;
  bool ReceiveShut = false;
  int SinceDrain = 0;  // reads and writes since the message queue was last emptied
  std::string Error;

  uint8_t* WriteRing() const { return Block + ChannelBlock::HeaderSize; }
  uint8_t* ReadRing() const { return Block + ChannelBlock::HeaderSize + Info.WriteBufferSize; }

  bool Fail(const std::string& Text) {
    Error = Text;
    return false;
  }

  void Release() {
    UnmapView(View);
    Block = nullptr;
    Mutex.Close();
    for (int* Descriptor : {&Socket, &SendSocket, &ServerProcess}) {
      if (*Descriptor >= 0) ::close(*Descriptor);
      *Descriptor = -1;
    }
    Window = 0;
    Opened = ServerClosed = ServerGone = SendShut = ReceiveShut = false;
  }

  bool BindWindow() {
    Socket = -1;
    std::random_device Seed;
    std::mt19937 Random(Seed());
    std::uniform_int_distribution<uint32_t> Pick(1, 0x7FFFFFFF);
    for (int Attempt = 0; Attempt < 64; ++Attempt) {
      HWND Candidate = Pick(Random);
      int Bound = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (Bound < 0) return Fail("cannot create a socket: " + std::string(std::strerror(errno)));
      int On = 1;
      ::setsockopt(Bound, SOL_SOCKET, SO_PASSCRED, &On, sizeof On);
      sockaddr_un Address;
      socklen_t Length = WindowAddress(Candidate, Address);
      if (::bind(Bound, reinterpret_cast<sockaddr*>(&Address), Length) == 0) {
        Socket = Bound;
        Window = Candidate;
        return true;
      }
      int Reason = errno;
      ::close(Bound);
      if (Reason != EADDRINUSE) return Fail("cannot bind the window: " + std::string(std::strerror(Reason)));
    }
    return Fail("no free window handle");
  }

  // Takes every queued message; read and write events are only hints, the
  // ring state is always read again afterwards. Open and close count in the
  // order they came: the server answers a repeated open request by closing
  // the opening it had and opening anew, and that open is the one that holds.
  void Drain() {
    SinceDrain = 0;
    if (Socket < 0) return;
    // A batch per system call; a short batch means the queue is empty.
    TWireMessage Batch[32];
    int Taken, Received;
    do {
      Taken = ReceiveWireMessages(Socket, Batch, 32, Received);
      for (int Each = 0; Each < Received; ++Each) Take(Batch[Each]);
    } while (Taken == 32);
  }

  void Take(const TWireMessage& Message) {
    if (Message.Msg != WM_CHANNEL || Message.lParam != Info.Channel) return;
    if (Message.wParam == static_cast<WPARAM>(ceOpen)) {
      Opened = true;
      ServerClosed = ServerGone;  // a server that went away opens nothing
    }
    if (Message.wParam == static_cast<WPARAM>(ceClose)) ServerClosed = true;
  }

  void DrainSometimes() {
    if (++SinceDrain >= DrainEvery) Drain();
  }

  void NoteServerGone() {
    ServerGone = true;
    ServerClosed = true;
  }

  enum TWake { wkEvent, wkTimedOut, wkFailed };

  // Sleeps until a message arrives, the server ends, or the deadline (none:
  // no limit).
  TWake Wait(const TClock::time_point* Deadline) {
    for (;;) {
      int Slice = -1;
      if (Deadline) {
        auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(*Deadline - TClock::now()).count();
        if (Left <= 0) return wkTimedOut;
        Slice = Left > 1000000 ? 1000000 : static_cast<int>(Left);
      }
      pollfd Waits[2] = {{Socket, POLLIN, 0}, {ServerProcess, POLLIN, 0}};
      int Ready = ::poll(Waits, ServerProcess >= 0 ? 2 : 1, Slice);
      if (Ready < 0 && errno == EINTR) continue;
      if (Ready < 0) {
        Fail("waiting failed: " + std::string(std::strerror(errno)));
        return wkFailed;
      }
      if (Ready == 0) continue;  // the deadline is checked above
      if (ServerProcess >= 0 && Waits[1].revents) NoteServerGone();
      return wkEvent;
    }
  }

  bool ServerEnded() {
    if (ServerProcess < 0) return false;
    pollfd Check{ServerProcess, POLLIN, 0};
    if (::poll(&Check, 1, 0) > 0) NoteServerGone();
    return ServerGone;
  }

  // A full queue at the server makes the send wait; a server that stays
  // stuck longer than PostTimeoutMs loses the message.
  bool Post(TChannelEventKind Event) {
    if (ServerGone) return false;
    TWireMessage Message{WM_CHANNEL, static_cast<WPARAM>(Event), static_cast<LPARAM>(Info.Channel)};
    const TClock::time_point Deadline = TClock::now() + std::chrono::milliseconds(PostTimeoutMs);
    for (;;) {
      int Result = SendWireMessage(SendSocket, Info.ServerWindow, Message, true);
      if (Result == 0) return true;
      if (Result != EAGAIN && Result != EINTR) {
        NoteServerGone();  // its window no longer exists
        return Fail("the server's window is gone");
      }
      if (ServerEnded() || TClock::now() >= Deadline) return Fail("the server takes no messages");
    }
  }

  bool Lock() {
    switch (Mutex.Lock(LockTimeoutMs)) {
      case lrLocked:
        return true;
      case lrTimedOut:
        return Fail("the channel's mutex stayed taken");
      case lrAbandoned:
        return Fail("the server died holding the channel's mutex");
      default:
        return Fail("the channel's mutex is unusable");
    }
  }

  bool Open(const TStartupInfo& Given, int TimeoutMs) {
    Info = Given;
    const int64_t BlockSize = ChannelBlockSize(Info.ReadBufferSize, Info.WriteBufferSize);
    if (Info.ChannelMax < 1 || Info.Channel < 1 || Info.Channel > Info.ChannelMax)
      return Fail("the start-up record names no valid channel");
    if (Info.ReadBufferSize <= 0 || Info.WriteBufferSize <= 0 || BlockSize > INT32_MAX)
      return Fail("the start-up record gives invalid buffer sizes");
    if (Info.ServerWindow == 0 || Info.ServerProcessId == 0 || Info.MappingHandle < 0)
      return Fail("the start-up record names no server");
    // The server opens our mutex's descriptor through /proc when it accepts
    // the channel. Failing here is no reason to stop: the server then refuses.
    AllowHandleDuplication();
    if (!BindWindow()) return false;
    SendSocket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (SendSocket < 0) return Fail("cannot create a socket: " + std::string(std::strerror(errno)));
    timeval Limit{0, 250 * 1000};
    ::setsockopt(SendSocket, SOL_SOCKET, SO_SNDTIMEO, &Limit, sizeof Limit);
    ServerProcess = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(Info.ServerProcessId), 0));
    if (ServerProcess < 0) return Fail("the server process does not exist");

    int Reason = 0;
    int Section = OpenProcessHandle(Info.ServerProcessId, Info.MappingHandle, Reason);
    if (Section < 0) return Fail("cannot open the server's section: " + std::string(std::strerror(Reason)));
    const int64_t Offset = ChannelBlockOffset(Info.Channel, Info.ChannelMax, BlockSize);
    if (SectionSize(Section) < Offset + BlockSize) {
      CloseHandle(Section);
      return Fail("the server's section is smaller than the start-up record says");
    }
    bool Mapped =
        MapViewOfSection(Section, static_cast<uint64_t>(Offset), static_cast<uint64_t>(BlockSize), View, Reason);
    CloseHandle(Section);  // the mapping keeps the section
    if (!Mapped) return Fail("cannot map the channel's block: " + std::string(std::strerror(Reason)));
    Block = View.Address;
    if (!Mutex.Create(Reason)) return Fail("cannot create the channel's mutex: " + std::string(std::strerror(Reason)));

    // A block starts clean: a previous child on this channel may have left flags and counts.
    std::memset(Block, 0, ChannelBlock::HeaderSize);
    Store32(Block, ChannelBlock::ChildMutex, Mutex.Handle());
    Store32(Block, ChannelBlock::ChildWindow, static_cast<int32_t>(Window));
    Store32(Block, ChannelBlock::ChildProcessId, static_cast<int32_t>(::getpid()));
    if (!Post(ceOpen)) return false;

    const TClock::time_point Deadline = TClock::now() + std::chrono::milliseconds(TimeoutMs < 0 ? 0 : TimeoutMs);
    for (;;) {
      Drain();
      // An open followed by a close in one batch: the channel opened and has
      // closed already, which reads and writes then report.
      if (Opened) return true;
      if (ServerClosed) return Fail(ServerGone ? "the server went away" : "the server refused the channel");
      if (Wait(&Deadline) != wkEvent) return Fail("the server did not answer the open request");
    }
  }

  int Read(uint8_t* Buffer, int Length, int TimeoutMs) {
    if (!Block || Length <= 0) {
      Fail(Block ? "nothing to read into" : "the channel is not open");
      return -1;
    }
    const TClock::time_point Deadline = TClock::now() + std::chrono::milliseconds(TimeoutMs < 0 ? 0 : TimeoutMs);
    const int32_t Size = Info.WriteBufferSize;
    DrainSometimes();
    bool Drained = false;
    for (;;) {
      if (ReceiveShut) return 0;
      if (!Lock()) return -1;
      int32_t Position = Load32(Block, ChannelBlock::WritePosition);
      int32_t Count = Load32(Block, ChannelBlock::WriteCount);
      if (!RingStateValid(Position, Count, Size)) {
        Mutex.Unlock();
        Fail("the channel's state is damaged");
        return -1;
      }
      if (Count > 0) {
        int32_t Taken = Count < Length ? Count : Length;
        int32_t First = Taken < Size - Position ? Taken : Size - Position;
        std::memcpy(Buffer, WriteRing() + Position, First);
        std::memcpy(Buffer + First, WriteRing(), Taken - First);
        const bool WasFull = Count == Size;
        Count -= Taken;
        Position = Count == 0 ? 0 : (Position + Taken) % Size;
        Store32(Block, ChannelBlock::WritePosition, Position);
        Store32(Block, ChannelBlock::WriteCount, Count);
        Mutex.Unlock();
        // Only a server that found the ring full waits for room.
        if (WasFull) Post(ceWrite);
        return Taken;
      }
      bool Ended = ServerClosed || LoadFlag(Block, ChannelBlock::ServerSendClosed);
      Mutex.Unlock();
      if (Ended) return 0;
      if (!Drained) {
        // What came meanwhile (a close) is taken before the ring is looked at
        // once more and the wait begins.
        Drain();
        Drained = true;
        continue;
      }
      if (TimeoutMs == 0) return -2;
      TWake Waited = Wait(TimeoutMs < 0 ? nullptr : &Deadline);
      if (Waited != wkEvent) return Waited == wkTimedOut ? -2 : -1;
      Drained = false;
    }
  }

  bool Write(const uint8_t* Data, int Length) {
    if (!Block) return Fail("the channel is not open");
    if (Length < 0) return Fail("a negative length");
    const int32_t Size = Info.ReadBufferSize;
    int Sent = 0;
    DrainSometimes();
    bool Drained = false;
    while (Sent < Length) {
      if (SendShut) return Fail("sending was shut down");
      if (ServerClosed) return Fail(ServerGone ? "the server went away" : "the server closed the channel");
      if (!Lock()) return false;
      if (LoadFlag(Block, ChannelBlock::ServerReceiveClosed)) {
        Mutex.Unlock();
        return Fail("the server reads no more");
      }
      int32_t Position = Load32(Block, ChannelBlock::ReadPosition);
      int32_t Count = Load32(Block, ChannelBlock::ReadCount);
      if (!RingStateValid(Position, Count, Size)) {
        Mutex.Unlock();
        return Fail("the channel's state is damaged");
      }
      int32_t Room = Size - Count;
      if (Room == 0) {
        Mutex.Unlock();
        if (!Drained) {
          Drain();
          Drained = true;
          continue;
        }
        if (Wait(nullptr) != wkEvent) return false;
        Drained = false;
        continue;
      }
      int32_t Taken = Room < Length - Sent ? Room : Length - Sent;
      int32_t At = Position + Count;
      if (At >= Size) At -= Size;
      int32_t First = Taken < Size - At ? Taken : Size - At;
      std::memcpy(ReadRing() + At, Data + Sent, First);
      std::memcpy(ReadRing(), Data + Sent + First, Taken - First);
      Store32(Block, ChannelBlock::ReadCount, Count + Taken);
      Mutex.Unlock();
      // Only a server that found the ring empty waits for data.
      if (Count == 0) Post(ceRead);
      Sent += Taken;
    }
    return true;
  }

  void ShutdownSend() {
    if (!Block || SendShut) return;
    SendShut = true;
    StoreFlag(Block, ChannelBlock::ChildSendClosed);
    // The server notices at its next read, which this wakes it for.
    Post(ceRead);
  }

  void ShutdownReceive() {
    if (!Block || ReceiveShut) return;
    ReceiveShut = true;
    bool Locked = Lock();
    StoreFlag(Block, ChannelBlock::ChildReceiveClosed);
    if (Locked) {
      Store32(Block, ChannelBlock::WritePosition, 0);
      Store32(Block, ChannelBlock::WriteCount, 0);
      Mutex.Unlock();
    }
    Post(ceWrite);
  }

  bool WaitForClose(int TimeoutMs) {
    if (!Block) return true;
    const TClock::time_point Deadline = TClock::now() + std::chrono::milliseconds(TimeoutMs < 0 ? 0 : TimeoutMs);
    for (;;) {
      Drain();
      if (ServerClosed) return true;
      if (Wait(TimeoutMs < 0 ? nullptr : &Deadline) != wkEvent) return false;
    }
  }

  void Close() {
    if (!Block) {
      Release();
      return;
    }
    if (Opened && !ServerClosed) {
      ShutdownSend();
      // What was written last is still in the ring: give the server the
      // chance to take it before it hears of the close.
      const TClock::time_point Deadline = TClock::now() + std::chrono::milliseconds(DrainTimeoutMs);
      for (;;) {
        Drain();
        if (ServerClosed || !Lock()) break;
        int32_t Count = Load32(Block, ChannelBlock::ReadCount);
        bool ServerStoppedReading = LoadFlag(Block, ChannelBlock::ServerReceiveClosed);
        Mutex.Unlock();
        if (Count <= 0 || ServerStoppedReading || Wait(&Deadline) != wkEvent) break;
      }
      if (!ServerClosed) Post(ceClose);
    }
    Release();
  }
};

TChildChannel::TChildChannel() : FImpl(new TImpl) {}

TChildChannel::~TChildChannel() {
  FImpl->Close();
  delete FImpl;
}

bool TChildChannel::Open(const TStartupInfo& Info, int TimeoutMs) {
  FImpl->Close();
  FImpl->Error.clear();
  if (FImpl->Open(Info, TimeoutMs)) return true;
  std::string Reason = FImpl->Error;
  FImpl->Release();
  FImpl->Error = Reason;
  return false;
}

bool TChildChannel::IsOpen() const { return FImpl->Block != nullptr && FImpl->Opened; }

int TChildChannel::Read(void* Buffer, int Length, int TimeoutMs) {
  return FImpl->Read(static_cast<uint8_t*>(Buffer), Length, TimeoutMs);
}

bool TChildChannel::Write(const void* Data, int Length) {
  return FImpl->Write(static_cast<const uint8_t*>(Data), Length);
}

bool TChildChannel::Write(const std::string& Text) {
  return FImpl->Write(reinterpret_cast<const uint8_t*>(Text.data()), static_cast<int>(Text.size()));
}

void TChildChannel::ShutdownSend() { FImpl->ShutdownSend(); }

void TChildChannel::ShutdownReceive() { FImpl->ShutdownReceive(); }

bool TChildChannel::WaitForClose(int TimeoutMs) { return FImpl->WaitForClose(TimeoutMs); }

void TChildChannel::Close() { FImpl->Close(); }

int TChildChannel::EventDescriptor() const { return FImpl->Socket; }

std::string TChildChannel::LastError() const { return FImpl->Error; }
