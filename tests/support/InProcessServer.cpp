/*
 * Prepares a server controller that runs inside the test process. The constructor builds a scratch
 * server root holding the game programs, a description file and one game directory filled by the
 * universe creator, then writes the configuration. Create makes the thread form and the
 * controller, StartServing issues the start/stop command, and the destructor undoes both and
 * restores the working directory.
 */
#include "support/InProcessServer.h"

#include <filesystem>

#include "core/Main.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "platform/SystemInfo.h"
#include "session/Threads.h"
#include "support/LoopbackClient.h"

namespace {
const std::string Product = "Software\\Quenmark\\Vantrel Game Server";

// Creates the key when it is absent; if the key cannot be opened, the value is silently not
// written.
void SetValue(const std::string& Key, const std::string& Name, const std::string& Value) {
  HKEY Opened;
  if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, Key, &Opened) == ERROR_SUCCESS) RegSetString(Opened, Name, Value);
}
}  // namespace

// Members are built in declaration order, so FStore has already switched the store and FRoot
// exists before the body writes any setting; FOldDir lets the destructor put back whatever
// directory serving leaves behind.
TInProcessServer::TInProcessServer() : FPlayerPort(FreePort()), FAdminPort(FreePort()), FOldDir(GetCurrentDir()) {
  namespace fs = std::filesystem;
  const std::string Game = Root() + "/GAME";
  fs::create_directories(Game);
  for (const auto& Entry : fs::directory_iterator(XARN_GAME_DIR))
    fs::copy_file(Entry.path(), Game + "/" + Entry.path().filename().string(), fs::copy_options::overwrite_existing);
  fs::create_directories(Root() + "/DescFile");
  fs::copy_file(std::string(XARN_SOURCE_DIR) + "/data/demo/Vantrel.txt", Root() + "/DescFile/Vantrel.txt");
  FGameDirectory = Root() + "/games/vantrel";
  fs::create_directories(FGameDirectory);
  // Made with the server's own process start: this process is about to become a server.
  TProcessHandle Forge;
  // The creator is waited for up to 60000 ms; if it cannot be started, the game directory stays
  // empty and setup continues.
  if (StartProcess(TProcessStart(Game + "/UNIFORGE.EXE", "UNIFORGE DATA=" + FGameDirectory + " DESC=Vantrel"), Forge)) {
    WaitForProcess(Forge, 60000);
    CloseProcessHandle(Forge);
  }

  Set("Installed", "T");
  Set("ServerRoot", Root());
  Set("AddrMode", "0");
  Set("IPAddr", "127.0.0.1");
  Set("LocalMode", "T");
  Set("Port", std::to_string(FPlayerPort));
  Set("AdminPort", std::to_string(FAdminPort));
  Set("Priority", "1");
  Set("Log", "T");
  Set("Timeout", "600");
  Set("NodeMax", "3");
  SetGame('A', "Deleted", "F");
  SetGame('A', "Active", "T");
  SetGame('A', "Directory", FGameDirectory);
  SetGame('A', "Title", "Vantrel");
  SetGame('A', "Description", "Vantrel.txt");
}

TInProcessServer::~TInProcessServer() {
  // ToggleServer runs only while on line, so a controller that never started serving is not
  // switched on here.
  if (FServer && FServer->Online()) FServer->ToggleServer();
  // Freed in reverse order of Create: the controller before the thread form.
  FServer.reset();
  FForm.reset();
  SetCurrentDir(FOldDir);
}

void TInProcessServer::Set(const std::string& Name, const std::string& Value) {
  SetValue(Product + "\\Configuration", Name, Value);
}

void TInProcessServer::SetGame(char Letter, const std::string& Name, const std::string& Value) {
  SetValue(Product + "\\Games\\" + Letter, Name, Value);
}

void TInProcessServer::Create() {
  FForm = std::make_unique<TThreadForm>();
  FServer = std::make_unique<TXARN>();
}

bool TInProcessServer::StartServing() {
  FServer->StartStop();
  return FServer->Online();
}
