/*
 * Maps a scale of thread priorities onto per-thread nice values, taken as offsets from the
 * process's own nice value. GetCurrentThreadId returns the kernel thread id, which setpriority
 * accepts as a single thread.
 */
#include "platform/ThreadControl.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace {

// Each step of the scale as a distance in nice values from the process's own.
struct TStep {
  int Priority;
  int Nice;
};
constexpr TStep Steps[] = {
    {THREAD_PRIORITY_IDLE, 19},           {THREAD_PRIORITY_LOWEST, 10},       {THREAD_PRIORITY_BELOW_NORMAL, 5},
    {THREAD_PRIORITY_NORMAL, 0},          {THREAD_PRIORITY_ABOVE_NORMAL, -5}, {THREAD_PRIORITY_HIGHEST, -10},
    {THREAD_PRIORITY_TIME_CRITICAL, -20},
};

int ProcessNice() {
  errno = 0;
  // Because -1 is also a valid nice value, errno tells a failure apart; a failure counts as nice
  // 0.
  int Nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
  return errno == 0 ? Nice : 0;
}

}  // namespace

DWORD GetCurrentThreadId() { return static_cast<DWORD>(::syscall(SYS_gettid)); }

bool SetThreadPriority(DWORD ThreadId, int Priority) {
  int Offset = 0;
  for (const TStep& Step : Steps)
    if (Step.Priority == Priority) Offset = Step.Nice;
  // For example, with a process nice of 5, LOWEST gives 15 and IDLE gives 24, which is clamped to
  // 19.
  int Nice = std::clamp(ProcessNice() + Offset, -20, 19);
  return ::setpriority(PRIO_PROCESS, static_cast<id_t>(ThreadId), Nice) == 0;
}

int GetThreadPriority(DWORD ThreadId) {
  errno = 0;
  int Nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(ThreadId));
  if (errno != 0) return THREAD_PRIORITY_NORMAL;
  int Offset = Nice - ProcessNice();
  int Best = THREAD_PRIORITY_NORMAL, Distance = INT_MAX;
  // The nearest step wins, and the first in the table on a tie. For example, nice 19 with a
  // process nice of 5 is offset 14, which reads back as LOWEST (10) and not IDLE (19).
  for (const TStep& Step : Steps) {
    if (std::abs(Step.Nice - Offset) < Distance) {
      Distance = std::abs(Step.Nice - Offset);
      Best = Step.Priority;
    }
  }
  return Best;
}
