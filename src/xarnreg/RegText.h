#pragma once
// The readable text form of the configuration store that xarnreg exports and
// imports:
//
//   [Software\Quenmark\Vantrel Game Server\Configuration]
//   "NodeMax"=REG_SZ:"16"
//   "Count"=REG_DWORD:16
//   "Raw"=hex(3):01,ff
//
// A line [-path] deletes that key with everything below it (a missing key is
// no fault), so that a key imported after it holds exactly the text's values.
//
// Texts escape "\" and """ with a backslash and any byte outside 32..126 as
// \xHH. Data a typed form cannot show exactly is written as hex(type).

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "platform/Registry.h"

std::string EscapeText(const std::string& Text);
// False when the escapes are malformed.
bool UnescapeText(const std::string& Escaped, std::string& Text);

// "REG_SZ:\"16\"" and the like, for one value.
std::string FormatValueData(DWORD Type, const std::vector<uint8_t>& Data);
bool ParseValueData(const std::string& Text, DWORD& Type, std::vector<uint8_t>& Data);

// The key with every value and sub-key below it. False on a store failure.
bool ExportKey(HKEY Key, const std::string& Path, std::ostream& Out);
// Deletes, creates and sets what the text says, in its order. A malformed line
// leaves the store untouched; on it or on a store failure: false, with the
// reason (and line number) in Error.
bool ImportText(std::istream& In, std::string& Error);

const char* TypeName(DWORD Type);
// REG_SZ, REG_EXPAND_SZ, REG_DWORD, REG_BINARY; false for anything else.
bool TypeFromName(const std::string& Name, DWORD& Type);
