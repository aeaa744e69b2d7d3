#pragma once
// Child processes. A program is started with an exact command line and a
// 68-byte start-up record; the child finds both in its environment
// (XARN_CMDLINE, XARN_STARTUPINFO as 136 hexadecimal digits) and its argv is
// the command line split at blanks. No descriptor of this process reaches the
// child. A process handle can be waited on, terminated and closed; whichever
// comes first, the process's exit or the close of its handle, no zombie stays
// behind.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/WinTypes.h"

constexpr DWORD INFINITE = 0xFFFFFFFF;

constexpr DWORD STARTF_USESHOWWINDOW = 1;
constexpr uint16_t SW_HIDE = 0;
constexpr uint16_t SW_SHOWNA = 8;

// The start-up record in the layout of the system it comes from: 32-bit
// fields, 68 bytes. Pointer and handle fields are plain numbers here.
struct TStartupRecord {
  uint32_t Size = 68;
  uint32_t Reserved = 0;
  uint32_t Desktop = 0;
  uint32_t Title = 0;
  uint32_t X = 0;  // offset 16
  uint32_t Y = 0;
  uint32_t XSize = 0;
  uint32_t YSize = 0;
  uint32_t XCountChars = 0;  // offset 32
  uint32_t YCountChars = 0;
  uint32_t FillAttribute = 0;
  uint32_t Flags = 0;
  uint16_t ShowWindow = 0;  // offset 48
  uint16_t Reserved2Size = 0;
  uint32_t Reserved2 = 0;
  uint32_t StdInput = 0;
  uint32_t StdOutput = 0;
  uint32_t StdError = 0;
};
constexpr size_t StartupRecordSize = 68;

// 136 upper-case hexadecimal digits, two per byte, byte 0 first; each field
// little-endian.
std::string EncodeStartupRecord(const TStartupRecord& Record);
// Accepts either case; false unless Text is exactly 136 hexadecimal digits.
bool DecodeStartupRecord(const std::string& Text, TStartupRecord& Record);

struct TProcessStart {
  TProcessStart() = default;
  TProcessStart(std::string Program, std::string CommandLine, std::string CurrentDirectory = {})
      : Program(std::move(Program)),
        CommandLine(std::move(CommandLine)),
        CurrentDirectory(std::move(CurrentDirectory)) {}

  std::string Program;           // the file to run; a relative path counts from our current directory
  std::string CommandLine;       // exactly as the child sees it
  std::string CurrentDirectory;  // empty: ours
  std::optional<std::vector<std::string>> Environment;  // "NAME=value" entries; none: ours
  TStartupRecord Startup;
  // The child is killed when the thread that started it ends, which for the
  // main thread is when this process ends, however it ends (even killed).
  // Only for children started on the main thread.
  bool EndWithServer = false;
};

// Pid file descriptor and process id. Copies share one handle: close it once.
struct TProcessHandle {
  int Descriptor = -1;
  uint32_t ProcessId = 0;
  bool Valid() const { return Descriptor >= 0; }
};

// False (with the system's error number in *Error) when the program could not be started.
bool StartProcess(const TProcessStart& Start, TProcessHandle& Process, int* Error = nullptr);

enum TWaitResult { wrEnded, wrTimedOut, wrFailed };
// Waits for the process to end, at most TimeoutMs (INFINITE: no limit).
TWaitResult WaitForProcess(const TProcessHandle& Process, DWORD TimeoutMs);

// Kills the process at once (it gets no chance to clean up).
bool TerminateProcess(const TProcessHandle& Process);

// True once the process has ended: its exit status, or 128 + the signal that ended it.
bool GetExitCodeProcess(const TProcessHandle& Process, int& ExitCode);

uint32_t CurrentProcessId();

// Gives the handle up. A process that still runs is reaped in the background
// when it ends.
void CloseProcessHandle(TProcessHandle& Process);
// Gives the handle up too, but a process still running after DelayMs is
// killed then (in the background; the caller does not wait).
void TerminateProcessLater(TProcessHandle& Process, DWORD DelayMs);
