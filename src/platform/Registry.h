#pragma once
// The configuration store: a tree of keys with typed values, kept in a SQLite
// file so that the server, the service controller and xarnreg can use it at
// once. Key and value names compare without regard to letter case. Every write
// is one transaction. Results are the system's error numbers (ERROR_SUCCESS…).
//
// The file is $XARN_REGISTRY, or /var/lib/xarn/registry.db when that is unset.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/WinTypes.h"

// An open key. Handles stay valid until the key is deleted; they need no closing.
struct HKEY {
  int64_t Id = 0;
  bool operator==(const HKEY&) const = default;
};

extern const HKEY HKEY_LOCAL_MACHINE;

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;

constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Sub-key paths use "\" between key names, as operators write them.
LONG RegCreateKeyEx(HKEY Parent, const std::string& SubKey, HKEY* Result, DWORD* Disposition = nullptr);
LONG RegOpenKeyEx(HKEY Parent, const std::string& SubKey, HKEY* Result);
// Deletes the key with all its sub-keys and values.
LONG RegDeleteKey(HKEY Parent, const std::string& SubKey);

// Data longer than MaxSize bytes gives ERROR_MORE_DATA and leaves Data as it was;
// Type is reported either way.
LONG RegQueryValueEx(HKEY Key, const std::string& Name, DWORD* Type, std::vector<uint8_t>* Data, DWORD MaxSize);
LONG RegSetValueEx(HKEY Key, const std::string& Name, DWORD Type, const uint8_t* Data, DWORD Size);
LONG RegDeleteValue(HKEY Key, const std::string& Name);

// Enumeration by index from 0 until ERROR_NO_MORE_ITEMS: sub-keys in name order,
// values in the order they were first written. A name longer than MaxName
// characters gives ERROR_MORE_DATA; data longer than MaxData bytes as well.
LONG RegEnumKeyEx(HKEY Key, DWORD Index, std::string* Name, DWORD MaxName = 255);
LONG RegEnumValue(HKEY Key, DWORD Index, std::string* Name, DWORD* Type, std::vector<uint8_t>* Data,
                  DWORD MaxName = 16383, DWORD MaxData = 0xFFFFFFFF);

// Text values as the system writes them: REG_SZ with the terminating zero.
LONG RegSetString(HKEY Key, const std::string& Name, const std::string& Text, DWORD Type = REG_SZ);
// The bytes up to the first zero byte.
std::string RegDataText(const std::vector<uint8_t>& Data);

// Writes made while a batch is open are committed together when it commits,
// or not at all: a batch that ends without Commit, or a process that dies
// first, leaves the store as it was before the batch began. Batches nest; only
// the outermost one commits. The batch holds the store for its thread: other
// threads and other programs wait until it ends.
class TRegistryBatch {
 public:
  TRegistryBatch();
  ~TRegistryBatch();
  TRegistryBatch(const TRegistryBatch&) = delete;
  TRegistryBatch& operator=(const TRegistryBatch&) = delete;
  // ERROR_SUCCESS when everything written in the batch is now in the store.
  // A batch in which a write failed commits nothing.
  LONG Commit();

 private:
  bool FOpen = false;
  bool FOutermost = false;
};

// Where the store lives, and switching it (tests, tools). An empty path
// reverts to the environment or the default.
std::string RegistryPath();
void SetRegistryPath(const std::string& Path);
// Whether opening the store had to take other accounts' access to its files
// away (a store left readable by them); answered once per opening.
bool TakeRegistryTightened();
// Why the last failed call failed, in words (for the operator's tools).
std::string RegistryLastError();
// Whether this account can open and read the store at all: a store it cannot
// reach answers every read as if nothing were stored. False with the system's
// words for why not ("Permission denied").
bool RegistryReadable(std::string& Why);
