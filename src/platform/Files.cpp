#include "platform/Files.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

bool IsDirectory(const std::string& Path) {
  struct stat Info;
  return ::stat(Path.c_str(), &Info) == 0 && S_ISDIR(Info.st_mode);
}

bool WriteAll(int Descriptor, const char* Data, size_t Size) {
  while (Size > 0) {
    ssize_t Wrote = ::write(Descriptor, Data, Size);
    if (Wrote < 0 && errno == EINTR) continue;
    if (Wrote <= 0) return false;
    Data += Wrote;
    Size -= static_cast<size_t>(Wrote);
  }
  return true;
}

bool ReadAll(const std::string& Path, std::string& Bytes) {
  int Descriptor = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (Descriptor < 0) return false;
  char Buffer[8192];
  ssize_t Got;
  while ((Got = ::read(Descriptor, Buffer, sizeof Buffer)) != 0) {
    if (Got < 0 && errno == EINTR) continue;
    if (Got < 0) break;
    Bytes.append(Buffer, static_cast<size_t>(Got));
  }
  ::close(Descriptor);
  return Got == 0;
}

}  // namespace

bool ForceDirectories(const std::string& Path) {
  if (Path.empty()) return false;
  for (size_t Slash = Path.find('/', 1); Slash != std::string::npos; Slash = Path.find('/', Slash + 1))
    ::mkdir(Path.substr(0, Slash).c_str(), 0755);
  ::mkdir(Path.c_str(), 0755);
  return IsDirectory(Path);
}

bool WriteFileReplacing(const std::string& Path, const std::string& Bytes) {
  std::string Temporary = Path + ".XXXXXX";
  int Descriptor = ::mkstemp(Temporary.data());
  if (Descriptor < 0) return false;
  bool Ok = WriteAll(Descriptor, Bytes.data(), Bytes.size()) && ::fsync(Descriptor) == 0;
  // mkstemp makes the file private; a description file is read by the server as any text file.
  Ok = ::fchmod(Descriptor, 0644) == 0 && Ok;
  Ok = ::close(Descriptor) == 0 && Ok;
  if (Ok) Ok = ::rename(Temporary.c_str(), Path.c_str()) == 0;
  if (!Ok) ::unlink(Temporary.c_str());
  return Ok;
}

bool CopyFileReplacing(const std::string& From, const std::string& To) {
  std::string Bytes;
  return ReadAll(From, Bytes) && WriteFileReplacing(To, Bytes);
}

bool SameDirectory(const std::string& A, const std::string& B) {
  char First[PATH_MAX], Second[PATH_MAX];
  if (!::realpath(A.c_str(), First) || !::realpath(B.c_str(), Second)) return A == B;
  return std::string(First) == Second;
}
