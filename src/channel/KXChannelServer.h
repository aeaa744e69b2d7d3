#pragma once
// The channel server: numbered byte streams to child programs, each a pair of
// rings in one shared-memory section, guarded by a mutex the child creates.
// The two sides wake each other with the channel message (ChannelProtocol.h).
// Everything here runs on the main thread.

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "channel/ChannelProtocol.h"
#include "platform/Process.h"
#include "platform/ProcessMutex.h"
#include "platform/ProcessWatch.h"
#include "platform/SharedMemory.h"
#include "platform/WinTypes.h"

class EChannelError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "Would block": an empty read ring or a full write ring.
constexpr DWORD ChannelWouldBlock = 10035;
// The view of a channel could not be mapped.
constexpr DWORD ChannelNotMapped = static_cast<DWORD>(-1);

using TChannelEvent = std::function<void(int Channel)>;

class TKXBaseChannelServer;

// The hidden window that receives the channel message for one channel server.
class TChannelServerWindow {
 public:
  explicit TChannelServerWindow(TKXBaseChannelServer& Server);
  ~TChannelServerWindow();
  HWND Handle() const;

 private:
  LRESULT WindowProc(UINT Msg, WPARAM wParam, LPARAM lParam);

  TKXBaseChannelServer& FServer;
  std::unique_ptr<class TWindow> FWindow;
};

class TKXBaseChannelServer {
 public:
  TKXBaseChannelServer();
  virtual ~TKXBaseChannelServer();
  TKXBaseChannelServer(const TKXBaseChannelServer&) = delete;
  TKXBaseChannelServer& operator=(const TKXBaseChannelServer&) = delete;

  // Creates the section of ChannelMax blocks. False (LastError the system's
  // error) when the system refuses it.
  bool CreateMapping();

  // Starts Start.Program on channel Channel with a start-up record that tells
  // it where the channel is. False when the program did not start, with the
  // system's error in *Error (EPERM when the server is disabled).
  bool Spawn(int Channel, TProcessStart Start, TProcessHandle& Process, int* Error = nullptr);

  int OpenChannel(int Channel);
  int CloseChannel(int Channel);
  // How 0: stop receiving; 1: stop sending; 2: both.
  int ShutdownChannel(int Channel, int How);
  // Bytes read; 0 at the end of the stream; -1 on failure (LastError 10035:
  // nothing to read yet).
  int ReadChannel(int Channel, void* Buffer, int Length);
  // Bytes taken; -1 on failure (LastError 10035: the ring is full).
  int WriteChannel(int Channel, const void* Buffer, int Length);
  void PollChannel(int Channel);
  bool IsChannelAlive(int Channel);

  // The window and the section handle the start-up record names.
  HWND WindowHandle() const;
  int MappingHandle() const { return FMapping; }

 protected:
  int ChannelMax() const { return FChannelMax; }
  void SetChannelMax(int Value);
  int ReadBufferSize() const { return FReadBufferSize; }
  void SetReadBufferSize(int Value);
  int WriteBufferSize() const { return FWriteBufferSize; }
  void SetWriteBufferSize(int Value);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value);
  DWORD LastError() const { return FLastError; }

  TChannelEvent OnOpenEvent;
  TChannelEvent OnReadEvent;
  TChannelEvent OnWriteEvent;
  TChannelEvent OnCloseEvent;

 private:
  friend class TChannelServerWindow;

  struct TChannelEntry {
    uint8_t* Block = nullptr;  // none while closed
    HWND ChildWindow = 0;
    bool CloseReported = false;
    bool ChildExited = false;  // its process watch fired
    TMappedView View;
    TProcessMutex Mutex;  // our copy of the child's mutex
    // The child's end is a close even when nothing asks the channel meanwhile.
    std::unique_ptr<TProcessWatch> ChildEnd;
  };

  void HandleChannelMessage(WPARAM Event, LPARAM Channel);
  TChannelEntry* Entry(int Channel);
  // Whether the child is still there as far as its process watch has
  // reported (its window, when it has none); a child gone raises the close.
  bool StillThere(int Channel);
  static bool Watched(const TChannelEntry& Item) { return Item.ChildEnd && Item.ChildEnd->Valid(); }
  // Both ask StillThere; Unlock returns that.
  bool Lock(int Channel, TChannelEntry& Item);
  bool Unlock(int Channel, TChannelEntry& Item);
  void CloseAll();
  void PostOwn(TChannelEventKind Event, int Channel);
  void PostChild(const TChannelEntry& Item, TChannelEventKind Event, int Channel);

  int FMapping = -1;
  std::unique_ptr<TChannelServerWindow> FWindow;
  std::unique_ptr<TChannelEntry[]> FChannels;  // ChannelMax entries while the mapping exists
  int FChannelMax = 1;
  int FReadBufferSize = 1024;
  int FWriteBufferSize = 1024;
  int FBlockSize = 2088;
  DWORD FLastError = 0;
  bool FEnabled = true;
};

// The channel server as owners use it: the base with its settings and events public.
class TKXChannelServer : public TKXBaseChannelServer {
 public:
  using TKXBaseChannelServer::OnCloseEvent;
  using TKXBaseChannelServer::OnOpenEvent;
  using TKXBaseChannelServer::OnReadEvent;
  using TKXBaseChannelServer::OnWriteEvent;

  using TKXBaseChannelServer::ChannelMax;
  using TKXBaseChannelServer::Enabled;
  using TKXBaseChannelServer::LastError;
  using TKXBaseChannelServer::ReadBufferSize;
  using TKXBaseChannelServer::SetChannelMax;
  using TKXBaseChannelServer::SetEnabled;
  using TKXBaseChannelServer::SetReadBufferSize;
  using TKXBaseChannelServer::SetWriteBufferSize;
  using TKXBaseChannelServer::WriteBufferSize;
};
