/*
 * Checks the server's scheduling, using a TServerFixture driven by a test clock. The tests cover
 * the daily upkeep time taken from the settings, one scheduler per active task by mode,
 * rescheduling after a clock change, the upkeep program run per active game, remote upkeep, tasks
 * that take the server off line with and without callers, abort and cancel, failing or endless
 * programs, exit and stop during a run, upkeep runs that must not overlap, and guarding the
 * off-line state. Each test writes settings with Set or SetTask before Start, Restart or Make,
 * sets the clock, posts window messages to the server's handle, and waits with PumpUntil. The
 * results are judged from the log file, the screen log, the status history, and files the spawned
 * scripts leave in Root.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

#include "config/RegCfig.h"
#include "core/ServerFixture.h"
#include "core/ShutdownDelay.h"
#include "support/TestClock.h"

namespace {

// Adds a controllable clock and helpers for searching the log and for task settings to the server
// fixture.
class TSchedulesTest : public TServerFixture {
 protected:
  // A task in the store, run by the scheduler at 4:00 am every day.
  void DailyTask(const std::string& Name, const std::string& Program, bool DisableServer) {
    std::string Key = Name;
    // The store key is the upper-cased name while Name keeps its case; the cast to unsigned char
    // keeps toupper defined for every byte.
    for (char& Each : Key) Each = static_cast<char>(std::toupper(static_cast<unsigned char>(Each)));
    SetTask(Key, "Name", Name);
    SetTask(Key, "Active", "T");
    SetTask(Key, "Task", Program);
    SetTask(Key, "Command", "");
    SetTask(Key, "Mode", "1");
    SetTask(Key, "Day", "0");
    SetTask(Key, "Hour", "4");
    SetTask(Key, "Minute", "0");
    SetTask(Key, "AmPm", "0");
    SetTask(Key, "DisableServer", DisableServer ? "T" : "F");
    SetTask(Key, "Delay", "1");
    SetTask(Key, "Message1", "Nightly backup.");
    SetTask(Key, "Message2", "");
    SetTask(Key, "Message3", "Back soon.");
  }
  // Just before 4:00 am.
  void BeforeFour() { Clock.Set(LocalAt(2024, 6, 12, 3, 59, 59), 800); }
  std::vector<std::string> Statuses() const {
    const auto& History = Server->Log().StatusHistory();
    // A copy of the status history, so later status changes do not alter what a test is
    // inspecting.
    return {History.begin(), History.end()};
  }
  static bool Contains(const std::vector<std::string>& List, const std::string& Text) {
    return std::find(List.begin(), List.end(), Text) != List.end();
  }
  int LogCount(const std::string& Text) const {
    std::string Log = LogFile();
    int Count = 0;
    // The search restarts one character past each hit, so overlapping matches are counted too.
    for (size_t At = Log.find(Text); At != std::string::npos; At = Log.find(Text, At + 1)) ++Count;
    return Count;
  }
  // npos when the text is absent, which lets order checks compare positions.
  size_t LogAt(const std::string& Text) const { return LogFile().find(Text); }
  bool Exists(const std::string& Name) const { return std::filesystem::exists(Root.File(Name)); }

  TTestClock Clock;
};

// A time of 0 means no schedule and is shown as "unset", so every case compares as text.
std::string Text(TDateTime When) { return When == 0 ? "unset" : ScheduleTimeText(When); }

}  // namespace

TEST_F(TSchedulesTest, TheUpkeepTimeSettingGivesTheDailyRunsTime) {
  struct Case {
    const char* Index;
    const char* AM;
    const char* Expected;
  };
  // At 1:00 am, the index counts half-hours within the half-day: 8 gives 4:00 am the same day, 23
  // with AM off gives 11:30 pm, and 0 gives 12:00 am, already past, so 13 June. A non-number gives
  // no schedule.
  Clock.Set(LocalAt(2024, 6, 12, 1, 0));
  for (const Case& C : std::vector<Case>{{"8", "T", "06/12/2024 at 4:00 am"},
                                         {"23", "F", "06/12/2024 at 11:30 pm"},
                                         {"0", "T", "06/13/2024 at 12:00 am"},
                                         {"not a number", "T", "unset"}}) {
    SCOPED_TRACE(C.Index);
    Set("UpkeepTimeIndex", C.Index);
    Set("UpkeepTimeAM", C.AM);
    // The settings are read at start, so each case needs a restart.
    Restart();
    EXPECT_EQ(Text(Server->UpkeepSchedule().NextTime()), C.Expected);
    EXPECT_EQ(Server->UpkeepSchedule().Enabled(), std::string(C.Expected) != "unset");
    // Taking the server off line drops the upkeep schedule.
    Server->ToggleServer();  // off line: no schedule
    EXPECT_FALSE(Server->UpkeepSchedule().Enabled());
  }
}

TEST_F(TSchedulesTest, AClockChangeReportedToTheWindowGivesTheSchedulesTheirTimesByTheNewClock) {
  SetTask("HOURLY", "Name", "Hourly");
  SetTask("HOURLY", "Active", "T");
  SetTask("HOURLY", "Task", "/bin/true");
  SetTask("HOURLY", "Mode", "0");
  // Hourly Minute "3" gives half past the hour: at 10:45 the next run is 11:30 am.
  SetTask("HOURLY", "Minute", "3");
  Clock.Set(LocalAt(2024, 6, 12, 10, 45));
  Start();
  EXPECT_EQ(Text(Server->UpkeepSchedule().NextTime()), "06/13/2024 at 4:00 am");
  EXPECT_EQ(Text(Config.Tasks.Find("Hourly")->Scheduler->NextTime()), "06/12/2024 at 11:30 am");
  // The clock goes back to 2:00 am on 10 June; on WM_TIMECHANGE both schedules must be worked out
  // again from that time, giving 4:00 am and 2:30 am on 10 June.
  Clock.Set(LocalAt(2024, 6, 10, 2, 0));  // set back by two days and a bit
  PostMessage(Server->Handle(), WM_TIMECHANGE, 0, 0);
  ASSERT_TRUE(PumpUntil([&] { return Text(Server->UpkeepSchedule().NextTime()) == "06/10/2024 at 4:00 am"; }));
  EXPECT_EQ(Text(Config.Tasks.Find("Hourly")->Scheduler->NextTime()), "06/10/2024 at 2:30 am");
}

TEST_F(TSchedulesTest, EachActiveTaskGetsASchedulerOfItsMode) {
  struct Case {
    const char* Name;
    const char* Mode;
    const char* Day;
    const char* Hour;
    const char* Minute;
    const char* AmPm;
    bool Active;
    const char* Expected;
  };
  // At 10:45 on a Wednesday: Minute "5" gives :50, so Daily with Hour "11" and AmPm "1" is 11:50
  // pm; Hour "0" with AmPm "1" is noon; Weekly Day "0" lands on Sunday the 16th; an unknown mode
  // gets a scheduler with no time, and an inactive task gets none.
  const std::vector<Case> Cases = {
      {"Hourly", "0", "0", "0", "3", "0", true, "06/12/2024 at 11:30 am"},
      {"Daily", "1", "0", "11", "5", "1", true, "06/12/2024 at 11:50 pm"},
      {"Noon", "1", "0", "0", "0", "1", true, "06/12/2024 at 12:00 pm"},
      {"Weekly", "2", "0", "0", "0", "1", true, "06/16/2024 at 12:00 pm"},  // the Sunday after
      {"Inactive", "1", "0", "4", "0", "0", false, nullptr},
      {"Unknown mode", "7", "0", "4", "0", "0", true, "unset"},
  };
  for (const Case& C : Cases) {
    std::string Key = C.Name;
    SetTask(Key, "Name", C.Name);
    SetTask(Key, "Active", C.Active ? "T" : "F");
    SetTask(Key, "Task", "/bin/true");
    for (auto [Field, Value] : {std::pair{"Mode", C.Mode},
                                {"Day", C.Day},
                                {"Hour", C.Hour},
                                {"Minute", C.Minute},
                                {"AmPm", C.AmPm},
                                {"Delay", "1"}})
      SetTask(Key, Field, Value);
  }
  Clock.Set(LocalAt(2024, 6, 12, 10, 45));  // a Wednesday
  Start();
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    TTaskNode* Task = Config.Tasks.Find(C.Name);
    ASSERT_NE(Task, nullptr);
    if (!C.Expected) {
      EXPECT_EQ(Task->Scheduler, nullptr);
      continue;
    }
    ASSERT_NE(Task->Scheduler, nullptr);
    EXPECT_EQ(Text(Task->Scheduler->NextTime()), C.Expected);
    // A scheduler's Tag is the 1-based position of its task in the task list.
    EXPECT_EQ(Config.Tasks.At(Task->Scheduler->Tag() - 1), Task);
  }
  // Going off line removes every task's scheduler.
  Server->ToggleServer();
  for (const Case& C : Cases) EXPECT_EQ(Config.Tasks.Find(C.Name)->Scheduler, nullptr);
}

TEST_F(TSchedulesTest, TheDailyUpkeepAtFourRunsTheUpkeepProgramForEachActiveGameInTurn) {
  std::string B = AddGame('B', "Blue");
  std::string C = AddGame('C', "Cyan");
  std::string D = AddGame('D', "Dune");
  std::string E = AddGame('E', "Elsewhere", false);  // inactive
  // Game A has no data files.
  BeforeFour();
  Start();
  ASSERT_TRUE(Logged("UPKEEP: Starting Upkeep.  Will run again on 06/13/2024 at 4:00 am."));
  EXPECT_TRUE(Server->UpkeepRunning);
  // The run is still going, so this early trigger must not start a second one: only one "Starting
  // Upkeep." is logged.
  PostMessage(Server->Handle(), WM_UPKEEP_TRIGGER, 0, 0);  // the next day's, early: one run at a time
  ASSERT_TRUE(Logged("UPKEEP: Finished external maintenance."));
  ASSERT_TRUE(PumpUntil([&] { return Server->RunCount() == 0; }));
  EXPECT_FALSE(Server->UpkeepRunning);
  EXPECT_EQ(LogCount("Starting Upkeep."), 1);
  EXPECT_EQ(LogCount("UPKEEP: Spawning external maintenance..."), 3);
  // The last spawn comes before the finish line, so the finish is logged only after every game has
  // been handled.
  EXPECT_LT(LogFile().rfind("Spawning external maintenance..."), LogAt("Finished external maintenance."));
  std::vector<std::string> History = Statuses();
  std::vector<std::string> Expected = {"Running Upkeep: " + B, "Running Upkeep: " + C, "Running Upkeep: " + D,
                                       "Finished external maintenance."};
  std::vector<std::string> Seen;
  // Keeps only the upkeep statuses from the history, which must show the games one at a time in
  // order, followed by the finish.
  for (const std::string& Status : History)
    if (Status.rfind("Running Upkeep: ", 0) == 0 || Status == "Finished external maintenance.") Seen.push_back(Status);
  EXPECT_EQ(Seen, Expected);
  for (const std::string& Game : {B, C, D})
    EXPECT_NE(ReadWholeFile(Game + "/QVGAME.LOG").find("Upkeep: day 2 begins"), std::string::npos) << Game;
  EXPECT_EQ(ReadWholeFile(E + "/QVGAME.LOG").find("Upkeep:"), std::string::npos);
}

TEST_F(TSchedulesTest, ARemoteUpkeepRunsOnlyTheGameAskedForAndLogsNoRunOfItsOwn) {
  std::string B = AddGame('B', "Blue");
  std::string C = AddGame('C', "Cyan");
  Start();
  // The message is sent synchronously; the log and status that follow name an upkeep of game C
  // only.
  SendMessage(Server->Handle(), WM_REMOTE_ADMIN, 4, 'C');
  EXPECT_TRUE(Logged("ADMIN:  Remote admin - Upkeep Game C"));
  EXPECT_EQ(Server->Log().StatusText(), "Completed remote admin - Upkeep Game C");
  ASSERT_TRUE(PumpUntil([&] { return Contains(Statuses(), "Running Upkeep: " + C); }));
  ASSERT_TRUE(PumpUntil([&] { return Server->RunCount() == 0; }));
  EXPECT_NE(ReadWholeFile(C + "/QVGAME.LOG").find("Upkeep: day 2 begins"), std::string::npos);
  EXPECT_EQ(ReadWholeFile(B + "/QVGAME.LOG").find("Upkeep:"), std::string::npos);
  // A remote run logs none of the external-maintenance lines that the daily run writes.
  EXPECT_EQ(LogCount("external maintenance"), 0);
}

TEST_F(TSchedulesTest, ATaskThatDisablesTheServerWithNobodyOnLineStopsRunsWaitsAndServesAgain) {
  DailyTask("Backup", Script("backup.sh", "echo started > started\nsleep 0.5\necho done > done"), true);
  BeforeFour();
  Start();
  // With no caller on line there is no countdown: the server goes off line and the script starts
  // at once.
  ASSERT_TRUE(PumpUntil([&] { return Exists("started"); }));
  EXPECT_FALSE(Server->Online());
  EXPECT_TRUE(Server->TaskShutdownPending());
  EXPECT_FALSE(Exists("done"));
  // The run brings the server back when its program ends: the lists it serves
  // from cannot be rebuilt meanwhile.
  bool DialogShown = false;
  // Configure is refused while the task has the server off line, and its dialog callback is never
  // reached.
  EXPECT_FALSE(Server->Configure([&] { DialogShown = true; }));
  EXPECT_FALSE(DialogShown);
  ASSERT_TRUE(PumpUntil([&] { return Server->Online(); }));
  EXPECT_TRUE(Exists("done"));  // serving again only after the program ended
  ASSERT_TRUE(PumpUntil([&] { return Server->Log().StatusText() == "Finished running Backup"; }));
  EXPECT_FALSE(Server->TaskShutdownPending());
  // The log file is closed while the server is off line: the screen log has it all.
  int Stopped = ScreenAt("Closing player listener...");
  int Running = ScreenAt("Running scheduled task: Backup");
  int Finished = ScreenAt("Finished running Backup");
  EXPECT_GE(Stopped, 0);
  EXPECT_LT(Stopped, Running);
  EXPECT_LT(Running, Finished);
  EXPECT_GE(ScreenAt("Listening for player connections...", Finished), 0);
  // The new schedule does not fire again for the run that has just been.
  TTaskNode* Task = Config.Tasks.Find("Backup");
  ASSERT_NE(Task->Scheduler, nullptr);
  // The fresh scheduler points to the next day, not back to the 4:00 that has just fired.
  EXPECT_EQ(Text(Task->Scheduler->NextTime()), "06/13/2024 at 4:00 am");
  Call();
}

TEST_F(TSchedulesTest, WithCallersOnLineTheTaskDialogBeginsByItselfAndTheProgramRunsWhenTheyHaveGone) {
  DailyTask("Backup", Script("backup.sh", "echo started > started"), true);
  Start();
  TRecordedCaller& Caller = Call();
  BeforeFour();
  // The clock was moved after Start, so the schedules are stopped and started again to arm them
  // for 4:00.
  Server->StopSchedules();
  Server->StartSchedules();
  ASSERT_TRUE(PumpUntil([&] { return Server->Delay().Shown(); }));
  EXPECT_EQ(Server->Delay().Caption(), "Temporary Shutdown for Scheduled Task");
  EXPECT_EQ(Server->Delay().Choice(), TShutdownDelay::dcOneMinute);
  EXPECT_EQ(Server->Delay().Text(), "Nightly backup.\n\nBack soon.");
  EXPECT_EQ(Server->Delay().PanelText(), "Commencing in 10 seconds...");
  auto Opened = std::chrono::steady_clock::now();
  ASSERT_TRUE(PumpUntil([&] { return Server->CountdownRunning(); }));
  // At least nine 50 ms steps must pass between the dialog appearing and the countdown starting,
  // so the dialog's own count runs rather than being skipped.
  EXPECT_GE(std::chrono::steady_clock::now() - Opened, std::chrono::milliseconds(9 * 50));
  EXPECT_FALSE(Exists("started"));  // the run waits for the server to go off line
  ASSERT_TRUE(PumpUntil([&] { return Caller.Ended(); }));
  // The caller gets the task's messages, the one-minute warning, and then the shutting-down notice
  // before it is let go.
  EXPECT_EQ(Caller.Received(),
            "\r\n\r\nNightly backup.\r\n\r\nBack soon.\r\n\r\n\aThe server will shut down in 1 minute.\r\n"
            "\r\n\r\n\aThe server is shutting down.\r\n");
  ASSERT_TRUE(PumpUntil([&] { return Exists("started") && Server->Online(); }));
  ASSERT_TRUE(PumpUntil([&] { return Server->RunCount() == 0; }));
  EXPECT_FALSE(Server->TaskShutdownPending());
  // Taking the server off line for a task does not end the program itself.
  EXPECT_FALSE(Server->ProgramEnded());
}

TEST_F(TSchedulesTest, AbortOrCancelEndsTheTaskWithoutItsProgramAndTheServerServesOn) {
  for (bool Abort : {true, false}) {
    SCOPED_TRACE(Abort ? "Abort Shutdown" : "Cancel");
    // Removed at the start of each pass, so a file from an earlier pass cannot count as a run.
    std::filesystem::remove(Root.File("started"));
    DailyTask("Backup", Script("backup.sh", "echo started > started"), true);
    Restart();
    Call();
    BeforeFour();
    Server->StopSchedules();
    Server->StartSchedules();
    ASSERT_TRUE(PumpUntil([&] { return Server->Delay().Shown(); }));
    // Abort stops a countdown that has begun; Cancel closes the dialog before any countdown.
    // Either way the program must not run and the server keeps serving.
    if (Abort) {
      Server->Delay().Begin();
      ASSERT_TRUE(Server->CountdownRunning());
      Server->AbortShutdown();
    } else {
      Server->Delay().Cancel();
    }
    ASSERT_TRUE(PumpUntil([&] { return Server->RunCount() == 0; }));
    EXPECT_FALSE(Server->TaskShutdownPending());
    EXPECT_TRUE(Server->Online());
    EXPECT_FALSE(Exists("started"));
    EXPECT_LT(ScreenAt("Running scheduled task"), 0);
  }
}

TEST_F(TSchedulesTest, ATaskWhoseProgramFailsOrNeverEndsLeavesTheServerServingAndTheScheduleIntact) {
  struct Case {
    const char* Name;
    std::string Program;
    std::string Shown;
  };
  WriteWholeFile(Root.File("notes.txt"), "not a program\n");
  const std::vector<Case> Cases = {
      {"missing", Root.File("no-such-program"),
       "Unable to start " + Root.File("no-such-program") + ": No such file or directory"},
      {"not executable, no desktop", Root.File("notes.txt"),
       "Unable to start " + Root.File("notes.txt") + ": not an executable file, and no desktop to open it with"},
      {"never ends", Script("forever.sh", "echo $$ > pid\nexec sleep 60"), "Finished running Backup"},
  };
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    Stop();
    DailyTask("Backup", C.Program, true);
    BeforeFour();
    // Make builds the server without starting it, so the short program wait is in place before the
    // task runs.
    Make();
    Server->Waits.ProgramWaitMs = 300;  // for an hour
    Server->StartStop();
    ASSERT_TRUE(Shown(C.Shown));
    // Each failure still ends with the task marked finished, the server back on line, and the next
    // day's schedule kept.
    ASSERT_TRUE(PumpUntil([&] { return Server->RunCount() == 0 && Server->Online(); }));
    EXPECT_GE(ScreenAt("Finished running Backup"), 0);
    TTaskNode* Task = Config.Tasks.Find("Backup");
    ASSERT_NE(Task->Scheduler, nullptr);
    EXPECT_EQ(Text(Task->Scheduler->NextTime()), "06/13/2024 at 4:00 am");
  }
  // The program that never ended still runs: the server only stopped waiting.
  int Pid = std::atoi(ReadWholeFile(Root.File("pid")).c_str());
  ASSERT_GT(Pid, 0);
  EXPECT_EQ(::kill(Pid, 0), 0);
  ::kill(Pid, SIGKILL);
}

TEST_F(TSchedulesTest, ExitDuringATaskRunEndsTheRunAndThenTheProgram) {
  // This task does not take the server off line, so its run keeps going while the server serves.
  DailyTask("Backup", Script("forever.sh", "echo $$ > pid\nexec sleep 60"), false);
  BeforeFour();
  Start();
  ASSERT_TRUE(PumpUntil([&] { return Exists("pid"); }));
  // The daily upkeep comes at 4:00 too, and ends at once: no game has data.
  ASSERT_TRUE(PumpUntil([&] { return Server->RunCount() == 1; }));
  auto Asked = std::chrono::steady_clock::now();
  // Exit must end the pending run and then the program well before the script's 60-second sleep.
  Server->Exit();
  ASSERT_TRUE(PumpUntil([&] { return Server->ProgramEnded(); }));
  EXPECT_LT(std::chrono::steady_clock::now() - Asked, std::chrono::seconds(5));
  EXPECT_EQ(Server->RunCount(), 0);
  ::kill(std::atoi(ReadWholeFile(Root.File("pid")).c_str()), SIGKILL);
}

TEST_F(TSchedulesTest, AStopSignalWhileATaskWaitsForItsCountdownEndsTheRunWithoutItsProgram) {
  DailyTask("Backup", Script("backup.sh", "echo started > started"), true);
  Start();
  TRecordedCaller& Caller = Call();
  BeforeFour();
  Server->StopSchedules();
  Server->StartSchedules();
  ASSERT_TRUE(PumpUntil([&] { return Server->Delay().Shown(); }));
  Server->Delay().Begin();
  ASSERT_TRUE(Server->CountdownRunning());
  // Suspended until the server is off line (the upkeep of 4:00 has nothing to do).
  ASSERT_TRUE(PumpUntil([&] { return Server->RunCount() == 1; }));
  // The stop message during the countdown ends the program and lets the caller go; the 200 pause
  // then shows the script never starts late.
  PostMessage(Server->Handle(), WM_SERVICE_STOP, 0, 0);
  ASSERT_TRUE(PumpUntil([&] { return Server->ProgramEnded(); }));
  EXPECT_EQ(Server->RunCount(), 0);
  EXPECT_TRUE(Caller.Ended());
  PumpFor(200);
  EXPECT_FALSE(Exists("started"));
}

TEST_F(TSchedulesTest, UpkeepRunsNeverOverlapWhateverStartsThem) {
  AddGame('B', "Blue");
  AddGame('C', "Cyan");
  Clock.Set(LocalAt(2024, 6, 12, 10, 0));
  Start();
  // An upkeep program that takes a while, and notes when two work on one game.
  std::string Trace = Root.File("upkeep.trace");
  WriteWholeFile(
      Root.File("GAME/UPKEEP.EXE"),
      "#!/bin/sh\n"
      "for Word in \"$@\"; do case \"$Word\" in DATA=*) Game=$(echo \"$Word\" | tr -c 'A-Za-z0-9\\n' _);; esac; "
      "done\n"
      "mkdir \"" +
          Root.File("running-") + "$Game\" 2>/dev/null || echo \"overlap $Game\" >> " + Trace + "\n" +
          "echo \"start $Game\" >> " + Trace + "\nsleep 1\necho \"end $Game\" >> " + Trace + "\n" + "rmdir \"" +
          Root.File("running-") + "$Game\"\n");
  auto Starts = [&] {
    std::string Text = ReadWholeFile(Trace);
    int Count = 0;
    for (size_t At = Text.find("start "); At != std::string::npos; At = Text.find("start ", At + 1)) ++Count;
    return Count;
  };

  // Two administrators ask for all games at once: one run.
  std::atomic<int> Answers{0}, Started{0};
  std::vector<std::thread> Admins;
  for (int Each = 0; Each < 2; ++Each)
    Admins.emplace_back([&] {
      // SendMessage returns 1 when a run starts and 0 when it is refused; it blocks until
      // PumpUntil handles the message on this thread.
      Started += static_cast<int>(SendMessage(Server->Handle(), WM_REMOTE_ADMIN, 4, 0));
      ++Answers;
    });
  ASSERT_TRUE(PumpUntil([&] { return Answers == 2; }));
  for (std::thread& Admin : Admins) Admin.join();
  EXPECT_EQ(Started, 1);
  EXPECT_TRUE(Logged("ADMIN:  Remote admin - Upkeep not started: external maintenance is already running."));
  // The daily run comes while the remote one works: logged and skipped.
  ASSERT_TRUE(PumpUntil([&] { return Starts() == 1; }));
  PostMessage(Server->Handle(), WM_UPKEEP_TRIGGER, 0, 0);
  EXPECT_TRUE(Logged("UPKEEP: Upkeep skipped: external maintenance is already running."));
  EXPECT_TRUE(Server->UpkeepRunning);
  ASSERT_TRUE(PumpUntil([&] { return Server->RunCount() == 0; }));
  EXPECT_FALSE(Server->UpkeepRunning);
  EXPECT_EQ(LogCount("Starting Upkeep."), 0);

  // The daily run holds the flag for all its games: a remote run for the
  // second game is refused while the first is under way, and the flag stays.
  PostMessage(Server->Handle(), WM_UPKEEP_TRIGGER, 0, 0);
  ASSERT_TRUE(Logged("Starting Upkeep."));
  ASSERT_TRUE(PumpUntil([&] { return Starts() == 3; }));
  // At three starts the daily run is on its first game, so a remote request for game C is refused
  // and the flag stays set.
  EXPECT_EQ(SendMessage(Server->Handle(), WM_REMOTE_ADMIN, 4, 'C'), 0);
  EXPECT_TRUE(Server->UpkeepRunning);
  ASSERT_TRUE(PumpUntil([&] { return LogCount("UPKEEP: Finished external maintenance.") == 2; }, 10000));
  ASSERT_TRUE(PumpUntil([&] { return Server->RunCount() == 0; }));
  EXPECT_FALSE(Server->UpkeepRunning);
  EXPECT_EQ(SendMessage(Server->Handle(), WM_REMOTE_ADMIN, 4, 'C'), 1);  // free again
  ASSERT_TRUE(PumpUntil([&] { return Server->RunCount() == 0; }, 10000));

  std::string Text = ReadWholeFile(Trace);
  // Five starts: two from the remote run for all games, two from the daily run, and one from the
  // last remote run for game C.
  EXPECT_EQ(Starts(), 5) << Text;
  EXPECT_EQ(Text.find("overlap"), std::string::npos) << Text;
}

TEST_F(TSchedulesTest, WhileATaskHasTheServerOffLineNothingBringsItBackBeforeTheTaskEnds) {
  struct Case {
    const char* Name;
    // With a caller, the remote cycle comes during the countdown; without one, the cycle, the
    // disable and Start Server all come during the run itself.
    bool CallerOnLine;  // the task's countdown runs, and a remote cycle comes during it
  };
  for (const Case& C : std::vector<Case>{{"remote cycle during the countdown", true},
                                         {"remote cycle, disable and Start Server during the run", false}}) {
    SCOPED_TRACE(C.Name);
    for (const char* File : {"started", "release", "done"}) std::filesystem::remove(Root.File(File));
    DailyTask(
        "Backup",
        Script("backup.sh", "echo started > started\nwhile [ ! -e release ]; do sleep 0.05; done\necho done > done"),
        true);
    if (C.CallerOnLine) {
      Restart();
      TRecordedCaller& Caller = Call();
      BeforeFour();
      Server->StopSchedules();
      Server->StartSchedules();
      ASSERT_TRUE(PumpUntil([&] { return Server->Delay().Shown(); }));
      Server->Waits.CountdownMinuteMs = 60000;  // the cycle comes well within the countdown
      Server->Delay().Begin();
      ASSERT_TRUE(Server->CountdownRunning());
      PostMessage(Server->Handle(), WM_REMOTE_ADMIN, 1, 0);
      ASSERT_TRUE(PumpUntil([&] { return Caller.Ended(); }));
    } else {
      Stop();
      BeforeFour();
      Start();
    }
    ASSERT_TRUE(PumpUntil([&] { return Exists("started"); }));
    if (!C.CallerOnLine) {
      PostMessage(Server->Handle(), WM_REMOTE_ADMIN, 1, 0);
      PostMessage(Server->Handle(), WM_REMOTE_ADMIN, 2, 0);
      Server->StartStop();
    }
    PumpFor(300);
    // None of those requests brought the server back; it stays off line with Start Server disabled
    // while the task holds it.
    EXPECT_FALSE(Server->Online());
    EXPECT_TRUE(Server->TaskShutdownPending());
    EXPECT_FALSE(Server->Controls().StartStopEnabled);
    Server->StartStop();  // the console's Start Server
    EXPECT_FALSE(Server->Online());
    EXPECT_GE(ScreenAt("The server stays off line until scheduled task Backup has finished."), 0);

    // The script loops until this file exists, which lets it finish.
    WriteWholeFile(Root.File("release"), "");
    ASSERT_TRUE(PumpUntil([&] { return Server->Online(); }));
    EXPECT_TRUE(Exists("done"));
    ASSERT_TRUE(PumpUntil([&] { return Server->RunCount() == 0; }));
    EXPECT_FALSE(Server->TaskShutdownPending());
    EXPECT_TRUE(Server->Controls().StartStopEnabled);
    // The cycle that waited has been served: a later stop is not undone.
    Server->ToggleServer();
    PumpFor(300);
    EXPECT_FALSE(Server->Online());
  }
}

TEST_F(TSchedulesTest, AnUpkeepTriggerThatFindsTheServerOffLineIsIgnored) {
  AddGame('B', "Blue");
  Start();
  Server->ToggleServer();
  ASSERT_FALSE(Server->Online());
  // Posted by the scheduler just before the schedule was stopped.
  PostMessage(Server->Handle(), WM_UPKEEP_TRIGGER, 0, 0);
  PumpFor(300);
  EXPECT_EQ(Server->RunCount(), 0);
  EXPECT_FALSE(Server->UpkeepRunning);
  EXPECT_LT(ScreenAt("Starting Upkeep"), 0);
  EXPECT_LT(ScreenAt("1899"), 0);
}
