/*
 * Wraps one read-only descriptor of a program file. It reads the file's opening bytes, checks its
 * type and execute bits, and gets or sets the subsystem mark attribute. SubsystemMarkValue turns a
 * mark's text into its number.
 */
#include "platform/ProgramMark.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>

TProgramFile::~TProgramFile() {
  if (FDescriptor >= 0) ::close(FDescriptor);
}

bool TProgramFile::Open(const std::string& Path, int* Error) {
  if (FDescriptor >= 0) ::close(FDescriptor);
  FDescriptor = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (Error) *Error = FDescriptor < 0 ? errno : 0;
  return FDescriptor >= 0;
}

// Reads with pread from the offset already filled and retries on EINTR. It stops early at end of
// file: a 40-byte file asked for 64 bytes returns 40.
long TProgramFile::ReadStart(void* Buffer, size_t Size) {
  size_t Done = 0;
  while (Done < Size) {
    ssize_t Got = ::pread(FDescriptor, static_cast<char*>(Buffer) + Done, Size - Done, static_cast<off_t>(Done));
    if (Got < 0 && errno == EINTR) continue;
    if (Got < 0) return -1;
    if (Got == 0) break;
    Done += static_cast<size_t>(Got);
  }
  return static_cast<long>(Done);
}

bool TProgramFile::IsRegular() {
  struct stat Info;
  return ::fstat(FDescriptor, &Info) == 0 && S_ISREG(Info.st_mode);
}

bool TProgramFile::IsExecutable() {
  struct stat Info;
  return ::fstat(FDescriptor, &Info) == 0 && S_ISREG(Info.st_mode) && (Info.st_mode & 0111) != 0;
}

int TProgramFile::ReadMark(std::string& Text) {
  char Buffer[64];
  ssize_t Got = ::fgetxattr(FDescriptor, SubsystemMarkName, Buffer, sizeof Buffer);
  // ERANGE means the value does not fit the 64-byte buffer. The text is then empty, and
  // SubsystemMarkValue gives 0 for it.
  if (Got < 0 && errno == ERANGE) {
    Text.clear();  // too long to be a number
    return 0;
  }
  if (Got < 0) return errno;
  Text.assign(Buffer, static_cast<size_t>(Got));
  return 0;
}

int TProgramFile::WriteMark(const std::string& Text) {
  // One call replaces the whole value: a reader sees the old mark or the new.
  return ::fsetxattr(FDescriptor, SubsystemMarkName, Text.data(), Text.size(), 0) == 0 ? 0 : errno;
}

// Takes at most five decimal digits, leading zeros allowed: "00003" gives 3, "70000" is above
// 0xFFFF and gives 0, and "-1" gives 0.
unsigned SubsystemMarkValue(const std::string& Text) {
  if (Text.empty() || Text.size() > 5) return 0;
  unsigned Value = 0;
  for (char Each : Text) {
    if (Each < '0' || Each > '9') return 0;
    Value = Value * 10 + static_cast<unsigned>(Each - '0');
  }
  return Value <= 0xFFFF ? Value : 0;
}
