/*
 * Locates, checks, reads and atomically replaces the files of a game directory, removes
 * temporaries left by dead writers, locks the directory, and appends to the game's two logs. Every
 * path is built by GamePath from a directory and a name. ReplaceGameFile writes to the target path
 * plus ".tmp" plus its own process id, then renames that file over the target.
 * RemoveStaleTemporaries recognises exactly that name shape and deletes such a file only when its
 * process no longer exists. The functions here take no lock themselves; callers hold a TGameLock
 * around a read-modify-write.
 */
#include "standins/GameFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

// MissingGameFiles reports absent files in this order.
const std::vector<std::string> GameDataFiles = {UserFile, ConfigFile, ShipFile,  PlanetFile,
                                                PortFile, CorpFile,   SectorFile};

// An empty directory gives the name alone, relative to the current directory; "g/" and "g" both
// give "g/X" for the name "X".
std::string GamePath(const std::string& Directory, const std::string& Name) {
  if (Directory.empty()) return Name;
  if (Directory.back() == '/') return Directory + Name;
  return Directory + "/" + Name;
}

bool IsFile(const std::string& Path) {
  struct stat Info;
  return ::stat(Path.c_str(), &Info) == 0 && S_ISREG(Info.st_mode);
}

bool IsDirectory(const std::string& Path) {
  struct stat Info;
  return ::stat(Path.c_str(), &Info) == 0 && S_ISDIR(Info.st_mode);
}

std::vector<std::string> MissingGameFiles(const std::string& Directory) {
  std::vector<std::string> Missing;
  for (const std::string& Name : GameDataFiles)
    if (!IsFile(GamePath(Directory, Name))) Missing.push_back(Name);
  return Missing;
}

bool MakeGameDirectory(const std::string& Path) {
  if (Path.empty()) return false;
  // Creates each prefix that ends before a slash, then the whole path. Searching from index 1
  // keeps the root slash of an absolute path inside the first prefix: "/a/b" gives "/a" then
  // "/a/b". An existing part (EEXIST) is not an error, so the final IsDirectory check is what
  // rejects a last part that exists as a plain file.
  for (size_t Slash = Path.find('/', 1);; Slash = Path.find('/', Slash + 1)) {
    std::string Part = Path.substr(0, Slash);
    if (!Part.empty() && ::mkdir(Part.c_str(), 0777) != 0 && errno != EEXIST) return false;
    if (Slash == std::string::npos) break;
  }
  return IsDirectory(Path);
}

bool ReadGameFile(const std::string& Path, std::string& Text) {
  Text.clear();
  int Handle = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (Handle < 0) return false;
  char Buffer[8192];
  for (;;) {
    ssize_t Count = ::read(Handle, Buffer, sizeof Buffer);
    if (Count < 0 && errno == EINTR) continue;
    // Returns true only at end of file; after a read error it returns false and Text keeps the
    // bytes read before the error.
    if (Count <= 0) {
      ::close(Handle);
      return Count == 0;
    }
    Text.append(Buffer, static_cast<size_t>(Count));
  }
}

namespace {
constexpr const char* TemporaryMark = ".tmp";
}

bool ReplaceGameFile(const std::string& Path, const std::string& Bytes) {
  // The process id in the name keeps two writers of one file apart and lets RemoveStaleTemporaries
  // tell whether the writer is still alive.
  std::string Temporary = Path + TemporaryMark + std::to_string(::getpid());
  int Handle = ::open(Temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (Handle < 0) return false;
  bool Ok = true;
  for (size_t Done = 0; Ok && Done < Bytes.size();) {
    ssize_t Count = ::write(Handle, Bytes.data() + Done, Bytes.size() - Done);
    if (Count < 0 && errno == EINTR) continue;
    if (Count <= 0)
      Ok = false;
    else
      Done += static_cast<size_t>(Count);
  }
  // The data must be on disk before the name points at it, or a crash right
  // after the rename could leave an empty file.
  Ok = Ok && ::fsync(Handle) == 0;
  // Close runs even after a failed write or fsync, so the handle is released; a close error still
  // fails the call.
  Ok = ::close(Handle) == 0 && Ok;
  Ok = Ok && ::rename(Temporary.c_str(), Path.c_str()) == 0;
  // On any failure the temporary is removed and the target keeps its previous content.
  if (!Ok) ::unlink(Temporary.c_str());
  return Ok;
}

std::vector<std::string> RemoveStaleTemporaries(const std::string& Directory) {
  std::vector<std::string> Removed;
  for (const std::string& Folder : {Directory, GamePath(Directory, "SOLVAR")}) {
    DIR* Listing = ::opendir(Folder.c_str());
    if (!Listing) continue;
    while (dirent* Entry = ::readdir(Listing)) {
      std::string Name = Entry->d_name;
      size_t Mark = Name.rfind(TemporaryMark);
      if (Mark == std::string::npos || Mark == 0) continue;
      // The 4 skips the length of ".tmp"; allowing at most 9 digits keeps std::stol within range.
      std::string Digits = Name.substr(Mark + 4);
      if (Digits.empty() || Digits.size() > 9 || Digits.find_first_not_of("0123456789") != std::string::npos) continue;
      pid_t Writer = static_cast<pid_t>(std::stol(Digits));
      if (::kill(Writer, 0) == 0 || errno != ESRCH) continue;  // still writing, or not ours to judge
      if (::unlink(GamePath(Folder, Name).c_str()) == 0)
        Removed.push_back(Folder == Directory ? Name : "SOLVAR/" + Name);
    }
    ::closedir(Listing);
  }
  return Removed;
}

TGameLock::TGameLock(const std::string& Directory, bool Exclusive) {
  // The directory itself is locked, so no lock file litters the game.
  FHandle = ::open(Directory.empty() ? "." : Directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (FHandle < 0) return;
  int Result;
  do Result = ::flock(FHandle, Exclusive ? LOCK_EX : LOCK_SH);
  while (Result != 0 && errno == EINTR);
  // On failure the handle is closed and Held() reports false; the constructor does not throw.
  if (Result != 0) {
    ::close(FHandle);
    FHandle = -1;
  }
}

TGameLock::~TGameLock() {
  if (FHandle >= 0) ::close(FHandle);  // closing releases the lock
}

std::string GameLogTime() {
  std::time_t Now = std::time(nullptr);
  std::tm Local;
  ::localtime_r(&Now, &Local);
  char Text[32];
  // The 32-byte buffer holds the 22 characters this format produces.
  std::strftime(Text, sizeof Text, "%m/%d/%Y %I:%M:%S %p", &Local);
  return Text;
}

namespace {
// Appends to a log; a log that is new (empty) gets its initial line first.
void WriteGameLog(const std::string& Directory, TGameLogKind Kind, const std::string* Text) {
  std::string Path = GamePath(Directory, Kind == glGame ? GameLogFile : ErrorLogFile);
  int Handle = ::open(Path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (Handle < 0) return;
  std::string Lines;
  struct stat Info;
  // A size of zero at open time gets the initial line first, whether the file was just created or
  // already existed empty.
  if (::fstat(Handle, &Info) == 0 && Info.st_size == 0)
    Lines = std::string(Kind == glGame ? "QVGame log initialized " : "QVerror log initialized ") + GameLogTime() + "\n";
  if (Text) {
    std::string Entry = *Text;
    for (char& Byte : Entry)
      if (static_cast<unsigned char>(Byte) < 32) Byte = '?';  // one entry, one line
    Lines += GameLogTime() + "  " + Entry + "\n";
  }
  // One write per entry: appends from several nodes do not interleave.
  if (!Lines.empty()) {
    ssize_t Ignored = ::write(Handle, Lines.data(), Lines.size());
    (void)Ignored;
  }
  ::close(Handle);
}
}  // namespace

void AppendGameLog(const std::string& Directory, TGameLogKind Kind, const std::string& Text) {
  WriteGameLog(Directory, Kind, &Text);
}

// With no text, only the initial line can be written, and only when the log is empty.
void EnsureGameLog(const std::string& Directory, TGameLogKind Kind) { WriteGameLog(Directory, Kind, nullptr); }
