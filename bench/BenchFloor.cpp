// The floor of the channel design for one game's output: the server's half of
// the channel protocol kept by hand, with nothing else around it (no sockets
// to a caller, no event loop, no threads), against the benchmark door in
// flood mode on a channel of the server's sizes. The rate it reaches is what
// the two rings, the mutex and the window messages allow one game at most.
//
//   xarn_bench_floor <door program> <bytes> [read ring] [write ring]
//
// Prints "RESULT floor_mbps <MB/s>" and "RESULT floor_cpu_s_per_mb <s>".

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "BenchPattern.h"
#include "channel/ChannelProtocol.h"
#include "platform/Process.h"
#include "platform/ProcessMutex.h"
#include "platform/SharedMemory.h"
#include "platform/WireMessage.h"

namespace {

using TClock = std::chrono::steady_clock;
using ChannelBlock::Load32;
using ChannelBlock::Store32;

constexpr int Channel = 1;

int Fail(const std::string& Text) {
  std::fprintf(stderr, "xarn_bench_floor: %s\n", Text.c_str());
  return 1;
}

double OwnCpuSeconds() {
  timespec Now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &Now);
  return static_cast<double>(Now.tv_sec) + static_cast<double>(Now.tv_nsec) / 1e9;
}

// The time a single-threaded process has run, from the scheduler's account.
double ProcessCpuSeconds(uint32_t ProcessId) {
  std::FILE* File = std::fopen(("/proc/" + std::to_string(ProcessId) + "/schedstat").c_str(), "r");
  unsigned long long Nanoseconds = 0;
  if (File) {
    if (std::fscanf(File, "%llu", &Nanoseconds) != 1) Nanoseconds = 0;
    std::fclose(File);
  }
  return static_cast<double>(Nanoseconds) / 1e9;
}

class TFloor {
 public:
  int Run(const std::string& Door, uint64_t Total, int ReadSize, int WriteSize);

 private:
  bool BindWindow();
  bool Post(TChannelEventKind Event) {
    return SendWireMessage(FSend, FChildWindow, TWireMessage{WM_CHANNEL, static_cast<WPARAM>(Event), Channel}, true) ==
           0;
  }
  // Waits for a message (or the time; 0: no wait) and takes every one
  // queued: events are hints, the ring state is read again afterwards. False
  // on the child's close.
  bool WaitAndDrain(int TimeoutMs) {
    pollfd Wait{FWindowSocket, POLLIN, 0};
    if (TimeoutMs > 0) ::poll(&Wait, 1, TimeoutMs);
    TWireMessage Message;
    int Result;
    while ((Result = ReceiveWireMessage(FWindowSocket, Message)) >= 0) {
      if (Result == 1 && Message.Msg == WM_CHANNEL && Message.lParam == Channel) {
        if (Message.wParam == static_cast<WPARAM>(ceOpen)) FOpenAsked = true;
        if (Message.wParam == static_cast<WPARAM>(ceClose)) FClosed = true;
      }
    }
    return !FClosed;
  }

  int FWindowSocket = -1;
  int FSend = -1;
  HWND FWindow = 0;
  HWND FChildWindow = 0;
  bool FOpenAsked = false;
  bool FClosed = false;
};

bool TFloor::BindWindow() {
  std::random_device Seed;
  std::mt19937 Random(Seed());
  for (int Attempt = 0; Attempt < 64; ++Attempt) {
    HWND Candidate = std::uniform_int_distribution<uint32_t>(1, 0x7FFFFFFF)(Random);
    int Socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int On = 1;
    ::setsockopt(Socket, SOL_SOCKET, SO_PASSCRED, &On, sizeof On);
    sockaddr_un Address;
    socklen_t Length = WindowAddress(Candidate, Address);
    if (::bind(Socket, reinterpret_cast<sockaddr*>(&Address), Length) == 0) {
      FWindowSocket = Socket;
      FWindow = Candidate;
      return true;
    }
    ::close(Socket);
  }
  return false;
}

int TFloor::Run(const std::string& Door, uint64_t Total, int ReadSize, int WriteSize) {
  const int64_t BlockSize = ChannelBlockSize(ReadSize, WriteSize);
  int Error = 0;
  int Section = CreateSharedSection(static_cast<uint64_t>(BlockSize), Error);
  if (Section < 0) return Fail("cannot create the section: " + std::string(std::strerror(Error)));
  TMappedView View;
  if (!MapViewOfSection(Section, 0, static_cast<uint64_t>(BlockSize), View, Error))
    return Fail("cannot map the section: " + std::string(std::strerror(Error)));
  uint8_t* Block = View.Address;
  uint8_t* WriteRing = Block + ChannelBlock::HeaderSize;
  uint8_t* ReadRing = WriteRing + WriteSize;
  AllowHandleDuplication();
  if (!BindWindow()) return Fail("cannot bind a window");
  FSend = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);

  TProcessStart Start(Door, "QV QdMWtK QVUSER=flood" + std::to_string(Total) + " IP=127%2E0%2E0%2E1 ");
  Start.Startup.X = ChannelStartupMarker;
  Start.Startup.Y = FWindow;
  Start.Startup.XSize = CurrentProcessId();
  Start.Startup.YSize = (1u << 16) | Channel;
  Start.Startup.XCountChars = static_cast<uint32_t>(Section);
  Start.Startup.YCountChars = static_cast<uint32_t>(ReadSize);
  Start.Startup.FillAttribute = static_cast<uint32_t>(WriteSize);
  Start.Startup.Flags = 1;
  Start.EndWithServer = true;
  TProcessHandle Process;
  if (!StartProcess(Start, Process, &Error)) return Fail("cannot start " + Door + ": " + std::strerror(Error));

  // The opening: the child's request, its mutex, our answer.
  auto Deadline = TClock::now() + std::chrono::seconds(10);
  while (!FOpenAsked) {
    if (TClock::now() > Deadline || !WaitAndDrain(100)) return Fail("the door did not open its channel");
  }
  FChildWindow = static_cast<HWND>(Load32(Block, ChannelBlock::ChildWindow));
  TProcessMutex Mutex;
  if (!Mutex.Open(static_cast<uint32_t>(Load32(Block, ChannelBlock::ChildProcessId)),
                  Load32(Block, ChannelBlock::ChildMutex), Error))
    return Fail("cannot open the door's mutex: " + std::string(std::strerror(Error)));
  Store32(Block, ChannelBlock::ServerMutex, Mutex.Handle());
  if (!Post(ceOpen)) return Fail("cannot answer the door");

  // The ready mark, then the go.
  std::string Ready;
  char Buffer[8192];
  auto Take = [&](char* Into, int Limit, bool& WasFull) -> int {
    if (Mutex.Lock(1000) != lrLocked) return -1;
    int32_t Position = Load32(Block, ChannelBlock::ReadPosition);
    int32_t Count = Load32(Block, ChannelBlock::ReadCount);
    if (!ChannelBlock::RingStateValid(Position, Count, ReadSize)) {
      Mutex.Unlock();
      return -1;
    }
    int32_t Taken = Count < Limit ? Count : Limit;
    int32_t First = Taken < ReadSize - Position ? Taken : ReadSize - Position;
    std::memcpy(Into, ReadRing + Position, static_cast<size_t>(First));
    std::memcpy(Into + First, ReadRing, static_cast<size_t>(Taken - First));
    WasFull = Count == ReadSize;
    Store32(Block, ChannelBlock::ReadPosition, (Position + Taken) % ReadSize);
    Store32(Block, ChannelBlock::ReadCount, Count - Taken);
    Mutex.Unlock();
    return Taken;
  };
  // The writer waits only on a full ring: room freed in one that was not
  // full wakes nobody.
  auto Read = [&](char* Into, int Limit) -> int {
    for (;;) {
      bool WasFull = false;
      int Got = Take(Into, Limit, WasFull);
      if (Got < 0) return -1;
      if (WasFull) Post(ceWrite);
      // The door's messages are taken as they come, so that its queue never
      // fills and holds it up.
      if (!WaitAndDrain(Got > 0 ? 0 : 5000)) return -1;
      if (Got > 0) return Got;
      if (WaitForProcess(Process, 0) == wrEnded) return -1;
    }
  };
  while (Ready.find(BenchReadyMark) == std::string::npos) {
    int Got = Read(Buffer, static_cast<int>(sizeof Buffer));
    if (Got <= 0) return Fail("no ready mark from the door");
    Ready.append(Buffer, static_cast<size_t>(Got));
  }
  if (Mutex.Lock(1000) != lrLocked) return Fail("the door's mutex stays taken");
  WriteRing[Load32(Block, ChannelBlock::WritePosition)] = 'g';
  Store32(Block, ChannelBlock::WriteCount, 1);
  Mutex.Unlock();

  const double CpuBefore = OwnCpuSeconds() + ProcessCpuSeconds(Process.ProcessId);
  const auto Started = TClock::now();
  Post(ceRead);
  uint64_t Received = 0;
  while (Received < Total) {
    int Got = Read(Buffer, static_cast<int>(sizeof Buffer));
    if (Got <= 0) return Fail("the flood stopped after " + std::to_string(Received) + " bytes");
    for (int Each = 0; Each < Got; ++Each)
      if (Buffer[Each] != BenchPatternByte(Received + static_cast<uint64_t>(Each)))
        return Fail("byte " + std::to_string(Received + static_cast<uint64_t>(Each)) + " is wrong");
    Received += static_cast<uint64_t>(Got);
  }
  const double Seconds = std::chrono::duration<double>(TClock::now() - Started).count();
  const double Cpu = OwnCpuSeconds() + ProcessCpuSeconds(Process.ProcessId) - CpuBefore;

  // The end of our stream ends the door; its time is then ours to count.
  ChannelBlock::StoreFlag(Block, ChannelBlock::ServerSendClosed, true);
  Post(ceRead);
  bool Waited = WaitForProcess(Process, 10000) == wrEnded;
  Post(ceClose);
  CloseProcessHandle(Process);
  if (!Waited) return Fail("the door did not end");
  const double Megabytes = static_cast<double>(Total) / 1e6;
  std::printf("RESULT floor_mbps %.2f\n", Megabytes / Seconds);
  std::printf("RESULT floor_cpu_s_per_mb %.5f\n", Cpu / Megabytes);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: xarn_bench_floor <door program> <bytes> [read ring] [write ring]\n");
    return 2;
  }
  TFloor Floor;
  return Floor.Run(argv[1], std::strtoull(argv[2], nullptr, 10), argc > 3 ? std::atoi(argv[3]) : 2048,
                   argc > 4 ? std::atoi(argv[4]) : 256);
}
