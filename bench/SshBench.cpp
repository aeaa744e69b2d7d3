// The SSH path of the benchmark: keystroke round trips and fresh connections
// through XARN's SSH listener, or through OpenSSH's sshd running the same door
// by ForceCommand. Every caller is a libssh client on a thread of its own that
// signs in with the same key, asks for a terminal and a shell, and reaches
// the benchmark door: through XARN by its menus (the SSH user name is the
// caller's name, so the door takes its mode from it), through sshd straight
// (the mode line first). Each key sent must come back as its echo, in order,
// or the run stops with the reason.
//
//   xarn_bench_ssh --port P --root PID [--root PID] --key FILE --user NAME [--direct]
//                  [--exclude NAME] [--nodes N] [--keys K] [--key-interval-ms MS]
//                  [--keys-1 K1] [--handshakes H] [--handshake-threads T] [--settle-ms MS]
//
// CPU is that of every process under the --root processes, each thread's
// time from the scheduler (/proc/<pid>/task/*/schedstat) plus what their
// ended children used (cutime and cstime of /proc/<pid>/stat), so a
// connection's processes still count after they ended. The client's own time
// does not count. Results are lines "RESULT <name> <value>".

#include <dirent.h>
#include <libssh/libssh.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchPattern.h"

namespace {

using TClock = std::chrono::steady_clock;

const std::string MenuPrompt = "Selection (? for menu): ";

struct TOptions {
  int Port = 0;
  std::vector<int> Roots;
  std::set<std::string> Excluded;
  std::string Key, User;
  bool Direct = false;
  int Nodes = 100, Keys = 250, KeyIntervalMs = 20, OneKeys = 2000, Handshakes = 200, HandshakeThreads = 4;
  int SettleMs = 2000;  // for processes to end after a hang-up, before their time is read
};

double Since(TClock::time_point From) { return std::chrono::duration<double>(TClock::now() - From).count(); }

// The processes under the roots, and the CPU seconds they and their ended children used.
double TreeCpuSeconds(const TOptions& Options) {
  std::map<int, std::vector<int>> Children;
  std::map<int, std::string> Comm;
  std::map<int, double> Reaped;
  const double Tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  DIR* Proc = ::opendir("/proc");
  if (!Proc) return 0;
  while (dirent* Entry = ::readdir(Proc)) {
    int Pid = std::atoi(Entry->d_name);
    if (Pid <= 0) continue;
    std::ifstream Stat("/proc/" + std::to_string(Pid) + "/stat");
    std::string Text((std::istreambuf_iterator<char>(Stat)), std::istreambuf_iterator<char>());
    size_t Open = Text.find('('), Close = Text.rfind(')');
    if (Open == std::string::npos || Close == std::string::npos) continue;
    Comm[Pid] = Text.substr(Open + 1, Close - Open - 1);
    std::istringstream Fields(Text.substr(Close + 2));
    std::vector<std::string> Field((std::istream_iterator<std::string>(Fields)), std::istream_iterator<std::string>());
    if (Field.size() < 15) continue;
    Children[std::atoi(Field[1].c_str())].push_back(Pid);
    // Fields 16 and 17 of the line: cutime and cstime, counted from field 3 here.
    Reaped[Pid] = (std::atof(Field[13].c_str()) + std::atof(Field[14].c_str())) / Tick;
  }
  ::closedir(Proc);
  double Total = 0;
  std::vector<int> Todo(Options.Roots.begin(), Options.Roots.end());
  while (!Todo.empty()) {
    int Pid = Todo.back();
    Todo.pop_back();
    if (Options.Excluded.count(Comm[Pid])) continue;
    for (int Child : Children[Pid]) Todo.push_back(Child);
    Total += Reaped[Pid];
    std::string Tasks = "/proc/" + std::to_string(Pid) + "/task";
    if (DIR* Dir = ::opendir(Tasks.c_str())) {
      while (dirent* Task = ::readdir(Dir)) {
        if (Task->d_name[0] == '.') continue;
        std::ifstream Sched(Tasks + "/" + Task->d_name + "/schedstat");
        double Ns = 0;
        if (Sched >> Ns) Total += Ns / 1e9;
      }
      ::closedir(Dir);
    }
  }
  return Total;
}

class TCaller {
 public:
  explicit TCaller(const TOptions& Options) : FOptions(Options) {}
  ~TCaller() {
    if (FChannel) {
      ssh_channel_close(FChannel);
      ssh_channel_free(FChannel);
    }
    if (FSession) {
      ssh_disconnect(FSession);
      ssh_free(FSession);
    }
  }
  TCaller(const TCaller&) = delete;
  TCaller& operator=(const TCaller&) = delete;

  // Key exchange, signing in, a terminal and a shell, then on to the door's ready mark.
  bool Call(ssh_key Key) {
    FSession = ssh_new();
    if (!FSession) return Fail("no libssh session");
    long Timeout = 30;
    int No = 0;
    ssh_options_set(FSession, SSH_OPTIONS_HOST, "127.0.0.1");
    ssh_options_set(FSession, SSH_OPTIONS_PORT, &FOptions.Port);
    ssh_options_set(FSession, SSH_OPTIONS_USER, FOptions.User.c_str());
    ssh_options_set(FSession, SSH_OPTIONS_TIMEOUT, &Timeout);
    ssh_options_set(FSession, SSH_OPTIONS_PROCESS_CONFIG, &No);
    // Both servers offer an Ed25519 host key; the same one is used on both.
    ssh_options_set(FSession, SSH_OPTIONS_HOSTKEYS, "ssh-ed25519");
    if (ssh_connect(FSession) != SSH_OK) return Fail(std::string("connect: ") + ssh_get_error(FSession));
    if (ssh_userauth_publickey(FSession, nullptr, Key) != SSH_AUTH_SUCCESS)
      return Fail(std::string("the key was not taken: ") + ssh_get_error(FSession));
    FChannel = ssh_channel_new(FSession);
    if (!FChannel || ssh_channel_open_session(FChannel) != SSH_OK ||
        ssh_channel_request_pty_size(FChannel, "xterm", 80, 25) != SSH_OK ||
        ssh_channel_request_shell(FChannel) != SSH_OK)
      return Fail(std::string("no shell: ") + ssh_get_error(FSession));
    if (FOptions.Direct) {
      if (!Send("echo\r")) return false;
    } else {
      if (!Expect(MenuPrompt, 30000) || !Send("A")) return false;
    }
    return Expect(BenchReadyMark, 30000);
  }

  // Keys one at a time, each after the echo of the last and no sooner than
  // Interval after it was sent (as the Telnet load client types); the first
  // FirstDelay from now, so that callers typing together are not in step.
  bool Type(int Keys, int IntervalMs, std::chrono::microseconds FirstDelay, std::vector<double>& Times) {
    if (!FReceived.empty()) return Fail("bytes after the ready mark: " + FReceived);
    auto Next = TClock::now() + FirstDelay;
    for (int Number = 0; Number < Keys; ++Number) {
      std::this_thread::sleep_until(Next);
      std::string Key(1, static_cast<char>('a' + Number % 26));
      auto Started = TClock::now();
      Next = Started + std::chrono::milliseconds(IntervalMs);
      if (!Send(Key) || !Expect(Key, 10000)) return false;
      if (!FReceived.empty()) return Fail("more than the echo came back: " + FReceived);
      Times.push_back(Since(Started));
    }
    return true;
  }

  const std::string& Error() const { return FError; }

 private:
  bool Fail(const std::string& Why) {
    if (FError.empty()) FError = Why;
    return false;
  }
  bool Send(const std::string& Data) {
    if (ssh_channel_write(FChannel, Data.data(), static_cast<uint32_t>(Data.size())) != static_cast<int>(Data.size()))
      return Fail(std::string("write: ") + ssh_get_error(FSession));
    return true;
  }
  // Reads until Wanted came; what came before it is dropped, what came after kept.
  bool Expect(const std::string& Wanted, int TimeoutMs) {
    auto Deadline = TClock::now() + std::chrono::milliseconds(TimeoutMs);
    char Buffer[4096];
    while (FReceived.find(Wanted) == std::string::npos) {
      int Left =
          static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - TClock::now()).count());
      if (Left <= 0) return Fail("waited in vain for \"" + Wanted + "\"; got \"" + FReceived.substr(0, 200) + "\"");
      int Got = ssh_channel_read_timeout(FChannel, Buffer, sizeof Buffer, 0, Left);
      if (Got < 0 || (Got == 0 && ssh_channel_is_eof(FChannel)))
        return Fail("the connection ended while waiting for \"" + Wanted + "\"");
      FReceived.append(Buffer, static_cast<size_t>(Got));
    }
    FReceived.erase(0, FReceived.find(Wanted) + Wanted.size());
    return true;
  }

  const TOptions& FOptions;
  ssh_session FSession = nullptr;
  ssh_channel FChannel = nullptr;
  std::string FReceived;
  std::string FError;
};

double Percentile(std::vector<double> Values, double Share) {
  if (Values.empty()) return 0;
  std::sort(Values.begin(), Values.end());
  return Values[std::min(Values.size() - 1, static_cast<size_t>(Share * static_cast<double>(Values.size())))];
}

void Result(const char* Name, double Value) { std::printf("RESULT %s %.1f\n", Name, Value); }

int Failed(const std::string& Why) {
  std::fprintf(stderr, "xarn_bench_ssh: %s\n", Why.c_str());
  return 1;
}

// Runs Work(index) on Count threads at once; the first error wins.
template <typename TWork>
std::string OnThreads(int Count, TWork Work) {
  std::mutex Lock;
  std::string Error;
  std::vector<std::thread> Threads;
  for (int Index = 0; Index < Count; ++Index)
    Threads.emplace_back([&, Index] {
      std::string Why = Work(Index);
      std::lock_guard<std::mutex> Guard(Lock);
      if (!Why.empty() && Error.empty()) Error = Why;
    });
  for (std::thread& Each : Threads) Each.join();
  return Error;
}

int Run(const TOptions& Options) {
  ssh_key Key = nullptr;
  if (ssh_pki_import_privkey_file(Options.Key.c_str(), nullptr, nullptr, nullptr, &Key) != SSH_OK)
    return Failed("cannot read the key " + Options.Key);

  {
    std::fprintf(stderr, "  1 caller: %d keystrokes one after another\n", Options.OneKeys);
    TCaller One(Options);
    std::vector<double> Times;
    if (!One.Call(Key) || !One.Type(Options.OneKeys, 0, std::chrono::microseconds(0), Times))
      return Failed("1 caller: " + One.Error());
    Result("ssh_keys1_p50_us", Percentile(Times, 0.5) * 1e6);
    Result("ssh_keys1_p99_us", Percentile(Times, 0.99) * 1e6);
  }

  {
    std::fprintf(stderr, "  %d callers: %d keystrokes each, one every %d ms\n", Options.Nodes, Options.Keys,
                 Options.KeyIntervalMs);
    std::vector<std::unique_ptr<TCaller>> Callers;
    for (int Index = 0; Index < Options.Nodes; ++Index) Callers.push_back(std::make_unique<TCaller>(Options));
    // They call in a few at a time, as the handshakes below do, then all type together.
    std::atomic<int> Next{0};
    std::string Error = OnThreads(Options.HandshakeThreads, [&](int) -> std::string {
      for (int Index; (Index = Next++) < Options.Nodes;)
        if (!Callers[Index]->Call(Key)) return "caller " + std::to_string(Index + 1) + ": " + Callers[Index]->Error();
      return "";
    });
    if (!Error.empty()) return Failed(Error);
    std::vector<std::vector<double>> Times(Callers.size());
    // Each caller's first key at a random moment within the first interval.
    std::mt19937 Random(12345);
    std::vector<std::chrono::microseconds> FirstDelay;
    for (size_t Index = 0; Index < Callers.size(); ++Index)
      FirstDelay.emplace_back(Options.KeyIntervalMs ? Random() % (Options.KeyIntervalMs * 1000) : 0);
    double Before = TreeCpuSeconds(Options);
    auto Started = TClock::now();
    Error = OnThreads(Options.Nodes, [&](int Index) -> std::string {
      return Callers[Index]->Type(Options.Keys, Options.KeyIntervalMs, FirstDelay[Index], Times[Index])
                 ? ""
                 : Callers[Index]->Error();
    });
    double Elapsed = Since(Started);
    double Spent = TreeCpuSeconds(Options) - Before;
    if (!Error.empty()) return Failed(Error);
    std::vector<double> Every;
    for (const auto& Each : Times) Every.insert(Every.end(), Each.begin(), Each.end());
    Result("ssh_keys_p50_us", Percentile(Every, 0.5) * 1e6);
    Result("ssh_keys_p99_us", Percentile(Every, 0.99) * 1e6);
    Result("ssh_keys_cpu_us", Spent * 1e6 / static_cast<double>(Every.size()));
    Result("ssh_keys_rate", static_cast<double>(Every.size()) / Elapsed);
  }
  // The callers hung up; their processes end before the connections are counted.
  std::this_thread::sleep_for(std::chrono::milliseconds(Options.SettleMs));

  {
    std::fprintf(stderr, "  %d fresh connections, %d at a time\n", Options.Handshakes, Options.HandshakeThreads);
    double Before = TreeCpuSeconds(Options);
    auto Started = TClock::now();
    std::atomic<int> Next{0};
    std::string Error = OnThreads(Options.HandshakeThreads, [&](int) -> std::string {
      for (int Index; (Index = Next++) < Options.Handshakes;) {
        TCaller Caller(Options);
        if (!Caller.Call(Key)) return "connection " + std::to_string(Index + 1) + ": " + Caller.Error();
      }
      return "";
    });
    double Elapsed = Since(Started);
    if (!Error.empty()) return Failed(Error);
    // What the servers do after the hang-up (ending the door) belongs to the connection too.
    std::this_thread::sleep_for(std::chrono::milliseconds(Options.SettleMs));
    double Spent = TreeCpuSeconds(Options) - Before;
    Result("ssh_handshakes_per_s", Options.Handshakes / Elapsed);
    Result("ssh_handshake_cpu_us", Spent * 1e6 / Options.Handshakes);
  }
  ssh_key_free(Key);
  return 0;
}

}  // namespace

int main(int Count, char** Arguments) {
  TOptions Options;
  for (int Index = 1; Index < Count; ++Index) {
    std::string Name = Arguments[Index];
    auto Value = [&]() -> std::string { return Index + 1 < Count ? Arguments[++Index] : ""; };
    auto Number = [&] { return std::atoi(Value().c_str()); };
    if (Name == "--port")
      Options.Port = Number();
    else if (Name == "--root")
      Options.Roots.push_back(Number());
    else if (Name == "--exclude")
      Options.Excluded.insert(Value());
    else if (Name == "--key")
      Options.Key = Value();
    else if (Name == "--user")
      Options.User = Value();
    else if (Name == "--direct")
      Options.Direct = true;
    else if (Name == "--nodes")
      Options.Nodes = Number();
    else if (Name == "--keys")
      Options.Keys = Number();
    else if (Name == "--key-interval-ms")
      Options.KeyIntervalMs = Number();
    else if (Name == "--keys-1")
      Options.OneKeys = Number();
    else if (Name == "--handshakes")
      Options.Handshakes = Number();
    else if (Name == "--handshake-threads")
      Options.HandshakeThreads = Number();
    else if (Name == "--settle-ms")
      Options.SettleMs = Number();
    else
      return Failed("unknown option " + Name);
  }
  if (Options.Port == 0 || Options.Roots.empty() || Options.Key.empty() || Options.User.empty())
    return Failed("usage: xarn_bench_ssh --port P --root PID --key FILE --user NAME [--direct] [options]");
  ssh_init();
  int Status = Run(Options);
  ssh_finalize();
  return Status;
}
