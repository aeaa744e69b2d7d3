/*
 * Tests how the server stops serving: the delay dialog, the countdown that announces the time left
 * to every caller, abort, shutdown now, exit, closing the window, a service stop, an unattended
 * dialog, and the cycle box that retries a failed start. Each test uses TServerFixture: Start or
 * Make brings up the server, Call connects recorded callers, and PumpUntil or PumpFor run the
 * message loop so that the server's timers fire while the test waits. A countdown needs its calls
 * in order: StartStop or Exit opens the dialog, Choose and SetText fill it, and Begin starts it.
 * What callers received, and when each bell arrived, shows what was announced and at what time.
 */
#include <gtest/gtest.h>

#include <QCloseEvent>
#include <atomic>
#include <thread>

#include "config/RegCfig.h"
#include "core/MainForm.h"
#include "core/ServerFixture.h"
#include "core/ShutdownDelay.h"
#include "platform/Winsock.h"
#include "support/Caller.h"

namespace {

using TShutdownTest = TServerFixture;

// Every announcement after the first: two line ends, the bell, the text and a line end, so
// Announcement("X") is "\r\n\r\n\aX\r\n".
std::string Announcement(const std::string& Text) { return "\r\n\r\n\a" + Text + "\r\n"; }

// What every caller receives when a countdown begins: two empty lines, the
// message with an empty line after it, the first announcement.
std::string Opening(const std::vector<std::string>& Message, const std::string& First) {
  std::string Bytes = "\r\n\r\n";
  for (const std::string& Line : Message) Bytes += Line + "\r\n";
  // For Message {"A", "B"} and First "F" the bytes are "\r\n\r\nA\r\nB\r\n\r\n\aF\r\n". With no
  // message there is no blank line, so the bell comes right after the two line ends.
  if (!Message.empty()) Bytes += "\r\n";
  return Bytes + "\a" + First + "\r\n";
}

// A caller who connects now: what he is told before the end of his connection.
std::string RefusedCallerHears(uint16_t Port) {
  std::string Heard;
  // Heard and Done belong to this function and are captured by reference, so the caller thread
  // must be joined before the function returns.
  std::atomic<bool> Done{false};
  // The caller blocks on its socket while the server's message loop has to run on this thread to
  // accept and refuse him, so he is put on a thread of his own.
  std::thread Caller([&] {
    TCaller Refused(Port);
    // If the probe goes unanswered, Heard stays empty.
    if (Refused.AnswerTelnetProbe()) Refused.ExpectEnd(&Heard);
    Done = true;
  });
  PumpUntil([&] { return Done.load(); }, 20000);
  Caller.join();
  return Heard;
}

}  // namespace

// One round per delay, on the same server: each round starts serving, calls two callers, runs the
// countdown to its end and checks what both callers heard and when.
TEST_F(TShutdownTest, CountdownsAnnounceTheTimeLeftToEveryCallerAndStopWhenItRunsOut) {
  struct Case {
    const char* Name;
    TShutdownDelay::TChoice Choice;
    std::vector<std::string> Message;
    std::vector<std::string> Announcements;  // after the first, each after its minutes
    std::vector<int> AtMinutes;
  };
  const std::string Stopping = "The server is shutting down.";
  // AtMinutes gives the minute of each bell, counted from Begin. In the five-minute case the
  // announcements come at 0, 2, 3, 4 and 5 minutes, so no announcement says 4 minutes.
  const std::vector<Case> Cases = {
      {"5 minutes, two lines",
       TShutdownDelay::dcFiveMinutes,
       {"Back in ten minutes.", "Sorry!"},
       {"The server will shut down in 5 minutes.", "The server will shut down in 3 minutes.",
        "The server will shut down in 2 minutes.", "The server will shut down in 1 minute.", Stopping},
       {0, 2, 3, 4, 5}},
      {"3 minutes, no message",
       TShutdownDelay::dcThreeMinutes,
       {},
       {"The server will shut down in 3 minutes.", "The server will shut down in 2 minutes.",
        "The server will shut down in 1 minute.", Stopping},
       {0, 1, 2, 3}},
      {"2 minutes, an empty line kept before the text",
       TShutdownDelay::dcTwoMinutes,
       {"", "Upkeep."},
       {"The server will shut down in 2 minutes.", "The server will shut down in 1 minute.", Stopping},
       {0, 1, 2}},
      {"1 minute", TShutdownDelay::dcOneMinute, {}, {"The server will shut down in 1 minute.", Stopping}, {0, 1}},
      {"immediately", TShutdownDelay::dcImmediately, {"Gone."}, {Stopping}, {0}},
  };
  Make();
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    Server->StartStop();  // nobody on line: serving starts
    ASSERT_TRUE(Server->Online());
    TRecordedCaller& First = Call("First");
    TRecordedCaller& Second = Call("Second");
    // With callers on line, StartStop opens the delay dialog and does not stop at once.
    Server->StartStop();
    ASSERT_TRUE(Server->Delay().Shown());
    Server->Delay().Choose(C.Choice);
    std::string Text;
    // The dialog takes the message as one text, with its lines joined by "\n". For {"", "Upkeep."}
    // that gives "\nUpkeep.", and the leading empty line must reach callers as its own "\r\n".
    for (size_t Index = 0; Index < C.Message.size(); ++Index) Text += (Index ? "\n" : "") + C.Message[Index];
    Server->Delay().SetText(Text);
    Server->Delay().Begin();
    // The countdown is over only when both callers have been disconnected and the server is off
    // line.
    ASSERT_TRUE(PumpUntil([&] { return First.Ended() && Second.Ended() && !Server->Online(); }, 20000));

    std::string Expected = Opening(C.Message, C.Announcements.front());
    // The first announcement comes inside the opening and every later one as its own Announcement,
    // in order.
    for (size_t Index = 1; Index < C.Announcements.size(); ++Index) Expected += Announcement(C.Announcements[Index]);
    for (TRecordedCaller* Caller : {&First, &Second}) {
      EXPECT_EQ(Caller->Received(), Expected);
      // There is one arrival time per bell, so the count must match AtMinutes before the times are
      // compared.
      std::vector<int64_t> Times = Caller->ArrivalsOf("\a");
      ASSERT_EQ(Times.size(), C.AtMinutes.size());
      for (size_t Index = 0; Index < Times.size(); ++Index) {
        // Never early; late only by what a busy machine adds.
        EXPECT_GE(Times[Index], C.AtMinutes[Index] * Minute - 20) << "announcement " << Index;
        // In the three-minute case the second bell must arrive between Minute - 20 and Minute +
        // 3000.
        EXPECT_LE(Times[Index], C.AtMinutes[Index] * Minute + 3000) << "announcement " << Index;
      }
    }
    // Stopped from Start/Stop: the program stays, its console as before.
    EXPECT_FALSE(Server->ProgramEnded());
    EXPECT_FALSE(Server->CountdownRunning());
    EXPECT_EQ(Server->Log().StatusText(), "Server offline");
    EXPECT_TRUE(Server->Controls().ExitVisible);
    EXPECT_FALSE(Server->Controls().AbortVisible);
    EXPECT_FALSE(Server->DisableLogins);
    // With the old callers gone, nobody is on line at the next round's first StartStop, so it
    // starts serving again.
    Callers.clear();
  }
}

// A running countdown turns logins off and the login toggle is locked; Start/Stop, Exit and
// Configure go away while Abort and Shutdown Now appear.
TEST_F(TShutdownTest, TheCountdownTakesTheConsoleIntoThePendingStateAndRefusesNewCallers) {
  Start();
  Call();
  Server->StartStop();
  Server->Delay().Begin();  // 5 minutes, as the dialog opens
  ASSERT_TRUE(Server->CountdownRunning());
  EXPECT_EQ(Server->Log().StatusText(), "Shutdown in 5 minutes.");
  const TConsoleControls& Controls = Server->Controls();
  EXPECT_TRUE(Server->DisableLogins);
  EXPECT_FALSE(Controls.DisableLoginsEnabled);
  EXPECT_FALSE(Controls.StartStopEnabled);
  EXPECT_FALSE(Controls.ExitEnabled);
  EXPECT_FALSE(Controls.ExitVisible);
  EXPECT_FALSE(Controls.ConfigureVisible);
  EXPECT_TRUE(Controls.AbortEnabled && Controls.AbortVisible);
  EXPECT_TRUE(Controls.ShutdownNowEnabled && Controls.ShutdownNowVisible);
  EXPECT_TRUE(Controls.CountdownSeparatorVisible);
  // A caller who connects during the countdown is refused with the disabled-logins text.
  std::string Heard = RefusedCallerHears(PlayerPort);
  EXPECT_NE(Heard.find("Connections have been temporarily disabled."), std::string::npos) << Heard;
  // Start/Stop and Exit have nothing to add while the countdown runs.
  Server->StartStop();
  EXPECT_FALSE(Server->Delay().Shown());
  // The countdown is ended before the test returns.
  Server->AbortShutdown();
}

// Abort must give back the operator's own DisableLogins setting, whichever it was before the
// countdown forced it on.
TEST_F(TShutdownTest, AbortGivesDisableLoginsBackAsItWasAndTheServerServesOn) {
  for (bool Saved : {false, true}) {
    SCOPED_TRACE(Saved ? "logins were disabled" : "logins were enabled");
    Restart();
    TRecordedCaller& Caller = Call();
    // Logins are disabled by hand before the countdown, so the value the countdown replaces is
    // true.
    if (Saved) Server->ToggleDisableLogins();
    Server->StartStop();
    Server->Delay().Choose(TShutdownDelay::dcTwoMinutes);
    Server->Delay().Begin();
    ASSERT_TRUE(Server->CountdownRunning());
    EXPECT_TRUE(Server->DisableLogins);
    // The abort comes only after the first announcement has reached the caller.
    ASSERT_TRUE(PumpUntil([&] { return !Caller.ArrivalsOf("2 minutes.").empty(); }));
    Server->AbortShutdown();
    EXPECT_EQ(Server->DisableLogins, Saved);
    EXPECT_TRUE(Server->Controls().DisableLoginsEnabled);
    EXPECT_TRUE(Server->Controls().StartStopEnabled);
    EXPECT_FALSE(Server->Controls().AbortVisible);
    EXPECT_EQ(Server->Log().StatusText(), "Shutdown aborted");
    EXPECT_EQ(Server->ServerTimers().FindTimer("ShutdownTimer"), nullptr);
    // After an abort the caller has heard only the opening and the abort announcement.
    std::string Expected = Opening({}, "The server will shut down in 2 minutes.") + Announcement("Aborting shutdown.");
    ASSERT_TRUE(PumpUntil([&] { return Caller.Received() == Expected; }));
    PumpFor(3 * Minute);  // no announcement comes any more
    EXPECT_EQ(Caller.Received(), Expected);
    EXPECT_TRUE(Server->Online());
    EXPECT_FALSE(Caller.Ended());
  }
}

// Shutdown Now stops serving at once whether the dialog came from Start/Stop or from Exit, but
// only Exit ends the program too.
TEST_F(TShutdownTest, ShutdownNowStopsAtOnceAndEndsTheProgramOnlyAfterExit) {
  for (bool FromExit : {false, true}) {
    SCOPED_TRACE(FromExit ? "Exit" : "Start/Stop");
    Restart();
    TRecordedCaller& Caller = Call();
    if (FromExit)
      Server->Exit();
    else
      Server->StartStop();
    ASSERT_TRUE(Server->Delay().Shown());
    Server->Delay().Choose(TShutdownDelay::dcThreeMinutes);
    Server->Delay().Begin();
    EXPECT_FALSE(Server->ProgramEnded());
    Server->ShutdownNow();
    ASSERT_TRUE(PumpUntil([&] { return Caller.Ended() && !Server->Online(); }));
    EXPECT_EQ(Caller.Received(), Opening({}, "The server will shut down in 3 minutes.") +
                                     Announcement("Shutdown delay overridden.  The server is shutting down."));
    // The program ends only when the dialog was opened by Exit.
    EXPECT_EQ(Server->ProgramEnded(), FromExit);
    EXPECT_FALSE(Server->CountdownRunning());
    EXPECT_EQ(Server->ServerTimers().FindTimer("ShutdownTimer"), nullptr);
  }
}

// A countdown started from Exit ends the program, not just the serving, once it runs out.
TEST_F(TShutdownTest, ExitWithACountdownEndsTheProgramWhenTheCountdownRunsOut) {
  Start();
  TRecordedCaller& Caller = Call();
  Server->Exit();
  Server->Delay().Choose(TShutdownDelay::dcOneMinute);
  Server->Delay().Begin();
  EXPECT_FALSE(Server->ProgramEnded());
  ASSERT_TRUE(PumpUntil([&] { return Server->ProgramEnded(); }));
  EXPECT_TRUE(Caller.Ended());
  EXPECT_NE(Caller.Received().find("\aThe server is shutting down.\r\n"), std::string::npos);
}

TEST_F(TShutdownTest, ExitWithACancelledDialogLeavesEverythingAsItWas) {
  Start();
  TRecordedCaller& Caller = Call();
  Server->Exit();
  Server->Delay().Cancel();
  // A full minute of the message loop, so that any announcement or stop would have shown by now.
  PumpFor(Minute);
  EXPECT_TRUE(Server->Online());
  EXPECT_FALSE(Server->ProgramEnded());
  EXPECT_FALSE(Server->CountdownRunning());
  EXPECT_EQ(Caller.Received(), "");
}

// Exit with no caller on line stops and ends the program at once, with no dialog.
TEST_F(TShutdownTest, ExitWithNobodyOnLineEndsTheProgramAtOnceWithoutADialog) {
  Start();
  Server->Exit();
  EXPECT_FALSE(Server->Delay().Shown());
  EXPECT_FALSE(Server->Online());
  EXPECT_TRUE(Server->ProgramEnded());
  EXPECT_TRUE(Logged("DEINIT: Closing player listener..."));
  // Off line already: the same.
  Server.reset();
  Make();
  Server->Exit();
  EXPECT_TRUE(Server->ProgramEnded());
}

TEST_F(TShutdownTest, ClosingTheWindowDuringACountdownKeepsItOpenAndEndsTheProgramAfterTheCountdown) {
  Start();
  TMainForm Window(*Server);
  TRecordedCaller& Caller = Call();
  Server->StartStop();
  Server->Delay().Choose(TShutdownDelay::dcOneMinute);
  Server->Delay().Begin();
  EXPECT_FALSE(Window.close());  // refused: the window stays
  EXPECT_TRUE(Server->CountdownRunning());
  EXPECT_FALSE(Server->Delay().Shown());  // no second dialog
  EXPECT_FALSE(Window.close());
  ASSERT_TRUE(PumpUntil([&] { return Server->ProgramEnded(); }));
  EXPECT_TRUE(Caller.Ended());
  // Two bells: the one-minute opening and the final stop.
  EXPECT_EQ(Caller.ArrivalsOf("\a").size(), 2u);
}

TEST_F(TShutdownTest, AServiceStopTellsTheCallersAndEndsTheProgramAlsoDuringACountdown) {
  Start();
  TRecordedCaller& Caller = Call();
  Server->StartStop();
  Server->Delay().Begin();
  ASSERT_TRUE(Server->CountdownRunning());
  // The service stop arrives as a message posted to the server's window while the countdown runs.
  PostMessage(Server->Handle(), WM_SERVICE_STOP, 0, 0);
  ASSERT_TRUE(PumpUntil([&] { return Server->ProgramEnded(); }));
  EXPECT_TRUE(Caller.Ended());
  // The stop announcement follows the opening directly, without the two line ends a countdown
  // announcement has before it.
  EXPECT_EQ(Caller.Received(),
            Opening({}, "The server will shut down in 5 minutes.") + "\aThe server is shutting down.\r\n");
  EXPECT_FALSE(Server->CountdownRunning());
  EXPECT_EQ(Server->ServerTimers().FindTimer("ShutdownTimer"), nullptr);
}

// When Unattended is set, the dialog shows a ten-second notice, logs it, and then begins the
// default five-minute countdown without any input.
TEST_F(TShutdownTest, WithNobodyToAnswerTheDialogBeginsByItselfAndTheLogSaysSo) {
  Start();
  Server->Unattended = true;
  TRecordedCaller& Caller = Call();
  Server->StartStop();
  ASSERT_TRUE(Server->Delay().Shown());
  EXPECT_TRUE(Server->Delay().PanelVisible());
  EXPECT_EQ(Server->Delay().PanelText(), "Commencing in 10 seconds...");
  EXPECT_TRUE(Logged("it begins in 10 seconds with a delay of 5 minutes."));
  ASSERT_TRUE(PumpUntil([&] { return Server->CountdownRunning(); }));
  EXPECT_TRUE(Logged("Shutdown begun by itself: the server will shut down in 5 minutes."));
  ASSERT_TRUE(PumpUntil([&] { return !Caller.ArrivalsOf("5 minutes.").empty(); }));
  Server->AbortShutdown();
}

TEST_F(TShutdownTest, AFailedStartIsRetriedUntilThePortIsFreeAndTheBoxThenGoes) {
  // With CycleServer on, a failed start leaves the cycle box up and retries on the "CycleServer"
  // timer.
  Set("CycleServer", "T");
  WSADATA Data;
  // This thread makes its own socket, so Winsock has to be started first.
  ASSERT_EQ(WSAStartup(0x0101, &Data), 0);
  SOCKET Holder = CreateStreamSocket();
  // Holder takes the player port on the loopback address and listens on it, so the server's bind
  // fails until Holder is closed.
  ASSERT_EQ(BindSocket(Holder, TSockAddrIn{PlayerPort, {127, 0, 0, 1}}), 0);
  ASSERT_EQ(ListenSocket(Holder, 1), 0);
  Make();
  Server->StartStop();
  EXPECT_FALSE(Server->Online());
  EXPECT_TRUE(Server->CycleBoxShown());
  EXPECT_FALSE(Server->Controls().StartStopEnabled);
  EXPECT_NE(Server->ServerTimers().FindTimer("CycleServer"), nullptr);
  // It tries again, and again, with the same box.
  auto Failures = [&] {
    std::string Log = LogFile();
    int Count = 0;
    for (size_t At = Log.find("Error binding player listener"); At != std::string::npos;
         At = Log.find("Error binding player listener", At + 1))
      ++Count;
    return Count;
  };
  // At least three failures show that the retries go on and the same box stays up.
  ASSERT_TRUE(PumpUntil([&] { return Failures() >= 3; }));
  EXPECT_TRUE(Server->CycleBoxShown());
  // Once the port is free, the next retry brings the server on line, closes the box and kills the
  // timer.
  CloseSocket(Holder);
  ASSERT_TRUE(PumpUntil([&] { return Server->Online(); }));
  EXPECT_FALSE(Server->CycleBoxShown());
  EXPECT_TRUE(Server->Controls().StartStopEnabled);
  EXPECT_EQ(Server->ServerTimers().FindTimer("CycleServer"), nullptr);
  Call();  // and serves
}

TEST_F(TShutdownTest, CancellingTheCycleBoxStopsTheRetriesAndGivesTheConsoleBack) {
  Set("CycleServer", "T");
  WSADATA Data;
  ASSERT_EQ(WSAStartup(0x0101, &Data), 0);
  SOCKET Holder = CreateStreamSocket();
  ASSERT_EQ(BindSocket(Holder, TSockAddrIn{PlayerPort, {127, 0, 0, 1}}), 0);
  ASSERT_EQ(ListenSocket(Holder, 1), 0);
  Make();
  Server->ToggleDisableLogins();  // the operator's choice, not the box's to change
  Server->StartStop();
  ASSERT_TRUE(Server->CycleBoxShown());
  // Closing the box stops the retries and gives Start/Stop back, and it leaves the operator's
  // DisableLogins as it was.
  Server->CloseCycleBox();
  EXPECT_FALSE(Server->CycleBoxShown());
  EXPECT_TRUE(Server->Controls().StartStopEnabled);
  EXPECT_TRUE(Server->DisableLogins);
  EXPECT_EQ(Server->ServerTimers().FindTimer("CycleServer"), nullptr);
  CloseSocket(Holder);
  // After the port is freed, the loop is run for a while to show that no retry comes any more.
  PumpFor(2 * 300);
  EXPECT_FALSE(Server->Online());
}

// A remote cycle sends the caller only the stop announcement, with no countdown, then serves again
// while the program goes on running.
TEST_F(TShutdownTest, ARemoteCycleTellsTheCallersAndServesAgain) {
  Start();
  TRecordedCaller& Caller = Call();
  PostMessage(Server->Handle(), WM_REMOTE_ADMIN, 1, 0);
  ASSERT_TRUE(PumpUntil([&] { return Caller.Ended(); }));
  EXPECT_EQ(Caller.Received(), "\aThe server is shutting down.\r\n");
  ASSERT_TRUE(PumpUntil([&] { return Server->Online(); }));
  EXPECT_TRUE(Logged("ADMIN:  Remote admin - Cycle Server"));
  EXPECT_FALSE(Server->ProgramEnded());
  Call();
}
