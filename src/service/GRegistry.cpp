/*
 * Defines the process-wide configuration-store wrapper over the platform registry calls, all
 * rooted at HKEY_LOCAL_MACHINE, together with the two start-up key paths.
 */
#include "service/GRegistry.h"

#include <cctype>
#include <vector>

#include "platform/Registry.h"

TGRegistry GRegistry;

const char* const RunServicesKey = "Software\\Microsoft\\Windows\\CurrentVersion\\RunServices";
const char* const RunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

bool TGRegistry::WriteText(const std::string& Key, const std::string& Name, bool MayCreateKey,
                           const std::string& Text) {
  HKEY Opened;
  // MayCreateKey chooses between creating and merely opening the key.
  LONG Result =
      MayCreateKey ? RegCreateKeyEx(HKEY_LOCAL_MACHINE, Key, &Opened) : RegOpenKeyEx(HKEY_LOCAL_MACHINE, Key, &Opened);
  // The result is false when either the open or the set fails.
  return Result == ERROR_SUCCESS && RegSetString(Opened, Name, Text) == ERROR_SUCCESS;
}

bool TGRegistry::DeleteValueIfPresent(const std::string& Key, const std::string& Name) {
  HKEY Opened;
  // A key that cannot be opened counts as the value being gone.
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, Key, &Opened) != ERROR_SUCCESS) return true;
  LONG Result = RegDeleteValue(Opened, Name);
  return Result == ERROR_SUCCESS || Result == ERROR_FILE_NOT_FOUND;
}

bool TGRegistry::ReadText(const std::string& Key, const std::string& Name, std::string& Text) {
  // Cleared first, so every failure leaves the text empty.
  Text.clear();
  HKEY Opened;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, Key, &Opened) != ERROR_SUCCESS) return false;
  std::vector<uint8_t> Data;
  // Values are read with a limit of 4096 bytes.
  if (RegQueryValueEx(Opened, Name, nullptr, &Data, 4096) != ERROR_SUCCESS) return false;
  Text = RegDataText(Data);
  return true;
}

bool TGRegistry::ReadFlag(const std::string& Key, const std::string& Name, bool Default) {
  std::string Text;
  // Only an unreadable value yields Default.
  if (!ReadText(Key, Name, Text)) return Default;
  for (char& Each : Text) Each = static_cast<char>(std::toupper(static_cast<unsigned char>(Each)));
  // "t" and "T" give true; any other readable text, "F" or empty included, gives false.
  return Text == "T";
}
