// A child program for the channel tests, built on the child kit. Its command
// line picks what it does: "PROBE MODE=<mode> [COUNT=<n>] ...".
//   ECHO      sends back everything it reads until the end of the stream, then closes
//   FLOOD     writes COUNT bytes of the test pattern, then closes
//   SLOW      reads in small pieces with pauses until the end of the stream, then
//             writes "COUNT=<n> SUM=<s>" and closes
//   SHUTSEND  writes "bye", shuts its sending down, waits for the server's close
//   SHUTRECV  shuts its receiving down, writes "ok", waits for the server's close
//   CLOSE     writes "hi" and closes at once
//   INFO      writes what it was given (see below), waits for the server's close
//   NEVER     never opens its channel
//   HANG      writes "H", then holds its channel's mutex until killed
// Exit codes: 0 done, 1 not started on a channel, 2 open failed, 3 a write
// failed, 4 a read failed, 5 something else went wrong.

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "channel/ChannelProtocol.h"
#include "kit/ChildKit.h"
#include "platform/ProcessMutex.h"
#include "platform/SharedMemory.h"

namespace {

constexpr char FieldEnd = '\0';

// Descriptors above the standard three that the program was started with.
int InheritedDescriptors() {
  int Count = 0;
  DIR* Directory = ::opendir("/proc/self/fd");
  if (!Directory) return -1;
  while (dirent* Entry = ::readdir(Directory)) {
    int Number = std::atoi(Entry->d_name);
    if (Entry->d_name[0] != '.' && Number > 2 && Number != ::dirfd(Directory)) ++Count;
  }
  ::closedir(Directory);
  return Count;
}

unsigned char Pattern(uint32_t Index) { return static_cast<unsigned char>((Index * 7 + (Index >> 8)) & 0xFF); }

// The mutex the kit created for this channel, reached the way any program
// could: through the block's child-mutex field.
bool HoldMutex(const TStartupInfo& Info, TProcessMutex& Mutex) {
  int Error = 0;
  int Section = OpenProcessHandle(Info.ServerProcessId, Info.MappingHandle, Error);
  if (Section < 0) return false;
  int64_t Size = ChannelBlockSize(Info.ReadBufferSize, Info.WriteBufferSize);
  TMappedView View;
  bool Mapped = MapViewOfSection(Section, ChannelBlockOffset(Info.Channel, Info.ChannelMax, Size), Size, View, Error);
  CloseHandle(Section);
  if (!Mapped) return false;
  int32_t Handle;
  std::memcpy(&Handle, View.Address + ChannelBlock::ChildMutex, sizeof Handle);
  UnmapView(View);
  return Mutex.Open(static_cast<uint32_t>(::getpid()), Handle, Error) && Mutex.Lock(1000) == lrLocked;
}

}  // namespace

int main(int argc, char** argv) {
  const int StartDescriptors = InheritedDescriptors();
  const std::string CommandLine = ChildCommandLine(argc, argv);
  std::map<std::string, std::string> Pairs = ParseCommandLine(CommandLine);
  const std::string Mode = Pairs["MODE"];
  TStartupInfo Info;
  if (!ReadStartupInfo(Info)) return 1;
  if (Mode == "NEVER") {
    ::sleep(60);
    return 0;
  }

  TChildChannel Channel;
  if (!Channel.Open(Info)) return 2;
  std::vector<unsigned char> Buffer(4096);

  if (Mode == "ECHO") {
    for (;;) {
      int Count = Channel.Read(Buffer.data(), static_cast<int>(Buffer.size()));
      if (Count == 0) break;
      if (Count < 0) return 4;
      if (!Channel.Write(Buffer.data(), Count)) return 3;
    }
  } else if (Mode == "FLOOD") {
    const uint32_t Total = static_cast<uint32_t>(std::strtoul(Pairs["COUNT"].c_str(), nullptr, 10));
    for (uint32_t Done = 0; Done < Total;) {
      uint32_t Piece = Total - Done < 1000 ? Total - Done : 1000;
      for (uint32_t Each = 0; Each < Piece; ++Each) Buffer[Each] = Pattern(Done + Each);
      if (!Channel.Write(Buffer.data(), static_cast<int>(Piece))) return 3;
      Done += Piece;
    }
  } else if (Mode == "SLOW") {
    uint64_t Count = 0, Sum = 0;
    for (;;) {
      int Read = Channel.Read(Buffer.data(), 7);
      if (Read == 0) break;
      if (Read < 0) return 4;
      for (int Each = 0; Each < Read; ++Each) Sum = Sum * 31 + Buffer[Each];
      Count += static_cast<uint64_t>(Read);
      ::usleep(200);
    }
    if (!Channel.Write("COUNT=" + std::to_string(Count) + " SUM=" + std::to_string(Sum))) return 3;
  } else if (Mode == "SHUTSEND") {
    if (!Channel.Write("bye")) return 3;
    Channel.ShutdownSend();
    if (!Channel.WaitForClose(30000)) return 5;
  } else if (Mode == "SHUTRECV") {
    Channel.ShutdownReceive();
    if (!Channel.Write("ok")) return 3;
    if (!Channel.WaitForClose(30000)) return 5;
  } else if (Mode == "CLOSE") {
    if (!Channel.Write("hi")) return 3;
  } else if (Mode == "INFO") {
    std::string Words;
    for (int Each = 0; Each < argc; ++Each) Words += std::string(Each ? "\x01" : "") + argv[Each];
    const char* Record = std::getenv("XARN_STARTUPINFO");
    const char* Tag = std::getenv("PROBE_TAG");
    char Here[4096];
    std::string Reply = CommandLine + FieldEnd + Words + FieldEnd + (Record ? Record : "") + FieldEnd +
                        (::getcwd(Here, sizeof Here) ? Here : "") + FieldEnd + (Tag ? Tag : "(none)") + FieldEnd +
                        std::to_string(StartDescriptors) + FieldEnd;
    if (!Channel.Write(Reply)) return 3;
    if (!Channel.WaitForClose(30000)) return 5;
  } else if (Mode == "HANG") {
    if (!Channel.Write("H")) return 3;
    TProcessMutex Mutex;
    if (!HoldMutex(Info, Mutex)) return 5;
    ::sleep(60);
    return 5;
  } else {
    return 5;
  }
  Channel.Close();
  return 0;
}
