/*
 * Tests the process layer: the byte layout of TStartupRecord's hex encoding, and starting, waiting
 * for, terminating and reaping child processes. ProcessExists counts zombies, while Running reads
 * the state letter from /proc and excludes them. This lets the tests tell "not yet reaped" apart
 * from "no longer running". Start wraps StartProcess and reports a failure through EXPECT with its
 * error code, but still returns the handle, which may be invalid. The last test forks a separate
 * starter process and kills it, to check how EndWithServer ties a child to its starter.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>

#include "platform/Process.h"

namespace {

using TClock = std::chrono::steady_clock;

// Whether a process of that id still exists, zombies included.
bool ProcessExists(uint32_t ProcessId) { return ::kill(static_cast<pid_t>(ProcessId), 0) == 0 || errno != ESRCH; }

// Bounded: the reaper works on its own thread.
bool GoneWithin(uint32_t ProcessId, int Milliseconds) {
  // Polls every 5 ms and returns true at the first check that finds the id gone. It returns false
  // once a check runs after the deadline.
  TClock::time_point Deadline = TClock::now() + std::chrono::milliseconds(Milliseconds);
  while (ProcessExists(ProcessId)) {
    if (TClock::now() > Deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Running, as opposed to gone or a zombie nobody has reaped yet.
bool Running(uint32_t ProcessId) {
  // A missing stat file, as after reaping, fails the getline and gives false.
  std::ifstream Stat("/proc/" + std::to_string(ProcessId) + "/stat");
  std::string Line;
  if (!std::getline(Stat, Line)) return false;
  // The state letter follows the closing parenthesis of the command name and one space. rfind is
  // used because the name itself may contain ')'. For example, in "1234 (sleep) S ...", Line[Close
  // + 2] is 'S'.
  size_t Close = Line.rfind(')');
  // Z is a zombie and X is dead. Any other state, sleeping included, counts as running.
  return Close != std::string::npos && Close + 2 < Line.size() && Line[Close + 2] != 'Z' && Line[Close + 2] != 'X';
}

// EndWithServer defaults to false, so most tests get an ordinary start.
TProcessHandle Start(const std::string& Program, const std::string& Line, bool EndWithServer = false) {
  TProcessHandle Process;
  int Error = 0;
  TProcessStart Request(Program, Line);
  Request.EndWithServer = EndWithServer;
  EXPECT_TRUE(StartProcess(Request, Process, &Error)) << Program << ": " << Error;
  return Process;
}

}  // namespace

TEST(StartupRecord, FieldsSitAtTheirOffsetsLittleEndian) {
  TStartupRecord Record;
  struct TCase {
    uint32_t TStartupRecord::*Field;
    size_t Offset;
  };
  const std::vector<TCase> Cases = {{&TStartupRecord::Size, 0},
                                    {&TStartupRecord::Reserved, 4},
                                    {&TStartupRecord::Desktop, 8},
                                    {&TStartupRecord::Title, 12},
                                    {&TStartupRecord::X, 16},
                                    {&TStartupRecord::Y, 20},
                                    {&TStartupRecord::XSize, 24},
                                    {&TStartupRecord::YSize, 28},
                                    {&TStartupRecord::XCountChars, 32},
                                    {&TStartupRecord::YCountChars, 36},
                                    {&TStartupRecord::FillAttribute, 40},
                                    {&TStartupRecord::Flags, 44},
                                    {&TStartupRecord::Reserved2, 52},
                                    {&TStartupRecord::StdInput, 56},
                                    {&TStartupRecord::StdOutput, 60},
                                    {&TStartupRecord::StdError, 64}};
  // Each 32-bit field gets 0x01020300 plus its index. Index 5, for example, holds 0x01020305,
  // which little-endian encodes as "05030201"; the snprintf below rebuilds exactly that.
  for (size_t Each = 0; Each < Cases.size(); ++Each) Record.*Cases[Each].Field = 0x01020300u + Each;
  Record.ShowWindow = 0xA1B2;
  Record.Reserved2Size = 0xC3D4;
  const std::string Text = EncodeStartupRecord(Record);
  // 136 hex digits are the 68-byte record at two digits per byte.
  ASSERT_EQ(Text.size(), 136u);
  // Hex picks out Bytes bytes starting at byte Offset, which is twice those counts in digits.
  auto Hex = [&](size_t Offset, size_t Bytes) { return Text.substr(2 * Offset, 2 * Bytes); };
  for (size_t Each = 0; Each < Cases.size(); ++Each) {
    char Expected[9];
    std::snprintf(Expected, sizeof Expected, "%02X030201", static_cast<unsigned>(Each));
    EXPECT_EQ(Hex(Cases[Each].Offset, 4), Expected) << "offset " << Cases[Each].Offset;
  }
  // Offsets 48 and 50 hold the two 16-bit fields between Flags and Reserved2. For example, 0xA1B2
  // written little-endian reads "B2A1".
  EXPECT_EQ(Hex(48, 2), "B2A1");
  EXPECT_EQ(Hex(50, 2), "D4C3");
  // Lower-case digits read as well; the round trip keeps every field.
  std::string Lower = Text;
  for (char& Digit : Lower) Digit = static_cast<char>(std::tolower(Digit));
  TStartupRecord Back;
  ASSERT_TRUE(DecodeStartupRecord(Lower, Back));
  // Re-encoding the record decoded from lower case must give the original upper-case text. That
  // proves both the case handling and that no field is lost.
  EXPECT_EQ(EncodeStartupRecord(Back), Text);
}

TEST(Processes, EndedProcessGivesItsExitCodeAndIsReapedAtClose) {
  struct TCase {
    const char* Program;
    const char* Line;
    int ExitCode;
    bool EndWithServer;
  };
  // The third case repeats /bin/false with EndWithServer set, to show the tied start reports exit
  // codes the same way.
  for (const TCase& Case : std::vector<TCase>{
           {"/bin/true", "true", 0, false}, {"/bin/false", "false", 1, false}, {"/bin/false", "false", 1, true}}) {
    TProcessHandle Process = Start(Case.Program, Case.Line, Case.EndWithServer);
    ASSERT_EQ(WaitForProcess(Process, 10000), wrEnded);
    int Code = -1;
    ASSERT_TRUE(GetExitCodeProcess(Process, Code));
    EXPECT_EQ(Code, Case.ExitCode);
    // The ended child stays unreaped while its handle is open, so its id still exists.
    // CloseProcessHandle then reaps it.
    EXPECT_TRUE(ProcessExists(Process.ProcessId)) << "kept while the handle is open";
    uint32_t Id = Process.ProcessId;
    CloseProcessHandle(Process);
    EXPECT_FALSE(Process.Valid());
    EXPECT_FALSE(ProcessExists(Id)) << "no zombie after the close";
  }
}

TEST(Processes, HandleClosedFirstLeavesNoZombieWhenTheProcessEnds) {
  // sleep 0.2 is still running when the handle is closed, so it must be reaped later, once it
  // ends. GoneWithin allows 10 s for that.
  TProcessHandle Process = Start("/bin/sleep", "sleep 0.2");
  uint32_t Id = Process.ProcessId;
  int Code;
  EXPECT_FALSE(GetExitCodeProcess(Process, Code)) << "still running";
  CloseProcessHandle(Process);
  EXPECT_TRUE(GoneWithin(Id, 10000)) << "the process stayed behind after it ended";
}

TEST(Processes, WaitTimesOutAndTerminateEndsTheProcess) {
  TProcessHandle Process = Start("/bin/sleep", "sleep 30");
  TClock::time_point Before = TClock::now();
  EXPECT_EQ(WaitForProcess(Process, 200), wrTimedOut);
  EXPECT_GE(TClock::now() - Before, std::chrono::milliseconds(190));
  ASSERT_TRUE(TerminateProcess(Process));
  ASSERT_EQ(WaitForProcess(Process, 10000), wrEnded);
  int Code = -1;
  ASSERT_TRUE(GetExitCodeProcess(Process, Code));
  // A killed process reports 128 plus the signal number, here 128 + 9 = 137.
  EXPECT_EQ(Code, 128 + SIGKILL);
  CloseProcessHandle(Process);
}

TEST(Processes, AProcessGivenUpWithADeadlineEndsThenAndNoSooner) {
  TProcessHandle Process = Start("/bin/sleep", "sleep 30");
  uint32_t Id = Process.ProcessId;
  TClock::time_point Before = TClock::now();
  // TerminateProcessLater takes the handle over at once, leaving Process invalid, and kills the
  // child only after 300 ms. The id must therefore still exist right after the call, and be gone
  // no sooner than 290 ms later.
  TerminateProcessLater(Process, 300);
  EXPECT_FALSE(Process.Valid());
  EXPECT_TRUE(ProcessExists(Id)) << "killed before its time";
  EXPECT_TRUE(GoneWithin(Id, 10000)) << "still there long after its deadline";
  EXPECT_GE(TClock::now() - Before, std::chrono::milliseconds(290));
}

TEST(Processes, ProgramThatCannotStartIsReported) {
  for (bool EndWithServer : {false, true}) {
    TProcessHandle Process;
    int Error = 0;
    TProcessStart Missing("/nonexistent/program", "x");
    Missing.EndWithServer = EndWithServer;
    EXPECT_FALSE(StartProcess(Missing, Process, &Error));
    // A missing program gives ENOENT. A missing working directory only has to give some nonzero
    // error.
    EXPECT_EQ(Error, ENOENT);
    EXPECT_FALSE(Process.Valid());
    TProcessStart Nowhere("/bin/true", "true", "/nonexistent/directory");
    Nowhere.EndWithServer = EndWithServer;
    EXPECT_FALSE(StartProcess(Nowhere, Process, &Error));
    EXPECT_NE(Error, 0);
    EXPECT_FALSE(Process.Valid());
    // On the invalid handle, waiting and terminating must fail rather than act on a stale id.
    EXPECT_EQ(WaitForProcess(Process, 0), wrFailed);
    EXPECT_FALSE(TerminateProcess(Process));
  }
}

TEST(Processes, AChildTiedToItsStarterEndsWhenTheStarterIsKilled) {
  // A starter process of its own, which starts the child and is then killed
  // as a server may be; the ordinary start is the contrast.
  for (bool EndWithServer : {true, false}) {
    // The pipe carries the child's id from the starter back to the test, or 0 if the start failed.
    int Pipe[2];
    ASSERT_EQ(::pipe(Pipe), 0);
    pid_t Starter = ::fork();
    ASSERT_GE(Starter, 0);
    if (Starter == 0) {
      TProcessHandle Child;
      TProcessStart Request("/bin/sleep", "sleep 30");
      Request.EndWithServer = EndWithServer;
      // The starter pauses after writing, so the child's fate depends only on the SIGKILL sent to
      // the starter below.
      uint32_t Id = StartProcess(Request, Child) ? Child.ProcessId : 0;
      ssize_t Ignored = ::write(Pipe[1], &Id, sizeof Id);
      (void)Ignored;
      ::pause();
      ::_exit(0);
    }
    ::close(Pipe[1]);
    uint32_t Child = 0;
    ASSERT_EQ(::read(Pipe[0], &Child, sizeof Child), static_cast<ssize_t>(sizeof Child));
    ::close(Pipe[0]);
    // 0 means StartProcess failed inside the starter.
    ASSERT_NE(Child, 0u);
    ::kill(Starter, SIGKILL);
    int Status;
    ::waitpid(Starter, &Status, 0);
    // The tied child goes within moments; the other is given a while to show it stays.
    TClock::time_point Deadline = TClock::now() + std::chrono::milliseconds(EndWithServer ? 10000 : 300);
    while (Running(Child) && TClock::now() < Deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Running is used rather than ProcessExists, because a tied child that ended may linger as an
    // unreaped zombie, and that still counts as gone.
    if (EndWithServer) {
      EXPECT_FALSE(Running(Child)) << "the tied child outlived its starter";
    } else {
      // The untied child must still run after 300 ms. Its starter is dead, so the test kills it
      // itself.
      EXPECT_TRUE(Running(Child));
      ::kill(static_cast<pid_t>(Child), SIGKILL);
    }
  }
}
