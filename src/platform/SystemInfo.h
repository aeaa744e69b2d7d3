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

// A service or a login without a session has no XDG_RUNTIME_DIR; give the
// process a private one so the window system's libraries do not complain.
void PrepareRuntimeDir();
