#include "platform/LogFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

bool TLogFile::Open(const std::string& Path, bool Truncate) {
  Close();
  // Truncate only once the lock is ours: a locked file must stay as it is.
  // Callers' names and addresses are nobody else's business: the file is the
  // server's account's (and its group's) alone, also one left from before.
  int Descriptor = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (Descriptor < 0) return false;
  if (::flock(Descriptor, LOCK_EX | LOCK_NB) != 0 || (Truncate && ::ftruncate(Descriptor, 0) != 0)) {
    ::close(Descriptor);
    return false;
  }
  struct stat Info;
  if (::fstat(Descriptor, &Info) == 0 && (Info.st_mode & 0007) != 0) ::fchmod(Descriptor, Info.st_mode & 0770);
  FDescriptor = Descriptor;
  FPath = Path;
  return true;
}

bool TLogFile::WriteLine(const std::string& Line) {
  if (FDescriptor < 0) return false;
  std::string Whole = Line + "\n";
  size_t Done = 0;
  while (Done < Whole.size()) {
    ssize_t Wrote = ::write(FDescriptor, Whole.data() + Done, Whole.size() - Done);
    if (Wrote < 0 && errno == EINTR) continue;
    if (Wrote <= 0) return false;
    Done += static_cast<size_t>(Wrote);
  }
  return true;
}

void TLogFile::Close() {
  if (FDescriptor >= 0) ::close(FDescriptor);
  FDescriptor = -1;
  FPath.clear();
}
