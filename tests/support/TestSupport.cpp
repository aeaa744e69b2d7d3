#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/Registry.h"

bool PumpUntil(const std::function<bool()>& Condition, int TimeoutMs) {
  QDeadlineTimer Deadline(TimeoutMs);
  while (!Condition()) {
    if (Deadline.hasExpired()) return Condition();
    // Wakes for any event; a condition set by another thread is seen within a
    // short slice even when it brings no event of its own.
    QTimer Wake;
    Wake.setSingleShot(true);
    Wake.start(static_cast<int>(std::clamp<qint64>(Deadline.remainingTime(), 1, 10)));
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents);
  }
  return true;
}

void PumpFor(int Milliseconds) {
  QEventLoop Loop;
  QTimer::singleShot(Milliseconds, &Loop, &QEventLoop::quit);
  Loop.exec();
}

TTempDir::TTempDir() {
  std::string Pattern = (std::filesystem::temp_directory_path() / "xarn-test-XXXXXX").string();
  char* Made = ::mkdtemp(Pattern.data());
  FPath = Made ? Made : "";
}

TTempDir::~TTempDir() {
  std::error_code Ignored;
  if (!FPath.empty()) std::filesystem::remove_all(FPath, Ignored);
}

TTempRegistry::TTempRegistry() : FPath(FDir.File("registry.db")) { SetRegistryPath(FPath); }

TTempRegistry::~TTempRegistry() { SetRegistryPath(""); }

std::string ReadWholeFile(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  std::ostringstream Out;
  Out << In.rdbuf();
  return Out.str();
}

void WriteWholeFile(const std::string& Path, const std::string& Bytes) {
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out << Bytes;
}
