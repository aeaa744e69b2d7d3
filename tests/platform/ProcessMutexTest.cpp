/*
 * Tests TProcessMutex across processes, and the sealed shared sections made by
 * CreateSharedSection. THolder forks a child that takes the mutex, reports through a pipe whether
 * it got it, and then pauses for good. The parent can then contend with a live owner, or kill that
 * owner to model one that died. The mutex tests cover reaching a mutex through a handle opened for
 * the current process, the abandoned state, and refusing files that could shrink. The section test
 * checks the seal and that views mapped at different offsets share the same bytes.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "platform/Process.h"
#include "platform/ProcessMutex.h"
#include "platform/SharedMemory.h"

namespace {

// A forked process that takes the mutex, says so through a pipe and keeps it.
class THolder {
 public:
  // If pipe fails, the constructor returns with no child and Locked false, which each test's
  // ASSERT on Locked then catches.
  explicit THolder(TProcessMutex& Mutex) {
    int Pipe[2];
    if (::pipe(Pipe) != 0) return;
    FPid = ::fork();
    // The child keeps the lock by never returning: pause only ends on a signal, and the SIGKILL
    // from Kill ends the process instead.
    if (FPid == 0) {
      char Byte = Mutex.Lock(1000) == lrLocked ? 'L' : 'F';
      ssize_t Ignored = ::write(Pipe[1], &Byte, 1);
      (void)Ignored;
      for (;;) ::pause();
    }
    ::close(Pipe[1]);
    char Byte = 0;
    // The parent blocks here until the child reports. A child that dies before writing yields
    // end-of-file, because the parent's write end is already closed, so Locked stays false.
    Locked = ::read(Pipe[0], &Byte, 1) == 1 && Byte == 'L';
    ::close(Pipe[0]);
  }
  // Reaping after SIGKILL ensures the owner is truly gone before the test locks. Setting FPid to
  // -1 makes a later call, such as the destructor's after an explicit Kill, do nothing.
  void Kill() {
    if (FPid <= 0) return;
    ::kill(FPid, SIGKILL);
    int Status;
    ::waitpid(FPid, &Status, 0);
    FPid = -1;
  }
  ~THolder() { Kill(); }
  bool Locked = false;

 private:
  pid_t FPid = -1;
};

}  // namespace

TEST(ProcessMutex, AnotherProcessReachesTheSameMutexThroughItsHandle) {
  TProcessMutex Mine, Theirs;
  int Error = 0;
  ASSERT_TRUE(Mine.Create(Error)) << Error;
  // Open takes a process id and a handle number as seen in that process. EXPECT_NE shows that
  // Theirs got a handle of its own rather than reusing Mine's number.
  ASSERT_TRUE(Theirs.Open(CurrentProcessId(), Mine.Handle(), Error)) << Error;
  EXPECT_NE(Theirs.Handle(), Mine.Handle());
  THolder Holder(Mine);
  ASSERT_TRUE(Holder.Locked);
  auto Before = std::chrono::steady_clock::now();
  // The forked child holds the lock, so Theirs must wait out the full 300 ms. The 290 ms bound
  // allows for timer granularity.
  EXPECT_EQ(Theirs.Lock(300), lrTimedOut);
  EXPECT_GE(std::chrono::steady_clock::now() - Before, std::chrono::milliseconds(290));
}

TEST(ProcessMutex, OwnerThatDiedMakesTheMutexFailFromThenOn) {
  TProcessMutex Mutex;
  int Error = 0;
  ASSERT_TRUE(Mutex.Create(Error));
  THolder Holder(Mutex);
  ASSERT_TRUE(Holder.Locked);
  Holder.Kill();
  auto Before = std::chrono::steady_clock::now();
  // The first lock after the owner's death reports lrAbandoned, and every later lock reports
  // lrFailed. Both must return well inside their 1000 ms timeouts.
  EXPECT_EQ(Mutex.Lock(1000), lrAbandoned);
  EXPECT_EQ(Mutex.Lock(1000), lrFailed);
  EXPECT_LT(std::chrono::steady_clock::now() - Before, std::chrono::milliseconds(500)) << "no waiting on a dead owner";
}

TEST(ProcessMutex, OpenRefusesFilesThatCouldShrinkUnderTheMapping) {
  struct TCase {
    const char* Name;
    int Size;
    bool Seal;
  };
  // An unsealed 64-byte file could still be shrunk by another holder, and a sealed 8-byte one is
  // too small. Both must leave the mutex invalid and unlockable.
  for (const TCase& Case : std::vector<TCase>{{"unsealed", 64, false}, {"too small", 8, true}}) {
    int File = ::memfd_create("test", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    ASSERT_GE(File, 0);
    ASSERT_EQ(::ftruncate(File, Case.Size), 0);
    if (Case.Seal) ::fcntl(File, F_ADD_SEALS, F_SEAL_SHRINK);
    TProcessMutex Mutex;
    int Error = 0;
    EXPECT_FALSE(Mutex.Open(CurrentProcessId(), File, Error)) << Case.Name;
    EXPECT_FALSE(Mutex.Valid());
    EXPECT_EQ(Mutex.Lock(10), lrFailed);
    ::close(File);
  }
}

TEST(SharedSection, IsSealedAndMapsAtAnyOffset) {
  int Error = 0;
  int Section = CreateSharedSection(3 * 4096 + 100, Error);
  ASSERT_GE(Section, 0) << Error;
  // The section is sealed against shrinking, so truncating it to 10 bytes must fail.
  EXPECT_NE(::ftruncate(Section, 10), 0) << "a child must not be able to shrink the section";
  EXPECT_EQ(SectionSize(Section), 3 * 4096 + 100);
  TMappedView First, Other;
  // 5000 is not a multiple of the 4096-byte page, so the view starts at an unaligned offset.
  // First.Address[0] is section byte 5000, which Other, mapped from 0, sees at index 5000.
  ASSERT_TRUE(MapViewOfSection(Section, 5000, 2000, First, Error));
  int Copy = OpenProcessHandle(CurrentProcessId(), Section, Error);
  ASSERT_GE(Copy, 0);
  ASSERT_TRUE(MapViewOfSection(Copy, 0, 3 * 4096 + 100, Other, Error));
  First.Address[0] = 'x';
  First.Address[1999] = 'y';
  EXPECT_EQ(Other.Address[5000], 'x');
  EXPECT_EQ(Other.Address[6999], 'y');
  UnmapView(First);
  UnmapView(Other);
  // -1 is no handle, so mapping it must fail.
  EXPECT_FALSE(MapViewOfSection(-1, 0, 10, First, Error));
  CloseHandle(Copy);
  CloseHandle(Section);
}
