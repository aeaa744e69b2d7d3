#pragma once
// One connected caller, player or administrator, on a numbered node. While he
// is in the menus the session's own thread reads and writes his socket; while
// his game runs the session has no thread and the main thread relays.

#include <array>
#include <atomic>
#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Process.h"
#include "platform/Winsock.h"
#include "session/CallerEdge.h"
#include "session/InputFilter.h"
#include "session/KXThread.h"
#include "session/SessionHost.h"

class TSession;
class TTimerSet;
struct TGameNode;

using TSessionEvent = std::function<void(TSession*)>;
using TSpyHook = std::function<void(const uint8_t* Bytes, int Length)>;

// A caller's socket buffers, in bytes. The send buffer holds SessionSendBuffer
// bytes waiting to be sent and, on Linux, also what is on its way to the
// caller until he acknowledges it (Windows keeps that apart): SessionInFlight
// more let the output flow while acknowledgements travel, instead of one
// round trip to the caller per 2 KB.
constexpr int SessionReceiveBuffer = 256;
constexpr int SessionSendBuffer = 2048;
constexpr int SessionInFlight = 64 * 1024;

constexpr uint8_t skPlayer = 0;
constexpr uint8_t skAdmin = 1;

constexpr uint8_t ssMenu = 0;
constexpr uint8_t ssGame = 1;
constexpr uint8_t ssClosing = 2;

constexpr uint8_t spTelnet = 0;
constexpr uint8_t spRLogin = 1;
constexpr uint8_t spSSH = 2;

// A set of keys, by character code.
using TKeySet = std::bitset<256>;

class TSession : public TThreadWrapper {
 public:
  static constexpr int OutputBufferSize = 2048;
  static constexpr int InputBufferSize = 256;
  // How long a game program may run on after its channel closed.
  static constexpr DWORD GameEndGraceMs = 30000;

  // Host is the server that creates the session; it outlives the session.
  // PeerAddress: who the caller is, when the listener learned it otherwise
  // than from the socket (a trusted proxy's header, a relay's own caller).
  // Listener: the one he came through when not the Telnet or admin port
  // ("WebSocket"), named in the log's Connect line. Edge: what the caller's
  // transport knows of him beyond his address (an SSH caller's name and terminal).
  TSession(SOCKET Socket, uint8_t Slot, uint8_t Kind, TSessionHost& Host, TSessionEvent OnConnect,
           std::string PeerAddress = "", std::string Listener = "", std::shared_ptr<TCallerEdge> Edge = nullptr);
  ~TSession() override;

  // Socket notices, on the main thread.
  void OnSocketRead(SOCKET Socket);
  void OnSocketWrite(SOCKET Socket);
  void OnSocketClosed(SOCKET Socket);

  // Game channel events, on the main thread.
  void OnGameOpened(int Channel);
  void OnGameOutput(int Channel);
  void FlushInput();
  void OnGameClosed(int Channel);

  // Output, from either thread.
  int SendRaw(const uint8_t* Bytes, int Length);
  void Write(const std::string& Text);
  void WriteBytes(const uint8_t* Bytes, int Length);
  void NewLine();

  void Close();
  void ErrorClose();
  void Reject(int LogKind, const std::string& LogText, const std::string& CallerText);
  // Registers the socket again for its notices; pending input is reported anew.
  void Rearm();

  // Session thread input.
  void WaitForRead();
  int ReadKeys(uint8_t* Buffer, int Size);
  int PeekBytes(uint8_t* Buffer, int Size);
  std::string ReadLine(bool Masked, bool NoNewline);
  std::string ReadToNul();
  std::string Prompt(const std::string& Text, bool Masked, bool NoNewline, size_t MaxLength);
  bool AskYesNo(const std::string& Text, char Default);
  char AskKey(const std::string& Text, const TKeySet& Allowed, bool NoNewline, bool NoEcho);

  // One byte as it comes, without echo, filter or count (watching a node);
  // false when the watch was stopped or the caller is gone.
  bool ReadRawByte(uint8_t& Byte);
  // Hands the picked game to the main thread and ends this thread.
  void RequestGameStart();

  // Named timers of this session, in whole seconds, under the session lock.
  void StartTimer(const std::string& Name, uint16_t Seconds, std::function<void()> Handler);
  void RemoveTimer(const std::string& Name);
  void EnableTimer(const std::string& Name);
  void DisableTimer(const std::string& Name);

  // The caller's name as the server shows it: Names[RLoginName], "Unknown" when empty.
  std::string UserName() const;
  bool HasGameAccess(char Letter) const;
  // Node number shown to people.
  int NodeNumber() const;

  // What the session needs from its server.
  TSessionHost& Host;
  const std::shared_ptr<TCallerEdge> Edge;

  // Fields the controller reads and writes.
  std::atomic<SOCKET> Socket{0};
  std::atomic<int> Channel{0};
  const uint8_t Kind;
  std::atomic<uint8_t> State{ssMenu};
  const uint8_t Slot;
  // This connection's own number, never given to another while the program
  // runs: a command aimed at a caller finds out whether his node has a new one.
  const uint64_t Serial;
  std::atomic<TGameNode*> CurrentGame{nullptr};
  std::string CallerAddress;
  // Who the caller is as the listener learned it (a trusted proxy's header, or
  // the socket). Empty: the socket's own peer is asked.
  const std::string PeerAddress;
  // PeerAddress, or the socket's peer; empty when neither is known.
  std::string PeerAddressText() const;
  // The listener he came through, when not the Telnet or admin port.
  const std::string Listener;
  std::atomic<char> GameLetter{0};
  uint8_t Protocol = spTelnet;
  uint8_t RLoginFieldCount = 0;
  std::array<std::string, 4> Names;
  std::atomic<bool> EditorMode{false};
  std::atomic<uint8_t> LightState{0};
  bool FirstMenu = false;
  TProcessHandle GameProcess;
  std::atomic<bool> WaitingToRead{false};
  std::atomic<bool> WaitingToSend{false};
  bool ShowPrompt = true;
  std::string LogText;
  bool AddressConnected = false;
  bool FailedStatus = false;
  bool UpperCaseInput = false;
  std::atomic<bool> Echo{true};
  std::atomic<int> SpiedBy{0};
  std::atomic<int> SpyTarget{0};
  std::atomic<bool> StopSpying{false};
  std::atomic<bool> NoTimeout{false};
  std::bitset<256> GameAccess;
  bool GlobalGameop = false;

  // The session's events, raised on the main thread; the controller installs them.
  struct TEvents {
    TSessionEvent OnConnect, OnAdmitted, OnNamed, OnMenuEntered, OnSpawning, OnGameStarted, OnSpawnFailed, OnGameClosed,
        OnTimedOut, OnShuttingDown, OnClosingClient, OnClientCloseTimeout, OnGameCloseTimeout, OnLogout, OnReleased;
  } Events;
  // A copy of everything sent to this caller, for a watching administrator.
  TSpyHook OnSpyHook;
  // The same for the console's spy window. A hook of its own, so that the
  // operator and a remote administrator may watch one node at once.
  TSpyHook OnConsoleSpy;
  std::mutex SpyLock;  // guards both hooks between the watched and the watchers

 protected:
  void Execute() override;
  void Continue() override;
  // The relay buffers and the socket's notices; false (the session closing)
  // when the socket cannot be registered.
  bool StartIO();

  // Thread form requests.
  void ShutdownGameSide() override;
  void ShutdownClientSide() override;
  bool IsWaitingToSend() const override;
  bool IsWaitingToReceive() const override;
  void StartGame() override;

 private:
  friend class TSessionTest;

  // Raises an event; false when the session is gone (it has no thread and
  // was terminated, so it was freed).
  bool Raise(const TSessionEvent& Event);
  // A check point: on the session thread a termination ends the thread; on
  // the main thread a session without a thread is freed. True when gone.
  bool CheckPoint();
  // Terminate; true when the object is gone.
  bool TerminateNow();
  bool OnOwnThread() const;
  // The caller takes none of what waits for him: the session's thread waits
  // for room, or game output does.
  bool OutputStalled() const { return WaitingToSend || FOutputStalled; }
  // Receives into the session's pending input; true when at least one byte is there.
  bool FillPending(bool WaitForData);
  // Handles a receive result shared by all readers: true to go on reading.
  bool ReceiveFailed(int Result);
  void CountReceived(int Bytes);
  void CountSent(int Bytes);
  int TakePending(uint8_t* Buffer, int Size);
  void ClientSideShutdown();
  void GameSideShutdown();
  void OnTimeoutTimer();
  void OnShutdownClientTimer();
  void OnShutdownGameTimer();
  void AfterForcedShutdown();
  void CloseSocketNow(bool Flush);

  // Login, menus and game launch live in their own units.
  bool Login();
  bool CheckAdminPassword();
  // An administrator his transport let in: what it let him into.
  bool AdminPassedAtEdge();
  void MenuLoop();
  void LaunchGame(const std::string& Directory);
  void OnFailedSpawnTimer();
  void FlushOutput();
  void WaitForGameEnd();

  // Cleared by the destructor: main-thread code that may free the session
  // keeps a copy and stops when it turns false.
  std::shared_ptr<std::atomic<bool>> FAlive = std::make_shared<std::atomic<bool>>(true);
  std::recursive_mutex FLock;  // guards the timer set between the two threads
  std::unique_ptr<TTimerSet> FTimers;
  bool FSkipNextLF = false;
  bool FConnectEventSent = false;
  bool FGameShutdownRequested = false;
  bool FClientShutdownRequested = false;
  std::atomic<bool> FForcedClose{false};
  // Game output waits for a caller who takes none of it (main thread).
  std::atomic<bool> FOutputStalled{false};
  std::atomic<bool> FErrorCloseDone{false};

  // Caller input received but not yet consumed: a reader that needs more of a
  // block (a cut Telnet command, a field up to its zero byte) keeps it here.
  std::vector<uint8_t> FPending;

  // The relay buffers, allocated when the thread starts.
  std::unique_ptr<uint8_t[]> FOutput;
  uint16_t FOutFill = 0, FOutSent = 0;
  bool FOutFull = false;
  std::unique_ptr<uint8_t[]> FInput;
  uint16_t FInFill = 0, FInWritten = 0;
  bool FInFull = false;
};

// Whether the address lists let a caller of the kind in (main thread; the
// machine's own loopback address always is).
void AddressAdmission(uint8_t Kind, const std::string& Address, bool& Allowed, bool& Banned);

// An administrator's password as the admin password (Global) or some games'
// editor passwords (Games); false when it opens nothing.
bool AdminPasswordAccess(const std::string& Answer, bool& Global, std::bitset<256>& Games);

// The node slots' sessions, 1..100; none for a free slot. Main thread.
TSession* SessionAt(int Slot);
void SetSessionAt(int Slot, TSession* Session);
// In use: set and not being freed.
bool NodeInUse(int Slot);
