#include "platform/Messages.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QObject>
#include <QSocketNotifier>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <unordered_map>

#include "platform/WireMessage.h"

namespace {

// Handles of this process's windows and their procedures.
struct TWindowEntry {
  std::string ClassName;
  TWindow::TProcedure Procedure;
};

std::mutex GWindowsLock;
std::unordered_map<HWND, std::shared_ptr<TWindowEntry>> GWindows;

std::shared_ptr<TWindowEntry> FindLocalWindow(HWND Window) {
  std::lock_guard<std::mutex> Guard(GWindowsLock);
  auto It = GWindows.find(Window);
  return It == GWindows.end() ? nullptr : It->second;
}

// Runs a window's procedure for one message; a failure inside the handler is
// discarded and the message counts as handled, as the server's windows expect.
LRESULT Dispatch(HWND Window, UINT Msg, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<TWindowEntry> Entry = FindLocalWindow(Window);
  if (!Entry || !Entry->Procedure) return 0;
  TWindow::TProcedure Procedure = Entry->Procedure;  // the handler may replace it
  try {
    return Procedure(Msg, wParam, lParam);
  } catch (const std::exception&) {
    return 0;
  }
}

// Messages being handled on the main thread, nested loops included.
int GDispatchDepth = 0;

// A message sent from a worker thread: the worker waits on it until the main
// thread has run the procedure or the message was dropped.
struct TSendWait {
  std::mutex Lock;
  std::condition_variable Done;
  bool Finished = false;
  LRESULT Result = 0;
  void Finish(LRESULT Value) {
    std::lock_guard<std::mutex> Guard(Lock);
    Result = Value;
    Finished = true;
    Done.notify_all();
  }
};

// A message waiting for the main thread.
struct TQueued {
  HWND Window;
  UINT Msg;
  WPARAM wParam;
  LPARAM lParam;
  std::shared_ptr<TSendWait> Wait;
  std::function<bool()> StillWanted;
};

// The main thread's queue of messages from this process. It is ours, under
// our own lock, and an eventfd in the event loop wakes the main thread, so
// everything handed over is ordered by that lock.
class TMainQueue {
 public:
  // On the main thread: the wake-up belongs to its event loop.
  TMainQueue() {
    FWake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    FNotifier = std::make_unique<QSocketNotifier>(FWake, QSocketNotifier::Read);
    QObject::connect(FNotifier.get(), &QSocketNotifier::activated, [this] { Drain(); });
  }
  ~TMainQueue() {
    FNotifier.reset();
    ::close(FWake);
    // Nobody will run these any more; their senders must not wait for ever.
    std::lock_guard<std::mutex> Guard(FLock);
    for (TQueued& Item : FItems)
      if (Item.Wait) Item.Wait->Finish(0);
  }

  bool Empty() {
    std::lock_guard<std::mutex> Guard(FLock);
    return FItems.empty();
  }

  void Push(TQueued Item) {
    std::lock_guard<std::mutex> Guard(FLock);
    FItems.push_back(std::move(Item));
    Wake();
  }

 private:
  void Drain() {
    // One at a time: a procedure may run a nested loop of its own (the stop
    // waits so for its sessions). Whatever is still queued behind the item
    // being run keeps the wake-up set, so that loop drains the rest instead
    // of waiting for a message that is already here.
    for (;;) {
      TQueued Item;
      {
        std::lock_guard<std::mutex> Guard(FLock);
        if (FItems.empty()) {
          Clear();
          return;
        }
        Item = std::move(FItems.front());
        FItems.pop_front();
        if (FItems.empty())
          Clear();
        else
          Wake();
      }
      LRESULT Result = 0;
      ++GDispatchDepth;
      if (!Item.StillWanted || Item.StillWanted()) Result = Dispatch(Item.Window, Item.Msg, Item.wParam, Item.lParam);
      --GDispatchDepth;
      if (Item.Wait) Item.Wait->Finish(Result);
    }
  }

  // The wake-up is set exactly while messages wait; both under FLock.
  void Wake() {
    if (FWoken) return;
    uint64_t One = 1;
    ssize_t Ignored = ::write(FWake, &One, sizeof One);
    (void)Ignored;
    FWoken = true;
  }
  void Clear() {
    if (!FWoken) return;
    uint64_t Count;
    ssize_t Ignored = ::read(FWake, &Count, sizeof Count);
    (void)Ignored;
    FWoken = false;
  }

  std::mutex FLock;
  std::deque<TQueued> FItems;
  bool FWoken = false;
  int FWake = -1;
  std::unique_ptr<QSocketNotifier> FNotifier;
};

std::mutex GQueueLock;
TMainQueue* GQueue = nullptr;

// Made on the main thread by the first window; gone with the application.
void EnsureMainQueue() {
  std::lock_guard<std::mutex> Guard(GQueueLock);
  if (GQueue) return;
  QCoreApplication* App = QCoreApplication::instance();
  if (!App) return;
  GQueue = new TMainQueue;
  QObject::connect(App, &QObject::destroyed, [] {
    std::lock_guard<std::mutex> Inner(GQueueLock);
    delete GQueue;
    GQueue = nullptr;
  });
}

bool QueueLocal(HWND Window, UINT Msg, WPARAM wParam, LPARAM lParam, std::shared_ptr<TSendWait> Wait,
                std::function<bool()> StillWanted = {}) {
  std::lock_guard<std::mutex> Guard(GQueueLock);
  if (!GQueue) return false;
  GQueue->Push(TQueued{Window, Msg, wParam, lParam, std::move(Wait), std::move(StillWanted)});
  return true;
}

// Datagrams that met a full queue at the receiver wait here, each receiver's
// in order, and one background thread delivers them as soon as that receiver
// has room, so the main thread never blocks on a slow or hung peer. Every
// waiting receiver has a socket of its own connected to it: the kernel then
// reports room in that receiver's queue, so a receiver that never reads (a
// stopped game) holds up nobody else's messages.
class TPostOffice {
 public:
  TPostOffice() { FWake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }
  ~TPostOffice() {
    {
      std::lock_guard<std::mutex> Guard(FLock);
      FStopping = true;
      Wake();
    }
    if (FThread.joinable()) FThread.join();
    for (auto& [Window, Pending] : FQueues)
      if (Pending.Socket >= 0) ::close(Pending.Socket);
    if (FSocket >= 0) ::close(FSocket);
    if (FWake >= 0) ::close(FWake);
  }

  // Returns false when the window does not exist.
  bool Post(HWND Window, const TWireMessage& Message) {
    std::lock_guard<std::mutex> Guard(FLock);
    auto Pending = FQueues.find(Window);
    if (Pending == FQueues.end()) {
      int Result = SendWireMessage(SendSocket(), Window, Message, false);
      if (Result == 0) return true;
      if (Result != EAGAIN) return false;
      int Connected = ConnectTo(Window);
      if (Connected < 0 && Connected != -EAGAIN) return false;  // gone meanwhile
      Pending = FQueues.emplace(Window, TPending{Connected, {}}).first;
    }
    if (Pending->second.Messages.size() >= MaxQueued) return false;  // a peer that reads nothing at all
    Pending->second.Messages.push_back(Message);
    if (!FThread.joinable()) FThread = std::thread([this] { Run(); });
    Wake();
    return true;
  }

 private:
  static constexpr size_t MaxQueued = 4096;
  // A receiver that ends while its queue is full may not be reported by the
  // kernel; every waiting receiver is tried again this often.
  static constexpr int RetryMs = 1000;

  struct TPending {
    int Socket;
    std::deque<TWireMessage> Messages;
  };

  int SendSocket() {
    if (FSocket < 0) FSocket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    return FSocket;
  }

  // A socket connected to the window; -errno on failure, -EAGAIN when only
  // the descriptor could not be made (it is tried again later).
  static int ConnectTo(HWND Window) {
    int Socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (Socket < 0) return -EAGAIN;
    sockaddr_un Address;
    socklen_t Length = WindowAddress(Window, Address);
    if (::connect(Socket, reinterpret_cast<sockaddr*>(&Address), Length) != 0) {
      int Error = errno;
      ::close(Socket);
      return -(Error == EAGAIN ? ECONNREFUSED : Error);
    }
    return Socket;
  }

  // Under FLock.
  void Wake() {
    uint64_t One = 1;
    ssize_t Ignored = ::write(FWake, &One, sizeof One);
    (void)Ignored;
  }

  // Under FLock: sends what the receiver takes now. False when the receiver
  // is done with: everything delivered, or the window is gone.
  static bool Deliver(HWND Window, TPending& Pending) {
    if (Pending.Socket < 0) {
      int Connected = ConnectTo(Window);
      if (Connected < 0) return Connected == -EAGAIN;
      Pending.Socket = Connected;
    }
    while (!Pending.Messages.empty()) {
      uint8_t Bytes[WireMessageSize];
      EncodeWireMessage(Pending.Messages.front(), Bytes);
      ssize_t Sent = ::send(Pending.Socket, Bytes, sizeof Bytes, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (Sent == static_cast<ssize_t>(sizeof Bytes)) {
        Pending.Messages.pop_front();
        continue;
      }
      if (Sent < 0 && errno == EINTR) continue;
      return Sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    return false;
  }

  void Run() {
    std::vector<pollfd> Waits;
    std::vector<HWND> Windows;
    auto LastRound = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> Guard(FLock);
    while (!FStopping) {
      Waits.assign(1, pollfd{FWake, POLLIN, 0});
      Windows.assign(1, 0);
      for (auto& [Window, Pending] : FQueues) {
        Waits.push_back(pollfd{Pending.Socket, POLLOUT, 0});
        Windows.push_back(Window);
      }
      Guard.unlock();
      int Ready = ::poll(Waits.data(), Waits.size(), Waits.size() > 1 ? RetryMs : -1);
      Guard.lock();
      if (Ready < 0 && errno != EINTR) break;
      uint64_t Count;
      ssize_t Ignored = ::read(FWake, &Count, sizeof Count);
      (void)Ignored;
      auto Now = std::chrono::steady_clock::now();
      bool Everyone = Now - LastRound >= std::chrono::milliseconds(RetryMs);
      if (Everyone) LastRound = Now;
      for (size_t Index = 1; Index < Waits.size(); ++Index) {
        if (!Everyone && Waits[Index].revents == 0) continue;
        auto It = FQueues.find(Windows[Index]);
        if (It == FQueues.end() || Deliver(It->first, It->second)) continue;
        if (It->second.Socket >= 0) ::close(It->second.Socket);
        FQueues.erase(It);
      }
    }
  }

  std::mutex FLock;
  std::map<HWND, TPending> FQueues;
  std::thread FThread;
  bool FStopping = false;
  int FSocket = -1;
  int FWake = -1;
};

TPostOffice& PostOffice() {
  static TPostOffice Office;
  return Office;
}

std::string ClassSocketName(const std::string& ClassName, HWND Window) {
  return "xarn.class." + ClassName + "." + std::to_string(Window);
}

int BindAbstract(const std::string& Name) {
  int Socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (Socket < 0) return -errno;
  sockaddr_un Address{};
  socklen_t Length = AbstractAddress(Name, Address);
  if (::bind(Socket, reinterpret_cast<sockaddr*>(&Address), Length) != 0) {
    int Error = errno;
    ::close(Socket);
    return -Error;
  }
  return Socket;
}

}  // namespace

struct TWindow::TImpl {
  HWND Handle = 0;
  std::string ClassName;
  int Socket = -1;       // xarn.hwnd.<handle>
  int ClassSocket = -1;  // xarn.class.<class>.<handle>, for discovery
  std::unique_ptr<QSocketNotifier> Notifier;

  void ReadDatagrams() {
    // Everything waiting is taken first, a batch per system call: a procedure
    // may destroy this window. Each is then delivered in order with this
    // process's own messages.
    std::vector<TWireMessage> Received;
    TWireMessage Batch[32];
    int Taken, Messages;
    do {
      Taken = ReceiveWireMessages(Socket, Batch, 32, Messages);
      Received.insert(Received.end(), Batch, Batch + Messages);
    } while (Taken == 32);
    HWND Target = Handle;
    for (const TWireMessage& Each : Received) DeliverMessageIf(Target, Each.Msg, Each.wParam, Each.lParam, {});
  }
};

TWindow::TWindow(std::string ClassName, TProcedure Procedure, bool Discoverable) : FImpl(std::make_unique<TImpl>()) {
  EnsureMainQueue();
  FImpl->ClassName = std::move(ClassName);
  std::random_device Seed;
  std::mt19937 Random(Seed());
  std::uniform_int_distribution<uint32_t> Pick(1, 0x7FFFFFFF);
  // The bound name makes the handle unique on the machine; a taken name means
  // another window holds that number, so draw again.
  for (int Attempt = 0; Attempt < 64; ++Attempt) {
    HWND Candidate = Pick(Random);
    {
      std::lock_guard<std::mutex> Guard(GWindowsLock);
      if (GWindows.count(Candidate)) continue;
    }
    int Socket = BindAbstract(WindowSocketName(Candidate));
    if (Socket == -EADDRINUSE) continue;
    FImpl->Handle = Candidate;
    FImpl->Socket = Socket >= 0 ? Socket : -1;
    break;
  }
  if (FImpl->Handle == 0) {
    // Not publishable; still a window inside the process.
    std::lock_guard<std::mutex> Guard(GWindowsLock);
    do FImpl->Handle = Pick(Random);
    while (GWindows.count(FImpl->Handle));
  }
  {
    std::lock_guard<std::mutex> Guard(GWindowsLock);
    GWindows[FImpl->Handle] = std::make_shared<TWindowEntry>(TWindowEntry{FImpl->ClassName, std::move(Procedure)});
  }
  if (FImpl->Socket >= 0) {
    int On = 1;
    ::setsockopt(FImpl->Socket, SOL_SOCKET, SO_PASSCRED, &On, sizeof On);
    FImpl->Notifier = std::make_unique<QSocketNotifier>(FImpl->Socket, QSocketNotifier::Read);
    TImpl* Impl = FImpl.get();
    QObject::connect(FImpl->Notifier.get(), &QSocketNotifier::activated, [Impl] { Impl->ReadDatagrams(); });
  }
  if (Discoverable && FImpl->Socket >= 0) {
    int Socket = BindAbstract(ClassSocketName(FImpl->ClassName, FImpl->Handle));
    FImpl->ClassSocket = Socket >= 0 ? Socket : -1;
  }
}

TWindow::~TWindow() {
  {
    std::lock_guard<std::mutex> Guard(GWindowsLock);
    GWindows.erase(FImpl->Handle);
  }
  FImpl->Notifier.reset();
  if (FImpl->ClassSocket >= 0) ::close(FImpl->ClassSocket);
  if (FImpl->Socket >= 0) ::close(FImpl->Socket);
}

HWND TWindow::Handle() const { return FImpl->Handle; }

const std::string& TWindow::ClassName() const { return FImpl->ClassName; }

bool TWindow::Reachable() const { return FImpl->Socket >= 0; }

void TWindow::SetProcedure(TProcedure Procedure) {
  std::lock_guard<std::mutex> Guard(GWindowsLock);
  auto It = GWindows.find(FImpl->Handle);
  if (It != GWindows.end())
    It->second = std::make_shared<TWindowEntry>(TWindowEntry{FImpl->ClassName, std::move(Procedure)});
}

bool PostMessage(HWND Window, UINT Msg, WPARAM wParam, LPARAM lParam) {
  if (Window == 0) return false;
  if (FindLocalWindow(Window)) return QueueLocal(Window, Msg, wParam, lParam, nullptr);
  return PostOffice().Post(Window, TWireMessage{Msg, wParam, lParam});
}

bool PostMessageIf(HWND Window, UINT Msg, WPARAM wParam, LPARAM lParam, std::function<bool()> StillWanted) {
  if (!FindLocalWindow(Window)) return false;
  return QueueLocal(Window, Msg, wParam, lParam, nullptr, std::move(StillWanted));
}

bool DeliverMessageIf(HWND Window, UINT Msg, WPARAM wParam, LPARAM lParam, std::function<bool()> StillWanted) {
  if (!FindLocalWindow(Window)) return false;
  bool Now = IsMainThread() && GDispatchDepth == 0;
  if (Now) {
    std::lock_guard<std::mutex> Guard(GQueueLock);
    Now = GQueue && GQueue->Empty();
  }
  if (!Now) return QueueLocal(Window, Msg, wParam, lParam, nullptr, std::move(StillWanted));
  ++GDispatchDepth;
  if (!StillWanted || StillWanted()) Dispatch(Window, Msg, wParam, lParam);
  --GDispatchDepth;
  return true;
}

LRESULT SendMessage(HWND Window, UINT Msg, WPARAM wParam, LPARAM lParam) {
  if (Window == 0) return 0;
  if (!FindLocalWindow(Window)) {
    PostMessage(Window, Msg, wParam, lParam);
    return 0;
  }
  if (IsMainThread()) return Dispatch(Window, Msg, wParam, lParam);
  auto Wait = std::make_shared<TSendWait>();
  if (!QueueLocal(Window, Msg, wParam, lParam, Wait)) return 0;
  std::unique_lock<std::mutex> Guard(Wait->Lock);
  Wait->Done.wait(Guard, [&] { return Wait->Finished; });
  return Wait->Result;
}

bool IsWindow(HWND Window) {
  if (Window == 0) return false;
  if (FindLocalWindow(Window)) return true;
  return CheckWireWindow(Window) != wcGone;
}

UINT RegisterWindowMessage(const std::string& Name) {
  static std::mutex Lock;
  static std::map<std::string, UINT> Numbers;
  std::lock_guard<std::mutex> Guard(Lock);
  auto It = Numbers.find(Name);
  if (It != Numbers.end()) return It->second;
  UINT Number = 0xC000 + static_cast<UINT>(Numbers.size());
  Numbers.emplace(Name, Number);
  return Number;
}

std::vector<HWND> FindWindowsOfClass(const std::string& ClassName) {
  // Abstract names show in /proc/net/unix with '@' for the leading zero byte.
  std::vector<HWND> Found;
  std::ifstream Table("/proc/net/unix");
  std::string Line;
  const std::string Prefix = "@xarn.class." + ClassName + ".";
  while (std::getline(Table, Line)) {
    size_t At = Line.find(Prefix);
    if (At == std::string::npos || At + Prefix.size() >= Line.size()) continue;
    std::string Digits = Line.substr(At + Prefix.size());
    if (Digits.empty() || Digits.find_first_not_of("0123456789") != std::string::npos || Digits.size() > 10) continue;
    unsigned long Number = std::stoul(Digits);
    if (Number == 0 || Number > 0x7FFFFFFF) continue;
    HWND Window = static_cast<HWND>(Number);
    if (std::find(Found.begin(), Found.end(), Window) == Found.end()) Found.push_back(Window);
  }
  return Found;
}

bool IsMainThread() {
  QCoreApplication* App = QCoreApplication::instance();
  return App && QThread::currentThread() == App->thread();
}
