#include "core/ProgramEntry.h"

#include <QApplication>
#include <QMessageBox>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "admin/CommandCenter.h"
#include "admin/CommandCenterForm.h"
#include "admin/GameArchive.h"
#include "aliens/AlienManager.h"
#include "aliens/AlienManagerForm.h"
#include "config/RegCfig.h"
#include "core/Main.h"
#include "core/MainForm.h"
#include "core/ServerHost.h"
#include "platform/Console.h"
#include "platform/InstanceLock.h"
#include "platform/Registry.h"
#include "platform/StopSignals.h"
#include "platform/SystemInfo.h"
#include "platform/WireMessage.h"
#include "service/ServiceRuntime.h"
#include "session/Threads.h"
#include "spy/ANSIForm.h"
#include "spy/NodeSpy.h"

namespace {

const char* const ServiceName = "XARN";
// How long a RESTART waits for the running server to stop and exit.
constexpr int RestartWaitMs = 120000;

std::string Upper(std::string Text) {
  for (char& Each : Text) Each = static_cast<char>(std::toupper(static_cast<unsigned char>(Each)));
  return Text;
}

// AsService as stored, read before the settings are set up and without
// writing a default.
bool StoredAsService() {
  HKEY Key;
  std::vector<uint8_t> Data;
  return RegOpenKeyEx(HKEY_LOCAL_MACHINE, ConfigurationKey, &Key) == ERROR_SUCCESS &&
         RegQueryValueEx(Key, "AsService", nullptr, &Data, 16) == ERROR_SUCCESS && RegDataText(Data) == "T";
}

bool Headless() {
  return QGuiApplication::platformName() == "offscreen" || QGuiApplication::platformName() == "minimal";
}

void MessageBox(const std::string& Text) {
  if (Headless()) {
    ConsoleWriteLines({Text});
    return;
  }
  QApplication::beep();
  QMessageBox::information(nullptr, "XARN", QString::fromStdString(Text));
}

void ShowHelp() {
  ConsoleWriteLines({"", "XARN Command Line Help:", "", "Syntax:  XARN [COMMAND]", "", "  Commands:", "",
                     "    HELP     - Display this screen",
                     "    RESTART  - Close currently running XARN and start new again",
                     "    SHUTDOWN - Close currently running XARN", "", "Only one command may be issued", "",
                     "Press ENTER to continue..."});
  ConsoleWaitForEnter();
  ConsoleWriteLines({"    Service commands (NT only)", "", "    Run XARNSERV with the following commands", "",
                     "    INSTALL   - Install XARN to run as a service", "    UNINSTALL - Uninstall XARN service",
                     "    START     - Start running XARN as a service (if installed)",
                     "    STOP      - Stop currently running XARN service", "", "Press ENTER to exit..."});
  ConsoleWaitForEnter();
}

void PostToRunningServers(UINT Msg) {
  for (HWND Window : FindWindowsOfClass("TXARN")) PostMessage(Window, Msg, 0, 0);
}

// A start that finds a server running says so, whatever else it does.
void SayAlreadyRunning() { ConsoleWriteLines({"XARN is already running on this machine; not starting a second one."}); }

}  // namespace

std::string RunAsForThisStart;

namespace {

// A service start that could not serve: the process ends with a failure.
bool GStartFailed = false;

void NormalStart(TInstanceLock& Instance, bool AsService) {
  if (AsService && !ReportStartPending()) return;
  TInstanceLock::TClaim Claim = Instance.Create();
  if (Claim == TInstanceLock::icTaken) {
    // Another start took the name a moment ago: that one is the server.
    SayAlreadyRunning();
    if (!AsService) PostToRunningServers(WM_SHOW_SERVER);
    return;
  }
  if (!AsService) QApplication::setApplicationDisplayName("Vantrel Game Server");
  TXARN Main;
  // Another account squatting on the instance name does not keep the server
  // from serving; the operator is told.
  if (Claim == TInstanceLock::icClaimedAside)
    Main.LogError("Another account holds the XARN instance name; this server uses a name of its own account.");
  else if (Claim == TInstanceLock::icUnguarded)
    Main.LogError("Other accounts hold the XARN instance names; a second start will not see this server.");
  // SIGTERM, Ctrl-C and a lost terminal stop serving in order, as a service
  // stop does. A service takes them as its stop control instead.
  std::unique_ptr<TStopSignalWatcher> StopSignals;
  if (!AsService) StopSignals = std::make_unique<TStopSignalWatcher>(Main.Handle(), WM_SERVICE_STOP);
  TMainForm Form(Main);
  // Without a display nobody can answer the delay dialog: it begins by itself.
  Main.Unattended = TMainForm::Headless();
  TManager AlienManager;
  AttachAlienManager(Main, AlienManager);
  TManagerForm AlienManagerForm(AlienManager, &Form);
  TNodeSpy Spy;
  TANSIForm SpyForm(Spy, Main.ServerTimers());
  // The console's spy button and lights follow what the spy window watches.
  Spy.OnWatchChanged = [&Main] { Main.Console().UpdateSpyButton(); };
  TQVCC CommandCenter;
  CommandCenter.ServedOnMachine = [] { return GamesServedOnMachine(); };
  TQVCCForm CommandCenterForm(CommandCenter, &Form);  // it places itself beside the console the first time
  TThreadForm ThreadForm;
  Main.OnRun();
  // The manager hears that the service runs only once its listeners are
  // open. A start that cannot serve says why and ends with a failure, and
  // the manager starts it again after its restart interval.
  if (AsService && !Main.Online()) {
    ReportStartFailed(Main.Log().LastError().empty() ? "not serving" : Main.Log().LastError());
    GStartFailed = true;
    return;
  }
  if (AsService && !ReportRunning()) return;
  // A service or a minimised start goes straight to the tray.
  if (Config.AsService || Config.RunMinimized)
    Form.HandleMinimize();
  else if (!TMainForm::Headless())
    Form.show();
  QApplication::exec();
}

}  // namespace

int RunProgram(int argc, char** argv) {
  // Only the first argument counts; take it before Qt looks at the arguments.
  // "--run-as NAME" may stand before the command word.
  int First = 1;
  if (argc > 1 && std::string(argv[1]) == "--run-as") {
    if (argc < 3 || !*argv[2]) {
      ConsoleWriteLines({"Syntax:  XARN --run-as ACCOUNT [COMMAND]"});
      return 2;
    }
    RunAsForThisStart = argv[2];
    First = 3;
  }
  std::string Word = argc > First ? Upper(argv[First]) : "";
  bool Help = Word == "HELP" || Word == "/?" || Word == "/H";
  EnsureStandardDescriptors();
  EnableServiceConsole(true);
  AllowHandleDuplication();  // game programs open the channel section through /proc
  // Held back from the first thread on: a serving program takes them from its
  // main loop. The waits of the other paths let them through.
  BlockStopSignals();

  // Without a display the same program runs headless on the offscreen
  // platform; so does the service the manager starts, display or not. A
  // program started any other way keeps its console, whatever its file's mark
  // says: a mark left behind must not take the operator's console away.
  if ((IsServiceStarting(ServiceName) && StoredAsService()) ||
      (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")))
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  PrepareRuntimeDir();
  int QtArgc = 1;
  QApplication App(QtArgc, argv);

  BuildDefaults();
  TOSVersion Version = GetOSVersion();
  Config.OSPlatformId = Version.PlatformId;
  Config.OSMajor = static_cast<uint16_t>(Version.Major);
  Config.OSMinor = static_cast<uint16_t>(Version.Minor);
  bool OnNT = Config.OSPlatformId == 2;

  TInstanceLock Instance(ServerInstanceName);
  if (Instance.Exists()) {
    if (Help) {
      UnblockStopSignals();  // Ctrl-C ends the help screen
      ShowHelp();
      return 0;
    }
    if (Word == "SHUTDOWN") {
      PostToRunningServers(WM_CLOSE_SERVER);
      return 0;
    }
    if (Word != "RESTART") {
      SayAlreadyRunning();
      Config.AsService = ReadSetting("AsService") == "T";
      if (!Config.AsService) PostToRunningServers(WM_SHOW_SERVER);
      return 0;
    }
    // The running server stops serving and exits on its own; this process
    // becomes the server once it has gone.
    PostToRunningServers(WM_CLOSE_SERVER);
    UnblockStopSignals();  // the operator may give up waiting with Ctrl-C
    bool Released = Instance.WaitUntilReleased(RestartWaitMs);
    BlockStopSignals();
    if (!Released) {
      ConsoleWriteLines({"The running XARN did not close; not starting a second one."});
      return 0;
    }
  }
  if (Help) {
    UnblockStopSignals();  // Ctrl-C ends the help screen
    ShowHelp();
    return 0;
  }
  // The service's account is the operator's choice (an account of its own,
  // never an administrator): the manager's own start needs none.
  if (OnNT && !IsAdministrator() && !(IsServiceStarting(ServiceName) && ReadSetting("AsService") == "T")) {
    MessageBox("XARN can only be run from an Administrator account");
    return 0;
  }
  Config.AsService = ReadSetting("AsService") == "T";
  const std::string InstalledKey = std::string(ProductKey) + "\\Installed";
  if (OnNT && Config.AsService) {
    DWORD Disposition = 0;
    if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, InstalledKey, nullptr, &Disposition) != ERROR_SUCCESS)
      FatalExit({"", "Unable to create configuration in system registry...", "", "Message will close in 10 seconds."});
    if (Disposition == REG_OPENED_EXISTING_KEY) {
      WriteSetting("AsService", "F");
      ServiceCommand("", svUninstall, 2, false, {}, ServiceName, ServiceName);
      MessageBox("XARN is no longer running as a service");
      Config.AsService = false;
    }
  }
  RegDeleteKey(HKEY_LOCAL_MACHINE, InstalledKey);

  if (!Config.AsService) {
    NormalStart(Instance, false);
    return 0;
  }
  if (IsServiceStarting(ServiceName)) {
    Config.ShowIcon = ReadSetting("ShowIcon") == "T";
    TServiceCallbacks Callbacks;
    // Both return once the main window has handled its message.
    Callbacks.Stop = [] {
      if (XARN) SendMessage(XARN->Handle(), WM_SERVICE_STOP, 0, 0);
    };
    Callbacks.LogOff = [] {
      if (XARN) SendMessage(XARN->Handle(), WM_SERVICE_LOGOFF, 0, 0);
    };
    Callbacks.Run = [&Instance] { NormalStart(Instance, true); };
    ServiceCommand("", svRun, 0, Config.ShowIcon, Callbacks, ServiceName, ServiceName);
    return GStartFailed ? 1 : 0;
  }
  StartServiceByName(ServiceName);
  return 0;
}
