/*
 * Keeps one robust, process-shared pthread mutex in a memfd sized to exactly one mutex. Create
 * makes the file, seals it, maps it and initialises the mutex. Open takes another process's
 * descriptor through OpenProcessHandle, checks its size and shrink seal, and maps it without
 * initialising it. Both begin with Close, so an object can be reused, and a failure leaves it
 * closed.
 */
#include "platform/ProcessMutex.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

#include "platform/SharedMemory.h"

namespace {

pthread_mutex_t* AsMutex(void* Memory) { return static_cast<pthread_mutex_t*>(Memory); }

// Adds TimeoutMs to the clock's current time. The millisecond remainder is below one second, so
// one carry is enough: 5.900000000 s plus 250 ms makes tv_nsec 1150000000, which carries to
// 6.150000000 s.
timespec DeadlineAfter(clockid_t Clock, int TimeoutMs) {
  timespec Now;
  ::clock_gettime(Clock, &Now);
  Now.tv_sec += TimeoutMs / 1000;
  Now.tv_nsec += static_cast<long>(TimeoutMs % 1000) * 1000000L;
  if (Now.tv_nsec >= 1000000000L) {
    Now.tv_sec += 1;
    Now.tv_nsec -= 1000000000L;
  }
  return Now;
}

}  // namespace

TProcessMutex::~TProcessMutex() { Close(); }

uint64_t TProcessMutex::FileSize() { return sizeof(pthread_mutex_t); }

bool TProcessMutex::Map(int& Error) {
  // Only the first sizeof(pthread_mutex_t) bytes are mapped, and shared, so every process that
  // maps the file sees the same mutex.
  void* Memory = ::mmap(nullptr, sizeof(pthread_mutex_t), PROT_READ | PROT_WRITE, MAP_SHARED, FHandle, 0);
  if (Memory == MAP_FAILED) {
    Error = errno;
    return false;
  }
  FMutex = Memory;
  return true;
}

bool TProcessMutex::Create(int& Error) {
  Close();
  Error = 0;
  FHandle = ::memfd_create("xarn.channel.mutex", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (FHandle < 0) {
    Error = errno;
    return false;
  }
  // The grow and shrink seals fix the file at one mutex, and F_SEAL_SEAL stops any seal from being
  // added later.
  if (::ftruncate(FHandle, sizeof(pthread_mutex_t)) != 0 ||
      ::fcntl(FHandle, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0 || !Map(Error)) {
    // ftruncate and fcntl report through errno and leave Error at 0, while Map sets Error itself.
    if (Error == 0) Error = errno;
    Close();
    return false;
  }
  // Process-shared because two processes lock it through their own mappings. Robust so that a
  // holder's death makes the next lock return EOWNERDEAD rather than leaving the mutex held for
  // good.
  pthread_mutexattr_t Attributes;
  ::pthread_mutexattr_init(&Attributes);
  ::pthread_mutexattr_setpshared(&Attributes, PTHREAD_PROCESS_SHARED);
  ::pthread_mutexattr_setrobust(&Attributes, PTHREAD_MUTEX_ROBUST);
  Error = ::pthread_mutex_init(AsMutex(FMutex), &Attributes);
  ::pthread_mutexattr_destroy(&Attributes);
  if (Error != 0) {
    Close();
    return false;
  }
  return true;
}

bool TProcessMutex::Open(uint32_t ProcessId, int Handle, int& Error) {
  Close();
  FHandle = OpenProcessHandle(ProcessId, Handle, Error);
  if (FHandle < 0) return false;
  int Seals = ::fcntl(FHandle, F_GET_SEALS);
  if (SectionSize(FHandle) < static_cast<int64_t>(sizeof(pthread_mutex_t)) || Seals < 0 || !(Seals & F_SEAL_SHRINK)) {
    Error = EINVAL;
    Close();
    return false;
  }
  if (!Map(Error)) {
    Close();
    return false;
  }
  return true;
}

void TProcessMutex::Close() {
  if (FMutex) ::munmap(FMutex, sizeof(pthread_mutex_t));
  FMutex = nullptr;
  CloseHandle(FHandle);
  FHandle = -1;
}

TLockResult TProcessMutex::Lock(int TimeoutMs) {
  if (!FMutex) return lrFailed;
  // A negative timeout becomes 0, which puts the deadline at now, so the call tries the mutex once
  // and does not wait.
  if (TimeoutMs < 0) TimeoutMs = 0;
  int Result;
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer knows the timed wait on the wall clock, not the monotonic one.
  timespec Deadline = DeadlineAfter(CLOCK_REALTIME, TimeoutMs);
  do Result = ::pthread_mutex_timedlock(AsMutex(FMutex), &Deadline);
  while (Result == EINTR);
#else
  // The monotonic clock: setting the system time must not stretch or cut the wait.
  timespec Deadline = DeadlineAfter(CLOCK_MONOTONIC, TimeoutMs);
  do Result = ::pthread_mutex_clocklock(AsMutex(FMutex), CLOCK_MONOTONIC, &Deadline);
  while (Result == EINTR);
#endif
  switch (Result) {
    case 0:
      return lrLocked;
    case ETIMEDOUT:
      return lrTimedOut;
    case EOWNERDEAD:
#if defined(__SANITIZE_THREAD__)
      // ThreadSanitizer counts only a plain success of the timed wait as taking the mutex.
      __tsan_mutex_pre_lock(FMutex, __tsan_mutex_try_lock);
      __tsan_mutex_post_lock(FMutex, __tsan_mutex_try_lock, 0);
#endif
      // The data it guards may be half written. Releasing it without marking it
      // consistent leaves it unrecoverable, so every later lock fails at once.
      ::pthread_mutex_unlock(AsMutex(FMutex));
      return lrAbandoned;
    default:
      return lrFailed;
  }
}

void TProcessMutex::Unlock() {
  if (FMutex) ::pthread_mutex_unlock(AsMutex(FMutex));
}
