// The session's thread life and its game: starting the game program on the
// session's channel, relaying both ways on the main thread, and returning to
// the menus when the game ends.

#include "session/GameRelay.h"

#include "channel/KXChannelServer.h"
#include "config/RegCfig.h"
#include "kit/CommandLine.h"
#include "platform/SystemInfo.h"
#include "session/GSMenus.h"
#include "session/Session.h"
#include "session/Threads.h"

namespace {

constexpr int GameCloseWaitMs = 1000;
constexpr int GameCloseGraceMs = 29000;

}  // namespace

std::string GameCommandLine(const std::string& Directory, const std::string& User, bool Operator,
                            const std::string& Address) {
  std::string Line = "QV QdMWtK ";
  if (!Directory.empty()) Line += "DATA=" + PercentEncode(Directory) + " ";
  if (!User.empty()) Line += "QVUSER=" + PercentEncode(User) + " ";
  if (Operator) Line += " SYSOP";
  Line += "IP=" + PercentEncode(Address) + " ";
  return Line;
}

bool StartGameProcess(TKXChannelServer& Channels, int Slot, const std::string& Program, const std::string& User,
                      bool Operator, const std::string& Address, const std::string& Directory,
                      TProcessHandle& Process) {
  std::string GameDir = ResolveFileNoCase(Config.ServerRoot, "GAME");
  TProcessStart Start(ResolveFileNoCase(GameDir, Program + ".EXE"), GameCommandLine(Directory, User, Operator, Address),
                      GameDir);
  return Channels.Spawn(Slot, Start, Process);
}

// ---- The session's threads ------------------------------------------------------

bool TSession::StartIO() {
  FOutput.reset(new uint8_t[OutputBufferSize + 1]);
  FInput.reset(new uint8_t[InputBufferSize + 1]);
  if (Host.WatchSocket(Socket, Slot) != 0) {
    ErrorClose();
    return false;
  }
  return true;
}

void TSession::Execute() {
  if (!StartIO() || !Login()) return;
  if (!Raise(Events.OnMenuEntered)) return;
  MenuLoop();
}

void TSession::Continue() {
  WaitForGameEnd();
  if (Socket != 0) {
    if (!Raise(Events.OnMenuEntered)) return;
    MenuLoop();
  }
}

void TSession::MenuLoop() { TMenus(*this).Run(); }

void TSession::RequestGameStart() {
  // The thread is given up before the main thread starts the game, so that a
  // game that ends at once finds the session ready for its next thread.
  EndOwnThreadThen([Form = ThreadFormHandle(), Node = Slot, Self = this] {
    SendMessage(Form, WM_THREAD_START_GAME, Node, reinterpret_cast<LPARAM>(Self));
  });
}

bool TSession::ReadRawByte(uint8_t& Byte) {
  for (;;) {
    if (Terminated()) CheckPoint();
    if (StopSpying) return false;
    if (!FPending.empty()) {
      Byte = FPending.front();
      FPending.erase(FPending.begin());
      return true;
    }
    int Got = RecvSocket(Socket, &Byte, 1);
    if (Got == 1) return true;
    if (!ReceiveFailed(Got)) return false;
  }
}

// ---- Starting the game (main thread) ----------------------------------------------

void TSession::StartGame() {
  // A session that began to close while its thread was on the way here (the
  // server stopping, a remote command) starts no game: nobody would take its
  // output, and its channel number may soon belong to the next caller.
  if (State == ssClosing || Terminated()) {
    if (Socket == 0 && Channel == 0) TerminateNow();
    return;
  }
  State = ssGame;
  DisableTimer("Timeout");
  // Keys typed ahead in the menus belong to the game.
  size_t Ahead = std::min<size_t>(FPending.size(), InputBufferSize);
  if (FInput && Ahead) {
    std::copy(FPending.begin(), FPending.begin() + static_cast<long>(Ahead), FInput.get());
    FInFill = static_cast<uint16_t>(Ahead);
    FInWritten = 0;
  }
  FPending.clear();
  TGameNode* Game = CurrentGame;
  LaunchGame(Game ? Game->Directory : "");
}

void TSession::LaunchGame(const std::string& Directory) {
  auto Alive = FAlive;
  if (!Raise(Events.OnSpawning) || !*Alive) return;
  bool Editor = Kind == skAdmin && EditorMode;
  std::string Program = Editor ? "QVEDIT" : "VNTREL";
  bool Operator = Kind == skAdmin && !Editor;
  std::string User = Names[Config.RLoginName <= 1 ? Config.RLoginName : 0].substr(0, 40);
  StartTimer("FailedSpawn", 30, [this] { OnFailedSpawnTimer(); });
  TProcessHandle Process;
  if (!StartGameProcess(Host.Channels(), Slot, Program, User, Operator, CallerAddress, Directory, Process)) {
    LogText = "Failed " + Program + " spawn attempt.";
    Host.LogError(LogText);
    Write("Unable to start game.  Shutting down this session.");
    if (*Alive) Close();
    return;
  }
  GameProcess = Process;
}

void TSession::OnGameOpened(int Opened) {
  auto Alive = FAlive;
  if (State != ssGame || Channel != 0) {
    // No game this session waits for: one of an earlier caller on this node
    // (he left before it opened), or one that opened while this session
    // closes. The game is told to go.
    if (Opened > 0 && Opened != Channel) Host.Channels().CloseChannel(Opened);
    return;
  }
  RemoveTimer("FailedSpawn");
  Channel = Opened > 0 ? Opened : 0;
  if (Host.ShuttingDown() || Opened <= 0) {
    Close();
    return;
  }
  if (!Raise(Events.OnGameStarted) || !*Alive) return;
  if (FInFill > FInWritten) FlushInput();
  // A read notice that came while the menus were not waiting for keys was
  // spent: what waits in the socket now is reported again, to the game.
  if (*Alive) Rearm();
}

void TSession::OnFailedSpawnTimer() {
  auto Alive = FAlive;
  Write("Failed to start game session...");
  if (!*Alive || !Raise(Events.OnSpawnFailed) || !*Alive) return;
  Close();
}

// ---- Relaying (main thread) --------------------------------------------------------

void TSession::FlushInput() {
  if (!FInput) {
    FInFull = false;
    FInFill = FInWritten = 0;
    return;
  }
  if (Channel == 0) return;  // the game has not opened its channel yet: the keys wait for it
  auto Alive = FAlive;
  while (FInWritten < FInFill) {
    int Taken = Host.Channels().WriteChannel(Channel, FInput.get() + FInWritten, FInFill - FInWritten);
    if (Terminated() && CheckPoint()) return;
    if (Taken < 0) {
      if (Host.Channels().LastError() != ChannelWouldBlock) ErrorClose();
      return;
    }
    FInWritten = static_cast<uint16_t>(FInWritten + Taken);
  }
  if (FInFull) {
    FInFull = false;
    Rearm();  // what waited in the socket meanwhile is reported again
  }
  FInFill = FInWritten = 0;
}

void TSession::OnGameOutput(int Readable) {
  if (State == ssGame && FOutput) {
    if (FOutFill >= OutputBufferSize) {
      FOutFull = true;
      FlushOutput();
      return;
    }
    int Got = Host.Channels().ReadChannel(Readable, FOutput.get() + FOutFill, OutputBufferSize - FOutFill);
    if (Got == 0) {
      Close();
      return;
    }
    if (Got < 0) {
      // An empty ring waits for the next read event, and a game that has gone
      // is about to be reported closed. A live game whose mutex cannot be had
      // (it hangs holding it) must not hold the main thread a second at every
      // read event: its session closes.
      if (Host.Channels().LastError() != ChannelWouldBlock && Host.Channels().IsChannelAlive(Readable)) ErrorClose();
      return;
    }
    FOutFill = static_cast<uint16_t>(FOutFill + Got);
    FlushOutput();
  } else if (State == ssClosing || !FOutput) {
    uint8_t Discard[OutputBufferSize];
    Host.Channels().ReadChannel(Readable, Discard, sizeof Discard);
  }
}

void TSession::FlushOutput() {
  if (Socket == 0) FOutSent = FOutFill;  // the caller hung up: nobody to send it to
  bool Progress = false;
  while (FOutSent < FOutFill) {
    int Sent = SendRaw(FOutput.get() + FOutSent, FOutFill - FOutSent);
    if (Terminated() && CheckPoint()) return;
    if (Sent == SOCKET_ERROR) {
      if (WSAGetLastError() != WSAEWOULDBLOCK) {
        ErrorClose();
        return;
      }
      // No idle time-out runs during a game, but a caller who takes none of
      // its output for that long is let go: he would hold his node for ever.
      if (Progress || !FOutputStalled) {
        DisableTimer("Timeout");
        EnableTimer("Timeout");
        FOutputStalled = true;
      }
      return;
    }
    CountSent(Sent);
    Progress = Progress || Sent > 0;
    FOutSent = static_cast<uint16_t>(FOutSent + Sent);
  }
  if (FOutputStalled) {
    FOutputStalled = false;
    DisableTimer("Timeout");
  }
  if (FOutFull) {
    FOutFull = false;
    Host.Channels().PollChannel(Channel);  // game output still waiting is announced again
  }
  FOutFill = FOutSent = 0;
}

void TSession::OnGameClosed(int Closed) {
  auto Alive = FAlive;
  if (Closed != 0 && Channel != 0) {
    RemoveTimer("ShutdownGame");
    if (Socket != 0 && FOutput && !FForcedClose) {
      // The game's last words: what is buffered, then what is left in its
      // ring, once (a game forced off may still be writing).
      if (FOutSent < FOutFill) WriteBytes(FOutput.get() + FOutSent, FOutFill - FOutSent);
      FOutFill = FOutSent = 0;
      FOutFull = false;
      int Got;
      if (*Alive && Socket != 0 && (Got = Host.Channels().ReadChannel(Channel, FOutput.get(), OutputBufferSize)) > 0)
        WriteBytes(FOutput.get(), Got);
      if (!*Alive) return;
    }
    Host.Channels().CloseChannel(Channel);
    Channel = 0;
    if (!Raise(Events.OnGameClosed) || !*Alive) return;
    if (State == ssGame) {
      State = ssMenu;
      CurrentGame = nullptr;
      if (FOutputStalled.exchange(false)) DisableTimer("Timeout");
      FInFill = FInWritten = 0;
      FInFull = false;
      // The new thread waits for the game program to end, and ends it when it
      // hangs; when the caller is gone, it then ends and frees the session.
      ContinueOnNewThread();
      return;
    }
  }
  if (Socket == 0 && Channel == 0 && Handle() == 0) TerminateNow();
}

void TSession::WaitForGameEnd() {
  if (GameProcess.Valid()) {
    if (WaitForProcess(GameProcess, GameCloseWaitMs) == wrTimedOut) {
      Write("Waiting for game to terminate...");
      if (WaitForProcess(GameProcess, GameCloseGraceMs) == wrTimedOut) {
        TerminateProcess(GameProcess);
        LogText = std::string("Terminated unresponsive game (Game ") + GameLetter.load() + " " + UserName() + ")";
        Synchronize([&] {
          Host.CountTerminatedGame();
          Host.LogError(LogText);
          FailedStatus = true;
          Host.SetAlarmStatus(LogText);
        });
      }
    }
    CloseProcessHandle(GameProcess);
    GameProcess = TProcessHandle{};
  }
}
