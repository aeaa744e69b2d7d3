#include "support/XarnServer.h"

#include <signal.h>

#include <QProcessEnvironment>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/Registry.h"
#include "support/LoopbackClient.h"

namespace {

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
  if (Running()) Stop();
}

void TXarnServer::Set(const std::string& Name, const std::string& Value) {
  SetValue(Product + "\\Configuration", Name, Value);
}

void TXarnServer::SetGame(char Letter, const std::string& Name, const std::string& Value) {
  SetValue(Product + "\\Games\\" + Letter, Name, Value);
}

void TXarnServer::SetList(const std::string& List, const std::vector<std::string>& Entries) {
  for (size_t Index = 0; Index < Entries.size(); ++Index)
    SetValue(Product + "\\Domains\\" + List, std::to_string(Index), Entries[Index]);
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
  FProcess.setProcessChannelMode(QProcess::MergedChannels);
  FProcess.start(QString::fromStdString(ServerProgram), {});
  if (!FProcess.waitForStarted(10000)) return false;
  // The server says on its standard output what it does; it listens once
  // both listeners are up.
  const std::string Ready = "Listening for administrative connections...";
  auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (Output().find(Ready) == std::string::npos) {
    if (FProcess.state() != QProcess::Running || std::chrono::steady_clock::now() > Deadline) return false;
    FProcess.waitForReadyRead(1000);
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
    Debugger.start("gdb", {"-batch", "-p", QString::number(FProcess.processId()), "-ex", "thread apply all bt"});
    if (Debugger.waitForFinished(60000))
      FOutput += "\nThe server did not stop; its threads:\n" + Debugger.readAll().toStdString();
    FProcess.kill();
    FProcess.waitForFinished(5000);
  }
  std::string Printed = Output();
  return Ended && FProcess.exitStatus() == QProcess::NormalExit && FProcess.exitCode() == 0 &&
         Printed.find("Sanitizer") == std::string::npos && Printed.find("runtime error") == std::string::npos;
}

void TXarnServer::Kill() {
  if (FProcess.state() == QProcess::NotRunning) return;
  ::kill(static_cast<pid_t>(FProcess.processId()), SIGKILL);
  FProcess.waitForFinished(10000);
}

bool TXarnServer::Running() { return FProcess.state() != QProcess::NotRunning; }

std::string TXarnServer::Log() const { return ReadWholeFile(Root() + "/XARN.LOG"); }

int TXarnServer::LogCount(const std::string& Text) const {
  std::string All = Log();
  int Count = 0;
  for (size_t At = All.find(Text); At != std::string::npos; At = All.find(Text, At + 1)) ++Count;
  return Count;
}

bool TXarnServer::WaitForLog(const std::string& Text, int Times, int TimeoutMs) const {
  auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  while (LogCount(Text) < Times) {
    if (std::chrono::steady_clock::now() > Deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::string TXarnServer::Output() {
  QByteArray More = FProcess.readAll();
  FOutput.append(More.constData(), static_cast<size_t>(More.size()));
  return FOutput;
}
