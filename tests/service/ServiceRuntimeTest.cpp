/*
 * Tests the service module's stop, start, install, uninstall and run commands against a fake
 * manager that logs every call it is asked and answers with scripted states or failures. The
 * fixture sends the module's one-second waits into a vector, so tests check how many waits
 * happened and how long each was without sleeping. Each test also gets a temporary store, read
 * back through GRegistry. The unit-text tests hand ServiceUnitText's output to systemd-analyze,
 * when it is installed, and check that it verifies and how exposed it rates. The last test
 * switches the platform id, so install, run and uninstall use start-up entries in the store and
 * never reach the manager.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "platform/Registry.h"
#include "service/GRegistry.h"
#include "service/ServiceRuntime.h"
#include "service/ServiceUnit.h"
#include "support/FakeManager.h"
#include "support/TestSupport.h"

namespace {

// The service module against the fake manager, with its console on, its
// seconds recorded instead of waited, and a store of its own.
class ServiceModuleTest : public ::testing::Test {
 protected:
  // The fake manager must be in place and the console on before any module call, so that commands
  // reach the fake and CaptureOutput sees their lines.
  void SetUp() override {
    // Whatever started the tests, this process is no service being started.
    ::unsetenv("INVOCATION_ID");
    ::unsetenv("NOTIFY_SOCKET");
    Manager.UseInThisProcess();
    EnableServiceConsole(true);
    // The hook captures this, so TearDown must clear it before the fixture and its Waits vector
    // are destroyed.
    SetServiceWait([this](int Milliseconds) { Waits.push_back(Milliseconds); });
  }
  void TearDown() override {
    // The wait hook and platform id are process-wide; left set, they would carry into the next
    // test.
    SetServiceWait(nullptr);
    SetServicePlatformId(0);
  }
  // Any unit file makes the fake manager treat the service as installed; its content does not
  // matter for these tests.
  void MarkInstalled() { WriteWholeFile(Manager.UnitFile(), "[Service]\n"); }
  // Counts only exact matches, so the same verb with other flags is not counted.
  int CallsOf(const std::string& Call) {
    auto Calls = Manager.Calls();
    return static_cast<int>(std::count(Calls.begin(), Calls.end(), Call));
  }
  std::string StoreText(const std::string& Key, const std::string& Name) {
    std::string Text;
    // "(none)" marks a missing value, so the expected strings can name both cases.
    return GRegistry.ReadText(Key, Name, Text) ? Text : "(none)";
  }

  TFakeManager Manager;
  TTempRegistry Store;
  std::vector<int> Waits;
};

// Only standard output is captured; anything the module writes to standard error is not part of
// the returned text.
std::string CaptureOutput(const std::function<void()>& Action) {
  ::testing::internal::CaptureStdout();
  Action();
  return ::testing::internal::GetCapturedStdout();
}

}  // namespace

// The first scripted state, "active", answers the check made before the stop is sent. Each of the
// three "deactivating" answers then prints one dot, and "inactive" ends the loop.
TEST_F(ServiceModuleTest, AStopWritesOneDotForEachSecondTheServiceIsStopping) {
  MarkInstalled();
  Manager.SetStates({"active", "deactivating", "deactivating", "deactivating", "inactive"});
  bool Stopped = false;
  std::string Output = CaptureOutput([&] { Stopped = StopServiceByName("XARN"); });
  EXPECT_TRUE(Stopped);
  EXPECT_EQ(Output, "Stopping Service XARN\n...\nService stopped\n");
  // A second before the first look, and one after each dot.
  EXPECT_EQ(Waits, std::vector<int>(4, 1000));
  // The stop is sent once and does not block; the module polls for the result instead of waiting
  // on the manager.
  EXPECT_EQ(CallsOf("stop --no-block xarn.service"), 1);
}

TEST_F(ServiceModuleTest, AStopEndsAsTheManagerAnswers) {
  struct StopCase {
    const char* Name;
    bool Installed;
    std::vector<std::string> States;
    const char* FailingVerb;
    const char* Output;
    bool StopAsked;
  };
  // A stopped ("inactive") or "failed" unit gets no stop request. A unit still "active" after the
  // stop is reported as failed with 16. A refused stop counts as stopped. A missing unit gives 2,
  // and a manager that fails every verb ("all") gives 1.
  for (const StopCase& Case : std::vector<StopCase>{
           {"not running: nothing to stop", true, {"inactive"}, nullptr, "Service stopped\n", false},
           {"a unit that failed is stopped", true, {"failed"}, nullptr, "Service stopped\n", false},
           {"still running after the stop", true, {"active"}, nullptr, "Failed to stop service 16\n", true},
           {"a stop the manager refuses counts as stopped", true, {"active"}, "stop", "Service stopped\n", true},
           {"no such service", false, {"inactive"}, nullptr, "Failed to stop service 2\n", false},
           {"no manager to ask", true, {"active"}, "all", "Failed to stop service 1\n", false},
       }) {
    SCOPED_TRACE(Case.Name);
    // Each case builds its own manager so scripted states and failures do not leak between cases.
    // Installing it replaces the fixture's Manager for this process.
    TFakeManager Fresh;
    Fresh.UseInThisProcess();
    if (Case.Installed) WriteWholeFile(Fresh.UnitFile(), "[Service]\n");
    Fresh.SetStates(Case.States);
    if (Case.FailingVerb) Fresh.Fail(Case.FailingVerb);
    // The return value is ignored here; only the printed lines and the stop calls are compared.
    std::string Output = CaptureOutput([] { StopServiceByName("XARN"); });
    EXPECT_EQ(Output, std::string("Stopping Service XARN\n") + Case.Output);
    auto Calls = Fresh.Calls();
    EXPECT_EQ(std::count(Calls.begin(), Calls.end(), "stop --no-block xarn.service"), Case.StopAsked ? 1 : 0);
  }
}

TEST_F(ServiceModuleTest, StartAsksTheManagerAndSaysHowItWent) {
  std::string Output = CaptureOutput([] { EXPECT_TRUE(StartServiceByName("XARN")); });
  EXPECT_EQ(Output, "Starting Service\nService started\n");
  EXPECT_EQ(Manager.Calls(), std::vector<std::string>{"start xarn.service"});

  // The failure code passed to the fake comes back unchanged in the printed line.
  Manager.Fail("start", 5);  // systemctl's "no such unit"
  Output = CaptureOutput([] { EXPECT_FALSE(StartServiceByName("XARN")); });
  EXPECT_EQ(Output, "Starting Service\nFailed to start service 5\n");
}

// An automatic start mode gives "enable" plus a tray entry in RunKey: XARNTray.exe in the
// program's own directory. Demand mode gives "disable" and no tray entry. The program path has a
// blank, so ExecStart must quote it.
TEST_F(ServiceModuleTest, InstallWritesTheUnitAndEnablesItForAnAutomaticStart) {
  struct InstallCase {
    int StartMode;
    bool Interactive;
    const char* Verb;
    const char* TrayEntry;
  };
  const std::string Program = "/srv/xarn server/xarn";
  for (const InstallCase& Case : std::vector<InstallCase>{
           {smAutomatic, true, "enable", "/srv/xarn server/XARNTray.exe"}, {smDemand, false, "disable", "(none)"}}) {
    SCOPED_TRACE(Case.Verb);
    TFakeManager Fresh;
    Fresh.UseInThisProcess();
    // The fixture's Store is shared across iterations, so the tray entry left by the automatic
    // case is removed before the next case.
    GRegistry.DeleteValueIfPresent(RunKey, "XARN");
    bool Installed = false;
    std::string Output = CaptureOutput(
        [&] { Installed = ServiceCommand(Program, svInstall, Case.StartMode, Case.Interactive, {}, "XARN", "XARN"); });
    EXPECT_TRUE(Installed);
    EXPECT_EQ(Output, "Installing service\nInstall Ok.\n");
    EXPECT_EQ(Fresh.Calls(), (std::vector<std::string>{"daemon-reload", std::string(Case.Verb) + " xarn.service"}));
    std::string Unit = ReadWholeFile(Fresh.UnitFile());
    EXPECT_NE(Unit.find("\nExecStart=\"/srv/xarn server/xarn\"\n"), std::string::npos) << Unit;
    // The unit passes the store path to the service, so the service reads the same store the
    // installer wrote.
    EXPECT_NE(Unit.find("\nEnvironment=\"XARN_REGISTRY=" + Store.Path() + "\"\n"), std::string::npos) << Unit;
    EXPECT_EQ(StoreText(RunKey, "XARN"), Case.TrayEntry);
  }
}

// However an install fails, the unit file is left as it was: an absent one stays absent and an
// existing one keeps its bytes. A program path with a quote gives 22, and start mode 2 is rejected
// with the RunMode message before anything is written.
TEST_F(ServiceModuleTest, AFailedInstallLeavesTheUnitsAsTheyWere) {
  struct FailCase {
    const char* Name;
    const char* Before;  // the unit file before, or none
    const char* FailingVerb;
    std::string Program;
    int StartMode;
    const char* Line;
  };
  for (const FailCase& Case : std::vector<FailCase>{
           {"the manager will not read units", nullptr, "daemon-reload", "/srv/xarn/xarn", smAutomatic,
            "CreateService fail (1)"},
           {"the manager will not enable it", "[Service]\nExecStart=/old/xarn\n", "enable", "/srv/xarn/xarn",
            smAutomatic, "CreateService fail (1)"},
           {"a program path systemd would not run", nullptr, nullptr, "/srv/\"xarn\"/xarn", smDemand,
            "CreateService fail (22)"},
           {"no start mode", nullptr, nullptr, "/srv/xarn/xarn", 2, "Call to InstallService without specified RunMode"},
       }) {
    SCOPED_TRACE(Case.Name);
    TFakeManager Fresh;
    Fresh.UseInThisProcess();
    if (Case.Before) WriteWholeFile(Fresh.UnitFile(), Case.Before);
    if (Case.FailingVerb) Fresh.Fail(Case.FailingVerb);
    // Starts true, so a false result proves that the call set it.
    bool Installed = true;
    std::string Output = CaptureOutput(
        [&] { Installed = ServiceCommand(Case.Program, svInstall, Case.StartMode, false, {}, "XARN", "XARN"); });
    EXPECT_FALSE(Installed);
    EXPECT_EQ(Output, std::string("Installing service\n") + Case.Line + "\n");
    if (Case.Before) {
      EXPECT_EQ(ReadWholeFile(Fresh.UnitFile()), Case.Before);
    } else {
      EXPECT_FALSE(std::filesystem::exists(Fresh.UnitFile()));
    }
  }
}

TEST_F(ServiceModuleTest, TheUnitTextIsOneSystemdAccepts) {
  // systemd's own checker reads the unit offline; it never asks the manager.
  auto Checker = RunProgram("/usr/bin/systemd-analyze", {"--version"});
  if (Checker.ExitCode != 0) GTEST_SKIP() << "systemd-analyze is not installed";
  TTempDir Dir;
  // The blank and the percent sign force quoting and escaping: in the expected ReadWritePaths line
  // the percent sign appears doubled.
  const std::string ProgramDir = Dir.File("a server 100%");  // a blank, and a specifier's sign
  std::filesystem::create_directories(ProgramDir + "/root");
  // A real executable at the program path lets systemd-analyze verify pass on the ExecStart check.
  std::filesystem::copy_file("/bin/true", ProgramDir + "/xarn");
  struct UnitCase {
    const char* Account;
    int Priority;
    int NodeMax;
    std::vector<std::string> Present;
    std::vector<std::string> Absent;
  };
  // The first case has no account, so it has no User= or AmbientCapabilities= line. It has no
  // PrivateTmp= either, so a tree under /tmp stays visible. Priority 2 with 16 nodes gives
  // Nice=-10 and LimitNOFILE=1024. The second case has priority 3 with 100 nodes, giving Nice=-20,
  // LimitNOFILE=1856 and no RestrictRealtime. The game directory inside the root is covered by the
  // root entry; the one outside gets a "-" prefix.
  const std::vector<UnitCase> Cases{
      // Run by hand from a tree under /tmp, as root: the tree stays visible.
      {"",
       2,
       16,
       {"Type=notify", "Restart=on-failure", "KillMode=mixed", "WantedBy=multi-user.target", "NoNewPrivileges=yes",
        "ProtectSystem=strict", "ProtectHome=yes", "UMask=0077", "RestrictRealtime=yes", "Nice=-10", "LimitNOFILE=1024",
        "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6",
        "ReadWritePaths=\"" + Dir.Path() + "/a server 100%%/root\" \"" + Dir.Path() + "\" \"-/srv/xarn games/b\""},
       {"PrivateTmp=yes", "User=", "AmbientCapabilities="}},
      // An account of its own, many nodes, realtime asked for.
      {"xarn",
       3,
       100,
       {"User=xarn", "Group=xarn", "AmbientCapabilities=CAP_NET_BIND_SERVICE", "LimitNOFILE=1856", "Nice=-20"},
       {"RestrictRealtime=yes"}},
  };
  for (const UnitCase& Case : Cases) {
    SCOPED_TRACE(Case.Account);
    TServiceUnitPlan Plan;
    Plan.ProgramPath = ProgramDir + "/xarn";
    Plan.StorePath = Dir.File("store \"1\".db");
    Plan.ServerRoot = ProgramDir + "/root";
    Plan.Account = Case.Account;
    // One game in the server's tree, one outside it, which alone is named.
    Plan.GameDirectories = {ProgramDir + "/root/games/a", "/srv/xarn games/b"};
    Plan.Priority = Case.Priority;
    Plan.NodeMax = Case.NodeMax;
    std::string Text;
    ASSERT_TRUE(ServiceUnitText(Plan, Text));
    WriteWholeFile(Dir.File("xarn.service"), Text);
    auto Verified = RunProgram("/usr/bin/systemd-analyze", {"verify", Dir.File("xarn.service")});
    EXPECT_EQ(Verified.ExitCode, 0) << Verified.Errors << Text;
    // The verifier can exit with 0 and still print warnings about the unit, so standard error must
    // also not mention it.
    EXPECT_EQ(Verified.Errors.find("xarn.service"), std::string::npos) << Verified.Errors << Text;
    for (const std::string& Line : Case.Present)
      EXPECT_NE(Text.find("\n" + Line + "\n"), std::string::npos) << Line << "\n" << Text;
    // Absent entries are line prefixes: "User=" fails on any User line, whatever its value.
    for (const std::string& Start : Case.Absent) EXPECT_EQ(Text.find("\n" + Start), std::string::npos) << Start;
  }

  // The checker does see a program that is not there.
  TServiceUnitPlan Missing;
  Missing.ProgramPath = Dir.File("nothing/xarn");
  Missing.StorePath = Dir.File("store.db");
  std::string Text;
  ASSERT_TRUE(ServiceUnitText(Missing, Text));
  WriteWholeFile(Dir.File("xarn.service"), Text);
  // A missing program must fail verification, which shows that the verifier really checks the unit
  // rather than passing everything.
  EXPECT_NE(RunProgram("/usr/bin/systemd-analyze", {"verify", Dir.File("xarn.service")}).ExitCode, 0);
}

// Rates a plan laid out as a package would lay it out, using systemd-analyze's offline security
// check.
TEST(ServiceUnit, PackagedUnitRatesAsExposedNoMoreThanOK) {
  auto Checker = RunProgram("/usr/bin/systemd-analyze", {"--version"});
  if (Checker.ExitCode != 0) GTEST_SKIP() << "systemd-analyze is not installed";
  TTempDir Dir;
  TServiceUnitPlan Plan;
  Plan.ProgramPath = "/usr/bin/xarn";
  Plan.StorePath = "/var/lib/xarn/registry.db";
  Plan.ServerRoot = "/var/lib/xarn";
  Plan.Account = "xarn";
  std::string Text;
  ASSERT_TRUE(ServiceUnitText(Plan, Text));
  WriteWholeFile(Dir.File("xarn.service"), Text);
  auto Rated = RunProgram("/usr/bin/systemd-analyze", {"security", "--offline=true", Dir.File("xarn.service")});
  size_t At = Rated.Output.find("Overall exposure level for xarn.service: ");
  ASSERT_NE(At, std::string::npos) << Rated.Output << Rated.Errors;
  // The number is parsed from right after the label; std::stod stops at the first character that
  // cannot be part of a number.
  double Exposure = std::stod(Rated.Output.substr(At + std::strlen("Overall exposure level for xarn.service: ")));
  // systemd calls anything below 5 "OK" (below 2 "SAFE").
  EXPECT_LT(Exposure, 5.0) << Rated.Output;
}

// Each case breaks exactly one rule: a relative path, a quote, a line end, a trailing blank, or a
// blank in the account. ServiceUnitText must refuse every one.
TEST(ServiceUnit, PathsAUnitCannotCarryAreRefused) {
  struct RefusedCase {
    const char* What;
    const char* Program;
    const char* Root;
    const char* Account;
  };
  for (auto Case : std::vector<RefusedCase>{{"relative program", "xarn", "/srv", ""},
                                            {"quote in the program", "/srv/x\"arn", "/srv", ""},
                                            {"line end in the root", "/srv/xarn", "/srv/a\nb", ""},
                                            {"blank at the root's end", "/srv/xarn", "/srv/a ", ""},
                                            {"relative root", "/srv/xarn", "srv", ""},
                                            {"blank in the account", "/srv/xarn", "/srv", "x arn"}}) {
    SCOPED_TRACE(Case.What);
    TServiceUnitPlan Plan;
    Plan.ProgramPath = Case.Program;
    Plan.StorePath = "/srv/registry.db";
    Plan.ServerRoot = Case.Root;
    Plan.Account = Case.Account;
    std::string Text;
    EXPECT_FALSE(ServiceUnitText(Plan, Text));
  }
}

// An "inactive" unit is not stopped and no wait happens. The module looks at its state, disables
// it, deletes the unit file, reloads the manager and removes the tray entry.
TEST_F(ServiceModuleTest, UninstallStopsRemovesAndForgetsTheUnit) {
  MarkInstalled();
  Manager.SetStates({"inactive"});
  ASSERT_TRUE(GRegistry.WriteText(RunKey, "XARN", true, "/srv/xarn/XARNTray.exe"));
  bool Removed = false;
  std::string Output = CaptureOutput([&] { Removed = ServiceCommand("", svUninstall, 2, false, {}, "XARN", "XARN"); });
  EXPECT_TRUE(Removed);
  // Not running: nothing is stopped and it goes at once.
  EXPECT_EQ(Output, "Uninstalling service\nService Uninstall Ok.\n");
  EXPECT_TRUE(Waits.empty());
  EXPECT_EQ(
      Manager.Calls(),
      (std::vector<std::string>{"show --property=ActiveState --property=LoadState --property=FragmentPath xarn.service",
                                "disable xarn.service", "daemon-reload"}));
  EXPECT_FALSE(std::filesystem::exists(Manager.UnitFile()));
  EXPECT_EQ(StoreText(RunKey, "XARN"), "(none)");
}

// With no unit file the failure names the missing unit. When every manager verb fails, the
// manager's message is printed instead and the unit file is kept.
TEST_F(ServiceModuleTest, UninstallFailsWithoutAManagerOrAService) {
  bool Removed = true;
  std::string Output = CaptureOutput([&] { Removed = ServiceCommand("", svUninstall, 2, false, {}, "XARN", "XARN"); });
  EXPECT_FALSE(Removed);
  EXPECT_EQ(Output, "Uninstalling service\nOpenService fail Unit xarn.service could not be found.\n");

  MarkInstalled();
  Manager.Fail("all");
  Output = CaptureOutput([&] { Removed = ServiceCommand("", svUninstall, 2, false, {}, "XARN", "XARN"); });
  EXPECT_FALSE(Removed);
  EXPECT_EQ(Output, "Uninstalling service\nOpenSCManager fail Failed to show: the fake manager was told to fail.\n");
  EXPECT_TRUE(std::filesystem::exists(Manager.UnitFile()));
}

// Mode 7 matches no command: the call returns true, prints nothing and asks the manager nothing.
TEST_F(ServiceModuleTest, AnyOtherModeDoesNothing) {
  std::string Output =
      CaptureOutput([] { EXPECT_TRUE(ServiceCommand("/srv/xarn/xarn", 7, 0, false, {}, "XARN", "XARN")); });
  EXPECT_EQ(Output, "");
  EXPECT_TRUE(Manager.Calls().empty());
}

// With NOTIFY_SOCKET unset the run fails with 107 and the Run callback is never invoked.
TEST_F(ServiceModuleTest, ARunWithoutAManagerToRunUnderFails) {
  ::unsetenv("NOTIFY_SOCKET");
  bool Ran = false;
  TServiceCallbacks Callbacks;
  Callbacks.Run = [&] { Ran = true; };
  std::string Output =
      CaptureOutput([&] { EXPECT_FALSE(ServiceCommand("", svRun, 0, false, Callbacks, "XARN", "XARN")); });
  EXPECT_FALSE(Ran);
  EXPECT_EQ(Output, "Running Service XARN\nStartServiceCtrlDispatcher fail (107)\n");
}

TEST_F(ServiceModuleTest, TheOlderFamilysPathsUseStartUpEntries) {
  // Platform id 1 is the older family, so IsNT reports false. The console is off, so nothing needs
  // capturing.
  SetServicePlatformId(1);
  EnableServiceConsole(false);
  EXPECT_FALSE(IsNT());
  // The starting check returns true here even though no manager started the process.
  EXPECT_TRUE(IsServiceStarting("XARN"));
  ASSERT_TRUE(ServiceCommand("/srv/xarn/xarn", svInstall, smAutomatic, false, {}, "XARN", "XARN"));
  EXPECT_EQ(StoreText(RunServicesKey, "XARN"), "/srv/xarn/xarn");
  EXPECT_EQ(StoreText(RunKey, "XARN"), "/srv/xarn/XARNTray.exe");
  bool Ran = false;
  TServiceCallbacks Callbacks;
  Callbacks.Run = [&] { Ran = true; };
  // Run needs no manager on this family and calls the body directly.
  EXPECT_TRUE(ServiceCommand("", svRun, 0, false, Callbacks, "XARN", "XARN"));
  EXPECT_TRUE(Ran);  // straight into the program body
  ASSERT_TRUE(ServiceCommand("", svUninstall, 2, false, {}, "XARN", "XARN"));
  EXPECT_EQ(StoreText(RunServicesKey, "XARN"), "(none)");
  EXPECT_EQ(StoreText(RunKey, "XARN"), "(none)");
  EXPECT_TRUE(Manager.Calls().empty());
}
