#include "standins/StreamTerminal.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {
// The settings to put back, reachable from a signal handler.
termios SavedSettings;
volatile sig_atomic_t SavedFor = -1;

void RestoreAndDie(int Signal) {
  if (SavedFor >= 0) ::tcsetattr(SavedFor, TCSANOW, &SavedSettings);
  ::signal(Signal, SIG_DFL);
  ::raise(Signal);
}
}  // namespace

bool StandardInputIsTerminal() { return ::isatty(0) == 1; }

TStreamTerminal::TStreamTerminal(int Input, int Output) : FInput(Input), FOutput(Output) {
  // A reader that went away must end the write with an error, not the process.
  ::signal(SIGPIPE, SIG_IGN);
  FInteractive = ::isatty(FInput) == 1;
  termios Settings;
  if (FInteractive && SavedFor < 0 && ::tcgetattr(FInput, &Settings) == 0) {
    SavedSettings = Settings;
    SavedFor = FInput;
    for (int Signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::signal(Signal, RestoreAndDie);
    // Keys one by one and unechoed; CR stays CR (the key reader knows every
    // line end); output goes out exactly as written. Ctrl-C still interrupts.
    Settings.c_lflag &= ~(ICANON | ECHO | ECHONL | IEXTEN);
    Settings.c_iflag &= ~(ICRNL | INLCR | IGNCR | IXON);
    Settings.c_oflag &= ~OPOST;
    Settings.c_cc[VMIN] = 1;
    Settings.c_cc[VTIME] = 0;
    FRaw = ::tcsetattr(FInput, TCSANOW, &Settings) == 0;
  }
}

TStreamTerminal::~TStreamTerminal() { Close(); }

int TStreamTerminal::Read(char* Buffer, int Length, int TimeoutMs) {
  pollfd Wait{FInput, POLLIN, 0};
  for (;;) {
    int Ready = ::poll(&Wait, 1, TimeoutMs);
    if (Ready < 0 && errno == EINTR) continue;
    if (Ready < 0) return -1;
    if (Ready == 0) return -2;
    ssize_t Count = ::read(FInput, Buffer, static_cast<size_t>(Length));
    if (Count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return Count < 0 ? -1 : static_cast<int>(Count);
  }
}

bool TStreamTerminal::Write(const std::string& Bytes) {
  size_t Done = 0;
  while (Done < Bytes.size()) {
    ssize_t Count = ::write(FOutput, Bytes.data() + Done, Bytes.size() - Done);
    if (Count < 0 && errno == EINTR) continue;
    if (Count <= 0) return false;
    Done += static_cast<size_t>(Count);
  }
  return true;
}

void TStreamTerminal::Close() {
  if (FRaw) {
    ::tcsetattr(FInput, TCSANOW, &SavedSettings);
    FRaw = false;
    SavedFor = -1;
    for (int Signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::signal(Signal, SIG_DFL);
  }
}

void WaitForEnter() {
  std::fputs("Press Enter to close this window...", stdout);
  std::fflush(stdout);
  TStreamTerminal Terminal;
  TKeyReader Keys(Terminal);
  for (;;) {
    int Key = Keys.ReadKey(-1);
    if (Key == KeyEnter || Key == KeyEnd) break;
  }
  std::fputs("\n", stdout);
}
