// The benchmark's door: one program for both ways a door can be reached.
// Started by XARN on a channel it talks through the child kit and takes its
// mode from the caller's name (QVUSER); started any other way (by socat's
// EXEC relay, say) it talks on standard input and output and takes its mode
// from a first line the caller sends, ended by CR or LF. Modes:
//   echo          sends back every byte it reads
//   flood<bytes>  waits for one byte from the caller, then writes that many
//                 bytes of the pattern as fast as the way out takes them
// Either way it first writes the ready mark, and it ends when the caller's
// stream ends.

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "BenchPattern.h"
#include "kit/ChildKit.h"

namespace {

class TDoorIo {
 public:
  virtual ~TDoorIo() = default;
  // > 0 bytes read; 0 the caller's stream ended; < 0 failure.
  virtual int Read(char* Buffer, int Length) = 0;
  virtual bool Write(const char* Data, int Length) = 0;
};

class TChannelIo : public TDoorIo {
 public:
  bool Open(std::string& Mode) {
    TStartupInfo Info;
    if (!ReadStartupInfo(Info) || !FChannel.Open(Info)) return false;
    Mode = ParseCommandLine(ChildCommandLine(0, nullptr))["QVUSER"];
    return true;
  }
  int Read(char* Buffer, int Length) override { return FChannel.Read(Buffer, Length); }
  bool Write(const char* Data, int Length) override { return FChannel.Write(Data, Length); }

 private:
  TChildChannel FChannel;
};

class TStdio : public TDoorIo {
 public:
  // The first line names the mode; what came after it is read first.
  bool Open(std::string& Mode) {
    // On a terminal (sshd gives it one) it goes raw, as any door does, so
    // keys come one by one and nothing is echoed but by the door.
    termios Modes;
    if (::tcgetattr(0, &Modes) == 0) {
      ::cfmakeraw(&Modes);
      ::tcsetattr(0, TCSANOW, &Modes);
    }
    char Buffer[4096];
    for (;;) {
      size_t End = FPending.find_first_of("\r\n");
      if (End != std::string::npos) {
        Mode = FPending.substr(0, End);
        FPending.erase(0, End + 1);
        return true;
      }
      int Got = Raw(Buffer, sizeof Buffer);
      if (Got <= 0) return false;
      FPending.append(Buffer, static_cast<size_t>(Got));
    }
  }
  int Read(char* Buffer, int Length) override {
    if (FPending.empty()) return Raw(Buffer, Length);
    int Taken = static_cast<int>(FPending.size()) < Length ? static_cast<int>(FPending.size()) : Length;
    FPending.copy(Buffer, static_cast<size_t>(Taken));
    FPending.erase(0, static_cast<size_t>(Taken));
    return Taken;
  }
  bool Write(const char* Data, int Length) override {
    while (Length > 0) {
      ssize_t Put = ::write(1, Data, static_cast<size_t>(Length));
      if (Put < 0 && errno == EINTR) continue;
      if (Put <= 0) return false;
      Data += Put;
      Length -= static_cast<int>(Put);
    }
    return true;
  }

 private:
  static int Raw(char* Buffer, int Length) {
    for (;;) {
      ssize_t Got = ::read(0, Buffer, static_cast<size_t>(Length));
      if (Got < 0 && errno == EINTR) continue;
      return static_cast<int>(Got);
    }
  }
  std::string FPending;
};

int Echo(TDoorIo& Io) {
  char Buffer[4096];
  for (;;) {
    int Got = Io.Read(Buffer, sizeof Buffer);
    if (Got == 0) return 0;
    if (Got < 0 || !Io.Write(Buffer, Got)) return 4;
  }
}

int Flood(TDoorIo& Io, uint64_t Total) {
  char Buffer[4096];
  if (Io.Read(Buffer, 1) <= 0) return 4;  // the caller's go
  // One piece of the pattern, long enough to start a write at any phase.
  std::string Piece = BenchPatternRun(0, FloodPiece + BenchPatternPeriod);
  for (uint64_t Done = 0; Done < Total;) {
    uint64_t Length = Total - Done < FloodPiece ? Total - Done : FloodPiece;
    if (!Io.Write(Piece.data() + Done % BenchPatternPeriod, static_cast<int>(Length))) return 3;
    Done += Length;
  }
  // The caller hangs up when he has counted everything.
  for (;;) {
    int Got = Io.Read(Buffer, sizeof Buffer);
    if (Got <= 0) return Got == 0 ? 0 : 4;
  }
}

}  // namespace

int main() {
  ::signal(SIGPIPE, SIG_IGN);
  std::unique_ptr<TDoorIo> Io;
  std::string Mode;
  if (std::getenv("XARN_STARTUPINFO")) {
    auto Channel = std::make_unique<TChannelIo>();
    if (!Channel->Open(Mode)) return 2;
    Io = std::move(Channel);
  } else {
    auto Stdio = std::make_unique<TStdio>();
    if (!Stdio->Open(Mode)) return 2;
    Io = std::move(Stdio);
  }
  if (!Io->Write(BenchReadyMark, static_cast<int>(sizeof BenchReadyMark - 1))) return 3;
  if (Mode == "echo") return Echo(*Io);
  if (Mode.rfind("flood", 0) == 0) return Flood(*Io, std::strtoull(Mode.c_str() + 5, nullptr, 10));
  return 5;
}
