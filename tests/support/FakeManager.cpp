/*
 * Builds a temporary directory with a bin holding the fake systemctl and a unit directory, and
 * drives the fake through small files there: states, invocation, fragment, main-pid and
 * fail-<verb>. It reads back the calls file that the fake writes. Environment puts that bin ahead
 * of PATH and names both directories; UseInThisProcess applies them here, and the destructor
 * restores what it saved.
 */
#include "support/FakeManager.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>

TFakeManager::TFakeManager() {
  namespace fs = std::filesystem;
  fs::create_directories(FDir.File("bin"));
  fs::create_directories(UnitDirectory());
  fs::copy_file(std::string(XARN_SOURCE_DIR) + "/tests/support/fake-systemctl", FDir.File("bin/systemctl"));
  // Made executable for everyone so a child program finds and runs it as systemctl through PATH.
  fs::permissions(FDir.File("bin/systemctl"), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                                  fs::perms::others_read | fs::perms::others_exec);
}

TFakeManager::~TFakeManager() {
  if (!FInProcess) return;
  for (const auto& [Name, Value] : FSaved) {
    // A saved empty value is unset, so a variable that was set but empty comes back unset.
    if (Value.empty())
      ::unsetenv(Name.c_str());
    else
      ::setenv(Name.c_str(), Value.c_str(), 1);
  }
}

std::map<std::string, std::string> TFakeManager::Environment() const {
  const char* Path = std::getenv("PATH");
  // If PATH is unset, /usr/bin:/bin follows the fake's bin.
  return {{"PATH", FDir.File("bin") + ":" + (Path ? Path : "/usr/bin:/bin")},
          {"XARN_FAKE_MANAGER", FDir.Path()},
          {"XARN_UNIT_DIR", UnitDirectory()}};
}

void TFakeManager::UseInThisProcess() {
  for (const auto& [Name, Value] : Environment()) {
    // Only the first call records the originals; a second would otherwise save the fake's own
    // values.
    if (!FInProcess) {
      const char* Before = std::getenv(Name.c_str());
      FSaved[Name] = Before ? Before : "";
    }
  }
  for (const auto& [Name, Value] : Environment()) ::setenv(Name.c_str(), Value.c_str(), 1);
  FInProcess = true;
}

void TFakeManager::SetStates(const std::vector<std::string>& States) {
  std::string Text;
  for (const std::string& State : States) Text += State + "\n";
  // One state per line, in the order the queries will receive them.
  WriteWholeFile(FDir.File("states"), Text);
}

void TFakeManager::SetInvocation(const std::string& Id) { WriteWholeFile(FDir.File("invocation"), Id); }

void TFakeManager::SetPackagedUnit(const std::string& Path) { WriteWholeFile(FDir.File("fragment"), Path); }

void TFakeManager::SetMainProcess(long Pid) { WriteWholeFile(FDir.File("main-pid"), std::to_string(Pid)); }

void TFakeManager::Fail(const std::string& Verb, int Status) {
  WriteWholeFile(FDir.File("fail-" + Verb), std::to_string(Status));
}

std::vector<std::string> TFakeManager::Calls() const {
  std::vector<std::string> Calls;
  std::istringstream Lines(ReadWholeFile(FDir.File("calls")));
  for (std::string Line; std::getline(Lines, Line);) Calls.push_back(Line);
  return Calls;
}

// Truncated, not removed, so the file stays for the next calls.
void TFakeManager::ClearCalls() { WriteWholeFile(FDir.File("calls"), ""); }
