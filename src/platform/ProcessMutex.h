#pragma once
// The mutex that guards one channel: a robust, process-shared mutex in a small
// shared-memory file of the process that created it (the child program). The
// other side (the server) opens that file through /proc and maps it too.

#include <cstdint>

enum TLockResult {
  lrLocked,
  lrTimedOut,
  lrAbandoned,  // its owner died holding it; the mutex is unusable from now on
  lrFailed,
};

class TProcessMutex {
 public:
  TProcessMutex() = default;
  ~TProcessMutex();
  TProcessMutex(const TProcessMutex&) = delete;
  TProcessMutex& operator=(const TProcessMutex&) = delete;

  // A new mutex in a new file of this process; Handle() is that file's
  // descriptor. False with the system's error number in Error.
  bool Create(int& Error);
  // The mutex whose file is descriptor Handle of process ProcessId. The file
  // must hold a whole mutex and be sealed against shrinking, so that it cannot
  // be pulled away under the mapping.
  bool Open(uint32_t ProcessId, int Handle, int& Error);
  void Close();

  bool Valid() const { return FMutex != nullptr; }
  int Handle() const { return FHandle; }

  // Waits at most TimeoutMs. Only lrLocked needs an Unlock.
  TLockResult Lock(int TimeoutMs);
  void Unlock();

  // Bytes the file of a mutex must hold.
  static uint64_t FileSize();

 private:
  bool Map(int& Error);

  int FHandle = -1;
  void* FMutex = nullptr;
};
