#include "session/Session.h"

#include <algorithm>
#include <chrono>

#include "channel/KXChannelServer.h"
#include "config/IPAddress.h"
#include "config/RegCfig.h"
#include "platform/ThreadControl.h"
#include "session/Threads.h"
#include "timing/TimerSet.h"

namespace {

std::array<std::atomic<TSession*>, MaxNodes + 1> GSessions{};
std::atomic<uint64_t> GLastSerial{0};

// How long a write on the main thread may wait for a caller who stopped reading.
constexpr int MainThreadWriteLimitMs = 2000;
constexpr size_t PeekWindow = 1024;
constexpr uint8_t IAC = 255;

}  // namespace

TSession* SessionAt(int Slot) { return Slot >= 1 && Slot <= MaxNodes ? GSessions[Slot].load() : nullptr; }

void SetSessionAt(int Slot, TSession* Session) {
  if (Slot >= 1 && Slot <= MaxNodes) GSessions[Slot] = Session;
}

bool NodeInUse(int Slot) {
  TSession* Session = SessionAt(Slot);
  return Slot != 0 && Session && !Session->Freed();
}

TSession::TSession(SOCKET Socket, uint8_t Slot, uint8_t Kind, TSessionHost& Host, TSessionEvent OnConnect,
                   std::string PeerAddress, std::string Listener, std::shared_ptr<TCallerEdge> Edge)
    : TThreadWrapper(true),
      Host(Host),
      Edge(std::move(Edge)),
      Kind(Kind),
      Slot(Slot),
      Serial(++GLastSerial),
      PeerAddress(std::move(PeerAddress)),
      Listener(std::move(Listener)) {
  this->Socket = Socket;
  Events.OnConnect = std::move(OnConnect);
  FTimers = std::make_unique<TTimerSet>();
  StartTimer("Timeout", Config.Timeout, [this] { OnTimeoutTimer(); });
  // The socket's buffer sizes come from the listener: set here, after the
  // connection offered its window, they would shrink that window.
  Echo = true;
  UpperCaseInput = false;
  Raise(Events.OnConnect);
  FConnectEventSent = true;
}

TSession::~TSession() {
  *FAlive = false;
  int Target = SpyTarget;
  if (Target) {
    // Stop watching: the watched session no longer copies its output here.
    if (TSession* Watched = SessionAt(Target); Watched && Watched->SpiedBy == Slot) {
      std::lock_guard<std::mutex> Guard(Watched->SpyLock);
      Watched->OnSpyHook = nullptr;
      Watched->SpiedBy = 0;
    }
    SpyTarget = 0;
  }
  if (FConnectEventSent) Raise(Events.OnLogout);
  {
    std::lock_guard<std::recursive_mutex> Service(TimerServiceLock());  // always before the session's own lock
    std::lock_guard<std::recursive_mutex> Guard(FLock);
    FTimers.reset();
  }
  if (Socket > 0) {
    Raise(Events.OnClosingClient);
    ShutdownSocket(Socket, SD_BOTH);
    CloseSocket(Socket);
    Socket = 0;
  }
  if (Channel > 0) {
    Host.Channels().CloseChannel(Channel);
    Channel = 0;
  }
  FOutput.reset();
  FInput.reset();
  if (Config.LimitIP && !CallerAddress.empty()) Host.RemoveAddress(CallerAddress);
  CallerAddress.clear();
  Raise(Events.OnReleased);
  // A game program that outlives its session is not left running for ever.
  if (GameProcess.Valid()) TerminateProcessLater(GameProcess, GameEndGraceMs);
  if (SessionAt(Slot) == this) SetSessionAt(Slot, nullptr);
}

bool TSession::OnOwnThread() const { return Handle() != 0 && ThreadID() == GetCurrentThreadId(); }

bool TSession::CheckPoint() {
  if (!Terminated() || Freed()) return false;
  bool Frees = Handle() == 0 && !DeferTerminate();
  CheckTerminated();  // on the session's own thread this does not return
  return Frees;
}

bool TSession::TerminateNow() {
  bool Frees = Handle() == 0 && !DeferTerminate();
  Terminate();
  return Frees;
}

bool TSession::Raise(const TSessionEvent& Event) {
  if (CheckPoint()) return false;
  if (Event) {
    if (Freed())
      Event(this);  // the destructor's own events
    else
      Synchronize([&] { Event(this); });
  }
  return !CheckPoint();
}

void TSession::StartTimer(const std::string& Name, uint16_t Seconds, std::function<void()> Handler) {
  std::lock_guard<std::recursive_mutex> Service(TimerServiceLock());  // always before the session's own lock
  std::lock_guard<std::recursive_mutex> Guard(FLock);
  if (FTimers) FTimers->StartTimer(Name, static_cast<int32_t>(Seconds) * 1000, std::move(Handler));
}

void TSession::RemoveTimer(const std::string& Name) {
  std::lock_guard<std::recursive_mutex> Service(TimerServiceLock());  // always before the session's own lock
  std::lock_guard<std::recursive_mutex> Guard(FLock);
  if (FTimers) FTimers->RemoveTimer(Name);
}

void TSession::EnableTimer(const std::string& Name) {
  std::lock_guard<std::recursive_mutex> Service(TimerServiceLock());  // always before the session's own lock
  std::lock_guard<std::recursive_mutex> Guard(FLock);
  if (FTimers) FTimers->EnableTimer(Name);
}

void TSession::DisableTimer(const std::string& Name) {
  std::lock_guard<std::recursive_mutex> Service(TimerServiceLock());  // always before the session's own lock
  std::lock_guard<std::recursive_mutex> Guard(FLock);
  if (FTimers) FTimers->DisableTimer(Name);
}

std::string TSession::PeerAddressText() const {
  if (!PeerAddress.empty()) return PeerAddress;
  std::string Address;
  if (!GetPeerAddress(Socket, Address)) return "";
  // Written as every other way in writes it.
  auto Parsed = TIPAddress::Parse(Address);
  return Parsed ? Parsed->ToString() : Address;
}

std::string TSession::UserName() const {
  const std::string& Name = Names[Config.RLoginName <= 1 ? Config.RLoginName : 0];
  return Name.empty() ? "Unknown" : Name;
}

bool TSession::HasGameAccess(char Letter) const {
  return GlobalGameop || Letter == 0 || GameAccess.test(static_cast<uint8_t>(Letter));
}

int TSession::NodeNumber() const { return Config.NodeMax + 1 - Slot; }

// ---- Output ---------------------------------------------------------------

int TSession::SendRaw(const uint8_t* Bytes, int Length) {
  SOCKET Target = Socket;
  if (Target == 0) return SOCKET_ERROR;  // the caller is gone; descriptor 0 is not his
  int Result = SendSocket(Target, Bytes, Length);
  if (Result > 0) {
    // Only what the socket took: the rest is offered again by the next send,
    // and a watcher sees each byte once, as the caller does.
    std::lock_guard<std::mutex> Guard(SpyLock);
    if (OnSpyHook) OnSpyHook(Bytes, Result);
    if (OnConsoleSpy) OnConsoleSpy(Bytes, Result);
  }
  return Result;
}

void TSession::CountSent(int Bytes) {
  if (Config.Monitor == 1 && Config.MonitorMode == 1) Host.CountSent(Bytes);
}

void TSession::CountReceived(int Bytes) {
  if (Config.Monitor == 1 && Config.MonitorMode == 0) Host.CountReceived(Bytes);
}

void TSession::Write(const std::string& Text) {
  WriteBytes(reinterpret_cast<const uint8_t*>(Text.data()), static_cast<int>(Text.size()));
}

void TSession::WriteBytes(const uint8_t* Bytes, int Length) {
  // A check point even when the caller is gone and nothing is sent: a thread
  // with keys of his still to act on ends here.
  if (Terminated() && CheckPoint()) return;
  auto Alive = FAlive;
  auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(MainThreadWriteLimitMs);
  int Done = 0;
  while (Done < Length) {
    SOCKET Target = Socket;
    if (Target == 0) return;
    int Sent = SendRaw(Bytes + Done, Length - Done);
    if (Terminated() && CheckPoint()) return;
    if (Sent == SOCKET_ERROR) {
      if (WSAGetLastError() != WSAEWOULDBLOCK) {
        ErrorClose();
        return;
      }
      if (OnOwnThread()) {
        // Sleep until the main thread sees room again. A caller who takes
        // nothing for the idle time-out is let go as one who says nothing is.
        WaitingToSend = true;
        EnableTimer("Timeout");
        SendRequest(WM_THREAD_WAIT_TO_SEND, Slot);
        WaitingToSend = false;
        DisableTimer("Timeout");
      } else {
        // The main thread (or another session's thread) must not wait for
        // ever on a caller who stopped reading: what does not fit in time is
        // dropped, at once when his output is known to be stuck already.
        if (OutputStalled()) return;
        auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now());
        if (Left.count() <= 0 || !WaitSocketWritable(Target, static_cast<int>(Left.count()))) return;
      }
      if (!*Alive) return;
      continue;
    }
    CountSent(Sent);
    Done += Sent;
  }
}

void TSession::NewLine() { Write("\n\r"); }

// ---- Input ----------------------------------------------------------------

void TSession::WaitForRead() {
  WaitingToRead = true;
  if (!NoTimeout) EnableTimer("Timeout");
  SendRequest(WM_THREAD_WAIT_TO_RECEIVE, Slot);
  WaitingToRead = false;
  DisableTimer("Timeout");
}

bool TSession::ReceiveFailed(int Result) {
  if (Result == 0) {
    Terminate();  // the caller closed; on the session thread this ends it
    return false;
  }
  if (WSAGetLastError() == WSAEWOULDBLOCK) {
    WaitForRead();
    return true;
  }
  ErrorClose();
  Terminate();
  return false;
}

bool TSession::FillPending(bool WaitForData) {
  for (;;) {
    if (Terminated()) CheckPoint();
    uint8_t Buffer[PeekWindow];
    size_t Room = PeekWindow > FPending.size() ? PeekWindow - FPending.size() : 0;
    if (Room == 0) return true;
    SOCKET Target = Socket;
    if (Target == 0) {
      ReceiveFailed(0);  // the socket was closed under us: as if the caller closed
      return false;
    }
    int Got = RecvSocket(Target, Buffer, static_cast<int>(Room));
    if (Terminated()) CheckPoint();
    if (Got > 0) {
      FPending.insert(FPending.end(), Buffer, Buffer + Got);
      return true;
    }
    if (Got == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK && !WaitForData) return !FPending.empty();
    if (!ReceiveFailed(Got)) return false;
  }
}

int TSession::TakePending(uint8_t* Buffer, int Size) {
  int Count = std::min<int>(Size, static_cast<int>(FPending.size()));
  std::copy(FPending.begin(), FPending.begin() + Count, Buffer);
  FPending.erase(FPending.begin(), FPending.begin() + Count);
  CountReceived(Count);
  return Count;
}

int TSession::ReadKeys(uint8_t* Buffer, int Size) {
  for (;;) {
    if (Terminated()) CheckPoint();
    if (FPending.empty() && !FillPending(true)) return 0;
    int Count = TakePending(Buffer, Size);
    if (FSkipNextLF && Count > 0 && Buffer[0] == '\n') {
      FSkipNextLF = false;
      std::copy(Buffer + 1, Buffer + Count, Buffer);
      --Count;
    }
    // Telnet commands come only from Telnet clients: an SSH caller's 0xFF is a character.
    if (Count > 2 && !Edge) Count = static_cast<int>(FilterInput(Buffer, static_cast<size_t>(Count)));
    if (UpperCaseInput)
      for (int Index = 0; Index < Count; ++Index)
        if (Buffer[Index] >= 'a' && Buffer[Index] <= 'z') Buffer[Index] = static_cast<uint8_t>(Buffer[Index] - 32);
    if (Echo && Count > 0) WriteBytes(Buffer, Count);
    if (Count >= 1) return Count;
  }
}

int TSession::PeekBytes(uint8_t* Buffer, int Size) {
  if (FPending.empty() && !FillPending(true)) return 0;
  int Count = std::min<int>(Size, static_cast<int>(FPending.size()));
  std::copy(FPending.begin(), FPending.begin() + Count, Buffer);
  return Count;
}

std::string TSession::ReadLine(bool Masked, bool NoNewline) {
  TLineEditor Editor;
  Editor.Echo = Echo;
  Editor.Masked = Masked;
  Editor.NoNewline = NoNewline;
  Editor.UpperCase = UpperCaseInput;
  Editor.SkipNextLF = &FSkipNextLF;
  for (;;) {
    if (Terminated()) CheckPoint();
    if (FPending.empty() && !FillPending(true)) return Editor.Line();
    // A Telnet command may be cut at the end of what has arrived: wait for its rest.
    while (!Edge && FPending.size() < PeekWindow &&
           (FPending.back() == IAC || (FPending.size() >= 2 && FPending[FPending.size() - 2] == IAC))) {
      size_t Before = FPending.size();
      if (!FillPending(true) || FPending.size() == Before) break;
    }
    size_t Window = std::min(FPending.size(), PeekWindow);
    auto End = std::find(FPending.begin(), FPending.begin() + static_cast<long>(Window), '\r');
    bool EndsLine = End != FPending.begin() + static_cast<long>(Window);
    size_t Taken = EndsLine ? static_cast<size_t>(End - FPending.begin()) + 1 : Window;
    std::string Chunk(FPending.begin(), FPending.begin() + static_cast<long>(EndsLine ? Taken - 1 : Taken));
    FPending.erase(FPending.begin(), FPending.begin() + static_cast<long>(Taken));
    CountReceived(static_cast<int>(Taken));
    std::string Echoed = Editor.Feed(Chunk, EndsLine);
    if (!Echoed.empty()) Write(Echoed);
    if (EndsLine) return Editor.Line();
  }
}

std::string TSession::ReadToNul() {
  std::string Field;
  for (;;) {
    if (Terminated()) CheckPoint();
    if (FPending.empty() && !FillPending(true)) return Field;
    auto Zero = std::find(FPending.begin(), FPending.end(), uint8_t{0});
    bool Found = Zero != FPending.end();
    size_t Taken = Found ? static_cast<size_t>(Zero - FPending.begin()) + 1 : FPending.size();
    // A field never grows beyond what a handshake needs.
    size_t Keep = std::min(Found ? Taken - 1 : Taken,
                           TLineEditor::MaxLine > Field.size() ? TLineEditor::MaxLine - Field.size() : 0);
    Field.append(FPending.begin(), FPending.begin() + static_cast<long>(Keep));
    FPending.erase(FPending.begin(), FPending.begin() + static_cast<long>(Taken));
    CountReceived(static_cast<int>(Taken));
    if (Found) return Field;
  }
}

std::string TSession::Prompt(const std::string& Text, bool Masked, bool NoNewline, size_t MaxLength) {
  Write(Text + ": ");
  std::string Line = ReadLine(Masked, NoNewline);
  if (Line.size() > MaxLength) Line.resize(MaxLength);
  return Line;
}

bool TSession::AskYesNo(const std::string& Text, char Default) {
  bool DefaultNo = Default == 'N' || Default == 'n';
  Write(Text + (DefaultNo ? " [y/N]: " : " [Y/n]: "));
  bool SavedEcho = Echo;
  Echo = false;
  bool Answer = !DefaultNo;
  for (;;) {
    uint8_t Key;
    if (ReadKeys(&Key, 1) < 1) break;
    if (Key == 'Y' || Key == 'N') {
      Answer = Key == 'Y';
      break;
    }
    if (Key == '\r' || Key == '\n') {
      FSkipNextLF = true;
      break;
    }
  }
  Write(Answer ? "Yes" : "No");
  Echo = SavedEcho;
  return Answer;
}

char TSession::AskKey(const std::string& Text, const TKeySet& Allowed, bool NoNewline, bool NoEcho) {
  bool SavedEcho = Echo;
  Echo = false;
  Write(Text + ": ");
  uint8_t Key = 0;
  while (ReadKeys(&Key, 1) >= 1 && !Allowed.test(Key)) {
  }
  if (!NoEcho) WriteBytes(&Key, 1);
  Echo = SavedEcho;
  if (!NoNewline) NewLine();
  return static_cast<char>(Key);
}

// ---- Socket notices -------------------------------------------------------

void TSession::OnSocketRead(SOCKET) {
  if (State == ssGame && FInput) {
    // relaying input to the game
    auto Alive = FAlive;
    if (FInFill >= InputBufferSize) {
      FInFull = true;
      FlushInput();
      return;
    }
    int Got = RecvSocket(Socket, FInput.get() + FInFill, InputBufferSize - FInFill);
    if (Got == 0) {
      Close();
      return;
    }
    if (Got < 0) return;
    // Keys typed before the game opened its channel wait in the buffer for it.
    CountReceived(Got);
    FInFill = static_cast<uint16_t>(FInFill + Got);
    FlushInput();
    return;
  }
  if (State == ssMenu && FInput) {
    if (WaitingToRead) {
      WaitingToRead = false;
      Resume();
    }
    return;
  }
  // Closing, or not yet started: what the caller still sends is dropped.
  uint8_t Discard[InputBufferSize];
  RecvSocket(Socket, Discard, sizeof Discard);
}

void TSession::OnSocketWrite(SOCKET) {
  if (State == ssMenu) {
    if (WaitingToSend) {
      WaitingToSend = false;
      Resume();
    }
  } else if (State == ssGame) {
    FlushOutput();
  }
}

void TSession::CloseSocketNow(bool Flush) {
  auto Alive = FAlive;
  RemoveTimer("ShutdownClient");
  if (Flush && FInput && FInWritten < FInFill && Channel) FlushInput();
  if (!*Alive) return;
  Raise(Events.OnClosingClient);
  if (!*Alive) return;
  SOCKET Closing = Socket.exchange(0);
  if (Closing > 0) {
    ShutdownSocket(Closing, SD_BOTH);
    CloseSocket(Closing);
  }
}

void TSession::OnSocketClosed(SOCKET Closed) {
  auto Alive = FAlive;
  if (Closed != 0 && Socket != 0) {
    bool Requested = FClientShutdownRequested;
    CloseSocketNow(true);
    if (!*Alive) return;
    if (Requested) {
      if (Channel == 0) {
        TerminateNow();
        return;
      }
      Resume();
    } else if (Channel != 0) {
      GameSideShutdown();  // the caller hung up during a game
      if (!*Alive) return;
    }
  }
  if (Socket == 0 && Channel == 0) TerminateNow();
}

void TSession::Rearm() {
  if (Socket != 0) Host.WatchSocket(Socket, Slot);
}

// ---- Closing --------------------------------------------------------------

void TSession::Close() {
  auto Alive = FAlive;
  State = ssClosing;
  if (CheckPoint()) return;
  if (!Raise(Events.OnShuttingDown) || !*Alive) return;
  if (Channel != 0) {
    FGameShutdownRequested = true;
    SendRequest(WM_THREAD_GAME_SHUTDOWN, Slot);
    if (!*Alive) return;
  }
  if (CheckPoint() || !*Alive) return;
  if (Socket != 0) {
    FClientShutdownRequested = true;
    SendRequest(WM_THREAD_CLIENT_SHUTDOWN, Slot);
    if (!*Alive) return;
  }
  if (FForcedClose || (Socket == 0 && Channel == 0)) TerminateNow();
}

void TSession::ErrorClose() {
  if (FErrorCloseDone.exchange(true)) return;
  Close();
}

void TSession::Reject(int LogKind, const std::string& Text, const std::string& CallerText) {
  LogText = Text;
  if (LogKind == 1)
    Synchronize([&] { Host.LogError(LogText); });
  else if (LogKind == 2)
    Synchronize([&] { Host.LogLine(LogText, "TRACE"); });
  Write(CallerText);
  State = ssClosing;
  Rearm();
  Close();
}

void TSession::GameSideShutdown() {
  if (CheckPoint()) return;
  if (Channel != 0) {
    if (!Suspended()) Suspend();
    StartTimer("ShutdownGame", 5, [this] { OnShutdownGameTimer(); });
    Host.Channels().ShutdownChannel(Channel, 1);
  } else if (Socket == 0) {
    TerminateNow();
  }
}

void TSession::ClientSideShutdown() {
  if (CheckPoint()) return;
  if (Socket != 0) {
    if (!Suspended()) Suspend();
    StartTimer("ShutdownClient", 5, [this] { OnShutdownClientTimer(); });
    ShutdownSocket(Socket, SD_SEND);
  } else if (Channel == 0) {
    TerminateNow();
  }
}

void TSession::ShutdownGameSide() { GameSideShutdown(); }

void TSession::ShutdownClientSide() { ClientSideShutdown(); }

// The main thread suspends a waiting session only when its socket has
// nothing for it yet; data that arrived just before the request would
// otherwise leave it asleep until its time-out.
// A watcher told to stop watching must not go to sleep either.
bool TSession::IsWaitingToReceive() const { return WaitingToRead && !StopSpying && !SocketHasInput(Socket); }

bool TSession::IsWaitingToSend() const { return WaitingToSend && !WaitSocketWritable(Socket, 0); }

void TSession::OnTimeoutTimer() {
  auto Alive = FAlive;
  Write("Timed out...");
  if (!*Alive || !Raise(Events.OnTimedOut) || !*Alive) return;
  Close();
}

void TSession::AfterForcedShutdown() {
  if (Suspended())
    Resume();
  else if (Socket == 0 && Channel == 0 && Handle() == 0)
    TerminateNow();  // a thread still running (waiting for the game program) ends and frees it itself
}

void TSession::OnShutdownClientTimer() {
  auto Alive = FAlive;
  if (Socket != 0) {
    FForcedClose = true;
    if (!Raise(Events.OnClientCloseTimeout) || !*Alive) return;
    // A caller who did not end his side in time gets a reset: what he never
    // took is dropped, not kept by the system on his behalf.
    if (Socket != 0) SetLinger(Socket, true, 0);
    OnSocketClosed(Socket);
    if (!*Alive) return;
  }
  AfterForcedShutdown();
}

void TSession::OnShutdownGameTimer() {
  auto Alive = FAlive;
  if (Channel != 0) {
    FForcedClose = true;
    if (!Raise(Events.OnGameCloseTimeout) || !*Alive) return;
    OnGameClosed(Channel);
    if (!*Alive) return;
  }
  AfterForcedShutdown();
}
