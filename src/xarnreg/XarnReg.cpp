// xarnreg: the operator's editor for the configuration store.

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "platform/Registry.h"
#include "xarnreg/RegText.h"

namespace {

// Help goes to standard output; any usage error prints this same text to standard error.
const char* const Usage =
    "Usage: xarnreg COMMAND ...\n"
    "Edits the XARN configuration store ($XARN_REGISTRY, default /var/lib/xarn/registry.db).\n"
    "KEY is a path below HKEY_LOCAL_MACHINE with \\ between key names, for example\n"
    "  'Software\\Quenmark\\Vantrel Game Server\\Configuration'\n"
    "\n"
    "  get KEY NAME                  print the value's data (exit 1 when missing)\n"
    "  set KEY NAME DATA [--type T]  T: REG_SZ (default), REG_EXPAND_SZ or REG_DWORD\n"
    "  delete KEY [NAME]             delete the key with everything below it, or one value\n"
    "  list KEY                      print the sub-keys and the values with their types\n"
    "  export [KEY]                  write a text dump to standard output\n"
    "  export --replace KEY          the same, led by a line that deletes KEY when imported,\n"
    "                                so that KEY then holds exactly these values (a list)\n"
    "  import FILE                   read such a dump back (- for standard input)\n";

// A missing key or value (1) is kept apart from a store failure (3), so scripts can test for
// absence.
enum { ExitOk = 0, ExitMissing = 1, ExitUsage = 2, ExitFailure = 3 };

// Accepts the hive's name in front of the path, as operators often write it.
std::string KeyPath(std::string Path) {
  // Stripping the prefix is case-sensitive: "HKLM\A" gives "A", but "hklm\A" stays as written.
  for (const char* Prefix : {"HKEY_LOCAL_MACHINE\\", "HKLM\\"})
    if (Path.rfind(Prefix, 0) == 0) return Path.substr(std::string(Prefix).size());
  // A bare hive name means the root itself. Delete and export --replace refuse that.
  if (Path == "HKEY_LOCAL_MACHINE" || Path == "HKLM") return "";
  return Path;
}

// Adds the store's own reason when it gives one.
int StoreFailure(const std::string& What) {
  std::cerr << "xarnreg: " << What;
  std::string Why = RegistryLastError();
  if (!Why.empty()) std::cerr << ": " << Why;
  std::cerr << "\n";
  return ExitFailure;
}

int Missing(const std::string& What) {
  std::cerr << "xarnreg: " << What << "\n";
  return ExitMissing;
}

// Texts print raw, with no quotes or escapes. Other types reuse FormatValueData without the type
// prefix: a REG_DWORD of 16 prints "16", and binary prints "01,ff".
std::string ShowData(DWORD Type, const std::vector<uint8_t>& Data) {
  if (Type == REG_SZ || Type == REG_EXPAND_SZ) return RegDataText(Data);
  std::string Formatted = FormatValueData(Type, Data);
  // Cutting at the first colon also handles "hex(N):01,ff".
  return Formatted.substr(Formatted.find(':') + 1);
}

int Get(const std::string& Path, const std::string& Name) {
  HKEY Key;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, Path, &Key) != ERROR_SUCCESS) return Missing("no key " + Path);
  DWORD Type = 0;
  std::vector<uint8_t> Data;
  LONG Result = RegQueryValueEx(Key, Name, &Type, &Data, 0xFFFFFFFF);
  // An absent value gives exit 1; any other failure gives exit 3.
  if (Result == ERROR_FILE_NOT_FOUND) return Missing("no value " + Name + " in " + Path);
  if (Result != ERROR_SUCCESS) return StoreFailure("cannot read " + Name);
  std::cout << ShowData(Type, Data) << "\n";
  return ExitOk;
}

int Set(const std::string& Path, const std::string& Name, const std::string& Text, const std::string& TypeText) {
  DWORD Type = REG_SZ;
  // REG_BINARY is refused, although TypeFromName knows it. The type and number are checked before
  // the store is touched, so bad input changes nothing.
  if (!TypeFromName(TypeText, Type) || Type == REG_BINARY) {
    std::cerr << "xarnreg: unknown type " << TypeText << "\n";
    return ExitUsage;
  }
  std::vector<uint8_t> Data;
  if (Type == REG_DWORD) {
    // Reuses the import parser, so "-1", "0x10" and "4294967296" are all refused.
    if (!ParseValueData("REG_DWORD:" + Text, Type, Data)) {
      std::cerr << "xarnreg: " << Text << " is not a number from 0 to 4294967295\n";
      return ExitUsage;
    }
  } else {
    Data.assign(Text.begin(), Text.end());
    // The terminator is added as import does, so export shows the value in its quoted REG_SZ form.
    Data.push_back(0);
  }
  HKEY Key;
  // The key path is created when it is absent, just as an import's [path] line does.
  if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, Path, &Key) != ERROR_SUCCESS) return StoreFailure("cannot create " + Path);
  if (RegSetValueEx(Key, Name, Type, Data.data(), static_cast<DWORD>(Data.size())) != ERROR_SUCCESS)
    return StoreFailure("cannot set " + Name);
  return ExitOk;
}

int Delete(const std::string& Path, const std::string* Name) {
  if (!Name) {
    // Name is null for the one-argument form, which deletes the key; the empty path comes from
    // "HKLM" or "HKEY_LOCAL_MACHINE".
    if (Path.empty()) {
      std::cerr << "xarnreg: the whole store cannot be deleted\n";
      return ExitUsage;
    }
    LONG Result = RegDeleteKey(HKEY_LOCAL_MACHINE, Path);
    if (Result == ERROR_FILE_NOT_FOUND) return Missing("no key " + Path);
    return Result == ERROR_SUCCESS ? ExitOk : StoreFailure("cannot delete " + Path);
  }
  HKEY Key;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, Path, &Key) != ERROR_SUCCESS) return Missing("no key " + Path);
  LONG Result = RegDeleteValue(Key, *Name);
  if (Result == ERROR_FILE_NOT_FOUND) return Missing("no value " + *Name + " in " + Path);
  return Result == ERROR_SUCCESS ? ExitOk : StoreFailure("cannot delete " + *Name);
}

int List(const std::string& Path) {
  HKEY Key;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, Path, &Key) != ERROR_SUCCESS) return Missing("no key " + Path);
  std::string Name;
  // Sub-keys come first, each with a trailing backslash to tell them from values.
  for (DWORD Index = 0; RegEnumKeyEx(Key, Index, &Name) == ERROR_SUCCESS; ++Index) std::cout << Name << "\\\n";
  DWORD Type = 0;
  std::vector<uint8_t> Data;
  // Values print as name, type and data, separated by tabs.
  for (DWORD Index = 0; RegEnumValue(Key, Index, &Name, &Type, &Data) == ERROR_SUCCESS; ++Index)
    std::cout << Name << "\t" << TypeName(Type) << "\t" << ShowData(Type, Data) << "\n";
  return ExitOk;
}

int Export(const std::string& Path, bool Replace) {
  if (Replace && Path.empty()) {
    std::cerr << "xarnreg: --replace needs a KEY: the whole store is never replaced\n";
    return ExitUsage;
  }
  // With no KEY, the root handle itself is exported under an empty path, so section lines hold
  // full paths.
  HKEY Key = HKEY_LOCAL_MACHINE;
  if (!Path.empty() && RegOpenKeyEx(HKEY_LOCAL_MACHINE, Path, &Key) != ERROR_SUCCESS) return Missing("no key " + Path);
  std::cout << "; XARN configuration store\n\n";
  // The removal line precedes the key's own line, so an import deletes the key and then recreates
  // it from the dump.
  if (Replace) std::cout << "[-" << EscapeText(Path) << "]\n";
  if (!ExportKey(Key, Path, std::cout)) return StoreFailure("cannot read the store");
  return ExitOk;
}

int Import(const std::string& File) {
  std::ifstream Opened;
  // Opened lives outside the branch, so the file stays open until ImportText returns.
  std::istream* In = &std::cin;
  if (File != "-") {
    Opened.open(File);
    if (!Opened) {
      std::cerr << "xarnreg: cannot open " << File << "\n";
      return ExitFailure;
    }
    In = &Opened;
  }
  std::string Error;
  if (!ImportText(*In, Error)) {
    std::cerr << "xarnreg: " << File << ": " << Error << "\n";
    return ExitFailure;
  }
  return ExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> Args(argv + 1, argv + argc);
  std::string Type = "REG_SZ";
  bool Replace = false;
  // --replace is taken from any position before the other arguments are read.
  if (auto Found = std::find(Args.begin(), Args.end(), "--replace"); Found != Args.end()) {
    Replace = true;
    Args.erase(Found);
  }
  for (size_t Index = 0; Index < Args.size(); ++Index) {
    if (Args[Index] == "--type" && Index + 1 < Args.size()) {
      Type = Args[Index + 1];
      // Only the first --type with a following word is removed. A second one stays among the words
      // and makes the count wrong, which leads to the usage text.
      Args.erase(Args.begin() + static_cast<long>(Index), Args.begin() + static_cast<long>(Index) + 2);
      break;
    }
  }
  if (Args.empty() || Args[0] == "help" || Args[0] == "--help" || Args[0] == "-h") {
    std::cout << Usage;
    // No arguments at all is a usage error (exit 2); an explicit help request succeeds.
    return Args.empty() ? ExitUsage : ExitOk;
  }
  const std::string& Command = Args[0];
  size_t Count = Args.size() - 1;
  // --replace with any other command is a usage error rather than being ignored.
  if (Replace && Command != "export") {
    std::cerr << Usage;
    return ExitUsage;
  }
  if (Command == "get" && Count == 2) return Get(KeyPath(Args[1]), Args[2]);
  if (Command == "set" && Count == 3) return Set(KeyPath(Args[1]), Args[2], Args[3], Type);
  if (Command == "delete" && (Count == 1 || Count == 2))
    return Delete(KeyPath(Args[1]), Count == 2 ? &Args[2] : nullptr);
  if (Command == "list" && Count == 1) return List(KeyPath(Args[1]));
  // Count is 0 or 1 here, so export takes an optional KEY.
  if (Command == "export" && Count <= 1) return Export(Count ? KeyPath(Args[1]) : "", Replace);
  if (Command == "import" && Count == 1) return Import(Args[1]);
  std::cerr << Usage;
  return ExitUsage;
}
