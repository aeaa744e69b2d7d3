#pragma once
// Threads as the rest of the system knows them: a 32-bit id and a priority on
// the seven-step scale of the thread wrapper.

#include "platform/WinTypes.h"

constexpr int THREAD_PRIORITY_IDLE = -15;
constexpr int THREAD_PRIORITY_LOWEST = -2;
constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
constexpr int THREAD_PRIORITY_NORMAL = 0;
constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
constexpr int THREAD_PRIORITY_HIGHEST = 2;
constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;

// The system's id of the calling thread; never 0.
DWORD GetCurrentThreadId();

// Gives a thread of this process a priority relative to the process. A priority
// above normal needs a right the process may not have; then the thread keeps
// what it has and the result is false. Values off the scale count as normal.
bool SetThreadPriority(DWORD ThreadId, int Priority);

// The thread's priority on the same scale (the nearest step).
int GetThreadPriority(DWORD ThreadId);
