#include "service/ServiceRuntime.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "config/RegCfig.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "platform/ServiceManager.h"
#include "platform/StopSignals.h"
#include "platform/SystemInfo.h"
#include "service/GRegistry.h"
#include "service/ServiceUnit.h"

namespace {

constexpr DWORD SERVICE_STOPPED = 1;
constexpr DWORD SERVICE_START_PENDING = 2;
constexpr DWORD SERVICE_STOP_PENDING = 3;
constexpr DWORD SERVICE_RUNNING = 4;
constexpr DWORD SERVICE_WIN32_OWN_PROCESS = 0x10;
constexpr DWORD SERVICE_INTERACTIVE_PROCESS = 0x100;
constexpr DWORD SERVICE_ACCEPT_STOP = 1;
constexpr DWORD StartWaitHintMs = 3000;
// The number of a stop that did not end with the service stopped.
constexpr int ErrorStillRunning = EBUSY;

struct TServiceStatus {
  DWORD ServiceType = SERVICE_WIN32_OWN_PROCESS;
  DWORD CurrentState = SERVICE_STOPPED;
  DWORD ControlsAccepted = 0;
  DWORD Win32ExitCode = 0;
  DWORD ServiceSpecificExitCode = 0;
  DWORD CheckPoint = 0;
  DWORD WaitHint = 0;
};

// The module's state: written by ServiceCommand, read and changed afterwards
// on the main thread only (the stop control arrives through the main loop).
struct TServiceModule {
  std::string Name = "XARN";
  std::string DisplayName = "XARN";
  TServiceCallbacks Callbacks;
  bool Interactive = false;
  TServiceStatus Status;
  int ErrorNumber = 0;  // of the last failure; what event-log entries carry
  bool Console = false;
};

TServiceModule GModule;
std::function<void(int)> GWait;
int GPlatformId = 0;

std::string Lower(std::string Text) {
  for (char& Each : Text) Each = static_cast<char>(std::tolower(static_cast<unsigned char>(Each)));
  return Text;
}

// What a systemctl run that failed stands for: its exit status, or why it
// could not run at all.
int ManagerError(const TManagerResult& Result) {
  if (Result.ExitCode > 0) return Result.ExitCode;
  return Result.SystemError ? Result.SystemError : 1;
}

// The system's words for the failure, without a closing full stop (the lines
// that carry it add their own).
std::string ManagerMessage(const TManagerResult& Result) {
  std::string Text = Result.Errors.substr(0, Result.Errors.find('\n'));
  if (Text.empty())
    Text = Result.SystemError ? SystemErrorText(Result.SystemError)
                              : "systemctl ended with exit status " + std::to_string(Result.ExitCode);
  while (!Text.empty() && (Text.back() == '.' || std::isspace(static_cast<unsigned char>(Text.back()))))
    Text.pop_back();
  return Text;
}

// The manager's own explanation goes to the operator beside our line.
void ShowManagerErrors(const TManagerResult& Result) {
  if (GModule.Console && !Result.Errors.empty()) std::cerr << Result.Errors << std::flush;
}

bool Succeeded(const TManagerResult& Result, TManagerResult* Failure = nullptr) {
  if (Result.ExitCode == 0) return true;
  GModule.ErrorNumber = ManagerError(Result);
  if (Failure) *Failure = Result;
  return false;
}

bool QueryProperties(const std::string& Unit, const std::vector<std::string>& Names,
                     std::map<std::string, std::string>& Values, TManagerResult* Failure = nullptr) {
  std::vector<std::string> Arguments{"show"};
  for (const std::string& Name : Names) Arguments.push_back("--property=" + Name);
  Arguments.push_back(Unit);
  TManagerResult Result = RunServiceManager(Arguments);
  if (!Succeeded(Result, Failure)) return false;
  std::istringstream Lines(Result.Output);
  for (std::string Line; std::getline(Lines, Line);) {
    size_t Equals = Line.find('=');
    if (Equals != std::string::npos) Values[Line.substr(0, Equals)] = Line.substr(Equals + 1);
  }
  return true;
}

bool QueryActiveState(const std::string& Unit, std::string& State, TManagerResult* Failure = nullptr) {
  std::map<std::string, std::string> Values;
  if (!QueryProperties(Unit, {"ActiveState"}, Values, Failure)) return false;
  State = Values["ActiveState"];
  return true;
}

bool IsStoppedState(const std::string& State) { return State == "inactive" || State == "failed"; }

std::string StatusNotification(const TServiceStatus& Status) {
  switch (Status.CurrentState) {
    case SERVICE_START_PENDING:
      return "STATUS=Starting\nEXTEND_TIMEOUT_USEC=" + std::to_string(uint64_t{Status.WaitHint} * 1000);
    case SERVICE_RUNNING:
      return "READY=1\nSTATUS=Running";
    case SERVICE_STOP_PENDING:
      return "STOPPING=1\nSTATUS=Stopping";
    default:
      // The end of the process is the manager's news that the service has
      // stopped; only a failure has something to add.
      return Status.Win32ExitCode ? "ERRNO=" + std::to_string(Status.Win32ExitCode) : "";
  }
}

bool SetStatus(DWORD State, DWORD ExitCode, DWORD WaitHint) {
  TServiceStatus& Status = GModule.Status;
  Status.ControlsAccepted = State == SERVICE_START_PENDING ? 0 : SERVICE_ACCEPT_STOP;
  Status.CurrentState = State;
  Status.Win32ExitCode = ExitCode;
  Status.WaitHint = WaitHint;
  Status.CheckPoint = State == SERVICE_RUNNING || State == SERVICE_STOPPED ? 0 : Status.CheckPoint + 1;
  std::string Notification = StatusNotification(Status);
  if (Notification.empty()) return true;
  int Result = NotifyServiceManager(Notification);
  if (Result > 0) return true;
  GModule.ErrorNumber = Result < 0 ? -Result : ENOTCONN;  // 0: nobody listens
  LogServiceEvent("SetServiceStatus");
  return false;
}

// The stop control (SIGTERM from the manager), on the main thread.
void StopControl() {
  SetStatus(SERVICE_STOP_PENDING, 0, 0);
  GModule.ErrorNumber = 0;
  if (GModule.Callbacks.Stop) GModule.Callbacks.Stop();
  SetStatus(SERVICE_STOPPED, static_cast<DWORD>(GModule.ErrorNumber), 0);
}

void ServiceMain() {
  TStopSignalWatcher Control(StopControl);
  int Error = 0;
  if (!Control.Active(&Error)) {
    GModule.ErrorNumber = Error;
    WriteServiceLine("RegisterServiceCtrlHandler fail (" + std::to_string(Error) + ")");
    SetStatus(SERVICE_STOPPED, static_cast<DWORD>(Error), 0);
    return;
  }
  // The log-off of a desktop user never reaches a system service here, so
  // there is no console control to hook and the log-off callback stays unused.
  TServiceStatus& Status = GModule.Status;
  Status.ServiceType = SERVICE_WIN32_OWN_PROCESS | (GModule.Interactive ? SERVICE_INTERACTIVE_PROCESS : 0);
  Status.ServiceSpecificExitCode = 0;
  Status.CheckPoint = 1;
  if (SetStatus(SERVICE_START_PENDING, 0, StartWaitHintMs)) {
    // The whole program runs in here, its main loop included.
    if (GModule.Callbacks.Run) GModule.Callbacks.Run();
    return;
  }
  WriteServiceLine("Failed starting service");
  SetStatus(SERVICE_STOPPED, static_cast<DWORD>(GModule.ErrorNumber), 0);
}

bool RunService() {
  WriteServiceLine("Running Service " + GModule.Name);
  if (!IsNT()) {
    if (RegisterServiceProcess(CurrentProcessId(), 1) != 1) return false;
    if (GModule.Callbacks.Run) GModule.Callbacks.Run();
    return true;
  }
  // The manager's notify socket is what a service talks to it through; a
  // process started without one has no manager to run under.
  if (!ServiceNotifySocketPresent()) {
    GModule.ErrorNumber = ENOTCONN;
    WriteServiceLine("StartServiceCtrlDispatcher fail (" + std::to_string(ENOTCONN) + ")");
    LogServiceEvent("StartServiceCtrlDispatcher Error!");
    return false;
  }
  ServiceMain();
  return true;
}

std::string DirectoryOf(const std::string& Path) {
  size_t Slash = Path.rfind('/');
  return Slash == std::string::npos ? "." : Path.substr(0, Slash);
}

bool ReadFile(const std::string& Path, std::string& Text) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) return false;
  std::ostringstream All;
  All << In.rdbuf();
  Text = All.str();
  return true;
}

// Written beside the target and renamed over it, so the manager never reads
// half a unit. 0, or the error number.
int WriteFileWhole(const std::string& Path, const std::string& Text) {
  std::string Temporary = Path + ".new";
  {
    std::ofstream Out(Temporary, std::ios::binary | std::ios::trunc);
    if (!Out) return errno ? errno : EACCES;
    Out << Text;
    Out.flush();
    if (!Out) {
      int Error = errno ? errno : EIO;
      std::filesystem::remove(Temporary);
      return Error;
    }
  }
  std::error_code Failure;
  std::filesystem::rename(Temporary, Path, Failure);
  if (Failure) std::filesystem::remove(Temporary);
  return Failure.value();
}

int SettingNumber(const std::string& Name, int Default) {
  std::string Text;
  if (!GRegistry.ReadText(ConfigurationKey, Name, Text)) return Default;
  char* End = nullptr;
  long Value = std::strtol(Text.c_str(), &End, 10);
  return End == Text.c_str() || *End || Value < 0 || Value > 255 ? Default : static_cast<int>(Value);
}

// The directories of the games the store holds (deleted ones left out).
std::vector<std::string> GameDirectories() {
  std::vector<std::string> Directories;
  const std::string GamesKey = std::string(ProductKey) + "\\Games";
  HKEY Games;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, GamesKey, &Games) != ERROR_SUCCESS) return Directories;
  std::string Name;
  for (DWORD Index = 0; RegEnumKeyEx(Games, Index, &Name, 255) == ERROR_SUCCESS; ++Index) {
    std::string Deleted, Directory;
    if (GRegistry.ReadText(GamesKey + "\\" + Name, "Deleted", Deleted) && Deleted == "F" &&
        GRegistry.ReadText(GamesKey + "\\" + Name, "Directory", Directory))
      Directories.push_back(Directory);
  }
  return Directories;
}

// Writes the unit, has the manager read it and enables it for an automatic
// start (or disables it for a start on demand). A failure puts back the
// unit that was there before, if any. 0, or the error number.
int CreateService(int StartMode, const std::string& ProgramPath) {
  std::error_code Ignored;
  std::string Store = std::filesystem::absolute(RegistryPath(), Ignored).lexically_normal().string();
  TServiceUnitPlan Plan;
  Plan.DisplayName = GModule.DisplayName;
  Plan.ProgramPath = ProgramPath;
  Plan.StorePath = Store;
  GRegistry.ReadText(ConfigurationKey, "ServerRoot", Plan.ServerRoot);
  GRegistry.ReadText(ConfigurationKey, "RunAs", Plan.Account);
  Plan.GameDirectories = GameDirectories();
  Plan.NodeMax = SettingNumber("NodeMax", Plan.NodeMax);
  Plan.Priority = SettingNumber("Priority", Plan.Priority);
  std::string Text;
  if (!ServiceUnitText(Plan, Text)) return EINVAL;
  const std::string Path = ServiceUnitPath(GModule.Name);
  const std::string Unit = ServiceUnitName(GModule.Name);
  std::string Before;
  bool Existed = ReadFile(Path, Before);
  if (int Error = WriteFileWhole(Path, Text)) return Error;
  auto PutBack = [&] {
    if (Existed)
      WriteFileWhole(Path, Before);
    else
      std::filesystem::remove(Path, Ignored);
    RunServiceManager({"daemon-reload"});
  };
  for (const std::vector<std::string>& Step :
       {std::vector<std::string>{"daemon-reload"},
        std::vector<std::string>{StartMode == smAutomatic ? "enable" : "disable", Unit}}) {
    TManagerResult Result = RunServiceManager(Step);
    if (Result.ExitCode != 0) {
      ShowManagerErrors(Result);
      PutBack();
      return ManagerError(Result);
    }
  }
  return 0;
}

bool InstallService(int StartMode, const std::string& ProgramPath) {
  WriteServiceLine("Installing service");
  const std::string TrayProgram = DirectoryOf(ProgramPath) + "/XARNTray.exe";
  if (!IsNT()) {
    if (!GRegistry.WriteText(RunServicesKey, GModule.Name, true, ProgramPath)) return false;
    return GRegistry.WriteText(RunKey, GModule.Name, true, TrayProgram);
  }
  if (StartMode != smAutomatic && StartMode != smDemand) {
    WriteServiceLine("Call to InstallService without specified RunMode");
    return false;
  }
  if (int Error = CreateService(StartMode, ProgramPath)) {
    GModule.ErrorNumber = Error;
    WriteServiceLine("CreateService fail (" + std::to_string(Error) + ")");
    return false;
  }
  WriteServiceLine("Install Ok.");
  if (GModule.Interactive) GRegistry.WriteText(RunKey, GModule.Name, true, TrayProgram);
  return true;
}

// Asks the manager to stop the unit, whose state is Current, and watches it
// go, a dot a second while it is stopping. True when it ends stopped.
bool StopService(const std::string& Unit, const std::string& Current) {
  if (IsStoppedState(Current)) return true;                                        // nothing runs
  if (RunServiceManager({"stop", "--no-block", Unit}).ExitCode != 0) return true;  // nothing it could stop
  ServiceWait(1000);
  std::string State, Last;
  bool Dotted = false;
  while (QueryActiveState(Unit, State)) {
    Last = State;
    if (State != "deactivating") break;
    WriteServiceText(".");
    Dotted = true;
    ServiceWait(1000);
  }
  if (Dotted) WriteServiceLine("");
  if (IsStoppedState(Last)) return true;
  if (!Last.empty()) GModule.ErrorNumber = ErrorStillRunning;
  return false;
}

// Disables the unit, removes it and has the manager forget it. Empty, or the
// system's words for the failure.
std::string DeleteService(const std::string& Unit) {
  TManagerResult Result = RunServiceManager({"disable", Unit});
  if (Result.ExitCode != 0) return ManagerMessage(Result);
  std::error_code Failure;
  std::filesystem::remove(ServiceUnitPath(GModule.Name), Failure);
  if (Failure) return SystemErrorText(Failure.value());
  Result = RunServiceManager({"daemon-reload"});
  if (Result.ExitCode != 0) return ManagerMessage(Result);
  return "";
}

// A unit the package installed cannot be removed without taking the file
// from the package: it is disabled and masked instead, so the manager no
// longer starts it, until an install writes a unit over the mask. Empty, or
// the system's words for the failure.
std::string MaskService(const std::string& Unit) {
  for (const char* Verb : {"disable", "mask"}) {
    TManagerResult Result = RunServiceManager({Verb, Unit});
    if (Result.ExitCode != 0) return ManagerMessage(Result);
  }
  return "";
}

bool UninstallService() {
  WriteServiceLine("Uninstalling service");
  if (!IsNT()) {
    bool RunServicesGone = GRegistry.DeleteValueIfPresent(RunServicesKey, GModule.Name);
    bool RunGone = GRegistry.DeleteValueIfPresent(RunKey, GModule.Name);
    return RunServicesGone && RunGone;
  }
  const std::string Unit = ServiceUnitName(GModule.Name);
  std::map<std::string, std::string> Values;
  TManagerResult Failure;
  if (!QueryProperties(Unit, {"ActiveState", "LoadState", "FragmentPath"}, Values, &Failure)) {
    WriteServiceLine("OpenSCManager fail " + ManagerMessage(Failure) + ".");
    return false;
  }
  // Ours is the unit install wrote; a package's unit lies elsewhere and is
  // the package's file. A masked unit is one already taken away.
  const bool Masked = Values["LoadState"] == "masked";
  const bool Ours = !Masked && FileExists(ServiceUnitPath(GModule.Name));
  const bool Packaged = !Masked && !Ours && Values["LoadState"] == "loaded" && !Values["FragmentPath"].empty();
  if (!Ours && !Packaged) {
    GModule.ErrorNumber = ENOENT;
    WriteServiceLine("OpenService fail Unit " + Unit + " could not be found.");
    return false;
  }
  // A server the manager is starting right now cannot wait for its own stop;
  // the manager does not stop a service before it has started either.
  if (!IsServiceStarting(GModule.Name) && !StopService(Unit, Values["ActiveState"])) return false;
  std::string Why = Ours ? DeleteService(Unit) : MaskService(Unit);
  if (!Why.empty()) {
    WriteServiceLine("DeleteService fail " + Why + ".");
    return false;
  }
  WriteServiceLine("Service Uninstall Ok.");
  GRegistry.DeleteValueIfPresent(RunKey, GModule.Name);
  return true;
}

}  // namespace

bool ServiceCommand(const std::string& ProgramPath, int Mode, int StartMode, bool Interactive,
                    const TServiceCallbacks& Callbacks, const std::string& Name, const std::string& DisplayName) {
  GModule.Name = Name;
  GModule.DisplayName = DisplayName;
  GModule.Callbacks = Callbacks;
  GModule.Interactive = Interactive;
  switch (Mode) {
    case svRun:
      return RunService();
    case svInstall:
      return InstallService(StartMode, ProgramPath);
    case svUninstall:
      return UninstallService();
    default:
      return true;
  }
}

bool IsNT() { return (GPlatformId ? GPlatformId : GetOSVersion().PlatformId) == 2; }

bool IsServiceStarting(const std::string& Name) {
  if (!IsNT()) return true;
  std::string Invocation = Lower(ServiceInvocationId());
  if (Invocation.empty() || !ServiceNotifySocketPresent()) return false;
  std::map<std::string, std::string> Values;
  if (!QueryProperties(ServiceUnitName(Name), {"ActiveState", "InvocationID"}, Values)) return false;
  return Values["ActiveState"] == "activating" && Lower(Values["InvocationID"]) == Invocation;
}

bool StartServiceByName(const std::string& Name) {
  WriteServiceLine("Starting Service");
  TManagerResult Result = RunServiceManager({"start", ServiceUnitName(Name)});
  if (Succeeded(Result)) {
    WriteServiceLine("Service started");
    return true;
  }
  ShowManagerErrors(Result);
  WriteServiceLine("Failed to start service " + std::to_string(GModule.ErrorNumber));
  return false;
}

bool StopServiceByName(const std::string& Name) {
  WriteServiceLine("Stopping Service " + Name);
  const std::string Unit = ServiceUnitName(Name);
  std::string State;
  bool Stopped = false;
  if (!QueryActiveState(Unit, State)) {
    // the manager cannot be reached; its number is kept
  } else if (!FileExists(ServiceUnitPath(Name))) {
    GModule.ErrorNumber = ENOENT;
  } else {
    Stopped = StopService(Unit, State);
  }
  WriteServiceLine(Stopped ? "Service stopped" : "Failed to stop service " + std::to_string(GModule.ErrorNumber));
  return Stopped;
}

bool ReportStartPending() { return !IsNT() || SetStatus(SERVICE_START_PENDING, 0, StartWaitHintMs); }

bool ReportRunning() { return !IsNT() || SetStatus(SERVICE_RUNNING, 0, 0); }

void ReportStartFailed(const std::string& Why) {
  WriteServiceLine("XARN cannot serve: " + Why);
  if (IsNT()) NotifyServiceManager("STATUS=Cannot serve: " + Why);
}

void ReportStopped() {
  SetStatus(SERVICE_STOP_PENDING, 0, 0);
  GModule.ErrorNumber = 0;
  SetStatus(SERVICE_STOPPED, static_cast<DWORD>(GModule.ErrorNumber), 0);
}

void EnableServiceConsole(bool Enabled) { GModule.Console = Enabled; }

void WriteServiceLine(const std::string& Text) {
  if (GModule.Console) std::cout << Text << '\n' << std::flush;
}

void WriteServiceText(const std::string& Text) {
  if (GModule.Console) std::cout << Text << std::flush;
}

void LogServiceEvent(const std::string& Text) {
  WriteEventLog(GModule.Name, {GModule.Name + " error: " + std::to_string(GModule.ErrorNumber), Text});
}

DWORD RegisterServiceProcess(DWORD, DWORD) { return 1; }

void SetServiceWait(std::function<void(int Milliseconds)> Wait) { GWait = std::move(Wait); }

void ServiceWait(int Milliseconds) {
  if (GWait) {
    GWait(Milliseconds);
    return;
  }
  long long Scaled = Milliseconds;
  if (const char* Second = std::getenv("XARN_SECOND_MS"); Second && *Second)
    Scaled = Milliseconds * std::clamp(std::atoll(Second), 0LL, 1000LL) / 1000;
  std::this_thread::sleep_for(std::chrono::milliseconds(Scaled));
}

void SetServicePlatformId(int PlatformId) { GPlatformId = PlatformId; }
