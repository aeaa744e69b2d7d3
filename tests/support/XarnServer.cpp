/*
 * Runs the server program as a child process on a private store and server root, and inspects it
 * from outside. The constructor prepares the root and the configuration, with LoadOnStart on and
 * eight nodes. Start launches the server with the store's path in its environment and returns once
 * the admin banner has been printed and the admin port is listening. Output gathers everything
 * printed into FOutput, and the /proc helpers report the server's descriptors, threads, child
 * processes and game windows while it runs.
 */
#include "support/XarnServer.h"

#include <signal.h>

#include <QProcessEnvironment>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Registry.h"
#include "support/LoopbackClient.h"

namespace {

// Some socket listens on that TCP port, IPv4 or IPv6, as the system's tables say.
bool Listening(uint16_t Port) {
  char Wanted[16];
  // Example: port 8080 becomes ":1F90 "; the trailing space stops it matching a longer hex field.
  std::snprintf(Wanted, sizeof Wanted, ":%04X ", Port);
  // The local address column ends before this offset: 8 hex digits, or 32.
  for (auto [Name, LocalEnd] : {std::pair<const char*, size_t>{"/proc/net/tcp", 20}, {"/proc/net/tcp6", 44}}) {
    std::ifstream Table(Name);
    for (std::string Line; std::getline(Table, Line);) {
      // A match only counts inside the local address column, so a connection whose remote end uses
      // the port is not taken as a listener.
      size_t At = Line.find(Wanted);
      // local address, remote address, then the state: 0A is LISTEN
      if (At != std::string::npos && At < LocalEnd && Line.find(" 0A ", At) != std::string::npos) return true;
    }
  }
  return false;
}

const std::string Product = "Software\\Quenmark\\Vantrel Game Server";
const std::string ServerProgram = std::string(XARN_BINARY_DIR) + "/bin/xarn";

void SetValue(const std::string& Key, const std::string& Name, const std::string& Value) {
  HKEY Opened;
  if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, Key, &Opened) == ERROR_SUCCESS) RegSetString(Opened, Name, Value);
}

}  // namespace

TXarnServer::TXarnServer() : FPlayerPort(FreePort()), FAdminPort(FreePort()) {
  namespace fs = std::filesystem;
  const std::string Game = Root() + "/GAME";
  fs::create_directories(Game);
  for (const auto& Entry : fs::directory_iterator(XARN_GAME_DIR))
    fs::copy_file(Entry.path(), Game + "/" + Entry.path().filename().string(), fs::copy_options::overwrite_existing);
  fs::create_directories(Root() + "/DescFile");
  fs::copy_file(std::string(XARN_SOURCE_DIR) + "/data/demo/Vantrel.txt", Root() + "/DescFile/Vantrel.txt");
  FGameDirectory = Root() + "/games/vantrel";
  fs::create_directories(FGameDirectory);
  // RunProgram waits up to its default 30 seconds for the universe creator.
  RunProgram(Game + "/UNIFORGE.EXE", {"DATA=" + FGameDirectory, "DESC=Vantrel"});

  Set("Installed", "T");
  Set("ServerRoot", Root());
  Set("AddrMode", "0");
  Set("IPAddr", "127.0.0.1");
  Set("LocalMode", "T");
  Set("Port", std::to_string(FPlayerPort));
  Set("AdminPort", std::to_string(FAdminPort));
  Set("LoadOnStart", "T");
  Set("Priority", "1");
  Set("Log", "T");
  Set("Timeout", "600");
  Set("NodeMax", "8");
  SetGame('A', "Deleted", "F");
  SetGame('A', "Active", "T");
  SetGame('A', "Directory", FGameDirectory);
  SetGame('A', "Title", "Vantrel");
  SetGame('A', "Description", "Vantrel.txt");
}

TXarnServer::~TXarnServer() {
  // A server that has already exited is not signalled again.
  if (Running()) Stop();
}

void TXarnServer::Set(const std::string& Name, const std::string& Value) {
  SetValue(Product + "\\Configuration", Name, Value);
}

void TXarnServer::SetGame(char Letter, const std::string& Name, const std::string& Value) {
  SetValue(Product + "\\Games\\" + Letter, Name, Value);
}

// Entries are stored under the value names 0, 1, 2 and so on; names beyond the end of a shorter
// new list are left untouched.
void TXarnServer::SetList(const std::string& List, const std::vector<std::string>& Entries) {
  for (size_t Index = 0; Index < Entries.size(); ++Index)
    SetValue(Product + "\\Domains\\" + List, std::to_string(Index), Entries[Index]);
}

void TXarnServer::SetAdminKeys(const std::vector<std::string>& Lines) {
  for (size_t Index = 0; Index < Lines.size(); ++Index)
    SetValue(Product + "\\AdminKeys", std::to_string(Index), Lines[Index]);
}

void TXarnServer::InstallGameProgram(const std::string& Built, const std::string& Name) {
  std::filesystem::copy_file(Built, Root() + "/GAME/" + Name, std::filesystem::copy_options::overwrite_existing);
}

bool TXarnServer::Start() {
  QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
  Environment.insert("XARN_REGISTRY", QString::fromStdString(FStore.Path()));
  Environment.insert("QT_QPA_PLATFORM", "offscreen");
  Environment.insert("XARN_REBOOT_COMMAND", "true");  // nothing a test does restarts the machine
  FProcess.setProcessEnvironment(Environment);
  FProcess.setWorkingDirectory(QString::fromStdString(Root()));
  // Standard error joins standard output, so sanitizer reports land in Output, where Stop looks
  // for them.
  FProcess.setProcessChannelMode(QProcess::MergedChannels);
  FOutput.clear();  // what this run prints
  FProcess.start(QString::fromStdString(ServerProgram), {});
  if (!FProcess.waitForStarted(10000)) return false;
  // The server says on its standard output what it does; it listens once
  // both listeners are up (it says so just before the second one listens).
  const std::string Ready = "Listening for administrative connections...";
  auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Returns false when the process dies or 30 seconds pass; each pass waits up to 1 s for more
  // output or, once the banner has been seen, checks the port again every 5 ms.
  while (Output().find(Ready) == std::string::npos || !Listening(FAdminPort)) {
    if (FProcess.state() != QProcess::Running || std::chrono::steady_clock::now() > Deadline) return false;
    if (Output().find(Ready) == std::string::npos)
      FProcess.waitForReadyRead(1000);
    else
      FProcess.waitForFinished(5);  // a server that ends before it listens is seen to have ended
  }
  return true;
}

bool TXarnServer::Stop(int TimeoutMs) {
  if (FProcess.state() == QProcess::NotRunning) return false;
  ::kill(static_cast<pid_t>(FProcess.processId()), SIGTERM);
  bool Ended = FProcess.waitForFinished(TimeoutMs);
  if (!Ended) {
    // A server that does not stop is a fault to be found: keep where each of
    // its threads stood.
    QProcess Debugger;
    // The thread backtraces are added to FOutput, so Output shows them to the failing test.
    Debugger.start("gdb", {"-batch", "-p", QString::number(FProcess.processId()), "-ex", "thread apply all bt"});
    if (Debugger.waitForFinished(60000))
      FOutput += "\nThe server did not stop; its threads:\n" + Debugger.readAll().toStdString();
    FProcess.kill();
    FProcess.waitForFinished(5000);
  }
  std::string Printed = Output();
  // True only for a timely, normal exit with code 0 and no sanitizer or runtime-error report in
  // the output.
  return Ended && FProcess.exitStatus() == QProcess::NormalExit && FProcess.exitCode() == 0 &&
         Printed.find("Sanitizer") == std::string::npos && Printed.find("runtime error") == std::string::npos;
}

void TXarnServer::Kill() {
  if (FProcess.state() == QProcess::NotRunning) return;
  ::kill(static_cast<pid_t>(FProcess.processId()), SIGKILL);
  FProcess.waitForFinished(10000);
}

int TXarnServer::ExitCode(int TimeoutMs) {
  // Returns -1 when the process still runs after TimeoutMs or was ended by a signal.
  if (FProcess.state() != QProcess::NotRunning && !FProcess.waitForFinished(TimeoutMs)) return -1;
  return FProcess.exitStatus() == QProcess::NormalExit ? FProcess.exitCode() : -1;
}

bool TXarnServer::Running() { return FProcess.state() != QProcess::NotRunning; }

std::string TXarnServer::Log() const { return ReadWholeFile(Root() + "/XARN.LOG"); }

int TXarnServer::LogCount(const std::string& Text) const {
  std::string All = Log();
  int Count = 0;
  // Moving on by one character counts overlapping matches: "aa" occurs twice in "aaa".
  for (size_t At = All.find(Text); At != std::string::npos; At = All.find(Text, At + 1)) ++Count;
  return Count;
}

bool TXarnServer::WaitForLog(const std::string& Text, int Times, int TimeoutMs) const {
  auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  // The log file is read again every 20 ms until the text appears at least Times times.
  while (LogCount(Text) < Times) {
    if (std::chrono::steady_clock::now() > Deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::string TXarnServer::Output() {
  // readAll takes only what QProcess has already buffered and does not wait, so a caller wanting
  // more output has to wait first.
  QByteArray More = FProcess.readAll();
  FOutput.append(More.constData(), static_cast<size_t>(More.size()));
  return FOutput;
}

std::vector<pid_t> TXarnServer::Children() {
  std::vector<pid_t> Found;
  const pid_t Server = static_cast<pid_t>(Pid());
  for (const auto& Entry : std::filesystem::directory_iterator("/proc")) {
    std::string Name = Entry.path().filename().string();
    if (Name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream Stat(Entry.path() / "stat");
    std::string Content((std::istreambuf_iterator<char>(Stat)), std::istreambuf_iterator<char>());
    // The command name in stat is wrapped in parentheses and may itself contain spaces or ')', so
    // the fields are read after the last ')': the state, then the parent pid.
    size_t Close = Content.rfind(')');
    if (Close == std::string::npos || Close + 2 >= Content.size()) continue;
    std::istringstream After(Content.substr(Close + 2));
    std::string State;
    pid_t Parent = 0;
    After >> State >> Parent;
    if (Parent == Server) Found.push_back(static_cast<pid_t>(std::stol(Name)));
  }
  return Found;
}

std::map<pid_t, uint32_t> TXarnServer::GameWindows() {
  namespace fs = std::filesystem;
  std::map<unsigned long, uint32_t> Handles;  // socket inode -> window handle
  std::ifstream Table("/proc/net/unix");
  for (std::string Line; std::getline(Table, Line);) {
    // A leading @ marks an abstract name in this table; the number after the 11-character prefix
    // is taken as the window handle.
    size_t At = Line.find("@xarn.hwnd.");
    if (At == std::string::npos) continue;
    std::istringstream Fields(Line);
    std::string Skip, Inode;
    // Six fields (Num, RefCount, Protocol, Flags, Type, St) come before the inode.
    for (int Field = 0; Field < 6; ++Field) Fields >> Skip;
    Fields >> Inode;
    Handles[std::stoul(Inode)] = static_cast<uint32_t>(std::stoul(Line.substr(At + 11)));
  }
  std::map<pid_t, uint32_t> Found;
  for (pid_t Child : Children()) {
    std::error_code Error;
    // The alien servers have windows too; they are not games.
    std::string Program = fs::read_symlink("/proc/" + std::to_string(Child) + "/exe", Error).filename().string();
    for (char& Each : Program) Each = static_cast<char>(std::toupper(static_cast<unsigned char>(Each)));
    if (Program == "XENOSERV.EXE") continue;
    // A child that exits in between gives an empty listing through Error instead of an exception.
    for (const auto& Fd : fs::directory_iterator("/proc/" + std::to_string(Child) + "/fd", Error)) {
      std::string Link = fs::read_symlink(Fd.path(), Error).string();
      if (Link.rfind("socket:[", 0) != 0) continue;
      // Links look like socket:[12345]; stoul stops at the closing bracket.
      auto It = Handles.find(std::stoul(Link.substr(8)));
      // A process with several matching sockets keeps the last one found.
      if (It != Handles.end()) Found[Child] = It->second;
    }
  }
  return Found;
}

int TXarnServer::DescriptorCount() {
  std::error_code Error;
  int Count = 0;
  // Stops at the first error, so an unreadable /proc entry gives 0 or a partial count.
  for (auto Each = std::filesystem::directory_iterator("/proc/" + std::to_string(Pid()) + "/fd", Error);
       !Error && Each != std::filesystem::directory_iterator(); Each.increment(Error))
    ++Count;
  return Count;
}

int TXarnServer::ThreadCount() {
  std::error_code Error;
  int Count = 0;
  // Each entry under task is one thread of the server.
  for (auto Each = std::filesystem::directory_iterator("/proc/" + std::to_string(Pid()) + "/task", Error);
       !Error && Each != std::filesystem::directory_iterator(); Each.increment(Error))
    ++Count;
  return Count;
}

std::string TXarnServer::Held() {
  namespace fs = std::filesystem;
  const std::string Process = "/proc/" + std::to_string(Pid());
  std::string Text = "descriptors:";
  std::error_code Error;
  for (auto Each = fs::directory_iterator(Process + "/fd", Error); !Error && Each != fs::directory_iterator();
       Each.increment(Error))
    Text += " " + Each->path().filename().string() + "=" + fs::read_symlink(Each->path(), Error).string();
  Text += "\nthreads:";
  for (auto Each = fs::directory_iterator(Process + "/task", Error); !Error && Each != fs::directory_iterator();
       Each.increment(Error)) {
    // comm holds the thread's name, which the kernel cuts to at most 15 characters.
    std::ifstream Name(Each->path() / "comm");
    std::string Line;
    std::getline(Name, Line);
    Text += " " + Line;
  }
  return Text;
}
