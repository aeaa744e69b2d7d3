// The benchmark's load client: many callers at once on one thread (epoll,
// non-blocking sockets), each logging in through the real Telnet menus of
// XARN (or straight to a door behind socat), then typing keystrokes that the
// door echoes or counting a door's flood. It measures latency, rate, and the
// CPU time and memory of the processes that serve the callers, read from
// /proc. Every byte is checked: an echo must be the key sent, a flood the
// door's pattern in order. Anything else, or any wait that runs out, ends the
// run with the reason in words and exit status 1.
//
//   xarn_bench suite --port P --root PID --server-comm NAME [--direct] [options]
//   xarn_bench storm --port P --connects K --node-max N [options]
//   xarn_bench free-port
//
// Results are lines "RESULT <name> <value>" on standard output; progress goes
// to standard error.

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchPattern.h"

namespace {

using TClock = std::chrono::steady_clock;

const std::string TelnetProbe("\0\xff\xfd\xf6", 4);
const std::string TelnetAnswer("\xff\xfc\xf6", 3);  // IAC WONT 246: a Telnet client's first bytes
const std::string NamePrompt = "Please enter your name (ENTER for none): ";
const std::string MenuPrompt = "Selection (? for menu): ";
const std::string FullMessage = "Game server is currently full.";

double Since(TClock::time_point From, TClock::time_point To = TClock::now()) {
  return std::chrono::duration<double>(To - From).count();
}

void Progress(const char* Format, ...) {
  va_list Arguments;
  va_start(Arguments, Format);
  std::fputs("  bench: ", stderr);
  std::vfprintf(stderr, Format, Arguments);
  std::fputc('\n', stderr);
  va_end(Arguments);
}

void Result(const std::string& Name, double Value) { std::printf("RESULT %s %.6g\n", Name.c_str(), Value); }

// Bytes shown so that a reader sees what came: printable as they are, the rest as \xNN.
std::string Shown(const std::string& Bytes, size_t Limit = 200) {
  std::string Text;
  size_t From = Bytes.size() > Limit ? Bytes.size() - Limit : 0;
  if (From) Text = "...";
  for (size_t At = From; At < Bytes.size(); ++At) {
    unsigned char Byte = static_cast<unsigned char>(Bytes[At]);
    if (Byte >= 32 && Byte < 127) {
      Text += static_cast<char>(Byte);
    } else {
      char Hex[8];
      std::snprintf(Hex, sizeof Hex, "\\x%02X", Byte);
      Text += Hex;
    }
  }
  return Text;
}

// Seconds per clock tick, the unit of the kernel's coarser CPU accounts.
double ClockTick() {
  static const double Tick = 1.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
  return Tick;
}

// CPU time of the whole machine over a stretch of the run: every core,
// interrupts and the kernel's own threads included (time the hypervisor took
// is not), less what this load client used itself. Work a relay leaves to the
// kernel's threads (a pseudo-terminal moves its bytes in kernel workers)
// shows here and not in the relay's process tree. The machine's account is
// in clock ticks: a stretch too short for it has no figure (-1).
class TMachineCpu {
 public:
  TMachineCpu() : FBusy(Busy()), FOwn(Own()) {}
  double Seconds() const {
    const double Busy = TMachineCpu::Busy() - FBusy;
    if (FBusy < 0 || Busy < MinimumSeconds) return -1;
    return Busy - (Own() - FOwn);
  }

 private:
  static constexpr double MinimumSeconds = 0.5;
  static double Busy() {
    std::ifstream Stat("/proc/stat");
    std::string Label;
    unsigned long long User = 0, Nice = 0, System = 0, Idle = 0, IoWait = 0, Irq = 0, SoftIrq = 0;
    if (!(Stat >> Label >> User >> Nice >> System >> Idle >> IoWait >> Irq >> SoftIrq) || Label != "cpu") return -1;
    return static_cast<double>(User + Nice + System + Irq + SoftIrq) * ClockTick();
  }
  static double Own() {
    timespec Used{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &Used);
    return static_cast<double>(Used.tv_sec) + static_cast<double>(Used.tv_nsec) / 1e9;
  }
  double FBusy, FOwn;
};

// A figure per unit, or -1 where the machine's account has none.
double PerUnit(double Seconds, double Units) { return Seconds < 0 ? -1 : Seconds / Units; }

// ---- The processes that serve the callers ----------------------------------

struct TProcInfo {
  pid_t Pid = 0;
  pid_t Parent = 0;
  std::string Name;
  unsigned long long ChildTicks = 0;  // time of children it has reaped
};

bool ReadProcStat(const std::string& Path, TProcInfo& Info) {
  std::ifstream File(Path);
  std::string Content;
  if (!std::getline(File, Content)) return false;
  size_t Open = Content.find('('), Close = Content.rfind(')');
  if (Open == std::string::npos || Close == std::string::npos) return false;
  Info.Name = Content.substr(Open + 1, Close - Open - 1);
  std::istringstream Fields(Content.substr(Close + 2));
  std::string Field;
  std::vector<std::string> All;
  while (Fields >> Field) All.push_back(Field);
  // From the state on: state ppid ... utime(14) stime(15) cutime(16) cstime(17), counted from 1 with pid and name.
  if (All.size() < 15) return false;
  Info.Parent = static_cast<pid_t>(std::stol(All[1]));
  Info.ChildTicks = std::stoull(All[13]) + std::stoull(All[14]);
  return true;
}

// The tree of processes under a root, some of them left out by name with
// everything under them (the alien servers of the demo game are not what the
// callers cost).
class TProcTree {
 public:
  TProcTree(pid_t Root, std::string ServerName, std::set<std::string> Excluded)
      : FRoot(Root), FServerName(std::move(ServerName)), FExcluded(std::move(Excluded)) {}

  std::vector<TProcInfo> Members() const {
    std::map<pid_t, TProcInfo> All;
    if (DIR* Proc = ::opendir("/proc")) {
      while (dirent* Entry = ::readdir(Proc)) {
        if (Entry->d_name[0] < '0' || Entry->d_name[0] > '9') continue;
        TProcInfo Info;
        Info.Pid = static_cast<pid_t>(std::atol(Entry->d_name));
        if (ReadProcStat(std::string("/proc/") + Entry->d_name + "/stat", Info)) All[Info.Pid] = Info;
      }
      ::closedir(Proc);
    }
    std::vector<TProcInfo> Found;
    if (!All.count(FRoot)) return Found;
    std::vector<pid_t> Todo{FRoot};
    while (!Todo.empty()) {
      pid_t Each = Todo.back();
      Todo.pop_back();
      if (FExcluded.count(All[Each].Name)) continue;
      Found.push_back(All[Each]);
      for (const auto& [Pid, Info] : All)
        if (Info.Parent == Each) Todo.push_back(Pid);
    }
    return Found;
  }

  // CPU seconds the tree has used: what every live thread ran, by the
  // scheduler's account in nanoseconds, and what reaped children used, in
  // clock ticks. A window that spans only live processes and threads is
  // measured to the nanosecond.
  double CpuSeconds() const {
    double Seconds = 0;
    for (const TProcInfo& Each : Members()) {
      Seconds += static_cast<double>(Each.ChildTicks) * ClockTick();
      std::string Tasks = "/proc/" + std::to_string(Each.Pid) + "/task";
      if (DIR* Dir = ::opendir(Tasks.c_str())) {
        while (dirent* Entry = ::readdir(Dir)) {
          if (Entry->d_name[0] < '0' || Entry->d_name[0] > '9') continue;
          std::ifstream Stat(Tasks + "/" + Entry->d_name + "/schedstat");
          unsigned long long Nanoseconds = 0;
          if (Stat >> Nanoseconds) Seconds += static_cast<double>(Nanoseconds) / 1e9;
        }
        ::closedir(Dir);
      }
    }
    return Seconds;
  }

  // Resident memory, in KiB, of the tree's processes that are the server
  // itself (by name), doors left out.
  double ServerRssKib() const {
    double Total = 0;
    for (const TProcInfo& Each : Members()) {
      if (Each.Name != FServerName) continue;
      std::ifstream Status("/proc/" + std::to_string(Each.Pid) + "/status");
      for (std::string Line; std::getline(Status, Line);)
        if (Line.rfind("VmRSS:", 0) == 0) Total += std::atof(Line.c_str() + 6);
    }
    return Total;
  }

 private:
  pid_t FRoot;
  std::string FServerName;
  std::set<std::string> FExcluded;
};

// ---- Callers ---------------------------------------------------------------

struct TStep {
  std::string Expect;  // empty: send at once
  std::string Send;
};

enum TState { stConnecting, stScript, stHeld, stKeys, stFlood, stClosed };

struct TNode {
  int Index = 0;
  int Socket = -1;
  TState State = stConnecting;
  std::string In;   // what arrived and was not taken yet
  std::string Out;  // what waits for room in the socket
  bool WantsOut = false;
  std::vector<TStep> Steps;
  size_t Step = 0;
  TClock::time_point StepSince;
  TClock::time_point RetryAt;  // a caller told the server is full calls again then
  bool Connected = false;
  // Keystrokes
  int KeysLeft = 0;
  bool Waiting = false;
  char Sent = 0;
  uint64_t Keys = 0;
  TClock::time_point SentAt, NextAt;
  // Flood
  uint64_t Received = 0, Expected = 0;
  TClock::time_point LastByte;
};

class TLoad {
 public:
  TLoad(uint16_t Port, bool Direct) : FPort(Port), FDirect(Direct), FEpoll(::epoll_create1(EPOLL_CLOEXEC)) {}
  ~TLoad() {
    HangUp();
    ::close(FEpoll);
  }

  const std::string& Error() const { return FError; }
  std::vector<std::unique_ptr<TNode>>& Nodes() { return FNodes; }

  // Callers who logged in (XARN: probe, name, menu) or are connected (a door
  // behind socat) and wait there. Connects one at a time: each waits for its
  // first bytes (or its connection) before the next calls.
  bool Login(int Count, const std::string& Name) {
    for (int Each = 0; Each < Count; ++Each) {
      auto Node = std::make_unique<TNode>();
      Node->Index = static_cast<int>(FNodes.size()) + 1;
      if (!FDirect) Node->Steps = {{TelnetProbe, TelnetAnswer}, {NamePrompt, Name + "\r\n"}, {MenuPrompt, ""}};
      FNodes.push_back(std::move(Node));
      TNode& Caller = *FNodes.back();
      Call(Caller);
      if (!RunUntil([&] { return Caller.Connected && (FDirect || Caller.Step > 0); }, 15000,
                    "caller " + std::to_string(Caller.Index) + " connecting"))
        return false;
    }
    return RunUntil([&] { return AllIn(stHeld); }, 30000, "the callers' logins");
  }

  // Every held caller goes into the door (XARN: the game key; socat: the
  // mode line) and waits for its ready mark.
  bool Enter(const std::string& Mode) {
    for (auto& Node : FNodes) {
      Node->Steps = {{"", FDirect ? Mode + "\r" : "A"}, {BenchReadyMark, ""}};
      Node->Step = 0;
      Node->StepSince = TClock::now();
      Node->State = stScript;
      Node->In.clear();
      Advance(*Node);
    }
    return RunUntil([&] { return AllIn(stHeld); }, 30000, "the doors' ready marks");
  }

  struct TKeyResult {
    std::vector<double> Latencies;  // seconds
    double Seconds = 0;
  };
  // Each caller types Count keys, one at a time, each after the echo of the
  // last and no sooner than Interval after it was sent; the first at a random
  // moment within the first Interval.
  bool Keys(int Count, int IntervalMs, TKeyResult& Result) {
    std::mt19937 Random(12345);
    FInterval = std::chrono::milliseconds(IntervalMs);
    FLatencies = &Result.Latencies;
    const auto Start = TClock::now();
    for (auto& Node : FNodes) {
      if (!Node->In.empty()) return Fail(Node.get(), "unexpected bytes before typing: " + Shown(Node->In));
      Node->State = stKeys;
      Node->KeysLeft = Count;
      Node->Waiting = false;
      Node->NextAt = Start + std::chrono::microseconds(IntervalMs ? Random() % (IntervalMs * 1000) : 0);
    }
    bool Done = RunUntil(
        [&] {
          for (auto& Node : FNodes)
            if (Node->KeysLeft > 0) return false;
          return true;
        },
        600000, "the keystrokes");
    Result.Seconds = Since(Start);
    for (auto& Node : FNodes) Node->State = stHeld;
    FLatencies = nullptr;
    return Done;
  }

  // Every caller gives the door its go; done when each has Bytes bytes of
  // the pattern. Returns the seconds from the first go to the last byte.
  bool Flood(uint64_t Bytes, double& Seconds) {
    for (auto& Node : FNodes) {
      if (!Node->In.empty()) return Fail(Node.get(), "unexpected bytes before the flood: " + Shown(Node->In));
      Node->State = stFlood;
      Node->Received = 0;
      Node->Expected = Bytes;
    }
    const auto Start = TClock::now();
    for (auto& Node : FNodes) Send(*Node, "g");
    const int Limit = static_cast<int>(std::min<uint64_t>(600000, 30000 + Bytes / 100));
    if (!RunUntil(
            [&] {
              for (auto& Node : FNodes)
                if (Node->Received < Node->Expected) return false;
              return true;
            },
            Limit, "the flood"))
      return false;
    TClock::time_point Last = Start;
    for (auto& Node : FNodes) Last = std::max(Last, Node->LastByte);
    Seconds = Since(Start, Last);
    return true;
  }

  void HangUp() {
    for (auto& Node : FNodes) Close(*Node);
    FNodes.clear();
  }

  // Runs the loop until Done, a failure, or TimeoutMs; a time-out is a failure named by What.
  bool RunUntil(const std::function<bool()>& Done, int TimeoutMs, const std::string& What) {
    const auto Deadline = TClock::now() + std::chrono::milliseconds(TimeoutMs);
    epoll_event Events[256];
    for (;;) {
      if (!FError.empty()) return false;
      if (Done()) return true;
      auto Now = TClock::now();
      if (Now > Deadline) return Fail(nullptr, "timed out waiting for " + What + Pending());
      auto Wake = std::min(Deadline, Now + std::chrono::milliseconds(200));
      for (auto& Node : FNodes) {
        if (!Timers(*Node, Now)) return false;
        if (Node->State == stKeys && Node->KeysLeft > 0 && !Node->Waiting) Wake = std::min(Wake, Node->NextAt);
        if (Node->Socket < 0 && Node->State == stConnecting) Wake = std::min(Wake, Node->RetryAt);
      }
      if (!FError.empty()) return false;
      auto Wait = std::chrono::duration_cast<std::chrono::microseconds>(Wake - TClock::now()).count();
      int Ready = ::epoll_wait(FEpoll, Events, 256, Wait <= 0 ? 0 : static_cast<int>((Wait + 999) / 1000));
      if (Ready < 0 && errno != EINTR) return Fail(nullptr, std::string("epoll_wait: ") + std::strerror(errno));
      for (int Each = 0; Each < Ready; ++Each) {
        TNode& Node = *static_cast<TNode*>(Events[Each].data.ptr);
        if (Node.Socket < 0) continue;
        if (Events[Each].events & EPOLLOUT) Writable(Node);
        if (Node.Socket >= 0 && (Events[Each].events & (EPOLLIN | EPOLLERR | EPOLLHUP))) Readable(Node);
      }
    }
  }

 private:
  bool Fail(TNode* Node, const std::string& Text) {
    if (FError.empty()) FError = Node ? "caller " + std::to_string(Node->Index) + ": " + Text : Text;
    return false;
  }

  std::string Pending() const {
    std::string Text;
    int Listed = 0;
    for (const auto& Node : FNodes) {
      bool Busy = Node->State == stConnecting || Node->State == stScript || (Node->State == stKeys && Node->KeysLeft) ||
                  (Node->State == stFlood && Node->Received < Node->Expected);
      if (!Busy || ++Listed > 3) continue;
      Text += "\n    caller " + std::to_string(Node->Index) + ": ";
      if (Node->State == stFlood)
        Text += std::to_string(Node->Received) + " of " + std::to_string(Node->Expected) + " bytes";
      else if (Node->State == stKeys)
        Text += std::to_string(Node->KeysLeft) + " keys left" + (Node->Waiting ? ", waiting for an echo" : "");
      else
        Text += "waiting for " + Shown(Node->Step < Node->Steps.size() ? Node->Steps[Node->Step].Expect : "") +
                ", got " + Shown(Node->In);
    }
    return Text;
  }

  bool AllIn(TState State) const {
    for (const auto& Node : FNodes)
      if (Node->State != State) return false;
    return true;
  }

  void Call(TNode& Node) {
    Node.Socket = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int On = 1;
    ::setsockopt(Node.Socket, IPPROTO_TCP, TCP_NODELAY, &On, sizeof On);
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_port = htons(FPort);
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Node.State = stConnecting;
    Node.Connected = false;
    Node.Step = 0;
    Node.In.clear();
    Node.Out.clear();
    Node.StepSince = TClock::now();
    if (::connect(Node.Socket, reinterpret_cast<sockaddr*>(&Address), sizeof Address) != 0 && errno != EINPROGRESS) {
      Fail(&Node, std::string("connect: ") + std::strerror(errno));
      return;
    }
    epoll_event Event{};
    Event.events = EPOLLIN | EPOLLOUT;
    Event.data.ptr = &Node;
    ::epoll_ctl(FEpoll, EPOLL_CTL_ADD, Node.Socket, &Event);
    Node.WantsOut = true;
  }

  void Close(TNode& Node) {
    if (Node.Socket >= 0) ::close(Node.Socket);  // closing takes it out of the epoll set
    Node.Socket = -1;
  }

  void WatchOut(TNode& Node, bool Want) {
    if (Node.WantsOut == Want || Node.Socket < 0) return;
    epoll_event Event{};
    Event.events = Want ? EPOLLIN | EPOLLOUT : EPOLLIN;
    Event.data.ptr = &Node;
    ::epoll_ctl(FEpoll, EPOLL_CTL_MOD, Node.Socket, &Event);
    Node.WantsOut = Want;
  }

  void Send(TNode& Node, const std::string& Bytes) {
    Node.Out += Bytes;
    if (Node.Connected) Flush(Node);
  }

  void Flush(TNode& Node) {
    while (!Node.Out.empty() && Node.Socket >= 0) {
      ssize_t Sent = ::send(Node.Socket, Node.Out.data(), Node.Out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (Sent > 0) {
        Node.Out.erase(0, static_cast<size_t>(Sent));
        continue;
      }
      if (Sent < 0 && (errno == EAGAIN || errno == EINTR)) break;
      Fail(&Node, std::string("send: ") + std::strerror(errno));
      return;
    }
    WatchOut(Node, !Node.Out.empty());
  }

  void Writable(TNode& Node) {
    if (!Node.Connected) {
      int Problem = 0;
      socklen_t Length = sizeof Problem;
      ::getsockopt(Node.Socket, SOL_SOCKET, SO_ERROR, &Problem, &Length);
      if (Problem != 0) {
        Fail(&Node, std::string("connect: ") + std::strerror(Problem));
        return;
      }
      Node.Connected = true;
      Node.State = stScript;
      Node.StepSince = TClock::now();
      Advance(Node);
    }
    Flush(Node);
  }

  void Readable(TNode& Node) {
    char Buffer[65536];
    for (;;) {
      ssize_t Got = ::recv(Node.Socket, Buffer, sizeof Buffer, MSG_DONTWAIT);
      if (Got > 0) {
        Take(Node, Buffer, static_cast<size_t>(Got));
        if (!FError.empty() || Node.Socket < 0) return;
        continue;
      }
      if (Got < 0 && (errno == EAGAIN || errno == EINTR)) return;
      std::string Why = Got == 0 ? "the server ended the connection" : std::string(std::strerror(errno));
      // A caller the server could not take yet calls again: nodes come free
      // a moment after their callers leave.
      if (Node.State == stScript && Node.In.find(FullMessage) != std::string::npos) {
        Close(Node);
        Node.State = stConnecting;
        Node.RetryAt = TClock::now() + std::chrono::milliseconds(200);
        return;
      }
      Fail(&Node, Why + " (last bytes: " + Shown(Node.In) + ")");
      Close(Node);
      return;
    }
  }

  void Take(TNode& Node, const char* Data, size_t Length) {
    switch (Node.State) {
      case stKeys:
        for (size_t At = 0; At < Length; ++At) {
          if (!Node.Waiting || Data[At] != Node.Sent) {
            Fail(&Node, "sent key " + Shown(std::string(1, Node.Sent)) + ", got " +
                            Shown(std::string(Data + At, Length - At)));
            return;
          }
          auto Now = TClock::now();
          if (FLatencies) FLatencies->push_back(Since(Node.SentAt, Now));
          Node.Waiting = false;
          --Node.KeysLeft;
          Node.NextAt = Node.SentAt + FInterval;
          if (Node.KeysLeft > 0 && Node.NextAt <= Now) Type(Node, Now);
        }
        return;
      case stFlood:
        for (size_t At = 0; At < Length; ++At) {
          if (Node.Received >= Node.Expected) {
            Fail(&Node, "more bytes than the flood had: " + Shown(std::string(Data + At, Length - At)));
            return;
          }
          if (Data[At] != BenchPatternByte(Node.Received)) {
            Fail(&Node, "flood byte " + std::to_string(Node.Received) + " is " + Shown(std::string(1, Data[At])) +
                            ", not " + Shown(std::string(1, BenchPatternByte(Node.Received))));
            return;
          }
          ++Node.Received;
        }
        Node.LastByte = TClock::now();
        return;
      default:
        Node.In.append(Data, Length);
        if (Node.State == stScript) Advance(Node);
    }
  }

  // Takes every step whose text has come.
  void Advance(TNode& Node) {
    while (Node.Step < Node.Steps.size()) {
      const TStep& Step = Node.Steps[Node.Step];
      if (!Step.Expect.empty()) {
        size_t At = Node.In.find(Step.Expect);
        if (At == std::string::npos) return;
        Node.In.erase(0, At + Step.Expect.size());
      }
      if (!Step.Send.empty()) Send(Node, Step.Send);
      ++Node.Step;
      Node.StepSince = TClock::now();
    }
    Node.State = stHeld;
  }

  void Type(TNode& Node, TClock::time_point Now) {
    Node.Sent = static_cast<char>('a' + Node.Keys++ % 26);
    Node.SentAt = Now;
    Node.Waiting = true;
    Send(Node, std::string(1, Node.Sent));
  }

  // Keys that are due, waits that ran out, callers to call again.
  bool Timers(TNode& Node, TClock::time_point Now) {
    switch (Node.State) {
      case stConnecting:
        if (Node.Socket < 0 && Now >= Node.RetryAt) Call(Node);
        return true;
      case stScript:
        if (Since(Node.StepSince, Now) > 15)
          return Fail(&Node, "waited 15 s for " +
                                 Shown(Node.Step < Node.Steps.size() ? Node.Steps[Node.Step].Expect : "") + ", got " +
                                 Shown(Node.In));
        return true;
      case stKeys:
        if (Node.Waiting && Since(Node.SentAt, Now) > 10) return Fail(&Node, "no echo within 10 s");
        if (!Node.Waiting && Node.KeysLeft > 0 && Now >= Node.NextAt) Type(Node, Now);
        return true;
      default:
        return true;
    }
  }

  uint16_t FPort;
  bool FDirect;
  int FEpoll;
  std::vector<std::unique_ptr<TNode>> FNodes;
  std::string FError;
  std::chrono::milliseconds FInterval{0};
  std::vector<double>* FLatencies = nullptr;
};

double Percentile(std::vector<double> Values, double Fraction) {
  if (Values.empty()) return 0;
  std::sort(Values.begin(), Values.end());
  size_t Rank = static_cast<size_t>(std::ceil(Fraction * static_cast<double>(Values.size())));
  return Values[std::clamp<size_t>(Rank, 1, Values.size()) - 1];
}

// ---- Options ---------------------------------------------------------------

class TOptions {
 public:
  TOptions(int argc, char** argv) {
    for (int Each = 2; Each < argc; ++Each) {
      std::string Word = argv[Each];
      if (Word.rfind("--", 0) != 0) {
        FBad = "unexpected word " + Word;
        continue;
      }
      if (Each + 1 < argc && std::string(argv[Each + 1]).rfind("--", 0) != 0)
        FValues[Word.substr(2)] = argv[++Each];
      else
        FValues[Word.substr(2)] = "1";
    }
  }
  long Number(const std::string& Name, long Default) const {
    auto It = FValues.find(Name);
    return It == FValues.end() ? Default : std::atol(It->second.c_str());
  }
  std::string Text(const std::string& Name, const std::string& Default = "") const {
    auto It = FValues.find(Name);
    return It == FValues.end() ? Default : It->second;
  }
  bool Flag(const std::string& Name) const { return FValues.count(Name) > 0; }
  const std::string& Bad() const { return FBad; }

 private:
  std::map<std::string, std::string> FValues;
  std::string FBad;
};

int Failed(const std::string& Text) {
  std::fprintf(stderr, "xarn_bench: %s\n", Text.c_str());
  return 1;
}

// ---- The workloads, in an order that lets each be measured alone -----------

int Suite(const TOptions& Options) {
  const uint16_t Port = static_cast<uint16_t>(Options.Number("port", 0));
  const bool Direct = Options.Flag("direct");
  const int Nodes = static_cast<int>(Options.Number("nodes", 100));
  const int Keys = static_cast<int>(Options.Number("keys", 100));
  const int KeyInterval = static_cast<int>(Options.Number("key-interval-ms", 20));
  const int Runs = static_cast<int>(Options.Number("runs", 1));
  const int OneNodeKeys = static_cast<int>(Options.Number("keys-1", 500));
  // One caller's figures swing with where the scheduler puts the processes:
  // they are taken several times, and the median run counts.
  const int Repeat = std::max(1, static_cast<int>(Options.Number("repeat-1", 1)));
  const int IdleSeconds = static_cast<int>(Options.Number("idle-seconds", 10));
  const int FloodNodes = static_cast<int>(Options.Number("flood-nodes", 10));
  const uint64_t FloodBytes = static_cast<uint64_t>(Options.Number("flood-bytes", 8000000));
  const uint64_t FloodOneBytes = static_cast<uint64_t>(Options.Number("flood-1-bytes", 16000000));
  std::set<std::string> Excluded;
  std::istringstream Names(Options.Text("exclude", ""));
  for (std::string Name; std::getline(Names, Name, ',');)
    if (!Name.empty()) Excluded.insert(Name);
  TProcTree Tree(static_cast<pid_t>(Options.Number("root", 0)), Options.Text("server-comm"), Excluded);
  if (Port == 0 || Tree.Members().empty()) return Failed("suite needs --port and the --root process of the server");
  auto Settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1500)); };

  const double RssIdle = Tree.ServerRssKib();
  Result("rss_idle_kib", RssIdle);

  {
    TLoad Load(Port, Direct);
    if (!Load.Login(1, "echo") || !Load.Enter("echo")) return Failed(Load.Error());
    std::vector<double> P50, P99;
    for (int Time = 1; Time <= Repeat; ++Time) {
      Progress("1 caller: %d keystrokes one after another (%d of %d)", OneNodeKeys, Time, Repeat);
      TLoad::TKeyResult Keyed;
      if (!Load.Keys(OneNodeKeys, 0, Keyed)) return Failed(Load.Error());
      P50.push_back(Percentile(Keyed.Latencies, 0.5));
      P99.push_back(Percentile(Keyed.Latencies, 0.99));
    }
    Result("keys1_p50_us", Percentile(P50, 0.5) * 1e6);
    Result("keys1_p99_us", Percentile(P99, 0.5) * 1e6);
  }
  Settle();

  {
    Progress("%d callers log in and wait in the menus for %d s", Nodes, IdleSeconds);
    TLoad Load(Port, Direct);
    if (!Load.Login(Nodes, "echo")) return Failed(Load.Error());
    Settle();
    double Before = Tree.CpuSeconds();
    auto Start = TClock::now();
    std::this_thread::sleep_for(std::chrono::seconds(IdleSeconds));
    double Used = Tree.CpuSeconds() - Before;
    Result("idle_core_percent", Used / Since(Start) * 100);

    if (!Load.Enter("echo")) return Failed(Load.Error());
    Settle();
    Result("rss_per_node_kib", (Tree.ServerRssKib() - RssIdle) / Nodes);
    std::vector<double> Cpu, MachineCpu, P99;
    for (int Run = 1; Run <= Runs; ++Run) {
      Progress("%d callers type %d keys each, one every %d ms (run %d of %d)", Nodes, Keys, KeyInterval, Run, Runs);
      TLoad::TKeyResult Keyed;
      Before = Tree.CpuSeconds();
      TMachineCpu Machine;
      if (!Load.Keys(Keys, KeyInterval, Keyed)) return Failed(Load.Error());
      Used = Tree.CpuSeconds() - Before;
      Cpu.push_back(Used / static_cast<double>(Keyed.Latencies.size()));
      MachineCpu.push_back(PerUnit(Machine.Seconds(), static_cast<double>(Keyed.Latencies.size())));
      P99.push_back(Percentile(Keyed.Latencies, 0.99));
      Result("keys_p50_us_run" + std::to_string(Run), Percentile(Keyed.Latencies, 0.5) * 1e6);
      Result("keys_p99_us_run" + std::to_string(Run), P99.back() * 1e6);
      Result("keys_cpu_us_run" + std::to_string(Run), Cpu.back() * 1e6);
      Result("keys_rate_run" + std::to_string(Run), static_cast<double>(Keyed.Latencies.size()) / Keyed.Seconds);
    }
    const double CpuSum = std::accumulate(Cpu.begin(), Cpu.end(), 0.0);
    const double MachineSum = std::accumulate(MachineCpu.begin(), MachineCpu.end(), 0.0);
    const bool MachineMissing = std::any_of(MachineCpu.begin(), MachineCpu.end(), [](double Each) { return Each < 0; });
    Result("keys_cpu_us", CpuSum / static_cast<double>(Cpu.size()) * 1e6);
    Result("keys_machine_cpu_us", MachineMissing ? -1 : MachineSum / static_cast<double>(MachineCpu.size()) * 1e6);
    Result("keys_p99_us", Percentile(P99, 0.5) * 1e6);  // the median run
  }
  Settle();

  for (int Callers : {FloodNodes, 1}) {
    const uint64_t Bytes = Callers == 1 ? FloodOneBytes : FloodBytes;
    const int Times = Callers == 1 ? Repeat : 1;
    std::vector<double> Rates, Costs, MachineCosts;
    for (int Time = 1; Time <= Times; ++Time) {
      Progress("%d caller(s): a flood of %llu bytes each (%d of %d)", Callers, static_cast<unsigned long long>(Bytes),
               Time, Times);
      TLoad Load(Port, Direct);
      double Seconds = 0;
      const std::string Mode = "flood" + std::to_string(Bytes);
      if (!Load.Login(Callers, Mode) || !Load.Enter(Mode)) return Failed(Load.Error());
      Settle();
      double Before = Tree.CpuSeconds();
      TMachineCpu Machine;
      if (!Load.Flood(Bytes, Seconds)) return Failed(Load.Error());
      double Used = Tree.CpuSeconds() - Before;
      const double MachineUsed = Machine.Seconds();
      const double Megabytes = static_cast<double>(Bytes) * Callers / 1e6;
      Rates.push_back(Megabytes / Seconds);
      Costs.push_back(Used / Megabytes);
      MachineCosts.push_back(PerUnit(MachineUsed, Megabytes));
      Load.HangUp();
      Settle();
    }
    const std::string Name = "flood" + std::to_string(Callers == 1 ? 1 : 10);
    Result(Name + "_mbps", Percentile(Rates, 0.5));
    Result(Name + "_cpu_s_per_mb", Percentile(Costs, 0.5));
    Result(Name + "_machine_cpu_s_per_mb", Percentile(MachineCosts, 0.5));
  }
  return 0;
}

// ---- The connect storm -----------------------------------------------------

enum TVerdict { vdOpen, vdNode, vdWords, vdHanging, vdUnconnected, vdTcp, vdOther };

struct TStormCall {
  int Socket = -1;
  bool Connected = false;
  bool Answered = false;
  TVerdict Verdict = vdOpen;
  TClock::time_point CalledAt, ConnectedAt;
  std::string In;
};

int Storm(const TOptions& Options) {
  const uint16_t Port = static_cast<uint16_t>(Options.Number("port", 0));
  const int Connects = static_cast<int>(Options.Number("connects", 1000));
  const int SpreadMs = static_cast<int>(Options.Number("spread-ms", 1000));
  // Callers come in bursts, as they do after an announcement or a network
  // outage: Burst connects at once, the bursts spread evenly over SpreadMs.
  const int Burst = std::max(1, static_cast<int>(Options.Number("burst", 100)));
  const int Bursts = (Connects + Burst - 1) / Burst;
  const int SilentMs = static_cast<int>(Options.Number("silent-ms", 3000));
  const int NodeMax = static_cast<int>(Options.Number("node-max", 100));
  if (Port == 0) return Failed("storm needs --port");

  Progress("connect storm: %d connects within %d ms, %d at a time", Connects, SpreadMs, Burst);
  int Epoll = ::epoll_create1(EPOLL_CLOEXEC);
  std::vector<TStormCall> Calls(static_cast<size_t>(Connects));
  const auto Start = TClock::now();
  double SlowestWordsMs = 0;
  int Called = 0;
  TClock::time_point LastCall = Start;
  auto Decide = [&](TStormCall& Call, TVerdict Verdict) {
    if (Call.Verdict != vdOpen) return;
    Call.Verdict = Verdict;
    if (Verdict == vdWords) SlowestWordsMs = std::max(SlowestWordsMs, Since(Call.CalledAt) * 1000);
    // Callers who got a node keep it, unread, until the storm is over; the others leave.
    if (Verdict == vdNode) ::epoll_ctl(Epoll, EPOLL_CTL_DEL, Call.Socket, nullptr);
    if (Verdict != vdNode && Call.Socket >= 0) {
      ::close(Call.Socket);
      Call.Socket = -1;
    }
  };
  for (;;) {
    auto Now = TClock::now();
    while (Called < Connects && Now >= Start + std::chrono::microseconds(static_cast<int64_t>(SpreadMs) * 1000 *
                                                                         (Called / Burst) / std::max(1, Bursts - 1))) {
      TStormCall& Call = Calls[static_cast<size_t>(Called++)];
      Call.CalledAt = LastCall = TClock::now();
      Call.Socket = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (Call.Socket < 0) {
        ::close(Epoll);
        return Failed(std::string("socket: ") + std::strerror(errno));
      }
      sockaddr_in Address{};
      Address.sin_family = AF_INET;
      Address.sin_port = htons(Port);
      Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(Call.Socket, reinterpret_cast<sockaddr*>(&Address), sizeof Address) != 0 && errno != EINPROGRESS) {
        Decide(Call, vdTcp);
        continue;
      }
      epoll_event Event{};
      Event.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP;
      Event.data.ptr = &Call;
      ::epoll_ctl(Epoll, EPOLL_CTL_ADD, Call.Socket, &Event);
    }
    bool Open = Called < Connects;
    for (TStormCall& Call : Calls) {
      if (&Call - Calls.data() >= Called || Call.Verdict != vdOpen) continue;
      Open = true;
      if (!Call.Connected && Since(Call.CalledAt, Now) * 1000 > SilentMs) Decide(Call, vdUnconnected);
      if (Call.Connected && Call.In.empty() && Since(Call.ConnectedAt, Now) * 1000 > SilentMs) Decide(Call, vdHanging);
      if (Call.Connected && !Call.In.empty() && Since(Call.ConnectedAt, Now) * 1000 > SilentMs + 10000)
        Decide(Call, vdOther);
    }
    if (!Open) break;
    epoll_event Events[256];
    int Ready = ::epoll_wait(Epoll, Events, 256, 1);
    for (int Each = 0; Each < Ready; ++Each) {
      TStormCall& Call = *static_cast<TStormCall*>(Events[Each].data.ptr);
      if (Call.Socket < 0) continue;
      if (!Call.Connected && (Events[Each].events & (EPOLLOUT | EPOLLERR | EPOLLHUP))) {
        int Problem = 0;
        socklen_t Length = sizeof Problem;
        ::getsockopt(Call.Socket, SOL_SOCKET, SO_ERROR, &Problem, &Length);
        if (Problem != 0) {
          Decide(Call, vdTcp);
          continue;
        }
        Call.Connected = true;
        Call.ConnectedAt = TClock::now();
        epoll_event Event{};
        Event.events = EPOLLIN | EPOLLRDHUP;
        Event.data.ptr = &Call;
        ::epoll_ctl(Epoll, EPOLL_CTL_MOD, Call.Socket, &Event);
      }
      char Buffer[4096];
      for (;;) {
        ssize_t Got = ::recv(Call.Socket, Buffer, sizeof Buffer, MSG_DONTWAIT);
        if (Got > 0) {
          Call.In.append(Buffer, static_cast<size_t>(Got));
          if (Call.In.find(FullMessage) != std::string::npos) {
            Decide(Call, vdWords);
            break;
          }
          if (!Call.Answered && Call.In.rfind(TelnetProbe, 0) == 0) {
            Call.Answered = true;
            ::send(Call.Socket, TelnetAnswer.data(), TelnetAnswer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
          }
          if (Call.In.find(NamePrompt) != std::string::npos) {
            Decide(Call, vdNode);
            break;
          }
          continue;
        }
        if (Got < 0 && (errno == EAGAIN || errno == EINTR)) break;
        Decide(Call, Call.In.empty() ? vdTcp : vdOther);
        break;
      }
    }
  }
  ::close(Epoll);
  int Count[vdOther + 1] = {};
  for (TStormCall& Call : Calls) {
    ++Count[Call.Verdict];
    if (Call.Socket >= 0) ::close(Call.Socket);
  }
  Result("storm_connects", Connects);
  Result("storm_spread_ms", SpreadMs);
  Result("storm_burst", Burst);
  Result("storm_issued_ms", Since(Start, LastCall) * 1000);
  Result("storm_node", Count[vdNode]);
  Result("storm_words", Count[vdWords]);
  Result("storm_words_slowest_ms", SlowestWordsMs);
  Result("storm_hanging", Count[vdHanging]);
  Result("storm_unconnected", Count[vdUnconnected]);
  Result("storm_tcp", Count[vdTcp]);
  Result("storm_other", Count[vdOther]);

  // Afterwards every node is there to be taken again.
  Progress("after the storm: %d callers log in", NodeMax);
  TLoad Load(Port, false);
  bool AllIn = Load.Login(NodeMax, "after");
  int Took = 0;
  for (auto& Node : Load.Nodes())
    if (Node->State == stHeld) ++Took;
  Result("storm_nodes_after", Took);
  if (!AllIn) Progress("not every node could be taken after the storm: %s", Load.Error().c_str());
  return 0;
}

int FreePort() {
  int Socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t Length = sizeof Address;
  if (::bind(Socket, reinterpret_cast<sockaddr*>(&Address), sizeof Address) != 0 ||
      ::getsockname(Socket, reinterpret_cast<sockaddr*>(&Address), &Length) != 0)
    return Failed(std::string("no free port: ") + std::strerror(errno));
  std::printf("%u\n", ntohs(Address.sin_port));
  ::close(Socket);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A storm holds a thousand sockets at once.
  rlimit Files{};
  if (::getrlimit(RLIMIT_NOFILE, &Files) == 0 && Files.rlim_cur < Files.rlim_max) {
    Files.rlim_cur = Files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &Files);
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::string Command = argc > 1 ? argv[1] : "";
  TOptions Options(argc, argv);
  if (!Options.Bad().empty()) return Failed(Options.Bad());
  if (Command == "suite") return Suite(Options);
  if (Command == "storm") return Storm(Options);
  if (Command == "free-port") return FreePort();
  std::fprintf(stderr,
               "usage: xarn_bench suite --port P --root PID --server-comm NAME [--direct] [--exclude NAME,...]\n"
               "                        [--nodes 100] [--keys 100] [--key-interval-ms 20] [--runs 1] [--keys-1 500]\n"
               "                        [--repeat-1 1]\n"
               "                        [--idle-seconds 10] [--flood-nodes 10] [--flood-bytes B] [--flood-1-bytes B]\n"
               "       xarn_bench storm --port P [--connects 1000] [--spread-ms 1000] [--burst 100]\n"
               "                        [--silent-ms 3000] [--node-max 100]\n"
               "       xarn_bench free-port\n");
  return 2;
}
