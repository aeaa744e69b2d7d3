#include "platform/SystemInfo.h"

#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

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
  ssize_t Length = ::readlink("/proc/self/exe", Buffer, sizeof Buffer - 1);
  if (Length <= 0) return GetCurrentDir();
  std::string Path(Buffer, static_cast<size_t>(Length));
  return Path.substr(0, Path.rfind('/'));
}

void PrepareRuntimeDir() {
  if (std::getenv("XDG_RUNTIME_DIR")) return;
  std::string Dir = "/tmp/runtime-" + std::to_string(::getuid());
  ::mkdir(Dir.c_str(), 0700);
  struct stat Info;
  if (::stat(Dir.c_str(), &Info) == 0 && Info.st_uid == ::getuid() && (Info.st_mode & 0077) == 0)
    ::setenv("XDG_RUNTIME_DIR", Dir.c_str(), 1);
}
