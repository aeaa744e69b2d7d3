/*
 * Runs the built server binary as a child process and checks how it behaves from the command line.
 * The tests cover the help screen, SHUTDOWN and RESTART against a running server, a start after a
 * killed server, an orderly end on stop signals, undoing a stale service set-up, the administrator
 * check, a store that cannot be written, and another account holding the instance name. Every run
 * is pointed at the test's own temporary store through XARN_REGISTRY. TServerProcess keeps a
 * server running in the background and kills it on destruction if it still runs. EntryTest::Run
 * runs the program to its end with given arguments and input. Whether a server is up is judged
 * only by the instance lock, and SetUp refuses to go on when one is already held.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <algorithm>

#include "platform/InstanceLock.h"
#include "platform/Registry.h"
#include "platform/WireMessage.h"
#include "support/FakeManager.h"
#include "support/ForeignHolder.h"
#include "support/LoopbackClient.h"
#include "support/TestSupport.h"

namespace {

// XARN_BINARY_DIR is defined by the build, so the tests run the freshly built binary.
const std::string Program = std::string(XARN_BINARY_DIR) + "/bin/xarn";
// Key under HKEY_LOCAL_MACHINE; the tests append "\\Configuration" or "\\Installed" to it when
// writing settings directly.
const std::string Product = "Software\\Quenmark\\Vantrel Game Server";

// The complete expected standard output of a help run: two pages, each ending in its own ENTER
// prompt, which is why help runs feed two newlines.
const std::string HelpScreen =
    "\nXARN Command Line Help:\n\nSyntax:  XARN [COMMAND]\n\n  Commands:\n\n"
    "    HELP     - Display this screen\n"
    "    RESTART  - Close currently running XARN and start new again\n"
    "    SHUTDOWN - Close currently running XARN\n\nOnly one command may be issued\n\n"
    "Press ENTER to continue...\n"
    "    Service commands (NT only)\n\n    Run XARNSERV with the following commands\n\n"
    "    INSTALL   - Install XARN to run as a service\n"
    "    UNINSTALL - Uninstall XARN service\n"
    "    START     - Start running XARN as a service (if installed)\n"
    "    STOP      - Stop currently running XARN service\n\nPress ENTER to exit...\n";

// Both the tests and SetUp use this lock check as the one sign that a server is running.
bool ServerRunning() { return TInstanceLock("101868052171").Exists(); }

// The program as a background process: a running server.
class TServerProcess {
 public:
  // waitForStarted only waits for the launch, not for the server to be ready, so callers follow up
  // with WaitForServer.
  TServerProcess(const std::string& Registry, const std::vector<std::string>& Arguments = {},
                 const std::map<std::string, std::string>& Extra = {}) {
    QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
    Environment.insert("XARN_REGISTRY", QString::fromStdString(Registry));
    // Extra entries are inserted after XARN_REGISTRY, so an Extra entry of the same name replaces
    // it.
    for (const auto& [Name, Value] : Extra)
      Environment.insert(QString::fromStdString(Name), QString::fromStdString(Value));
    FProcess.setProcessEnvironment(Environment);
    QStringList List;
    for (const std::string& Each : Arguments) List << QString::fromStdString(Each);
    FProcess.start(QString::fromStdString(Program), List);
    FProcess.waitForStarted();
  }
  // Kills only a process still running, so one that ended after SHUTDOWN is left as it is; waiting
  // for the end reaps it so no child outlives the test.
  ~TServerProcess() {
    if (FProcess.state() != QProcess::NotRunning) {
      FProcess.kill();
      FProcess.waitForFinished();
    }
  }
  // A process still in QProcess::Starting does not count as running.
  bool Running() { return FProcess.state() == QProcess::Running; }
  // Waits until the program has printed the text; what it printed so far.
  std::string WaitForOutput(const std::string& Text, int TimeoutMs = 15000) {
    // The loop ends on whichever comes first: the text found, the deadline passed, or the process
    // gone.
    QDeadlineTimer Deadline(TimeoutMs);
    while (FOutput.find(Text) == std::string::npos && !Deadline.hasExpired() && Running()) {
      // Clamped to at least 1 ms so the wait stays bounded; a remaining time of -1 would otherwise
      // make waitForReadyRead wait with no limit.
      FProcess.waitForReadyRead(static_cast<int>(std::max<qint64>(Deadline.remainingTime(), 1)));
      FOutput += FProcess.readAllStandardOutput().toStdString();
    }
    // A final read collects output that arrived as the process exited or the time ran out; with a
    // timeout of 0 the loop is skipped and only this read runs. FOutput keeps growing across
    // calls.
    FOutput += FProcess.readAllStandardOutput().toStdString();
    return FOutput;
  }
  // Also true when the process had already stopped before the call, where waitForFinished returns
  // false.
  bool Ended(int TimeoutMs = 15000) { return FProcess.waitForFinished(TimeoutMs) || !Running(); }
  // Meaningful only once Ended has returned true.
  int ExitCode() const { return FProcess.exitCode(); }
  qint64 Pid() const { return FProcess.processId(); }

 private:
  QProcess FProcess;
  // Everything read from standard output so far, kept across WaitForOutput calls.
  std::string FOutput;
};

class EntryTest : public ::testing::Test {
 protected:
  // A server started outside the test would satisfy every ServerRunning check, so the test stops
  // here instead.
  void SetUp() override { ASSERT_FALSE(ServerRunning()) << "a server is already running on this machine"; }
  // Runs the program to its end with this test's store; Input is given to its standard input.
  TProgramResult Run(const std::vector<std::string>& Arguments, const std::string& Input = "") {
    return RunProgram(Program, Arguments, {{"XARN_REGISTRY", Store.Path()}}, Input);
  }
  bool WaitForServer() {
    // Polls the instance lock until it is held or PumpUntil gives up after the given limit.
    return PumpUntil([] { return ServerRunning(); }, 15000);
  }
  // Shared by every process a test starts, so a command run and the server it addresses see the
  // same store.
  TTempRegistry Store;
};

}  // namespace

TEST_F(EntryTest, HelpShowsItsScreenWaitsForEnterTwiceAndEnds) {
  // Each spelling is one case-insensitive help word; the trailing SHUTDOWN must be ignored, since
  // only one command is taken.
  for (const char* Word : {"HELP", "help", "/?", "/h", "HeLp"}) {
    auto Result = Run({Word, "SHUTDOWN"}, "\n\n");
    EXPECT_EQ(Result.ExitCode, 0) << Word;
    EXPECT_EQ(Result.Output, HelpScreen) << Word;
  }
  // Without input the waits end at the end of input; the program does not hang.
  EXPECT_EQ(Run({"HELP"}).ExitCode, 0);
}

TEST_F(EntryTest, ShutdownClosesTheRunningServerAndAnyWordStartsOneWhenNoneRuns) {
  // With no server to shut down, "shutdown" leads to an ordinary start, which WaitForServer then
  // confirms.
  TServerProcess Server(Store.Path(), {"shutdown"});  // nobody to shut down: a normal start
  ASSERT_TRUE(WaitForServer());
  auto Help = Run({"HELP"}, "\n\n");  // leaves the running server alone
  EXPECT_EQ(Help.Output, HelpScreen);
  // A second plain start must end with 0 and leave the first server running.
  auto Second = Run({});
  EXPECT_EQ(Second.ExitCode, 0);
  EXPECT_TRUE(Server.Running());

  // The word after SHUTDOWN is ignored; the running server has to exit with 0 and free the lock.
  EXPECT_EQ(Run({"SHUTDOWN", "whatever"}).ExitCode, 0);
  ASSERT_TRUE(Server.Ended());
  EXPECT_EQ(Server.ExitCode(), 0);
  EXPECT_FALSE(ServerRunning());
}

TEST_F(EntryTest, RestartReplacesTheRunningServer) {
  TServerProcess First(Store.Path());
  ASSERT_TRUE(WaitForServer());
  // The restarting run closes First and then becomes the server itself, so it is Second that keeps
  // running.
  TServerProcess Second(Store.Path(), {"Restart"});
  ASSERT_TRUE(First.Ended());
  // The lock being held again after First ended shows that Second took it over.
  EXPECT_TRUE(PumpUntil([&] { return ServerRunning(); }));
  EXPECT_TRUE(Second.Running());
  EXPECT_EQ(Run({"SHUTDOWN"}).ExitCode, 0);
  EXPECT_TRUE(Second.Ended());
}

TEST_F(EntryTest, AKilledServerDoesNotBlockTheNextStart) {
  {
    // The inner block destroys Crashed before Next starts, so only one process is ever tied to the
    // store.
    TServerProcess Crashed(Store.Path());
    ASSERT_TRUE(WaitForServer());
    ::kill(static_cast<pid_t>(Crashed.Pid()), SIGKILL);
    ASSERT_TRUE(Crashed.Ended());
  }
  EXPECT_FALSE(ServerRunning());
  TServerProcess Next(Store.Path());
  ASSERT_TRUE(WaitForServer());
  EXPECT_EQ(Run({"SHUTDOWN"}).ExitCode, 0);
  EXPECT_TRUE(Next.Ended());
}

TEST_F(EntryTest, AStopSignalEndsTheRunInOrder) {
  for (int Signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(Signal == SIGTERM ? "SIGTERM" : "SIGINT");
    TTempDir Root;
    HKEY Key;
    // Fresh settings for each signal: a new server root for the log, a free port for callers, and
    // TotalConnections at "0" so that a count stored at exit can be seen.
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, Product + "\\Configuration", &Key), ERROR_SUCCESS);
    const uint16_t Port = FreePort();
    for (const auto& [Name, Value] : std::vector<std::pair<std::string, std::string>>{{"Installed", "T"},
                                                                                      {"ServerRoot", Root.Path()},
                                                                                      {"Port", std::to_string(Port)},
                                                                                      {"AdminPort", "0"},
                                                                                      {"Log", "T"},
                                                                                      {"Priority", "1"},
                                                                                      {"TotalConnections", "0"}})
      ASSERT_EQ(RegSetString(Key, Name, Value), ERROR_SUCCESS);
    TServerProcess Server(Store.Path());
    TLoopbackClient Caller;
    // Retried because the listener opens some time after the process starts.
    ASSERT_TRUE(PumpUntil([&] { return Caller.Connect(Port); }, 15000));
    // A non-empty reply shows the server accepted the connection and answered.
    ASSERT_NE(Caller.ReceiveUntil(std::string("\xff\xfd\xf6")), "");  // taken on and counted
    ::kill(static_cast<pid_t>(Server.Pid()), Signal);
    std::string Told;
    // On the signal, the server tells the connected caller and closes the connection before it
    // exits.
    EXPECT_TRUE(Caller.WaitForEnd(&Told));  // the caller is told and let go
    EXPECT_NE(Told.find("\aThe server is shutting down.\r\n"), std::string::npos) << Told;
    Caller.Close();
    ASSERT_TRUE(Server.Ended());
    EXPECT_EQ(Server.ExitCode(), 0);
    // The listener-closing line in the log shows the normal shutdown path ran, not an abrupt exit.
    std::string Log = ReadWholeFile(Root.File("XARN.LOG"));
    EXPECT_NE(Log.find("DEINIT: Closing player listener..."), std::string::npos) << Log;
    std::vector<uint8_t> Data;
    // A count other than "0" shows the accepted connection was written back to the store before
    // exit.
    ASSERT_EQ(RegQueryValueEx(Key, "TotalConnections", nullptr, &Data, 20), ERROR_SUCCESS);
    EXPECT_NE(RegDataText(Data), "0");
  }
}

TEST_F(EntryTest, AServiceSetUpFromBeforeAReinstallIsUndone) {
  HKEY Key;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, Product + "\\Configuration", &Key), ERROR_SUCCESS);
  // AsService "T" and an Installed key stand for a service set-up left from before; on start the
  // server must reset the value to "F" and delete the key.
  ASSERT_EQ(RegSetString(Key, "AsService", "T"), ERROR_SUCCESS);
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, Product + "\\Installed", nullptr), ERROR_SUCCESS);

  TFakeManager Manager;  // the service set-up it removes is the fake manager's
  // The fake manager's environment is passed in, so the service removal goes to it.
  TServerProcess Server(Store.Path(), {}, Manager.Environment());
  ASSERT_TRUE(WaitForServer());
  std::vector<uint8_t> Data;
  ASSERT_EQ(RegQueryValueEx(Key, "AsService", nullptr, &Data, 10), ERROR_SUCCESS);
  EXPECT_EQ(RegDataText(Data), "F");
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, Product + "\\Installed", nullptr), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Run({"SHUTDOWN"}).ExitCode, 0);
  EXPECT_TRUE(Server.Ended());
}

TEST_F(EntryTest, OnlyAnAdministratorMayRunTheServer) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
  // runuser starts the program as nobody; the program must print its message, end with 0, and take
  // no lock.
  auto Result = RunProgram("/usr/sbin/runuser", {"-u", "nobody", "--", Program}, {{"XARN_REGISTRY", Store.Path()}});
  // A nobody account that cannot read the build says nothing about the check, so the test is
  // skipped.
  if (Result.Errors.find("Permission denied") != std::string::npos)
    GTEST_SKIP() << "the build is not readable by nobody";
  EXPECT_EQ(Result.ExitCode, 0) << Result.Errors;
  EXPECT_EQ(Result.Output, "XARN can only be run from an Administrator account\n");
  EXPECT_FALSE(ServerRunning());
}

TEST_F(EntryTest, AStoreThatCannotBeWrittenEndsTheStartWithItsMessage) {
  TTempDir Dir;
  // A plain file where the store expects a directory, so the store path below it can never be
  // created.
  WriteWholeFile(Dir.File("file"), "");
  // The longer limit leaves room for the message, which stays up for 10 seconds before the program
  // ends.
  auto Result = RunProgram(Program, {}, {{"XARN_REGISTRY", Dir.File("file/registry.db")}}, "", 30000);
  EXPECT_EQ(Result.ExitCode, 1);
  EXPECT_EQ(Result.Output,
            "\nUnable to create configuration in system registry...\n\nMessage will close in 10 seconds.\n");
}

TEST_F(EntryTest, AnotherAccountOnTheInstanceNameDoesNotKeepTheServerFromStarting) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to hold the name as another account";
  const std::string Name = "xarn.instance.101868052171";
  const std::string Aside = "Another account holds the XARN instance name; this server uses a name of its own account.";
  // Three cases: a datagram socket on the shared name is not taken for a server and draws no
  // message; a listening socket makes the server print Aside and use the name carrying its own
  // uid; with that name taken too, the server prints a second message and cannot be found by later
  // command runs.
  struct TCase {
    const char* What;
    int Type;          // of the other account's socket on the name
    bool AlsoOwnName;  // the name of the server's own account is taken too
    std::string Told;  // by the starting server, when anything
  };
  for (const TCase& Case : {
           TCase{"a plain socket on the name", SOCK_DGRAM, false, ""},
           TCase{"a listening socket, as a server's", SOCK_STREAM, false, Aside},
           TCase{"both names taken", SOCK_STREAM, true,
                 "Other accounts hold the XARN instance names; a second start will not see this server."},
       }) {
    SCOPED_TRACE(Case.What);
    TForeignHolder Squatter(Name, Case.Type);
    ASSERT_TRUE(Squatter.Holding);
    std::unique_ptr<TForeignHolder> OwnSquatter;
    if (Case.AlsoOwnName) {
      OwnSquatter = std::make_unique<TForeignHolder>(Name + "." + std::to_string(::getuid()), SOCK_STREAM);
      ASSERT_TRUE(OwnSquatter->Holding);
    }
    // A foreign holder must never be taken for a running server of this account.
    EXPECT_FALSE(ServerRunning()) << "another account's holder is taken for a server";

    TServerProcess Server(Store.Path());
    // An empty Told means the start is expected to print nothing about the name.
    if (!Case.Told.empty()) {
      std::string Printed = Server.WaitForOutput(Case.Told);
      EXPECT_NE(Printed.find(Case.Told), std::string::npos) << Printed;
    }
    if (!Case.AlsoOwnName) {
      // A second start of the server's own account still finds it, and says so.
      ASSERT_TRUE(WaitForServer());
      auto Second = Run({});
      EXPECT_EQ(Second.Output, "XARN is already running on this machine; not starting a second one.\n");
    }
    EXPECT_TRUE(Server.Running());
    // No command run can find this server, so a signal ends it.
    if (Case.AlsoOwnName)
      ::kill(static_cast<pid_t>(Server.Pid()), SIGTERM);  // a command word cannot find it now
    else
      EXPECT_EQ(Run({"SHUTDOWN"}).ExitCode, 0);
    EXPECT_TRUE(Server.Ended());
    // WaitForOutput with a timeout of 0 only reads what is already buffered, which shows Aside was
    // not printed in the other cases.
    if (Case.Told != Aside) {
      EXPECT_EQ(Server.WaitForOutput(Aside, 0).find(Aside), std::string::npos);
    }
  }
}
