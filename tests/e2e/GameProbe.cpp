// A game program for the end-to-end tests, put in a server's GAME directory
// under the names VNTREL.EXE and QVEDIT.EXE. The caller picks what it does by
// the name he gives at login (it arrives as QVUSER):
//   echo     sends back every byte; a "~" ends the game
//   flood    writes FloodBytes bytes of a printable pattern, then "<END>", and ends
//   sink     reads SinkBytes bytes in small pieces with pauses, then writes
//            "SUM <count> <sum>" and ends
//   never    never opens its channel (it sleeps, then exits)
//   linger   writes "bye", closes its channel and keeps running
//   fds      writes "FDS" and, for each descriptor it had when it started
//            (before it opened its channel), " <number>=<what it is>", then
//            " MAP <the start-up record's mapping handle><END>", and ends
// Any other name behaves as echo. Every game that opens its channel first
// writes "<PROGRAM> <its exact command line>|" so a test can check both.

#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kit/ChildKit.h"

namespace {

constexpr uint32_t FloodBytes = 200000;
constexpr uint32_t SinkBytes = 60000;

char Pattern(uint32_t Index) { return static_cast<char>('!' + Index % 90); }

std::string ProgramName() {
  char Path[4096];
  ssize_t Length = ::readlink("/proc/self/exe", Path, sizeof Path - 1);
  std::string Name = Length > 0 ? std::string(Path, static_cast<size_t>(Length)) : "?";
  return Name.substr(Name.rfind('/') + 1);
}

// The descriptors open now, each with what it refers to.
std::string OpenDescriptors() {
  std::string Listed;
  DIR* Directory = ::opendir("/proc/self/fd");
  if (!Directory) return " (no /proc/self/fd)";
  const int Own = ::dirfd(Directory);
  while (dirent* Entry = ::readdir(Directory)) {
    if (Entry->d_name[0] == '.' || std::stoi(Entry->d_name) == Own) continue;
    char Target[4096];
    ssize_t Length = ::readlinkat(Own, Entry->d_name, Target, sizeof Target - 1);
    Listed +=
        std::string(" ") + Entry->d_name + "=" + (Length > 0 ? std::string(Target, static_cast<size_t>(Length)) : "?");
  }
  ::closedir(Directory);
  return Listed;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string CommandLine = ChildCommandLine(argc, argv);
  std::map<std::string, std::string> Pairs = ParseCommandLine(CommandLine);
  const std::string Mode = Pairs["QVUSER"];
  const std::string Inherited = Mode == "fds" ? OpenDescriptors() : "";
  TStartupInfo Info;
  if (!ReadStartupInfo(Info)) return 1;
  if (Mode == "never") {
    ::sleep(45);
    return 0;
  }
  TChildChannel Channel;
  if (!Channel.Open(Info)) return 2;
  if (!Channel.Write(ProgramName() + " " + CommandLine + "|")) return 3;

  std::vector<char> Buffer(4096);
  if (Mode == "flood") {
    for (uint32_t Done = 0; Done < FloodBytes;) {
      uint32_t Piece = FloodBytes - Done < 1000 ? FloodBytes - Done : 1000;
      for (uint32_t Each = 0; Each < Piece; ++Each) Buffer[Each] = Pattern(Done + Each);
      if (!Channel.Write(Buffer.data(), static_cast<int>(Piece))) return 3;
      Done += Piece;
    }
    if (!Channel.Write("<END>")) return 3;
  } else if (Mode == "sink") {
    uint64_t Count = 0, Sum = 0;
    while (Count < SinkBytes) {
      int Read = Channel.Read(Buffer.data(), 50);
      if (Read <= 0) return 4;
      for (int Each = 0; Each < Read; ++Each) Sum = Sum * 31 + static_cast<unsigned char>(Buffer[Each]);
      Count += static_cast<uint64_t>(Read);
      ::usleep(1000);
    }
    if (!Channel.Write("SUM " + std::to_string(Count) + " " + std::to_string(Sum))) return 3;
  } else if (Mode == "fds") {
    if (!Channel.Write("FDS" + Inherited + " MAP " + std::to_string(Info.MappingHandle) + "<END>")) return 3;
  } else if (Mode == "linger") {
    if (!Channel.Write("bye")) return 3;
    Channel.Close();
    ::sleep(45);
    return 0;
  } else {
    for (;;) {
      int Read = Channel.Read(Buffer.data(), static_cast<int>(Buffer.size()));
      if (Read == 0) return 0;  // the caller left: the server ended the stream
      if (Read < 0) return 4;
      std::string Text(Buffer.data(), static_cast<size_t>(Read));
      size_t Quit = Text.find('~');
      if (!Channel.Write(Text.substr(0, Quit))) return 3;
      if (Quit != std::string::npos) break;
    }
  }
  Channel.Close();
  return 0;
}
