#include "standins/StandinProgram.h"

#include "kit/ChildKit.h"
#include "standins/StreamTerminal.h"
#ifdef XARN_STANDINS_CHANNEL
#include "standins/ChannelTerminal.h"
#endif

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
  if (!ReadStartupInfo(Info)) return std::make_unique<TStreamTerminal>();
#ifdef XARN_STANDINS_CHANNEL
  auto Channel = std::make_unique<TChannelTerminal>();
  if (Channel->Open(Info)) return Channel;
  Error = "Unable to open channel " + std::to_string(Info.Channel) + ": " + Channel->LastError();
#else
  Error = "This build has no channel support.";
#endif
  return nullptr;
}
