#include "platform/SystemInfo.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

// The numbers are read from the kernel release, e.g. "6.1.0-18" gives Major 6 and Minor 1. When
// uname fails, every field stays 0, PlatformId included.
TOSVersion GetOSVersion() {
  TOSVersion Version;
  utsname Name;
  if (::uname(&Name) != 0) return Version;
  Version.PlatformId = 2;
  Version.Major = std::atoi(Name.release);
  const char* Dot = std::strchr(Name.release, '.');
  Version.Minor = Dot ? std::atoi(Dot + 1) : 0;
  return Version;
}

bool IsAdministrator() {
  if (::geteuid() == 0 || ::getuid() == 0) return true;
  // Called with 0, getgroups only counts the groups. The extra slot leaves room for the effective
  // group, which the list may not include and which is appended after it.
  int Count = ::getgroups(0, nullptr);
  if (Count < 0) return false;
  std::vector<gid_t> Groups(static_cast<size_t>(Count) + 1);
  Count = ::getgroups(Count, Groups.data());
  if (Count < 0) return false;
  Groups.resize(static_cast<size_t>(Count));
  Groups.push_back(::getegid());
  for (const char* Name : {"sudo", "wheel", "admin"}) {
    group* Entry = ::getgrnam(Name);
    if (!Entry) continue;
    for (gid_t Each : Groups)
      if (Each == Entry->gr_gid) return true;
  }
  return false;
}

std::string GetCurrentDir() {
  char Buffer[PATH_MAX];
  return ::getcwd(Buffer, sizeof Buffer) ? std::string(Buffer) : std::string();
}

bool SetCurrentDir(const std::string& Path) { return ::chdir(Path.c_str()) == 0; }

bool FileExists(const std::string& Path) {
  struct stat Info;
  return ::stat(Path.c_str(), &Info) == 0 && S_ISREG(Info.st_mode);
}

bool CopyFileIfAbsent(const std::string& From, const std::string& To) {
  std::ifstream Source(From, std::ios::binary);
  if (!Source) return false;
  // O_EXCL: never overwrite a file that appeared meanwhile.
  int Target = ::open(To.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (Target < 0) return false;
  char Buffer[8192];
  bool Ok = true;
  while (Ok && Source) {
    Source.read(Buffer, sizeof Buffer);
    std::streamsize Got = Source.gcount();
    for (std::streamsize Done = 0; Ok && Done < Got;) {
      ssize_t Wrote = ::write(Target, Buffer + Done, static_cast<size_t>(Got - Done));
      // A write of 0 or an error stops the copy; the partial target is then removed below, so a
      // failed copy leaves no file.
      Ok = Wrote > 0;
      Done += Wrote > 0 ? Wrote : 0;
    }
  }
  ::close(Target);
  if (!Ok) ::unlink(To.c_str());
  return Ok;
}

std::string ProgramDir() {
  char Buffer[PATH_MAX];
  // One byte is held back and Length bounds the string, because readlink adds no terminating zero.
  ssize_t Length = ::readlink("/proc/self/exe", Buffer, sizeof Buffer - 1);
  if (Length <= 0) return GetCurrentDir();
  std::string Path(Buffer, static_cast<size_t>(Length));
  return Path.substr(0, Path.rfind('/'));
}

std::string ProgramDirOf(int Pid) {
  char Buffer[PATH_MAX];
  std::string Link = "/proc/" + std::to_string(Pid) + "/exe";
  ssize_t Length = ::readlink(Link.c_str(), Buffer, sizeof Buffer - 1);
  if (Length <= 0) return "";
  std::string Path(Buffer, static_cast<size_t>(Length));
  return Path.substr(0, Path.rfind('/'));
}

std::string AccountName(unsigned Uid) {
  passwd Entry{}, *Found = nullptr;
  std::vector<char> Buffer(16384);
  if (::getpwuid_r(static_cast<uid_t>(Uid), &Entry, Buffer.data(), Buffer.size(), &Found) == 0 && Found)
    return Found->pw_name;
  return std::to_string(Uid);
}

void PrepareRuntimeDir() {
  // A value that is already set, even an empty one, is kept.
  if (std::getenv("XDG_RUNTIME_DIR")) return;
  std::string Dir = "/tmp/runtime-" + std::to_string(::getuid());
  ::mkdir(Dir.c_str(), 0700);
  struct stat Info;
  if (::stat(Dir.c_str(), &Info) == 0 && Info.st_uid == ::getuid() && (Info.st_mode & 0077) == 0)
    ::setenv("XDG_RUNTIME_DIR", Dir.c_str(), 1);
}

std::string ResolveFileNoCase(const std::string& Dir, const std::string& Name) {
  std::string Exact = Dir.empty() || Dir.back() == '/' ? Dir + Name : Dir + "/" + Name;
  struct stat Info;
  // A name with a slash cannot match a single directory entry, so no listing is scanned for it.
  if (::stat(Exact.c_str(), &Info) == 0 || Name.find('/') != std::string::npos) return Exact;
  DIR* Listing = ::opendir(Dir.empty() ? "." : Dir.c_str());
  if (!Listing) return Exact;
  std::string Found = Exact;
  // The first entry that matches in readdir's order wins when several names differ only in case.
  while (dirent* Entry = ::readdir(Listing)) {
    if (::strcasecmp(Entry->d_name, Name.c_str()) == 0) {
      Found = Dir.empty() || Dir.back() == '/' ? Dir + Entry->d_name : Dir + "/" + Entry->d_name;
      break;
    }
  }
  ::closedir(Listing);
  return Found;
}

namespace {
int NiceOfClass(int PriorityClass) {
  switch (PriorityClass) {
    case IDLE_PRIORITY_CLASS:
      return 19;
    case HIGH_PRIORITY_CLASS:
      return -10;
    case REALTIME_PRIORITY_CLASS:
      return -20;
    default:
      return 0;
  }
}
}  // namespace

bool SetPriorityClass(int PriorityClass) {
  int Nice = NiceOfClass(PriorityClass);
  // Each thread has its own nice value; new threads take their creator's.
  bool Ok = true;
  // Each thread is listed by its id under /proc/self/task and set one by one. Without the listing,
  // only the calling thread is set.
  DIR* Tasks = ::opendir("/proc/self/task");
  if (!Tasks) return ::setpriority(PRIO_PROCESS, 0, Nice) == 0;
  while (dirent* Task = ::readdir(Tasks)) {
    if (Task->d_name[0] == '.') continue;
    // A thread that fails, or one that has ended, makes the result false without stopping the
    // others.
    if (::setpriority(PRIO_PROCESS, static_cast<id_t>(std::atoi(Task->d_name)), Nice) != 0) Ok = false;
  }
  ::closedir(Tasks);
  return Ok;
}

int GetPriorityClass() {
  errno = 0;
  int Nice = ::getpriority(PRIO_PROCESS, 0);
  // Ranges around the values NiceOfClass gives: 19 reads back as idle, -10 as high, -20 as
  // realtime, and 0 to 9 as normal.
  if (Nice >= 10) return IDLE_PRIORITY_CLASS;
  if (Nice <= -15) return REALTIME_PRIORITY_CLASS;
  if (Nice <= -5) return HIGH_PRIORITY_CLASS;
  return NORMAL_PRIORITY_CLASS;
}

// A set but empty variable also counts.
bool CanRebootSystem() { return std::getenv("XARN_REBOOT_COMMAND") || ::geteuid() == 0; }

bool RebootSystem() {
  const char* Instead = std::getenv("XARN_REBOOT_COMMAND");
  std::string Command = Instead ? Instead : "systemctl reboot";
  return std::system(Command.c_str()) == 0;
}

int64_t FileAge(const std::string& Path) {
  struct stat Info;
  if (::stat(Path.c_str(), &Info) != 0) return 0;
  // Nanoseconds since the epoch.
  return static_cast<int64_t>(Info.st_mtim.tv_sec) * 1000000000 + Info.st_mtim.tv_nsec;
}

bool ReadTextFile(const std::string& Path, std::string& Text, int& Error) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) {
    std::string Dir = Path.substr(0, Path.rfind('/') == std::string::npos ? 0 : Path.rfind('/'));
    struct stat Info;
    // Assumes the failed open left errno set. A missing file is 2 when its directory exists or the
    // path has none, and 3 otherwise; running out of descriptors is 4, and any other error is 5.
    if (errno == ENOENT)
      Error = Dir.empty() || ::stat(Dir.c_str(), &Info) == 0 ? 2 : 3;
    else if (errno == EMFILE || errno == ENFILE)
      Error = 4;
    else
      Error = 5;
    return false;
  }
  std::ostringstream Out;
  Out << In.rdbuf();
  Text = Out.str();
  Error = 0;
  return true;
}
