#pragma once
// What every stand-in program does first: read its command line, answer a
// request for help, and open the terminal it talks through.

#include <map>
#include <memory>
#include <string>

#include "standins/Terminal.h"

struct TProgramArgs {
  std::string CommandLine;                   // exactly as the parent built it
  std::map<std::string, std::string> Words;  // upper-cased keys, decoded values
  bool Has(const std::string& Word) const { return Words.count(Word) > 0; }
  std::string Value(const std::string& Key) const;
};

TProgramArgs ReadProgramArgs(int argc, char** argv);
// HELP, /?, /H, -h, --help.
bool WantsHelp(const TProgramArgs& Args);

// The channel named in the start-up record when the program was started on
// one, otherwise standard input and output. Null (and the reason in Error)
// when the channel cannot be opened.
std::unique_ptr<TTerminal> OpenProgramTerminal(std::string& Error);
// Whether the program was started on a channel.
bool StartedOnChannel();
