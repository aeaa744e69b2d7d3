#pragma once
// TGRegistry: the service module's small access to the configuration store,
// rooted at HKEY_LOCAL_MACHINE. Key paths use "\" between key names.

#include <string>

class TGRegistry {
 public:
  // Writes a text value; creates the key only when allowed.
  bool WriteText(const std::string& Key, const std::string& Name, bool MayCreateKey, const std::string& Text);
  // True when the value is gone afterwards (also when the key or the value never existed).
  bool DeleteValueIfPresent(const std::string& Key, const std::string& Name);
  // False with empty text when the key or value cannot be read.
  bool ReadText(const std::string& Key, const std::string& Name, std::string& Text);
  // Set when the text in upper case is "T"; the default when it cannot be read.
  bool ReadFlag(const std::string& Key, const std::string& Name, bool Default);
};

// The one instance of the process.
extern TGRegistry GRegistry;

// Start-up entries of the 9x family and of the tray program.
extern const char* const RunServicesKey;  // "Software\Microsoft\Windows\CurrentVersion\RunServices"
extern const char* const RunKey;          // "Software\Microsoft\Windows\CurrentVersion\Run"
