#pragma once
// A FAKE service manager for the service tests: the fake systemctl
// (tests/support/fake-systemctl) on a PATH of its own, its state, and a unit
// directory of its own, all in a temporary directory. Nothing reaches the
// machine's own service manager or /etc/systemd.

#include <map>
#include <string>
#include <vector>

#include "support/TestSupport.h"

class TFakeManager {
 public:
  TFakeManager();
  ~TFakeManager();  // gives this process its own environment back
  TFakeManager(const TFakeManager&) = delete;
  TFakeManager& operator=(const TFakeManager&) = delete;

  // The environment of a program run against the fake (PATH, XARN_FAKE_MANAGER,
  // XARN_UNIT_DIR).
  std::map<std::string, std::string> Environment() const;
  // Sets that environment in this process, for the service module in it.
  void UseInThisProcess();

  // The unit's ActiveState answers: each query takes the next; the last stays.
  void SetStates(const std::vector<std::string>& States);
  void SetInvocation(const std::string& Id);
  // The manager knows the unit from a file outside the unit directory, as a
  // package installs it.
  void SetPackagedUnit(const std::string& Path);
  // The unit's main process is this real one: a stop ends it with SIGTERM and
  // the unit's state follows it.
  void SetMainProcess(long Pid);
  // The verb ("start", "enable"..., "all") fails with the exit status.
  void Fail(const std::string& Verb, int Status = 1);
  // Every call so far, its arguments joined by blanks.
  std::vector<std::string> Calls() const;
  void ClearCalls();

  std::string UnitDirectory() const { return FDir.File("units"); }
  std::string UnitFile() const { return UnitDirectory() + "/xarn.service"; }

 private:
  TTempDir FDir;
  std::map<std::string, std::string> FSaved;  // this process's variables before UseInThisProcess
  bool FInProcess = false;
};
