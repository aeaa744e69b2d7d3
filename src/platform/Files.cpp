/*
 * File helpers for the server: plain-file streams, name masks and listings, replacement by rename,
 * and opening or creating paths that must stay below a root directory. The Beneath functions open
 * the root once and go through OpenBeneath. OpenBeneath asks openat2 to refuse any escape and
 * otherwise compares resolved paths. Outcome maps the errno they leave to a TBeneath, and
 * TDescriptor closes every descriptor opened along the way, on every exit.
 */
#include "platform/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

char Lower(char C) { return static_cast<char>(std::tolower(static_cast<unsigned char>(C))); }

// Closes a descriptor on every way out.
struct TDescriptor {
  int Handle = -1;
  explicit TDescriptor(int Handle) : Handle(Handle) {}
  ~TDescriptor() {
    if (Handle >= 0) ::close(Handle);
  }
  TDescriptor(const TDescriptor&) = delete;
  TDescriptor& operator=(const TDescriptor&) = delete;
  // Hands the number over and leaves -1, so the destructor closes nothing.
  int Release() {
    int Kept = Handle;
    Handle = -1;
    return Kept;
  }
};

bool IsRegular(int Handle) {
  struct stat Info;
  return ::fstat(Handle, &Info) == 0 && S_ISREG(Info.st_mode);
}

// A file opened without waiting (a named pipe would hold us) and only when it
// is a plain file; then in blocking mode again.
int OpenPlainFile(int Directory, const char* Path, int Flags, mode_t Mode) {
  // O_NONBLOCK keeps the open itself from waiting on a FIFO. The flag is cleared again once the
  // file is known to be regular; anything else fails with EINVAL.
  int Handle = ::openat(Directory, Path, Flags | O_NONBLOCK | O_CLOEXEC, Mode);
  if (Handle < 0) return -1;
  if (!IsRegular(Handle)) {
    ::close(Handle);
    errno = EINVAL;
    return -1;
  }
  ::fcntl(Handle, F_SETFL, ::fcntl(Handle, F_GETFL) & ~O_NONBLOCK);
  return Handle;
}

// Everything before the last slash: "a/b/c" gives "a/b", and "c" gives "".
std::string Parent(const std::string& Relative) {
  size_t Slash = Relative.rfind('/');
  return Slash == std::string::npos ? "" : Relative.substr(0, Slash);
}

std::string LastName(const std::string& Relative) {
  size_t Slash = Relative.rfind('/');
  return Slash == std::string::npos ? Relative : Relative.substr(Slash + 1);
}

// Matches whole path components: root "/a" holds "/a" and "/a/b" but not "/ab", and root "/" holds
// "/x" through its trailing slash.
bool InsideOf(const std::string& Root, const std::string& Path) {
  return Path == Root || (Path.size() > Root.size() && Path.compare(0, Root.size(), Root) == 0 &&
                          (Root.back() == '/' || Path[Root.size()] == '/'));
}

// Opens Relative below the directory Root with the kernel checking that no
// step of the resolution leaves Root. Where the kernel cannot do that, the
// resolved path is compared instead, and the last step must not be a link.
// A descriptor, or -1 with errno (EXDEV: it leads out).
int OpenBeneath(int Root, const std::string& RootPath, const std::string& Relative, int Flags, mode_t Mode) {
  // An empty or absolute path is refused as leading out before anything is opened.
  if (Relative.empty() || Relative[0] == '/') {
    errno = EXDEV;
    return -1;
  }
  open_how How{};
  How.flags = static_cast<uint64_t>(Flags | O_CLOEXEC);
  How.mode = (Flags & O_CREAT) ? Mode : 0;
  // RESOLVE_BENEATH rejects absolute links and any ".." that would climb above Root; proc-style
  // magic links are refused too.
  How.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  for (int Attempt = 0; Attempt < 10; ++Attempt) {
    long Handle = ::syscall(SYS_openat2, Root, Relative.c_str(), &How, sizeof How);
    if (Handle >= 0) return static_cast<int>(Handle);
    if (errno == EAGAIN) continue;  // a rename raced the resolution
    // Escapes and refused links both reach callers as EXDEV. ENOSYS and EPERM fall through to the
    // path comparison below, and so do ten EAGAIN retries in a row.
    if (errno == ELOOP) errno = EXDEV;
    if (errno != ENOSYS && errno != EPERM) return -1;
    break;
  }
  // No openat2: resolve what exists and compare.
  std::string RealRoot = RealPath(RootPath);
  if (RealRoot.empty()) {
    errno = ENOENT;
    return -1;
  }
  std::string Directory = Parent(Relative);
  // The parent is resolved rather than the full path, so a final name that does not exist yet can
  // still be created.
  std::string RealDirectory = RealPath(RootPath + "/" + Directory);
  if (RealDirectory.empty()) {
    errno = ENOENT;
    return -1;
  }
  std::string Name = LastName(Relative);
  if (!InsideOf(RealRoot, RealDirectory) || Name == "..") {
    errno = EXDEV;
    return -1;
  }
  TDescriptor Opened(::open(RealDirectory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (Opened.Handle < 0) return -1;
  // O_NOFOLLOW stops a link in the last step from leading out after the comparison; its ELOOP
  // becomes EXDEV.
  int Handle = ::openat(Opened.Handle, Name.c_str(), Flags | O_NOFOLLOW | O_CLOEXEC, Mode);
  if (Handle < 0 && errno == ELOOP) errno = EXDEV;
  return Handle;
}

TBeneath Outcome(int Error) {
  switch (Error) {
    case EXDEV:
      return bnOutside;
    case ENOENT:
      return bnMissing;
    default:
      return bnFailed;
  }
}

// Deepest directory nesting that emptying follows; each level holds a descriptor.
constexpr int MaxEmptyingDepth = 64;

bool EmptyLevel(int Directory, const std::string& Path, const std::function<bool(const std::string&)>& Keep,
                int Depth) {
  if (Depth > MaxEmptyingDepth) return false;
  // fdopendir takes ownership of the descriptor it gets and closedir closes it. A duplicate is
  // therefore listed, and Directory stays open for fstatat and unlinkat.
  int Listed = ::fcntl(Directory, F_DUPFD_CLOEXEC, 0);
  if (Listed < 0) return false;
  DIR* Listing = ::fdopendir(Listed);
  if (!Listing) {
    ::close(Listed);
    return false;
  }
  // Names are gathered and the listing is closed before anything is removed, so removals never
  // disturb readdir.
  std::vector<std::string> Names;
  while (dirent* Entry = ::readdir(Listing))
    if (std::strcmp(Entry->d_name, ".") != 0 && std::strcmp(Entry->d_name, "..") != 0) Names.push_back(Entry->d_name);
  ::closedir(Listing);

  bool Ok = true;
  for (const std::string& Name : Names) {
    std::string Full = Path + "/" + Name;
    struct stat Info;
    if (::fstatat(Directory, Name.c_str(), &Info, AT_SYMLINK_NOFOLLOW) != 0) {
      // An entry that vanished after the listing is not an error.
      if (errno != ENOENT) Ok = false;
      continue;
    }
    if (S_ISDIR(Info.st_mode)) {
      TDescriptor Below(::openat(Directory, Name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      // Subdirectories are emptied but never removed. A failure below makes the whole result
      // false, but the remaining names are still processed.
      if (Below.Handle < 0 || !EmptyLevel(Below.Handle, Full, Keep, Depth + 1)) Ok = false;
      continue;
    }
    if (S_ISLNK(Info.st_mode)) {
      struct stat Target;
      // A link to a directory is left alone. A link to anything else, or to nothing, is unlinked
      // itself like a file, subject to Keep.
      if (::fstatat(Directory, Name.c_str(), &Target, 0) == 0 && S_ISDIR(Target.st_mode)) continue;
    }
    // Keep receives the path built from the trimmed top path, for example "/d/sub/f".
    if (Keep && Keep(Full)) continue;
    if (::unlinkat(Directory, Name.c_str(), 0) != 0 && errno != ENOENT) Ok = false;
  }
  return Ok;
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
  // True only when the read reached end of file. A read error after partial data gives false with
  // Bytes partly filled.
  return Got == 0;
}

}  // namespace

// Matches without regard to case: "?" matches any one character and "*" any run. On a mismatch it
// goes back to the last "*" and lets that star swallow one more character. For "ab" against "*b",
// 'a' first fails against 'b'; the retry has "*" cover "a", and then 'b' matches.
bool MatchesMask(const std::string& Name, const std::string& Mask) {
  // Greedy match with one point to go back to: the last "*" seen.
  size_t N = 0, M = 0, StarAt = std::string::npos, StarName = 0;
  while (N < Name.size()) {
    if (M < Mask.size() && (Mask[M] == '?' || Lower(Mask[M]) == Lower(Name[N]))) {
      ++N;
      ++M;
    } else if (M < Mask.size() && Mask[M] == '*') {
      StarAt = M++;
      StarName = N;
    } else if (StarAt != std::string::npos) {
      M = StarAt + 1;
      N = ++StarName;
    } else {
      return false;
    }
  }
  while (M < Mask.size() && Mask[M] == '*') ++M;
  return M == Mask.size();
}

bool DirectoryExists(const std::string& Path) {
  struct stat Info;
  return ::stat(Path.c_str(), &Info) == 0 && S_ISDIR(Info.st_mode);
}

int64_t FileSize(const std::string& Path) {
  struct stat Info;
  if (::stat(Path.c_str(), &Info) != 0 || !S_ISREG(Info.st_mode)) return -1;
  return static_cast<int64_t>(Info.st_size);
}

std::vector<std::string> FindFiles(const std::string& Directory, const std::string& Mask) {
  std::vector<std::string> Names;
  DIR* Listing = ::opendir(Directory.empty() ? "." : Directory.c_str());
  if (!Listing) return Names;
  while (dirent* Entry = ::readdir(Listing)) {
    if (!MatchesMask(Entry->d_name, Mask)) continue;
    struct stat Info;
    // Flag 0 follows links, so a link to a regular file is listed, while directories and devices
    // are not.
    if (::fstatat(::dirfd(Listing), Entry->d_name, &Info, 0) == 0 && S_ISREG(Info.st_mode))
      Names.push_back(Entry->d_name);
  }
  ::closedir(Listing);
  // Names in the order the system the games come from lists them: letter case aside.
  std::sort(Names.begin(), Names.end(), [](const std::string& A, const std::string& B) {
    int Order = ::strcasecmp(A.c_str(), B.c_str());
    // Ties that differ only in case are broken by byte order, so the order is total: "A" comes
    // before "a", and both come before "b".
    return Order != 0 ? Order < 0 : A < B;
  });
  return Names;
}

bool DeleteFile(const std::string& Path) { return ::unlink(Path.c_str()) == 0; }

bool RenameFile(const std::string& From, const std::string& To) { return ::rename(From.c_str(), To.c_str()) == 0; }

std::string CreateTempFile(const std::string& Directory, const std::string& Prefix) {
  std::string Template = (Directory.empty() ? "." : Directory) + "/" + Prefix + "XXXXXX.TMP";
  // A suffix length of 4 keeps ".TMP" after the six random characters. The file is created and
  // closed, and only its name is returned, or "" on failure.
  int Handle = ::mkostemps(Template.data(), 4, O_CLOEXEC);
  if (Handle < 0) return "";
  ::close(Handle);
  return Template;
}

std::string RealPath(const std::string& Path) {
  char* Resolved = ::realpath(Path.empty() ? "." : Path.c_str(), nullptr);
  if (!Resolved) return "";
  std::string Result = Resolved;
  std::free(Resolved);
  return Result;
}

std::string HomeDirectory() {
  if (const char* Home = std::getenv("HOME"); Home && *Home) return Home;
  passwd Entry;
  passwd* Found = nullptr;
  char Buffer[4096];
  // Falls back to the user database entry of the real user id when HOME is unset or empty.
  if (::getpwuid_r(::getuid(), &Entry, Buffer, sizeof Buffer, &Found) == 0 && Found) return Found->pw_dir;
  return "";
}

TFileStream::~TFileStream() { Close(); }

bool TFileStream::OpenRead(const std::string& Path) {
  Close();
  FHandle = OpenPlainFile(AT_FDCWD, Path.c_str(), O_RDONLY, 0);
  return FHandle >= 0;
}

bool TFileStream::Create(const std::string& Path) {
  Close();
  FHandle = OpenPlainFile(AT_FDCWD, Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  return FHandle >= 0;
}

TBeneath TFileStream::CreateBeneath(const std::string& Root, const std::string& Relative) {
  Close();
  TDescriptor Base(::open(Root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (Base.Handle < 0) return Outcome(errno);
  // Not emptied before it is known to be a plain file.
  TDescriptor Opened(OpenBeneath(Base.Handle, Root, Relative, O_WRONLY | O_CREAT | O_NONBLOCK, 0666));
  if (Opened.Handle < 0) return Outcome(errno);
  // A file beneath Root that is not regular fails without being truncated. Only a regular file is
  // emptied and switched back to blocking mode.
  if (!IsRegular(Opened.Handle) || ::ftruncate(Opened.Handle, 0) != 0) return bnFailed;
  ::fcntl(Opened.Handle, F_SETFL, ::fcntl(Opened.Handle, F_GETFL) & ~O_NONBLOCK);
  FHandle = Opened.Release();
  return bnInside;
}

// Loops until Count bytes are read or end of file, retrying interrupted reads. A result below
// Count means end of file was reached; -1 means an error.
int64_t TFileStream::Read(void* Buffer, int64_t Count) {
  int64_t Done = 0;
  while (Done < Count) {
    ssize_t Got = ::read(FHandle, static_cast<char*>(Buffer) + Done, static_cast<size_t>(Count - Done));
    if (Got < 0 && errno == EINTR) continue;
    if (Got < 0) return -1;
    if (Got == 0) break;
    Done += Got;
  }
  return Done;
}

// True only once every byte is written; a write of zero bytes counts as failure rather than
// looping forever.
bool TFileStream::Write(const void* Buffer, int64_t Count) {
  int64_t Done = 0;
  while (Done < Count) {
    ssize_t Put = ::write(FHandle, static_cast<const char*>(Buffer) + Done, static_cast<size_t>(Count - Done));
    if (Put < 0 && errno == EINTR) continue;
    if (Put <= 0) return false;
    Done += Put;
  }
  return true;
}

int64_t TFileStream::Size() const {
  struct stat Info;
  return FHandle >= 0 && ::fstat(FHandle, &Info) == 0 ? static_cast<int64_t>(Info.st_size) : -1;
}

// Closing an unopened stream succeeds. The handle is reset even when close reports an error.
bool TFileStream::Close() {
  if (FHandle < 0) return true;
  bool Ok = ::close(FHandle) == 0;
  FHandle = -1;
  return Ok;
}

TBeneath CreateDirectoryBeneath(const std::string& Root, const std::string& Relative) {
  std::string Name = LastName(Relative);
  // A last name that is empty, "." or ".." names no new directory, so it is refused as leading
  // out.
  if (Name.empty() || Name == "." || Name == "..") return bnOutside;
  TDescriptor Base(::open(Root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (Base.Handle < 0) return Outcome(errno);
  std::string Above = Parent(Relative);
  TDescriptor Directory(Above.empty() ? ::fcntl(Base.Handle, F_DUPFD_CLOEXEC, 0)
                                      : OpenBeneath(Base.Handle, Root, Above, O_PATH | O_DIRECTORY, 0));
  if (Directory.Handle < 0) return Outcome(errno);
  if (::mkdirat(Directory.Handle, Name.c_str(), 0777) == 0) return bnInside;
  if (errno != EEXIST) return Outcome(errno);
  // Something of that name is there already: a directory inside will do.
  TDescriptor Existing(OpenBeneath(Base.Handle, Root, Relative, O_PATH | O_DIRECTORY, 0));
  // An existing entry of that name that is not a directory fails the O_DIRECTORY open and gives
  // bnFailed.
  return Existing.Handle >= 0 ? bnInside : Outcome(errno);
}

TBeneath StaysBeneath(const std::string& Root, const std::string& Relative) {
  TDescriptor Base(::open(Root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (Base.Handle < 0) return Outcome(errno);
  std::string Path = Relative;
  bool Last = true;
  // Walks from the full path up through its ancestors, and the first one that opens decides. For
  // "a/b/c" with only "a" present, "a/b/c" and "a/b" are missing and "a" opens inside, so the
  // result is bnInside.
  while (!Path.empty()) {
    TDescriptor Opened(OpenBeneath(Base.Handle, Root, Path, O_PATH, 0));
    if (Opened.Handle >= 0) return bnInside;
    if (errno != ENOENT) return Outcome(errno);
    if (Last) {
      // A link that points nowhere yet would be written through: it must
      // not stand where a file is to be made.
      TDescriptor Link(OpenBeneath(Base.Handle, Root, Path, O_PATH | O_NOFOLLOW, 0));
      if (Link.Handle >= 0) return bnOutside;
    }
    Last = false;
    Path = Parent(Path);
  }
  // When nothing opened at all, whether Relative was empty or every name up the chain was missing,
  // the path counts as inside.
  return bnInside;
}

bool EmptyDirectoryTree(const std::string& Directory, const std::function<bool(const std::string& Path)>& Keep) {
  TDescriptor Top(::open(Directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (Top.Handle < 0) return false;
  // Trailing slashes are trimmed, so the paths given to Keep have single separators; "/" itself is
  // kept.
  std::string Path = Directory;
  while (Path.size() > 1 && Path.back() == '/') Path.pop_back();
  return EmptyLevel(Top.Handle, Path, Keep, 0);
}

bool ForceDirectories(const std::string& Path) {
  if (Path.empty()) return false;
  for (size_t Slash = Path.find('/', 1); Slash != std::string::npos; Slash = Path.find('/', Slash + 1))
    ::mkdir(Path.substr(0, Slash).c_str(), 0755);
  ::mkdir(Path.c_str(), 0755);
  // mkdir errors on each prefix, existing prefixes included, are ignored, and only the final
  // existence test decides. The search starts at index 1, so a leading "/" yields no empty prefix.
  return DirectoryExists(Path);
}

bool WriteFileReplacing(const std::string& Path, const std::string& Bytes) {
  // The temporary file sits beside Path, so the rename stays on one file system and replaces Path
  // in one step, after fsync has made the bytes durable.
  std::string Temporary = Path + ".XXXXXX";
  int Descriptor = ::mkstemp(Temporary.data());
  if (Descriptor < 0) return false;
  bool Ok = WriteAll(Descriptor, Bytes.data(), Bytes.size()) && ::fsync(Descriptor) == 0;
  // mkstemp makes the file private; a description file is read by the server as any text file.
  Ok = ::fchmod(Descriptor, 0644) == 0 && Ok;
  Ok = ::close(Descriptor) == 0 && Ok;
  if (Ok) Ok = ::rename(Temporary.c_str(), Path.c_str()) == 0;
  // On any failure the temporary file is removed and Path is left untouched.
  if (!Ok) ::unlink(Temporary.c_str());
  return Ok;
}

bool CopyFileReplacing(const std::string& From, const std::string& To) {
  std::string Bytes;
  return ReadAll(From, Bytes) && WriteFileReplacing(To, Bytes);
}

bool SameDirectory(const std::string& A, const std::string& B) {
  char First[PATH_MAX], Second[PATH_MAX];
  // When either path cannot be resolved, the plain strings are compared instead.
  if (!::realpath(A.c_str(), First) || !::realpath(B.c_str(), Second)) return A == B;
  return std::string(First) == Second;
}
