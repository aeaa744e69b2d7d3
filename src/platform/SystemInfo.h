#pragma once
// What the program learns about the machine it runs on.

#include <string>

struct TOSVersion {
  int PlatformId = 0;  // 2: the NT family, as this system always counts
  int Major = 0;
  int Minor = 0;
};
TOSVersion GetOSVersion();

// root, or a member of the group sudo, wheel or admin.
bool IsAdministrator();

std::string GetCurrentDir();
bool SetCurrentDir(const std::string& Path);
bool FileExists(const std::string& Path);
// Copies only when the target does not exist yet; false when nothing was copied.
bool CopyFileIfAbsent(const std::string& From, const std::string& To);
// The directory of the running program file.
std::string ProgramDir();
// The directory of another running process's program file; empty when it
// cannot be known (gone, or not ours to look at).
std::string ProgramDirOf(int Pid);
// An account's name, or its number when it has none.
std::string AccountName(unsigned Uid);

// A service or a login without a session has no XDG_RUNTIME_DIR; give the
// process a private one so the window system's libraries do not complain.
void PrepareRuntimeDir();

// Dir + "/" + Name; when no file of exactly that name exists there, a file
// whose name differs only in letter case (names were case-blind where the
// configuration comes from). The exact path when neither exists.
std::string ResolveFileNoCase(const std::string& Dir, const std::string& Name);

// Process priority classes as the configuration names them.
constexpr int IDLE_PRIORITY_CLASS = 64;
constexpr int NORMAL_PRIORITY_CLASS = 32;
constexpr int HIGH_PRIORITY_CLASS = 128;
constexpr int REALTIME_PRIORITY_CLASS = 256;
// Gives every thread of the process the nice value of the class.
bool SetPriorityClass(int PriorityClass);
int GetPriorityClass();

// Asks the system to restart the machine. $XARN_REBOOT_COMMAND, when set, is
// run instead (tests and demos set it, so nothing they do reboots anything).
bool CanRebootSystem();
bool RebootSystem();

// The last-write time of a file, 0 when it has none.
int64_t FileAge(const std::string& Path);

// Reads a whole file; false with the system's error number (2 not found,
// 3 path not found, 4 cannot open, 32 locked).
bool ReadTextFile(const std::string& Path, std::string& Text, int& Error);
