/*
 * Builds the parsed command line from the kit's helpers and chooses the terminal: a channel when a
 * start-up record is present, otherwise standard input and output.
 */
#include "standins/StandinProgram.h"

#include "kit/ChildKit.h"
#include "standins/ChannelTerminal.h"
#include "standins/StreamTerminal.h"

std::string TProgramArgs::Value(const std::string& Key) const {
  auto Found = Words.find(Key);
  return Found == Words.end() ? std::string() : Found->second;
}

TProgramArgs ReadProgramArgs(int argc, char** argv) {
  TProgramArgs Args;
  Args.CommandLine = ChildCommandLine(argc, argv);
  Args.Words = ParseCommandLine(Args.CommandLine);
  return Args;
}

bool WantsHelp(const TProgramArgs& Args) {
  for (const char* Word : {"HELP", "/?", "/H", "-H", "--HELP", "-?"})
    if (Args.Has(Word)) return true;
  return false;
}

bool StartedOnChannel() {
  TStartupInfo Info;
  return ReadStartupInfo(Info);
}

std::unique_ptr<TTerminal> OpenProgramTerminal(std::string& Error) {
  TStartupInfo Info;
  // No readable start-up record means the program was not started on a channel, which is not an
  // error.
  if (!ReadStartupInfo(Info)) return std::make_unique<TStreamTerminal>();
  auto Channel = std::make_unique<TChannelTerminal>();
  if (Channel->Open(Info)) return Channel;
  Error = "Unable to open channel " + std::to_string(Info.Channel) + ": " + Channel->LastError();
  return nullptr;
}
