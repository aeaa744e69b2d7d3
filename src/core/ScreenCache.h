#pragma once
// The screen caches: the operator's intro and game-selection screens, read
// once and shared with sessions. Sessions read them (through the server
// host) from their own threads under the screen lock and reload one whose
// file has changed; the
// controller loads both at start-up and after the configuration changed.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// A cached intro or game-selection screen, shared with sessions under the screen lock.
struct TScreenCache {
  bool Loaded = false;
  std::string Path;
  int64_t FileAge = 0;
  std::string Text;
};

class TServerLog;

class TScreenCaches {
 public:
  explicit TScreenCaches(TServerLog& Log) : FLog(Log) {}

  std::mutex Lock;
  TScreenCache Intro, Desc;

  // Reloads a cache from its file (the caller holds the lock); false when
  // that failed. Failures are logged, or handed back in Errors when given
  // (a session logs them on the main thread itself).
  bool Load(TScreenCache& Cache, const std::string& FileName, std::vector<std::string>* Errors = nullptr);
  // Both screens the settings ask for, under the lock.
  void LoadAll();

 private:
  TServerLog& FLog;
};
