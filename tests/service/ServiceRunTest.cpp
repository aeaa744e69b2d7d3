/*
 * Runs the built server program the way a service manager would and checks what it reports and
 * when. The fixture writes a configuration into a temporary registry store and binds a datagram
 * socket that plays the manager's notify end. It also prepares a test manager whose environment
 * and invocation id the launch reuses. Tests read notifications strictly in order through
 * ExpectARunToItsReadiness and ExpectAStopToItsEnd, then check the exit, the merged output and the
 * log file. Further cases cover failures before readiness, starts by hand, the window mark, and
 * install and uninstall by the controller over a running service.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>

#include "platform/InstanceLock.h"
#include "platform/Registry.h"
#include "support/FakeManager.h"
#include "support/LoopbackClient.h"
#include "support/TestSupport.h"

namespace {

// XARN_BINARY_DIR is a macro fixed at compile time; starts use this program unless given another
// path.
const std::string Program = std::string(XARN_BINARY_DIR) + "/bin/xarn";
const std::string Configuration = "Software\\Quenmark\\Vantrel Game Server\\Configuration";
const std::string Invocation = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";

// Each string is the exact text of one datagram, with newline-separated assignments;
// EXTEND_TIMEOUT_USEC=3000000 asks for 3 more seconds.
const std::string StartPending = "STATUS=Starting\nEXTEND_TIMEOUT_USEC=3000000";
const std::string Running = "READY=1\nSTATUS=Running";
const std::string StopPending = "STOPPING=1\nSTATUS=Stopping";

// True while some process holds the instance lock under this name.
bool ServerRunning() { return TInstanceLock("101868052171").Exists(); }

// The manager's end of the notify socket: what a service reports arrives here.
class TNotifySocket {
 public:
  // Binding creates the socket file; on failure the descriptor is closed and set to -1, which
  // Bound reports. The zeroed address keeps a terminating byte after strncpy.
  explicit TNotifySocket(const std::string& Path) : FPath(Path) {
    FSocket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un Address{};
    Address.sun_family = AF_UNIX;
    std::strncpy(Address.sun_path, Path.c_str(), sizeof Address.sun_path - 1);
    if (::bind(FSocket, reinterpret_cast<sockaddr*>(&Address), sizeof Address) != 0) {
      ::close(FSocket);
      FSocket = -1;
    }
  }
  // Unlinks the path even if binding failed.
  ~TNotifySocket() {
    if (FSocket >= 0) ::close(FSocket);
    ::unlink(FPath.c_str());
  }
  bool Bound() const { return FSocket >= 0; }
  // The next notification; empty when none came in time.
  std::string Next(int TimeoutMs = 30000) {
    // Returns one datagram per call. A timeout gives an empty string, and so does an unbound
    // socket, because poll skips a negative descriptor and returns 0.
    pollfd Watched{FSocket, POLLIN, 0};
    if (::poll(&Watched, 1, TimeoutMs) != 1) return "";
    char Buffer[4096];
    // A datagram longer than 4096 bytes would be cut.
    ssize_t Got = ::recv(FSocket, Buffer, sizeof Buffer, 0);
    return Got > 0 ? std::string(Buffer, static_cast<size_t>(Got)) : "";
  }

 private:
  std::string FPath;
  int FSocket = -1;
};

// XARN set up as a service, on a store, a server directory and a fake
// service manager of its own; the tests start it as systemd would.
class ServiceRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Refuses to run while another server holds the instance lock.
    ASSERT_FALSE(ServerRunning()) << "a server is already running on this machine";
    ASSERT_TRUE(Notify.Bound());
    HKEY Key;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, Configuration, &Key), ERROR_SUCCESS);
    // Every value is stored as a string; ServerRoot is the temporary directory and Port the
    // fixture's free port.
    for (const auto& [Name, Value] : std::vector<std::pair<std::string, std::string>>{{"Installed", "T"},
                                                                                      {"ServerRoot", Root.Path()},
                                                                                      {"Port", std::to_string(Port)},
                                                                                      {"AdminPort", "0"},
                                                                                      {"Log", "T"},
                                                                                      {"Priority", "1"},
                                                                                      {"AsService", "T"},
                                                                                      {"ShowIcon", "F"}})
      ASSERT_EQ(RegSetString(Key, Name, Value), ERROR_SUCCESS);
    // The same id goes into the service's environment; the hand-start cases use a different id or
    // none.
    Manager.SetInvocation(Invocation);
    Manager.SetStates({"activating"});
  }
  void TearDown() override {
    // Kills a server a failed assertion left behind, so the next test's lock check passes.
    if (Server.state() != QProcess::NotRunning) {
      Server.kill();
      Server.waitForFinished();
    }
  }
  // What the manager puts into a service's environment, and the fake on PATH.
  std::map<std::string, std::string> ServiceEnvironment() {
    // Begins with the manager's environment and points every start at this test's store, notify
    // socket and invocation.
    auto Variables = Manager.Environment();
    Variables["XARN_REGISTRY"] = Store.Path();
    Variables["NOTIFY_SOCKET"] = NotifyPath;
    Variables["INVOCATION_ID"] = Invocation;
    return Variables;
  }
  // Extra variables are set over the manager's; an empty value removes one.
  // Through: a command the program is started through (its path follows the
  // command's last word), to start it with fewer rights or in a namespace.
  void StartAsTheManagerWould(const std::string& Path = Program, const std::map<std::string, std::string>& Extra = {},
                              const std::vector<std::string>& Through = {}) {
    // Begins with this process's environment, so variables not mentioned are inherited.
    QProcessEnvironment Variables = QProcessEnvironment::systemEnvironment();
    for (const auto& [Name, Value] : ServiceEnvironment())
      Variables.insert(QString::fromStdString(Name), QString::fromStdString(Value));
    for (const auto& [Name, Value] : Extra) {
      if (Value.empty())
        Variables.remove(QString::fromStdString(Name));
      else
        Variables.insert(QString::fromStdString(Name), QString::fromStdString(Value));
    }
    Server.setProcessEnvironment(Variables);
    Server.setWorkingDirectory(QString::fromStdString(Root.Path()));
    // Merged so readAll returns standard output and errors together.
    Server.setProcessChannelMode(QProcess::MergedChannels);
    QStringList Words;
    // Through[0] is the program started, followed by its remaining words and then Path. For
    // example, setpriv with three options and '--' runs setpriv with those words and then the
    // server's path.
    for (size_t Index = 1; Index < Through.size(); ++Index) Words << QString::fromStdString(Through[Index]);
    if (!Through.empty()) Words << QString::fromStdString(Path);
    Server.start(QString::fromStdString(Through.empty() ? Path : Through[0]), Words);
    ASSERT_TRUE(Server.waitForStarted());
  }
  // Each Next waits up to 30 s, so a missing or out-of-order report fails here.
  void ExpectARunToItsReadiness() {
    EXPECT_EQ(Notify.Next(), StartPending);  // the service's own start
    EXPECT_EQ(Notify.Next(), StartPending);  // the server's, before its windows
    EXPECT_EQ(Notify.Next(), Running);
  }
  // After the stop: only reports of stopping, then the end with exit code 0.
  void ExpectAStopToItsEnd() {
    EXPECT_EQ(Notify.Next(), StopPending);
    // Gives the process up to 30 s to end.
    ASSERT_TRUE(Server.waitForFinished(30000));
    EXPECT_EQ(Server.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(Server.exitCode(), 0);
    // Drains what is left, 100 ms per wait; each leftover must be another stop report.
    for (std::string More = Notify.Next(100); !More.empty(); More = Notify.Next(100)) EXPECT_EQ(More, StopPending);
    std::string Output = Server.readAll().toStdString();
    EXPECT_NE(Output.find("Running Service XARN\n"), std::string::npos) << Output;
    EXPECT_EQ(Output.find("runtime error"), std::string::npos) << Output;
    // The log is read from the server root, the directory configured above.
    EXPECT_NE(ReadWholeFile(Root.File("XARN.LOG")).find("DEINIT: Closing player listener..."), std::string::npos);
  }

  TTempRegistry Store;
  TTempDir Root;
  TFakeManager Manager;
  const uint16_t Port = FreePort();
  const std::string NotifyPath = Root.File("notify");
  TNotifySocket Notify{NotifyPath};
  QProcess Server;
};

}  // namespace

TEST_F(ServiceRunTest, AServiceReportsItsStartAndStopsInOrderOnTheManagersSignal) {
  StartAsTheManagerWould();
  ExpectARunToItsReadiness();
  TLoopbackClient Caller;
  // Retries the connection for up to 15 s until the listener accepts.
  ASSERT_TRUE(PumpUntil([&] { return Caller.Connect(Port); }, 15000));
  // A non-empty result means the server's opening bytes arrived, so the session is live before the
  // stop.
  ASSERT_NE(Caller.ReceiveUntil(std::string("\xff\xfd\xf6")), "");
  ::kill(static_cast<pid_t>(Server.processId()), SIGTERM);  // systemctl stop
  std::string Told;
  // The caller must get the shutdown message and the end of its connection before the service
  // reports its stop.
  EXPECT_TRUE(Caller.WaitForEnd(&Told, 15000));
  EXPECT_NE(Told.find("\aThe server is shutting down.\r\n"), std::string::npos) << Told;
  Caller.Close();
  ExpectAStopToItsEnd();
}

TEST_F(ServiceRunTest, AServiceThatShutsItselfDownReportsItsStop) {
  StartAsTheManagerWould();
  ExpectARunToItsReadiness();
  // Waits until the instance lock is held before sending the command.
  ASSERT_TRUE(PumpUntil([] { return ServerRunning(); }, 15000));
  // Run with the notify socket and invocation id emptied, as in the shell case of the hand-start
  // test.
  auto Shutdown = RunProgram(Program, {"SHUTDOWN"},
                             {{"XARN_REGISTRY", Store.Path()}, {"NOTIFY_SOCKET", ""}, {"INVOCATION_ID", ""}});
  EXPECT_EQ(Shutdown.ExitCode, 0);
  ExpectAStopToItsEnd();
}

TEST_F(ServiceRunTest, AServiceThatCannotServeIsNeverReportedReadyAndEndsWithAFailure) {
  // Each says why in one line, on the output (the journal) and, where the
  // server root can be written, in the log.
  struct FailedCase {
    const char* Name;
    bool HoldPort;
    std::string PlayerPort;            // empty: the fixture's
    std::vector<std::string> Through;  // empty: started as the manager starts it
    std::string Line;                  // "ROOT" stands for the server root
    bool NeedsRoot;
  };
  // Run by sh -c with the server root as $0. It bind-mounts the root onto itself, remounts that
  // read-only, then execs the remaining words, which StartAsTheManagerWould ends with the
  // program's path.
  const std::string Sandbox = "mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\" \"$0\" && exec \"$@\"";
  // If the file cannot be read, FirstOpenPort keeps 1024.
  std::ifstream Unprivileged("/proc/sys/net/ipv4/ip_unprivileged_port_start");
  int FirstOpenPort = 1024;
  Unprivileged >> FirstOpenPort;
  for (const FailedCase& Case : std::vector<FailedCase>{
           {"another program holds the player port", true, "", {}, "Error binding player listener (10048)", false},
           {"a port below 1024 without the capability",
            false,
            "1",
            {"setpriv", "--bounding-set=-net_bind_service", "--inh-caps=-net_bind_service", "--"},
            "Error binding player listener (10013): port 1 is below 1024 and needs root or the capability "
            "CAP_NET_BIND_SERVICE",
            true},
           {"the server root on a file system mounted read-only",
            false,
            "",
            {"unshare", "--mount", "--propagation", "private", "--", "sh", "-c", Sandbox, Root.Path()},
            "Account root cannot write ROOT: Read-only file system",
            true},
       }) {
    SCOPED_TRACE(Case.Name);
    if (Case.NeedsRoot && ::geteuid() != 0) {
      std::cout << "[  SKIPPED ] " << Case.Name << ": needs root to take a right away or mount\n";
      continue;
    }
    // When the first unprivileged port is 1 or lower, port 1 needs no right and the case cannot
    // fail.
    if (Case.PlayerPort == "1" && FirstOpenPort <= 1) {
      std::cout << "[  SKIPPED ] " << Case.Name << ": every port is open to every account here\n";
      continue;
    }
    std::string Line = Case.Line;
    // Replaces the first 'ROOT' with the actual root path.
    if (size_t At = Line.find("ROOT"); At != std::string::npos) Line.replace(At, 4, Root.Path());
    // A line naming the root is about the root itself, so no log is expected there; any other line
    // must also reach the log.
    const bool Logged = Line.find(Root.Path()) == std::string::npos;
    // Removed so the log check sees only this case's run.
    std::filesystem::remove(Root.File("XARN.LOG"));
    HKEY Key;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, Configuration, &Key), ERROR_SUCCESS);
    // Written every case, so a port set by an earlier case does not carry over.
    ASSERT_EQ(RegSetString(Key, "Port", Case.PlayerPort.empty() ? std::to_string(Port) : Case.PlayerPort),
              ERROR_SUCCESS);
    int Holder = -1;
    if (Case.HoldPort) {
      // On every address, as another program would.
      Holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      ASSERT_GE(Holder, 0);
      int On = 1;
      ::setsockopt(Holder, SOL_SOCKET, SO_REUSEADDR, &On, sizeof On);
      sockaddr_in Address{};
      Address.sin_family = AF_INET;
      Address.sin_port = htons(Port);
      // The zeroed address binds the wildcard address, so the server's bind on Port must fail.
      ASSERT_EQ(::bind(Holder, reinterpret_cast<sockaddr*>(&Address), sizeof Address), 0);
      ASSERT_EQ(::listen(Holder, 1), 0);
    }
    StartAsTheManagerWould(Program, {}, Case.Through);
    EXPECT_EQ(Notify.Next(), StartPending);
    EXPECT_EQ(Notify.Next(), StartPending);
    // The third report names the failure in place of readiness.
    EXPECT_EQ(Notify.Next(), "STATUS=Cannot serve: " + Line);
    ASSERT_TRUE(Server.waitForFinished(30000));
    // Released only after the server ended, so the port stayed taken for its whole attempt.
    if (Holder >= 0) ::close(Holder);
    EXPECT_EQ(Server.exitStatus(), QProcess::NormalExit);
    EXPECT_NE(Server.exitCode(), 0);
    for (std::string More = Notify.Next(100); !More.empty(); More = Notify.Next(100))
      EXPECT_EQ(More.find("READY=1"), std::string::npos) << More;
    std::string Output = Server.readAll().toStdString();
    EXPECT_NE(Output.find("XARN cannot serve: " + Line + "\n"), std::string::npos) << Output;
    if (Logged) {
      EXPECT_NE(ReadWholeFile(Root.File("XARN.LOG")).find(Line), std::string::npos);
    }
    EXPECT_FALSE(ServerRunning());
  }
}

TEST_F(ServiceRunTest, AStartByHandAsksTheManagerToStartTheService) {
  struct HandCase {
    const char* Name;
    std::string NotifySocket;
    std::string InvocationId;
    const char* State;
  };
  // Three starts the manager did not make: no notify socket, another unit's id, and this unit's id
  // while the manager reports it active. Each must ask the manager to start xarn.service and
  // return without serving.
  for (const HandCase& Case : std::vector<HandCase>{
           {"from a shell", "", "", "inactive"},
           {"from another unit", NotifyPath, "ffffffffffffffffffffffffffffffff", "activating"},
           {"while the unit runs already", NotifyPath, Invocation, "active"},
       }) {
    SCOPED_TRACE(Case.Name);
    // Drops the previous case's calls so the search below sees only this run.
    Manager.ClearCalls();
    Manager.SetStates({Case.State});
    auto Variables = ServiceEnvironment();
    Variables["NOTIFY_SOCKET"] = Case.NotifySocket;
    Variables["INVOCATION_ID"] = Case.InvocationId;
    auto Result = RunProgram(Program, {}, Variables);
    EXPECT_EQ(Result.ExitCode, 0);
    EXPECT_EQ(Result.Output, "Starting Service\nService started\n") << Result.Errors;
    auto Calls = Manager.Calls();
    EXPECT_NE(std::find(Calls.begin(), Calls.end(), "start xarn.service"), Calls.end());
    EXPECT_FALSE(ServerRunning());
    // Waits only 100 ms.
    EXPECT_EQ(Notify.Next(100), "");  // no report from a process the manager did not start
  }
}

TEST_F(ServiceRunTest, OnlyTheServiceTheManagerStartsGoesWithoutAWindowWhateverTheMark) {
  // A display that does not exist: a program that opens windows cannot even start.
  const std::map<std::string, std::string> NoDisplay{
      {"DISPLAY", ":97"}, {"QT_QPA_PLATFORM", ""}, {"WAYLAND_DISPLAY", ""}};
  // A program file left marked for the service, with the server no longer
  // one: started by hand, it is the operator's window program again.
  TTempDir Dir;
  const std::string Marked = Dir.File("xarn");
  std::filesystem::copy_file(Program, Marked);
  // Flags 0 creates or replaces the mark; '3' is the value the switch tests show for console mode.
  ASSERT_EQ(::setxattr(Marked.c_str(), "user.xarn.subsystem", "3", 1, 0), 0);
  HKEY Key;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, Configuration, &Key), ERROR_SUCCESS);
  // With AsService set to F, running the marked copy counts as a start by hand.
  ASSERT_EQ(RegSetString(Key, "AsService", "F"), ERROR_SUCCESS);
  auto Variables = NoDisplay;
  Variables["XARN_REGISTRY"] = Store.Path();
  Variables["NOTIFY_SOCKET"] = "";
  Variables["INVOCATION_ID"] = "";
  // HELP with two empty input lines; a zero exit would mean the copy ran without a window despite
  // the missing display.
  auto ByHand = RunProgram(Marked, {"HELP"}, Variables, "\n\n");
  EXPECT_NE(ByHand.ExitCode, 0) << "a start by hand went without a window: " << ByHand.Output;
  // The service, unmarked, started by the manager: no window, display or not.
  ASSERT_EQ(RegSetString(Key, "AsService", "T"), ERROR_SUCCESS);
  // The same display-less variables, laid over the manager's; empty values remove the Qt and
  // Wayland ones.
  StartAsTheManagerWould(Program, NoDisplay);
  ExpectARunToItsReadiness();
  ::kill(static_cast<pid_t>(Server.processId()), SIGTERM);
  ExpectAStopToItsEnd();
}

TEST_F(ServiceRunTest, TheControllerInstallsOverARunningServiceAndUninstallStopsIt) {
  // A program directory: the controller and the server it sets up, which
  // runs from it as the service; the game programs in the server root's game
  // folder, where the server runs them from.
  TTempDir Dir;
  namespace fs = std::filesystem;
  fs::create_directories(Root.File("GAME"));
  // xarnserv is the controller, copied beside the server it installs.
  fs::copy_file(std::string(XARN_BINARY_DIR) + "/bin/xarnserv", Dir.File("xarnserv"));
  fs::copy_file(Program, Dir.File("xarn"));
  for (const char* Game : {"VNTREL.EXE", "QVEDIT.EXE", "UNIFORGE.EXE", "XENOSERV.EXE", "UPKEEP.EXE"})
    fs::copy_file(std::string(XARN_GAME_DIR) + "/" + Game, Root.File(std::string("GAME/") + Game));
  StartAsTheManagerWould(Dir.File("xarn"));
  ExpectARunToItsReadiness();
  // Gives the manager the running service's process id.
  Manager.SetMainProcess(Server.processId());
  auto Controller = Manager.Environment();
  Controller["XARN_REGISTRY"] = Store.Path();
  Controller["XARN_SECOND_MS"] = "5";
  Controller["NOTIFY_SOCKET"] = "";
  Controller["INVOCATION_ID"] = "";
  // Mark of the copied server, '(none)' when absent.
  auto MarkOfServer = [&] {
    char Buffer[8];
    ssize_t Got = ::getxattr(Dir.File("xarn").c_str(), "user.xarn.subsystem", Buffer, sizeof Buffer);
    return Got < 0 ? std::string("(none)") : std::string(Buffer, static_cast<size_t>(Got));
  };

  // Install while the service runs: the server gets mark '3', a unit file appears, and the process
  // keeps running.
  auto Installed = RunProgram(Dir.File("xarnserv"), {"INSTALL"}, Controller);
  EXPECT_EQ(Installed.Output, "Installing service\nInstall Ok.\n") << Installed.Errors;
  EXPECT_EQ(MarkOfServer(), "3");
  EXPECT_TRUE(fs::exists(Manager.UnitFile()));
  EXPECT_EQ(Server.state(), QProcess::Running);

  auto Removed = RunProgram(Dir.File("xarnserv"), {"UNINSTALL"}, Controller);
  // One optional line of dots may come between the two messages.
  EXPECT_TRUE(std::regex_match(Removed.Output, std::regex("Uninstalling service\n(\\.+\n)?Service Uninstall Ok\\.\n")))
      << Removed.Output << Removed.Errors;
  ExpectAStopToItsEnd();
  // Uninstall puts the mark back to '2' and removes the unit file.
  EXPECT_EQ(MarkOfServer(), "2");
  EXPECT_FALSE(fs::exists(Manager.UnitFile()));
  HKEY Key;
  std::vector<uint8_t> AsService;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, Configuration, &Key), ERROR_SUCCESS);
  // Reads AsService as raw bytes; it must have been set back to 'F'.
  ASSERT_EQ(RegQueryValueEx(Key, "AsService", nullptr, &AsService, 16), ERROR_SUCCESS);
  EXPECT_EQ(RegDataText(AsService), "F");
}
