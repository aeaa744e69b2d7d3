#pragma once
// The command lines the server gives the programs it starts, and how a child
// reads them back. Pure byte functions: the server builds its lines with
// PercentEncode from here and links this unit alone (library xarn_cmdline),
// without the rest of the kit.

#include <map>
#include <string>
#include <vector>

// The command line exactly as the parent built it: $XARN_CMDLINE when set,
// otherwise the arguments after the program name joined by single blanks.
std::string ChildCommandLine(int argc, char** argv);

// Letters and digits stay; every other byte becomes "%" and two upper-case
// hexadecimal digits.
std::string PercentEncode(const std::string& Text);
// The reverse; a "%" not followed by two hexadecimal digits stays as it is.
std::string PercentDecode(const std::string& Text);

// The words of a command line, split at blanks. A word "KEY=value" gives the
// upper-cased key and the percent-decoded value; a word without "=" gives
// itself (upper-cased) with an empty value ("QV", "SYSOP"). A later word with
// the same key replaces an earlier one. The game's command line puts the
// operator flag right before the address ("SYSOPIP=..."): a word that begins
// with SYSOP and goes on gives SYSOP and, from the rest, a word of its own.
std::map<std::string, std::string> ParseCommandLine(const std::string& CommandLine);

// The words of a command line, split at blanks, exactly as they stand (the
// alien server's race name keeps its case here).
std::vector<std::string> CommandWords(const std::string& CommandLine);
