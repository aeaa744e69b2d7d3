#include "servctl/ServiceController.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <utility>

#include "config/RegCfig.h"
#include "platform/Console.h"
#include "platform/ProgramMark.h"
#include "platform/Registry.h"
#include "platform/SystemInfo.h"
#include "service/GRegistry.h"
#include "service/ServiceRuntime.h"

namespace {

const char* const ServiceName = "XARN";
constexpr int OpenAttempts = 11;
constexpr unsigned SubsystemGraphical = 2;
constexpr unsigned SubsystemConsole = 3;
// The server writes its configuration when it first runs; until then there
// is nothing to set up, and the operator is told so.
const char* const NoConfigurationLine = "XARN has no configuration yet; run XARN once before setting up its service";

std::string Upper(std::string Text) {
  for (char& Each : Text) Each = static_cast<char>(std::toupper(static_cast<unsigned char>(Each)));
  return Text;
}

void WriteUnable(const TProgramFileEntry& File) {
  WriteServiceLine("");
  WriteServiceLine("Unable to install/uninstall " + File.Shown + " as a service");
}

// Puts each file switched back to the subsystem it had.
void RestoreProgramFiles(const std::string& Directory, const std::string& ServerRoot,
                         const std::vector<unsigned>& Before) {
  std::vector<TProgramFileEntry> Files = ProgramFiles(Directory, ServerRoot);
  for (size_t Index = 0; Index < Before.size() && Index < Files.size(); ++Index)
    if (!SwitchSubsystem(Files[Index], Before[Index] == SubsystemConsole ? swToConsole : swToGraphical)) return;
}

// AsService is read and written there; a store this account cannot read
// would look empty, so it is said so rather than taken for one.
bool StoreReadable() {
  std::string Why;
  if (RegistryReadable(Why)) return true;
  WriteServiceLine("Cannot read the configuration store " + RegistryPath() + ": " + Why);
  return false;
}

// Why AsService could not be written, told apart: a store this account
// cannot read, a store it cannot write, or a server that has never run.
void WriteStoreFailure() {
  if (!StoreReadable()) return;
  HKEY Key;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, ConfigurationKey, &Key) == ERROR_SUCCESS)
    WriteServiceLine("Cannot write the configuration store " + RegistryPath() + ": " + RegistryLastError());
  else
    WriteServiceLine(NoConfigurationLine);
}

// AsService as it was, so that a failed command leaves it as it found it.
struct TAsService {
  bool Present = false;
  std::string Text;
  void Read() { Present = GRegistry.ReadText(ConfigurationKey, "AsService", Text); }
  void PutBack() const {
    if (Present)
      GRegistry.WriteText(ConfigurationKey, "AsService", false, Text);
    else
      GRegistry.DeleteValueIfPresent(ConfigurationKey, "AsService");
  }
};

// The server root the store names; empty when it names none (or cannot be read).
std::string StoredServerRoot() {
  std::string Root;
  GRegistry.ReadText(ConfigurationKey, "ServerRoot", Root);
  return Root;
}

void ShowHelp() {
  for (const char* Line :
       {"", "XARNSERV Command Line Help:", "", "Syntax:  XARNSERV [COMMAND]", "",
        "    Run XARNSERV with the following commands", "", "    INSTALL   - Install XARN to run as a service",
        "    UNINSTALL - Uninstall XARN service", "    START     - Start running XARN as a service (if installed)",
        "    STOP      - Stop currently running XARN service", "", "Press ENTER to exit..."})
    WriteServiceLine(Line);
  // Only somebody at a terminal can press Enter; a script goes on at once.
  if (ConsoleInputIsTerminal()) ConsoleWaitForEnter();
}

}  // namespace

std::vector<TProgramFileEntry> ProgramFiles(const std::string& Directory, const std::string& ServerRoot) {
  std::vector<TProgramFileEntry> Files{{"xarn", Directory + "/xarn"}};
  std::string Game = ResolveFileNoCase(ServerRoot.empty() ? Directory : ServerRoot, "Game");
  for (const char* Name : {"VNTREL.EXE", "QVEDIT.EXE", "UNIFORGE.EXE", "XENOSERV.EXE", "UPKEEP.EXE"})
    Files.push_back({std::string("Game/") + Name, ResolveFileNoCase(Game, Name)});
  return Files;
}

bool SwitchSubsystem(const TProgramFileEntry& File, int Mode, unsigned* Before) {
  TProgramFile Program;
  for (int Attempt = 1; !Program.Open(File.Path); ++Attempt) {
    ServiceWait(1000);
    if (Attempt == OpenAttempts) {
      WriteUnable(File);
      return false;
    }
  }
  unsigned char Header[64];
  long Got = Program.ReadStart(Header, sizeof Header);
  // A native program, or a script the system runs through the interpreter
  // its first line names.
  bool Native = Got >= 4 && std::memcmp(Header,
                                        "\x7f"
                                        "ELF",
                                        4) == 0;
  bool Script = Got >= 2 && Header[0] == '#' && Header[1] == '!' && Program.IsExecutable();
  if (!Program.IsRegular() || !(Native || Script)) {
    WriteServiceLine("Invalid file format");
    return false;
  }
  unsigned Subsystem = SubsystemGraphical;  // a program as built is a window program
  std::string Mark;
  int Error = Program.ReadMark(Mark);
  if (Error == 0) {
    Subsystem = SubsystemMarkValue(Mark);
  } else if (Error != ENODATA) {
    if (Error == ENOTSUP)
      WriteServiceLine("The file system of " + File.Shown + " keeps no extended attributes, which mark how it runs");
    else
      WriteUnable(File);
    return false;
  }
  if (Subsystem != SubsystemGraphical && Subsystem != SubsystemConsole) {
    WriteServiceLine("Unknown subsystem type " + std::to_string(Subsystem));
    return false;
  }
  if (Before) *Before = Subsystem;
  unsigned Wanted = Mode == swToConsole ? SubsystemConsole : SubsystemGraphical;
  if (Subsystem == Wanted) return true;
  if (Program.WriteMark(std::to_string(Wanted)) != 0) {
    WriteUnable(File);
    return false;
  }
  return true;
}

bool SwitchAllProgramFiles(const std::string& Directory, const std::string& ServerRoot, int Mode,
                           std::vector<unsigned>* Before) {
  std::vector<unsigned> Switched;
  for (const TProgramFileEntry& File : ProgramFiles(Directory, ServerRoot)) {
    unsigned Was = 0;
    if (!SwitchSubsystem(File, Mode, &Was)) {
      // Half a set-up is none: the files keep the set-up they all had.
      RestoreProgramFiles(Directory, ServerRoot, Switched);
      return false;
    }
    Switched.push_back(Was);
  }
  if (Before) *Before = std::move(Switched);
  return true;
}

void InstallCommand(const std::string& Directory) {
  const std::string Root = StoredServerRoot();
  std::vector<unsigned> Before;
  if (!SwitchAllProgramFiles(Directory, Root, swToConsole, &Before)) return;
  TAsService Previous;
  Previous.Read();
  if (!GRegistry.WriteText(ConfigurationKey, "AsService", false, "T")) {
    WriteStoreFailure();
    RestoreProgramFiles(Directory, Root, Before);
    return;
  }
  bool AutoRun = GRegistry.ReadFlag(ConfigurationKey, "AutoRun", false);
  bool ShowIcon = GRegistry.ReadFlag(ConfigurationKey, "ShowIcon", false);
  if (!ServiceCommand(Directory + "/xarn", svInstall, AutoRun ? smAutomatic : smDemand, ShowIcon, {}, ServiceName,
                      ServiceName)) {
    Previous.PutBack();
    RestoreProgramFiles(Directory, Root, Before);
  }
}

void UninstallCommand(const std::string& Directory) {
  const std::string Root = StoredServerRoot();
  std::vector<unsigned> Before;
  if (!SwitchAllProgramFiles(Directory, Root, swToGraphical, &Before)) return;
  TAsService Previous;
  Previous.Read();
  if (!GRegistry.WriteText(ConfigurationKey, "AsService", false, "F")) {
    WriteStoreFailure();
    RestoreProgramFiles(Directory, Root, Before);
    return;
  }
  if (!ServiceCommand("", svUninstall, smDemand, false, {}, ServiceName, ServiceName)) {
    Previous.PutBack();
    RestoreProgramFiles(Directory, Root, Before);
  }
}

int RunServiceController(int argc, char** argv) {
  EnsureStandardDescriptors();
  EnableServiceConsole(true);
  // Only the first argument counts.
  std::string Word = argc > 1 ? Upper(argv[1]) : "";
  if (!IsNT()) {
    WriteServiceLine("");
    WriteServiceLine("Only NT based OSs can run XARN as a service");
    return 0;
  }
  if (!IsAdministrator()) {
    WriteServiceLine("");
    WriteServiceLine("Only Administration accounts can configure the XARN service");
    return 0;
  }
  const std::string Directory = ProgramDir();
  if (Word == "INSTALL") {
    InstallCommand(Directory);
  } else if (Word == "UNINSTALL") {
    UninstallCommand(Directory);
  } else if (Word == "START") {
    if (StoreReadable() && GRegistry.ReadFlag(ConfigurationKey, "AsService", false)) StartServiceByName(ServiceName);
  } else if (Word == "STOP") {
    if (StoreReadable() && GRegistry.ReadFlag(ConfigurationKey, "AsService", false)) StopServiceByName(ServiceName);
  } else {
    ShowHelp();
  }
  return 0;
}
