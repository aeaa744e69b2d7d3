/*
 * Tests how the controller switches a program file between console and window modes through an
 * extended attribute, and which files it acts on. A fixture turns on console output and replaces
 * the controller's wait with a recorder, so retries are counted instead of slept. Each case writes
 * a file, marks it if asked, and calls SwitchSubsystem with stdout captured. It then compares the
 * printed message, the mark left on disk and the mode reported before the switch. A last test
 * checks where ProgramFiles places the server and a game for several server roots.
 */
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <QProcess>
#include <filesystem>
#include <optional>

#include "servctl/ServiceController.h"
#include "service/ServiceRuntime.h"
#include "support/TestSupport.h"

namespace {

// 64 bytes in all: 7 header bytes and 57 zeros, enough to pass as an executable in the cases
// below, where a 3-byte file fails as too short.
const std::string ElfStart = std::string(
                                 "\x7f"
                                 "ELF\x02\x01\x01",
                                 7) +
                             std::string(57, '\0');

// The mark's text; "(none)" when the file has none.
std::string MarkOf(const std::string& Path) {
  char Buffer[64];
  // Any failure reads as '(none)'; this includes a missing attribute and a value longer than the
  // 64-byte buffer.
  ssize_t Got = ::getxattr(Path.c_str(), "user.xarn.subsystem", Buffer, sizeof Buffer);
  return Got < 0 ? "(none)" : std::string(Buffer, static_cast<size_t>(Got));
}

void SetMark(const std::string& Path, const std::string& Text) {
  // Flags 0 creates the attribute or replaces an existing one.
  ASSERT_EQ(::setxattr(Path.c_str(), "user.xarn.subsystem", Text.data(), Text.size(), 0), 0);
}

class SwitchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnableServiceConsole(true);
    // Every wait the code under test asks for lands in Waits instead of sleeping.
    SetServiceWait([this](int Milliseconds) { Waits.push_back(Milliseconds); });
  }
  // Unhooks the recorder, which refers to this fixture's Waits.
  void TearDown() override { SetServiceWait(nullptr); }
  TTempDir Dir;
  std::vector<int> Waits;
};

}  // namespace

TEST_F(SwitchTest, EachFileSwitchesByItsMark) {
  struct SwitchCase {
    const char* Name;
    std::string Content;     // none: the file is missing
    const char* MarkBefore;  // none: no mark
    int Mode;
    bool Result;
    const char* MarkAfter;
    // Mode reported through the out pointer, checked only on success; in these cases an unmarked
    // file reports 2 and a '3' mark reports 3.
    unsigned Before;
    const char* Output;
  };
  // Console mode writes '3' and window mode writes '2'. A mark that already fits is kept, and an
  // unmarked file stays unmarked for window mode. A failed switch leaves the mark as it was, and
  // 'x3' is reported as type 0.
  for (const SwitchCase& Case : std::vector<SwitchCase>{
           {"a window program becomes a console program", ElfStart, nullptr, swToConsole, true, "3", 2, ""},
           {"and back", ElfStart, "3", swToGraphical, true, "2", 3, ""},
           {"already console: left alone", ElfStart, "3", swToConsole, true, "3", 3, ""},
           {"already a window program: left alone", ElfStart, nullptr, swToGraphical, true, "(none)", 2, ""},
           {"an unknown subsystem", ElfStart, "7", swToConsole, false, "7", 0, "Unknown subsystem type 7\n"},
           {"a mark that is no number", ElfStart, "x3", swToConsole, false, "x3", 0, "Unknown subsystem type 0\n"},
           {"not an executable of this system", "MZ" + std::string(62, '\0'), nullptr, swToConsole, false, "(none)", 0,
            "Invalid file format\n"},
           {"too short to be one",
            "\x7f"
            "EL",
            nullptr, swToConsole, false, "(none)", 0, "Invalid file format\n"},
       }) {
    SCOPED_TRACE(Case.Name);
    const std::string Path = Dir.File("VNTREL.EXE");
    // Every case reuses one name, so the previous file and its mark go first.
    std::filesystem::remove(Path);
    WriteWholeFile(Path, Case.Content);
    if (Case.MarkBefore) SetMark(Path, Case.MarkBefore);
    unsigned Before = 0;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(SwitchSubsystem({"Game/VNTREL.EXE", Path}, Case.Mode, &Before), Case.Result);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), Case.Output);
    EXPECT_EQ(MarkOf(Path), Case.MarkAfter);
    if (Case.Result) {
      EXPECT_EQ(Before, Case.Before);
    }
  }
  // Every file existed, so no retry wait was requested.
  EXPECT_TRUE(Waits.empty());
}

TEST_F(SwitchTest, AMissingFileIsTriedElevenTimesASecondApart) {
  ::testing::internal::CaptureStdout();
  // No out pointer. The missing file gives 11 recorded waits of 1000 ms and one message after a
  // blank line.
  EXPECT_FALSE(SwitchSubsystem({"Game/UPKEEP.EXE", Dir.File("UPKEEP.EXE")}, swToConsole));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\nUnable to install/uninstall Game/UPKEEP.EXE as a service\n");
  EXPECT_EQ(Waits, std::vector<int>(11, 1000));
}

TEST_F(SwitchTest, ARunningProgramIsMarkedWhileItRuns) {
  // Its text cannot be opened for writing while it runs; the mark needs no such access.
  const std::string Path = Dir.File("XENOSERV.EXE");
  // A real program that runs long enough to be marked while it runs, and must still be running
  // afterwards.
  std::filesystem::copy_file("/bin/sleep", Path);
  QProcess Running;
  Running.start(QString::fromStdString(Path), {"60"});
  ASSERT_TRUE(Running.waitForStarted());
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(SwitchSubsystem({"Game/XENOSERV.EXE", Path}, swToConsole));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(Waits.empty());
  EXPECT_EQ(MarkOf(Path), "3");
  EXPECT_EQ(Running.state(), QProcess::Running);
  Running.kill();
  Running.waitForFinished();
}

TEST_F(SwitchTest, AnExecutableScriptIsMarkedAsAProgramIs) {
  namespace fs = std::filesystem;
  // Runnable gives the owner all rights and the group read and execute; Plain has no execute bit.
  const fs::perms Runnable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec;
  const fs::perms Plain = fs::perms::owner_read | fs::perms::owner_write;
  struct KindCase {
    const char* Name;
    std::optional<std::string> Content;  // none: a directory of that name
    fs::perms Permissions;
    bool Result;
    const char* MarkAfter;
  };
  // Only a file someone may execute that begins with an interpreter line is marked; the other
  // kinds fail with the same message and stay unmarked.
  for (const KindCase& Case : std::vector<KindCase>{
           {"an executable script", "#!/bin/sh\nexit 0\n", Runnable, true, "3"},
           {"a script nobody may run", "#!/bin/sh\nexit 0\n", Plain, false, "(none)"},
           {"an executable text file that names no interpreter", "exit 0\n", Runnable, false, "(none)"},
           {"an empty executable file", "", Runnable, false, "(none)"},
           {"a directory", std::nullopt, Runnable, false, "(none)"},
       }) {
    SCOPED_TRACE(Case.Name);
    const std::string Path = Dir.File("UPKEEP.EXE");
    // remove_all because an earlier case may have left a directory under this name.
    fs::remove_all(Path);
    if (Case.Content)
      WriteWholeFile(Path, *Case.Content);
    else
      fs::create_directory(Path);
    fs::permissions(Path, Case.Permissions);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(SwitchSubsystem({"Game/UPKEEP.EXE", Path}, swToConsole), Case.Result);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), Case.Result ? "" : "Invalid file format\n");
    EXPECT_EQ(MarkOf(Path), Case.MarkAfter);
  }
  EXPECT_TRUE(Waits.empty());
}

TEST_F(SwitchTest, TheSixFilesAreTheServerBesideTheControllerAndTheGamesTheServerRuns) {
  // A package keeps the programs in /usr/bin and the game folder in the
  // server's tree: the games are those of the server root, whatever the
  // letter case of its game folder.
  struct FilesCase {
    const char* Name;
    std::string ServerRoot;
    std::string GameFolder;  // made before the look-up
  };
  const std::string Programs = Dir.File("bin");
  for (const FilesCase& Case :
       std::vector<FilesCase>{{"no server root: beside the controller", "", Dir.File("bin/GAME")},
                              {"a server root of its own", Dir.File("var/xarn"), Dir.File("var/xarn/game")},
                              {"the controller's own directory as the root", Programs, Dir.File("bin/GAME")}}) {
    SCOPED_TRACE(Case.Name);
    std::filesystem::create_directories(Case.GameFolder);
    // Dir is shared by all cases, so folders made earlier remain; bin/GAME from the first case
    // still exists in the third.
    auto Files = ProgramFiles(Programs, Case.ServerRoot);
    ASSERT_EQ(Files.size(), 6u);
    EXPECT_EQ(Files[0].Shown, "xarn");
    EXPECT_EQ(Files[0].Path, Programs + "/xarn");
    EXPECT_EQ(Files[3].Shown, "Game/UNIFORGE.EXE");
    EXPECT_EQ(Files[3].Path, Case.GameFolder + "/UNIFORGE.EXE");
  }
}
