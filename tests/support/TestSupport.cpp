/*
 * Implements the shared test helpers: event-loop pumping with time limits, a scratch directory, a
 * private configuration store kept inside one, whole-file reads and writes, and running a program
 * to completion through QProcess.
 */
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QProcess>
#include <QProcessEnvironment>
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
    // The condition is checked once more at the deadline, so a change at the last moment is not
    // reported as a timeout.
    if (Deadline.hasExpired()) return Condition();
    // Wakes for any event; a condition set by another thread is seen within a
    // short slice even when it brings no event of its own.
    QTimer Wake;
    Wake.setSingleShot(true);
    // Example: 3 ms left gives a 3 ms timer, 40 ms left gives 10 ms, and 0 left gives 1 ms, so the
    // wait always ends on its own.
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
  // If mkdtemp fails, FPath stays empty and the destructor removes nothing.
  FPath = Made ? Made : "";
}

TTempDir::~TTempDir() {
  std::error_code Ignored;
  // The error_code overload keeps a failed removal from throwing out of a destructor.
  if (!FPath.empty()) std::filesystem::remove_all(FPath, Ignored);
}

// FDir is declared before FPath, so the directory already exists when the file path inside it is
// formed and the store is switched to it.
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

TProgramResult RunProgram(const std::string& Program, const std::vector<std::string>& Arguments,
                          const std::map<std::string, std::string>& Environment, const std::string& Input,
                          int TimeoutMs) {
  QProcess Process;
  QProcessEnvironment Variables = QProcessEnvironment::systemEnvironment();
  for (const auto& [Name, Value] : Environment)
    Variables.insert(QString::fromStdString(Name), QString::fromStdString(Value));
  Process.setProcessEnvironment(Variables);
  QStringList List;
  for (const std::string& Argument : Arguments) List << QString::fromStdString(Argument);
  Process.start(QString::fromStdString(Program), List);
  TProgramResult Result;
  if (!Process.waitForStarted(TimeoutMs)) {
    Result.Errors = "cannot start " + Program;
    return Result;
  }
  // Closing the write channel right after the input gives the program end of input, so one that
  // reads to the end can finish.
  Process.write(Input.data(), static_cast<qint64>(Input.size()));
  Process.closeWriteChannel();
  if (!Process.waitForFinished(TimeoutMs)) {
    // A program killed after running out of time keeps ExitCode -1, as does one that crashed.
    Process.kill();
    Process.waitForFinished(5000);
  } else if (Process.exitStatus() == QProcess::NormalExit) {
    Result.ExitCode = Process.exitCode();
  }
  QByteArray Out = Process.readAllStandardOutput(), Err = Process.readAllStandardError();
  Result.Output.assign(Out.constData(), static_cast<size_t>(Out.size()));
  Result.Errors.assign(Err.constData(), static_cast<size_t>(Err.size()));
  return Result;
}
