/*
 * Runs the built xarnserv controller as a child process in a temporary server directory. The
 * directory holds copies of xarn and the five game programs. The child's environment points it at
 * the fake manager and a private store, and makes each of its seconds last 5 ms. Tests judge the
 * controller only from outside: its standard output, the values under the Configuration key, the
 * "user.xarn.subsystem" attribute on each of the six programs, and the manager's call log. The
 * six-entry constants give the attribute values that tests expect in the order of Shown: "3"
 * console, "2" graphical, "(none)" for none. Many tests check that a command which fails puts the
 * marks and the AsService value back as they were.
 */
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <QProcess>
#include <algorithm>
#include <filesystem>

#include "platform/Registry.h"
#include "support/FakeManager.h"
#include "support/TestSupport.h"

namespace {

// The key under HKEY_LOCAL_MACHINE that holds the server's settings used here: AsService, AutoRun
// and ServerRoot.
const std::string Configuration = "Software\\Quenmark\\Vantrel Game Server\\Configuration";
// The programs as the controller names them in its messages. The order must match Marks and the
// six-entry constants below.
const std::vector<std::string> Shown{
    "xarn", "Game/VNTREL.EXE", "Game/QVEDIT.EXE", "Game/UNIFORGE.EXE", "Game/XENOSERV.EXE", "Game/UPKEEP.EXE"};

// The whole expected output; it ends with the Enter prompt, yet the controller must not wait for
// Enter.
const std::string HelpText =
    "\nXARNSERV Command Line Help:\n\nSyntax:  XARNSERV [COMMAND]\n\n"
    "    Run XARNSERV with the following commands\n\n"
    "    INSTALL   - Install XARN to run as a service\n"
    "    UNINSTALL - Uninstall XARN service\n"
    "    START     - Start running XARN as a service (if installed)\n"
    "    STOP      - Stop currently running XARN service\n\nPress ENTER to exit...\n";
const std::string NoConfiguration = "XARN has no configuration yet; run XARN once before setting up its service\n";

// Reads at most 64 bytes. Any error, including a missing file, yields "(none)", so a deleted
// program and an unmarked program look the same.
std::string MarkOf(const std::string& Path) {
  char Buffer[64];
  ssize_t Got = ::getxattr(Path.c_str(), "user.xarn.subsystem", Buffer, sizeof Buffer);
  return Got < 0 ? "(none)" : std::string(Buffer, static_cast<size_t>(Got));
}

// A server directory with copies of the controller, the server and the five
// game programs, a store of its own and the fake service manager. A second
// of the controller lasts 5 ms here.
class XarnServTest : public ::testing::Test {
 protected:
  // The programs are copied so that attributes the controller sets never touch the build tree.
  void SetUp() override {
    namespace fs = std::filesystem;
    fs::create_directories(Dir.File("GAME"));
    fs::copy_file(std::string(XARN_BINARY_DIR) + "/bin/xarnserv", Dir.File("xarnserv"));
    fs::copy_file(std::string(XARN_BINARY_DIR) + "/bin/xarn", Dir.File("xarn"));
    for (const char* Game : {"VNTREL.EXE", "QVEDIT.EXE", "UNIFORGE.EXE", "XENOSERV.EXE", "UPKEEP.EXE"})
      fs::copy_file(std::string(XARN_GAME_DIR) + "/" + Game, Dir.File(std::string("GAME/") + Game));
  }
  // The server has run once: its configuration exists.
  void Configure(const std::vector<std::pair<std::string, std::string>>& Values) {
    HKEY Key;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, Configuration, &Key), ERROR_SUCCESS);
    for (const auto& [Name, Value] : Values) ASSERT_EQ(RegSetString(Key, Name, Value), ERROR_SUCCESS);
  }
  std::string Setting(const std::string& Name) {
    HKEY Key;
    std::vector<uint8_t> Data;
    // Reads up to 100 bytes; a missing key or value both give "(none)".
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, Configuration, &Key) != ERROR_SUCCESS ||
        RegQueryValueEx(Key, Name, nullptr, &Data, 100) != ERROR_SUCCESS)
      return "(none)";
    return RegDataText(Data);
  }
  std::string FileOf(const std::string& ShownName) {
    // Strips the five-character "Game/" prefix and maps the rest into the GAME directory made in
    // SetUp.
    return ShownName == "xarn" ? Dir.File("xarn") : Dir.File("GAME/" + ShownName.substr(5));
  }
  std::vector<std::string> Marks() {
    std::vector<std::string> All;
    for (const std::string& Name : Shown) All.push_back(MarkOf(FileOf(Name)));
    return All;
  }
  // Starts from the fake manager's variables. The two service variables cannot be removed from a
  // map handed to the child, so they are set empty instead.
  std::map<std::string, std::string> Environment() {
    auto Variables = Manager.Environment();
    Variables["XARN_REGISTRY"] = Store.Path();
    Variables["XARN_SECOND_MS"] = "5";
    // Whatever started the tests, the controller is no service being started.
    Variables["INVOCATION_ID"] = "";
    Variables["NOTIFY_SOCKET"] = "";
    return Variables;
  }
  TProgramResult Run(const std::vector<std::string>& Arguments) {
    return RunProgram(Dir.File("xarnserv"), Arguments, Environment());
  }
  bool Called(const std::string& Call) {
    auto Calls = Manager.Calls();
    return std::find(Calls.begin(), Calls.end(), Call) != Calls.end();
  }

  TTempDir Dir;
  TTempRegistry Store;
  TFakeManager Manager;
};

// "3" is the console mark, as the tests that install and then read the marks show.
const std::vector<std::string> AllConsole(6, "3");
const std::vector<std::string> AllGraphical(6, "2");
const std::vector<std::string> Unmarked(6, "(none)");

}  // namespace

// Only the first argument is read, so "whatever INSTALL" still shows the help; every run exits
// with 0.
TEST_F(XarnServTest, AnyOtherWordShowsTheHelpAndAScriptNeverWaitsForEnter) {
  for (const std::vector<std::string>& Arguments :
       std::vector<std::vector<std::string>>{{}, {"HELP"}, {"whatever", "INSTALL"}}) {
    auto Result = Run(Arguments);
    EXPECT_EQ(Result.ExitCode, 0);
    EXPECT_EQ(Result.Output, HelpText);
  }
  // Its input stays open and nobody presses Enter: it still ends.
  QProcess Held;
  QProcessEnvironment Variables = QProcessEnvironment::systemEnvironment();
  for (const auto& [Name, Value] : Environment())
    Variables.insert(QString::fromStdString(Name), QString::fromStdString(Value));
  Held.setProcessEnvironment(Variables);
  Held.start(QString::fromStdString(Dir.File("xarnserv")), {});
  ASSERT_TRUE(Held.waitForStarted());
  EXPECT_TRUE(Held.waitForFinished(15000)) << "the help waited for Enter";
  EXPECT_EQ(Held.readAllStandardOutput().toStdString(), HelpText);
  // Showing the help marks no program.
  EXPECT_TRUE(Unmarked == Marks());
}

// Runs the build's own copy as nobody through runuser. It exits with 0 with the
// administrators-only message and never reaches the manager.
TEST_F(XarnServTest, OnlyAnAdministratorMayConfigureTheService) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
  Configure({{"AsService", "F"}});
  auto Result =
      RunProgram("/usr/sbin/runuser", {"-u", "nobody", "--", std::string(XARN_BINARY_DIR) + "/bin/xarnserv", "INSTALL"},
                 Environment());
  if (Result.Errors.find("Permission denied") != std::string::npos)
    GTEST_SKIP() << "the build is not readable by nobody";
  EXPECT_EQ(Result.ExitCode, 0) << Result.Errors;
  EXPECT_EQ(Result.Output, "\nOnly Administration accounts can configure the XARN service\n");
  EXPECT_TRUE(Manager.Calls().empty());
}

// The store is shared across cases, so Configure adds each value on top of the last. Only
// AsService "T" or "t" counts: "F", "yes" and a missing value all leave START and STOP silent,
// whatever the letter case of the word.
TEST_F(XarnServTest, StartAndStopDoNothingUnlessTheServerIsSetUpAsAService) {
  struct QuietCase {
    const char* Name;
    const char* AsService;  // none: the server never ran
  };
  for (const QuietCase& Case : std::vector<QuietCase>{{"never ran", nullptr}, {"clear", "F"}, {"not T", "yes"}}) {
    SCOPED_TRACE(Case.Name);
    if (Case.AsService) Configure({{"AsService", Case.AsService}});
    for (const char* Word : {"START", "stop", "Start", "STOP"}) {
      auto Result = Run({Word});
      EXPECT_EQ(Result.ExitCode, 0) << Word;
      EXPECT_EQ(Result.Output, "") << Word;
    }
  }
  EXPECT_TRUE(Manager.Calls().empty());
}

TEST_F(XarnServTest, StartAndStopAskTheManagerWhenSetUp) {
  // The first state is consumed by the check before the stop. Two "deactivating" answers give two
  // dots.
  Configure({{"AsService", "t"}});  // a lower-case t counts here
  WriteWholeFile(Manager.UnitFile(), "[Service]\n");
  auto Started = Run({"start"});
  EXPECT_EQ(Started.Output, "Starting Service\nService started\n");
  EXPECT_TRUE(Called("start xarn.service"));

  Manager.SetStates({"active", "deactivating", "deactivating", "inactive"});
  auto Stopped = Run({"STOP"});
  EXPECT_EQ(Stopped.ExitCode, 0);
  EXPECT_EQ(Stopped.Output, "Stopping Service XARN\n..\nService stopped\n");
  EXPECT_TRUE(Called("stop --no-block xarn.service"));
}

// AutoRun "T" gives "enable"; "F" or no value gives "disable". Every install sets AsService to T
// and marks all six programs console. With no ServerRoot, WorkingDirectory is the server
// directory.
TEST_F(XarnServTest, InstallMarksTheProgramsAndSetsUpTheUnit) {
  struct InstallCase {
    const char* Word;
    const char* AutoRun;  // none: not stored
    const char* Verb;
  };
  for (const InstallCase& Case : std::vector<InstallCase>{{"INSTALL", "T", "enable xarn.service"},
                                                          {"install", "F", "disable xarn.service"},
                                                          {"Install", nullptr, "disable xarn.service"}}) {
    SCOPED_TRACE(Case.Word);
    TTempRegistry FreshStore;
    TFakeManager FreshManager;
    std::vector<std::pair<std::string, std::string>> Values{{"AsService", "F"}};
    if (Case.AutoRun) Values.push_back({"AutoRun", Case.AutoRun});
    Configure(Values);
    auto Variables = FreshManager.Environment();
    Variables["XARN_REGISTRY"] = FreshStore.Path();
    // The server directory is shared across iterations, so marks left by the last install are
    // removed first.
    for (const std::string& Name : Shown) ::removexattr(FileOf(Name).c_str(), "user.xarn.subsystem");

    auto Result = RunProgram(Dir.File("xarnserv"), {Case.Word}, Variables);
    EXPECT_EQ(Result.ExitCode, 0);
    EXPECT_EQ(Result.Output, "Installing service\nInstall Ok.\n") << Result.Errors;
    EXPECT_TRUE(AllConsole == Marks());
    EXPECT_EQ(Setting("AsService"), "T");
    EXPECT_EQ(FreshManager.Calls(), (std::vector<std::string>{"daemon-reload", Case.Verb}));
    std::string Unit = ReadWholeFile(FreshManager.UnitFile());
    EXPECT_NE(Unit.find("\nExecStart=\"" + Dir.File("xarn") + "\"\n"), std::string::npos) << Unit;
    EXPECT_NE(Unit.find("\nWorkingDirectory=" + Dir.Path() + "\n"), std::string::npos) << Unit;
    EXPECT_NE(Unit.find("\nEnvironment=\"XARN_REGISTRY=" + FreshStore.Path() + "\"\n"), std::string::npos) << Unit;
  }
}

// With no configuration the controller still switches all six programs, then puts each back. That
// leaves "2" rather than no mark, and no manager call or unit file.
TEST_F(XarnServTest, InstallBeforeTheServerEverRanSwitchesAllSixAndBack) {
  auto Result = Run({"INSTALL"});
  EXPECT_EQ(Result.ExitCode, 0);
  EXPECT_EQ(Result.Output, NoConfiguration);
  // Every file was marked console, then put back: its mark now says so.
  EXPECT_TRUE(AllGraphical == Marks());
  EXPECT_EQ(Setting("AsService"), "(none)");
  EXPECT_TRUE(Manager.Calls().empty());
  EXPECT_FALSE(std::filesystem::exists(Manager.UnitFile()));
}

// Programs are switched in Shown order, and the command stops at the missing XENOSERV. INSTALL has
// switched four programs to "3" and puts them back to "2"; UPKEEP after the gap is never touched.
// UNINSTALL returns the four to "3", leaves UPKEEP at its installed "3", and keeps AsService at T.
TEST_F(XarnServTest, ACommandThatCannotSwitchEveryFilePutsBackTheOnesItSwitched) {
  // The usual case: a family without the expansion has no alien server.
  struct MissingCase {
    const char* Word;
    bool InstalledFirst;
    std::vector<std::string> MarksAfter;
    const char* AsServiceAfter;
  };
  for (const MissingCase& Case : std::vector<MissingCase>{
           {"INSTALL", false, {"2", "2", "2", "2", "(none)", "(none)"}, "F"},
           {"UNINSTALL", true, {"3", "3", "3", "3", "(none)", "3"}, "T"},
       }) {
    SCOPED_TRACE(Case.Word);
    TTempRegistry FreshStore;
    TFakeManager FreshManager;
    auto Variables = FreshManager.Environment();
    Variables["XARN_REGISTRY"] = FreshStore.Path();
    Variables["XARN_SECOND_MS"] = "5";
    Configure({{"AsService", "F"}});
    for (const std::string& Name : Shown) ::removexattr(FileOf(Name).c_str(), "user.xarn.subsystem");
    const std::string Alien = FileOf("Game/XENOSERV.EXE");
    // An earlier iteration deleted it, so it is restored before the optional install needs it.
    if (!std::filesystem::exists(Alien))
      std::filesystem::copy_file(std::string(XARN_GAME_DIR) + "/XENOSERV.EXE", Alien);
    if (Case.InstalledFirst) {
      ASSERT_EQ(RunProgram(Dir.File("xarnserv"), {"INSTALL"}, Variables).Output, "Installing service\nInstall Ok.\n");
      // Clearing the log leaves only the failing command's calls to check.
      FreshManager.ClearCalls();
    }
    std::filesystem::remove(Alien);

    auto Result = RunProgram(Dir.File("xarnserv"), {Case.Word}, Variables);
    EXPECT_EQ(Result.ExitCode, 0);
    EXPECT_EQ(Result.Output, "\nUnable to install/uninstall Game/XENOSERV.EXE as a service\n");
    EXPECT_TRUE(Case.MarksAfter == Marks()) << ::testing::PrintToString(Marks());
    EXPECT_EQ(Setting("AsService"), Case.AsServiceAfter);
    EXPECT_TRUE(FreshManager.Calls().empty());
  }
}

// A shell script in place of a game program is marked like the others.
TEST_F(XarnServTest, InstallMarksAGameProgramThatIsAScript) {
  Configure({{"AsService", "F"}});
  const std::string Upkeep = FileOf("Game/UPKEEP.EXE");
  std::filesystem::remove(Upkeep);
  WriteWholeFile(Upkeep, "#!/bin/sh\nexit 0\n");
  std::filesystem::permissions(Upkeep, std::filesystem::perms::owner_all);
  auto Result = Run({"INSTALL"});
  EXPECT_EQ(Result.Output, "Installing service\nInstall Ok.\n");
  EXPECT_TRUE(AllConsole == Marks());
}

// The marks are read on the link targets under lib/game, so the controller follows the links from
// ServerRoot. WorkingDirectory becomes ServerRoot, while ExecStart stays the xarn beside the
// controller.
TEST_F(XarnServTest, InstallMarksTheGamesOfTheServerRootWhereAPackageKeepsThemApart) {
  // As a package lays them out: the programs in one place, the game family in
  // another, linked into the server root's game folder.
  namespace fs = std::filesystem;
  fs::create_directories(Dir.File("lib"));
  fs::rename(Dir.File("GAME"), Dir.File("lib/game"));
  fs::create_directories(Dir.File("root/GAME"));
  for (const char* Game : {"VNTREL.EXE", "QVEDIT.EXE", "UNIFORGE.EXE", "XENOSERV.EXE", "UPKEEP.EXE"})
    fs::create_symlink(Dir.File(std::string("lib/game/") + Game), Dir.File(std::string("root/GAME/") + Game));
  Configure({{"AsService", "F"}, {"ServerRoot", Dir.File("root")}});

  auto Result = Run({"INSTALL"});
  EXPECT_EQ(Result.Output, "Installing service\nInstall Ok.\n") << Result.Errors;
  std::vector<std::string> Got{MarkOf(Dir.File("xarn"))};
  for (const char* Game : {"VNTREL.EXE", "QVEDIT.EXE", "UNIFORGE.EXE", "XENOSERV.EXE", "UPKEEP.EXE"})
    Got.push_back(MarkOf(Dir.File(std::string("lib/game/") + Game)));
  EXPECT_TRUE(AllConsole == Got);
  std::string Unit = ReadWholeFile(Manager.UnitFile());
  EXPECT_NE(Unit.find("\nExecStart=\"" + Dir.File("xarn") + "\"\n"), std::string::npos) << Unit;
  EXPECT_NE(Unit.find("\nWorkingDirectory=" + Dir.File("root") + "\n"), std::string::npos) << Unit;
}

// "active" answers the first three-property check, so a stop is sent; "inactive" answers the
// single-property poll, so no dot is printed. No daemon-reload follows. AsService becomes F and
// the programs, never marked here, stay unmarked.
TEST_F(XarnServTest, UninstallOfThePackagesUnitStopsItAndMasksIt) {
  // The package's unit file is the package's: the manager is told to stop,
  // disable and mask it; it is not deleted. Once masked, it is gone.
  Configure({{"AsService", "T"}});
  Manager.SetPackagedUnit("/lib/systemd/system/xarn.service");
  Manager.SetStates({"active", "inactive"});
  auto Result = Run({"UNINSTALL"});
  EXPECT_EQ(Result.Output, "Uninstalling service\nService Uninstall Ok.\n") << Result.Errors;
  EXPECT_EQ(
      Manager.Calls(),
      (std::vector<std::string>{"show --property=ActiveState --property=LoadState --property=FragmentPath xarn.service",
                                "stop --no-block xarn.service", "show --property=ActiveState xarn.service",
                                "disable xarn.service", "mask xarn.service"}));
  EXPECT_EQ(Setting("AsService"), "F");
  EXPECT_TRUE(Unmarked == Marks());

  // Once masked the unit counts as missing, so a second uninstall fails.
  Result = Run({"UNINSTALL"});
  EXPECT_EQ(Result.Output, "Uninstalling service\nOpenService fail Unit xarn.service could not be found.\n");
}

TEST_F(XarnServTest, AnAdministratorWhoseAccountCannotUseTheStoreIsToldWhy) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
  const group* Administrators = ::getgrnam("sudo");
  if (!Administrators) Administrators = ::getgrnam("wheel");
  if (!Administrators) GTEST_SKIP() << "no administrators' group on this machine";
  // The server has run (as root): its store is root's. The server directory
  // belongs to the administrator, who may mark its files.
  Configure({{"AsService", "F"}});
  namespace fs = std::filesystem;
  // uid and gid 65534 own the whole server directory, so that account may set attributes on the
  // programs.
  for (const fs::directory_entry& Entry : fs::recursive_directory_iterator(Dir.Path()))
    ASSERT_EQ(::chown(Entry.path().c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chown(Dir.Path().c_str(), 65534, 65534), 0);
  auto RunAsAdministrator = [&](const char* Word) {
    return RunProgram("/usr/bin/setpriv",
                      {"--reuid=65534", "--regid=65534", "--groups=" + std::to_string(Administrators->gr_gid), "--",
                       Dir.File("xarnserv"), Word},
                      Environment());
  };
  // Its directory is root's alone: the store cannot even be read.
  for (const char* Word : {"INSTALL", "UNINSTALL", "START", "STOP"}) {
    SCOPED_TRACE(Word);
    auto Result = RunAsAdministrator(Word);
    if (Result.Errors.find("Permission denied") != std::string::npos)
      GTEST_SKIP() << "the build is not reachable by nobody: " << Result.Errors;
    EXPECT_EQ(Result.ExitCode, 0) << Result.Errors;
    EXPECT_EQ(Result.Output, "Cannot read the configuration store " + Store.Path() + ": Permission denied\n");
  }
  // Open to read (the server, here this process, has it open): it is read, not written.
  const fs::perms Readable =
      fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
  fs::permissions(Store.Dir().Path(),
                  Readable | fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec);
  for (const fs::directory_entry& Entry : fs::directory_iterator(Store.Dir().Path()))
    fs::permissions(Entry.path(), Readable);
  // A readable but unwritable store lets INSTALL read the configuration and then fail on its
  // write. START reads AsService F and prints nothing.
  EXPECT_EQ(RunAsAdministrator("INSTALL").Output,
            "Cannot write the configuration store " + Store.Path() + ": attempt to write a readonly database\n");
  EXPECT_EQ(RunAsAdministrator("START").Output, "");  // it is no service

  // The marks end graphical, AsService stays F and the manager is never asked anything.
  EXPECT_TRUE(AllGraphical == Marks()) << ::testing::PrintToString(Marks());
  EXPECT_EQ(Setting("AsService"), "F");
  EXPECT_TRUE(Manager.Calls().empty());
}

// A program that already carries "3" counts as switched, and the install still succeeds.
TEST_F(XarnServTest, InstallCountsAFileAlreadyMarkedConsoleAsSwitched) {
  Configure({{"AsService", "F"}});
  const std::string Game = FileOf("Game/VNTREL.EXE");
  ASSERT_EQ(::setxattr(Game.c_str(), "user.xarn.subsystem", "3", 1, 0), 0);
  auto Result = Run({"INSTALL"});
  EXPECT_EQ(Result.Output, "Installing service\nInstall Ok.\n");
  EXPECT_TRUE(AllConsole == Marks());
}

// The manager's refusal appears on standard error, while the output prints code 1. The marks,
// AsService and the unit file all return to how they were before the install.
TEST_F(XarnServTest, AnInstallTheManagerRefusesPutsEverythingBack) {
  Configure({{"AsService", "F"}, {"AutoRun", "T"}});
  Manager.Fail("enable");
  auto Result = Run({"INSTALL"});
  EXPECT_EQ(Result.ExitCode, 0);
  EXPECT_EQ(Result.Output, "Installing service\nCreateService fail (1)\n");
  EXPECT_NE(Result.Errors.find("the fake manager was told to fail"), std::string::npos);
  EXPECT_TRUE(AllGraphical == Marks());
  EXPECT_EQ(Setting("AsService"), "F");
  EXPECT_FALSE(std::filesystem::exists(Manager.UnitFile()));
}

TEST_F(XarnServTest, UninstallWhileTheServiceStopsWritesADotASecondAndRemovesIt) {
  Configure({{"AsService", "F"}});
  ASSERT_EQ(Run({"INSTALL"}).Output, "Installing service\nInstall Ok.\n");
  Manager.ClearCalls();
  // The first "deactivating" answers the check before the stop; the next two give the two dots,
  // and "inactive" lets the removal go ahead.
  Manager.SetStates({"deactivating", "deactivating", "deactivating", "inactive"});
  auto Result = Run({"uninstall"});
  EXPECT_EQ(Result.ExitCode, 0);
  EXPECT_EQ(Result.Output, "Uninstalling service\n..\nService Uninstall Ok.\n");
  EXPECT_TRUE(AllGraphical == Marks());
  EXPECT_EQ(Setting("AsService"), "F");
  EXPECT_FALSE(std::filesystem::exists(Manager.UnitFile()));
  EXPECT_TRUE(Called("stop --no-block xarn.service"));
  EXPECT_TRUE(Called("disable xarn.service"));
}

// The failure comes before any program is switched, so nothing needs putting back.
TEST_F(XarnServTest, UninstallWithNoServiceInstalledLeavesEverythingAsItWas) {
  Configure({{"AsService", "F"}});
  auto Result = Run({"UNINSTALL"});
  EXPECT_EQ(Result.Output, "Uninstalling service\nOpenService fail Unit xarn.service could not be found.\n");
  // Not a service before, not one now: the server still starts as a program.
  EXPECT_EQ(Setting("AsService"), "F");
  EXPECT_TRUE(Unmarked == Marks());
}

TEST_F(XarnServTest, AnUninstallThatFailsPutsTheServiceSetUpBack) {
  Configure({{"AsService", "F"}});
  ASSERT_EQ(Run({"INSTALL"}).Output, "Installing service\nInstall Ok.\n");
  // The unit never leaves "active", so nothing follows the header line. AsService returns to T,
  // the programs to console, and the unit file stays.
  Manager.SetStates({"active"});  // it will not stop
  auto Result = Run({"UNINSTALL"});
  EXPECT_EQ(Result.Output, "Uninstalling service\n");
  EXPECT_EQ(Setting("AsService"), "T");
  EXPECT_TRUE(AllConsole == Marks());
  EXPECT_TRUE(std::filesystem::exists(Manager.UnitFile()));
}
