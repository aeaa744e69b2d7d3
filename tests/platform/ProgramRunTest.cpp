/*
 * Tests ShellOpen and its helpers. It checks how a parameter string is split into words, how an
 * executable runs with those words in a given directory, and how other files are handed to
 * xdg-open only when a display is set. Script writes a small shell script into a temporary
 * directory and makes it executable. OpenAndWait opens a file through ShellOpen, waits up to 10 s
 * for the process to end, and closes the handle. The last test covers WaitForProcessOrStop ending
 * on the program's exit, on its timeout, or on a TStopEvent.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "platform/ProgramRun.h"
#include "support/ScopedVariable.h"
#include "support/TestSupport.h"

namespace {

// The shebang line and mode 0755 make the file runnable directly as a program.
std::string Script(const TTempDir& Dir, const std::string& Name, const std::string& Body) {
  std::string Path = Dir.File(Name);
  WriteWholeFile(Path, "#!/bin/sh\n" + Body + "\n");
  ::chmod(Path.c_str(), 0755);
  return Path;
}

bool OpenAndWait(const std::string& File, const std::string& Parameters, const std::string& Directory,
                 std::string& Error) {
  TProcessHandle Process;
  // A false return leaves the reason in Error for the caller, and there is no process to wait for.
  if (!ShellOpen(File, Parameters, Directory, Process, Error)) return false;
  EXPECT_EQ(WaitForProcess(Process, 10000), wrEnded);
  CloseProcessHandle(Process);
  return true;
}

}  // namespace

TEST(ProgramRun, ParametersSplitAtBlanksWithQuotesHoldingWordsTogether) {
  struct Case {
    const char* Parameters;
    std::vector<std::string> Words;
  };
  // The cases are: an empty string gives no words; runs of blanks collapse; quotes keep a blank
  // inside a word; an empty quoted pair is an empty word; quoted and unquoted parts join into one
  // word; an unclosed quote runs to the end.
  for (const Case& C : std::vector<Case>{{"", {}},
                                         {"  -a   b ", {"-a", "b"}},
                                         {"--dir \"/my games/A\" x", {"--dir", "/my games/A", "x"}},
                                         {"\"\"", {""}},
                                         {"a\"b c\"d", {"ab cd"}},
                                         {"\"open", {"open"}}})
    EXPECT_EQ(SplitParameters(C.Parameters), C.Words) << C.Parameters;
}

TEST(ProgramRun, AnExecutableRunsWithItsWordsInTheDirectoryGivenAndNothingOnItsInput) {
  TTempDir Dir;
  // The script writes each word in brackets, then its working directory, then whatever it reads
  // from input. The expected text ends after the directory line, so standard input must deliver
  // nothing.
  std::string Program = Script(Dir, "task.sh",
                               "for Word in \"$@\"; do echo \"[$Word]\"; done > out\n"
                               "pwd >> out\n"
                               "cat >> out");
  std::string Error;
  ASSERT_TRUE(OpenAndWait(Program, "one \"two words\"", Dir.Path(), Error)) << Error;
  EXPECT_EQ(ReadWholeFile(Dir.File("out")), "[one]\n[two words]\n" + Dir.Path() + "\n");
}

TEST(ProgramRun, AnotherFileGoesToTheDesktopsOpenerOnlyWhenThereIsADesktop) {
  TTempDir Dir;
  std::string Bin = Dir.File("bin");
  ::mkdir(Bin.c_str(), 0755);
  Script(Dir, "bin/xdg-open", "echo \"$@\" > " + Dir.File("opened"));
  std::string Document = Dir.File("report.txt");
  WriteWholeFile(Document, "text\n");
  // PATH puts the test's bin directory first, so the fake xdg-open is found. WAYLAND_DISPLAY is
  // unset, so DISPLAY alone decides whether there is a desktop.
  TScopedVariable Path("PATH", (Bin + ":/usr/bin:/bin").c_str());
  TScopedVariable Wayland("WAYLAND_DISPLAY", nullptr);
  std::string Error;
  {
    TScopedVariable Display("DISPLAY", ":7");
    ASSERT_TRUE(OpenAndWait(Document, "", "", Error)) << Error;
    // The fake opener echoes its arguments, so the document must have been its one argument.
    EXPECT_EQ(ReadWholeFile(Dir.File("opened")), Document + "\n");
  }
  {
    TScopedVariable Display("DISPLAY", nullptr);
    // Without DISPLAY, a file that is not executable cannot be opened, and the error says why.
    EXPECT_FALSE(OpenAndWait(Document, "", "", Error));
    EXPECT_EQ(Error, "not an executable file, and no desktop to open it with");
  }
  EXPECT_FALSE(OpenAndWait(Dir.File("missing"), "", "", Error));
  EXPECT_EQ(Error, "No such file or directory");
  // An empty file name fails as well.
  EXPECT_FALSE(OpenAndWait("", "", "", Error));
}

TEST(ProgramRun, TheWaitEndsWithTheProgramItsTimeOrTheStop) {
  TTempDir Dir;
  std::string Sleeper = Script(Dir, "sleeper.sh", "exec sleep \"$1\"");
  auto Start = [&](const char* Seconds) {
    TProcessHandle Process;
    std::string Error;
    EXPECT_TRUE(ShellOpen(Sleeper, Seconds, "", Process, Error)) << Error;
    return Process;
  };
  TStopEvent Never;
  TProcessHandle Quick = Start("0");
  // Never is not set, so only the program's end or the timeout can end this wait.
  EXPECT_EQ(WaitForProcessOrStop(Quick, 10000, Never), rwEnded);
  CloseProcessHandle(Quick);

  TProcessHandle Long = Start("30");
  auto Before = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForProcessOrStop(Long, 100, Never), rwTimedOut);
  EXPECT_GE(std::chrono::steady_clock::now() - Before, std::chrono::milliseconds(100));
  TStopEvent Stop;
  std::thread Stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Stop.Set();
  });
  // With INFINITE, only the stop set by the other thread after 50 ms can end the wait.
  EXPECT_EQ(WaitForProcessOrStop(Long, INFINITE, Stop), rwStopped);
  Stopper.join();
  EXPECT_TRUE(Stop.IsSet());
  EXPECT_EQ(WaitForProcessOrStop(Long, INFINITE, Stop), rwStopped);  // it stays set
  // Long is still running after the stops, so the test ends it before closing the handle.
  TerminateProcess(Long);
  CloseProcessHandle(Long);
}
