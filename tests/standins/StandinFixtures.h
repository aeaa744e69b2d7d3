#pragma once
// Fixtures of the stand-in programs' tests: a terminal that plays a script,
// an 80 x 24 screen that shows what a caller would see, a game directory,
// and a child process with pipes on its standard streams.

#include <sys/types.h>

#include <string>
#include <vector>

#include "standins/Terminal.h"

// Plays input chunks one read at a time (a read never joins two chunks, so a
// script decides where the reads split) and records every write. A chunk
// made by Timeout() makes that read time out; after the last chunk the input ends.
class TScriptTerminal : public TTerminal {
 public:
  TScriptTerminal() = default;
  explicit TScriptTerminal(std::vector<std::string> Chunks) : FChunks(std::move(Chunks)) {}
  static std::string Timeout() { return std::string("\0TIMEOUT\0", 9); }
  void Add(const std::string& Chunk) { FChunks.push_back(Chunk); }

  int Read(char* Buffer, int Length, int TimeoutMs) override;
  bool Write(const std::string& Bytes) override;
  void Close() override { ++FCloses; }

  std::string Output() const;
  const std::vector<std::string>& Writes() const { return FWrites; }
  int Closes() const { return FCloses; }
  bool InputLeft() const { return FNext < FChunks.size(); }

 private:
  std::vector<std::string> FChunks;
  size_t FNext = 0;
  size_t FOffset = 0;
  std::vector<std::string> FWrites;
  int FCloses = 0;
};

// What an 80 x 24 ANSI terminal shows. It notes every place where output
// would have run past the right edge or scrolled the screen.
class TScreenModel {
 public:
  TScreenModel();
  void Feed(const std::string& Bytes);
  std::string Row(int Row) const;  // 1-based, trailing blanks removed
  std::string Text() const;        // all rows, one per line
  bool Shows(const std::string& Text) const { return this->Text().find(Text) != std::string::npos; }
  const std::vector<std::string>& Faults() const { return FFaults; }
  int EscapesInText() const { return FStrayEscapes; }

 private:
  void Put(char Byte);
  std::vector<std::string> FCells;
  int FRow = 1, FColumn = 1;
  std::vector<std::string> FFaults;
  int FStrayEscapes = 0;
};

// Makes a game in a fresh directory with the universe creator (fixed seed).
std::string ForgeGame(const std::string& Directory, int Sectors = 12, unsigned Seed = 7);

// A program of the game family started with pipes on its standard streams.
class TChildProcess {
 public:
  struct TOptions {
    std::vector<std::string> Arguments;          // after the program
    std::vector<std::string> Environment;        // extra NAME=value
    std::vector<std::string> RemoveEnvironment;  // names to drop
    std::string Directory;                       // current directory; ours when empty
  };
  TChildProcess(const std::string& Program, const TOptions& Options);
  ~TChildProcess();  // kills the process if it still runs
  bool Started() const { return FPid > 0; }
  pid_t Pid() const { return FPid; }

  void Send(const std::string& Bytes);
  void CloseInput();
  // Reads standard output until it holds Text or the time is up.
  bool WaitForOutput(const std::string& Text, int TimeoutMs = 10000);
  // Reads both streams until the process ends; its exit code (128 + signal
  // when killed), or -1 when it did not end in time.
  int Finish(int TimeoutMs = 20000);
  // Whether the process ends within the time.
  bool EndsWithin(int TimeoutMs);
  void Kill();

  const std::string& Output() const { return FOutput; }
  const std::string& Errors() const { return FErrors; }
  // The sizes of the reads of standard output, in order.
  const std::vector<size_t>& Reads() const { return FReads; }

 private:
  // Waits for output or the end of the process; false when the time ran out.
  bool Pump(int TimeoutMs);
  pid_t FPid = -1;
  int FPidHandle = -1;
  int FInput = -1, FOut = -1, FErr = -1;
  bool FExited = false;
  int FExitCode = -1;
  std::string FOutput, FErrors;
  std::vector<size_t> FReads;
};

// A program on a pseudo-terminal, as someone at a terminal runs it.
class TTerminalProcess {
 public:
  TTerminalProcess(const std::string& Program, const std::vector<std::string>& Arguments,
                   const std::vector<std::string>& Environment = {});
  ~TTerminalProcess();  // kills the process if it still runs
  // Reads what the terminal shows until it holds Text.
  bool Shows(const std::string& Text, int TimeoutMs = 10000);
  void Type(const std::string& Keys);
  // Whether the process ended within the time.
  bool Ended(int TimeoutMs);
  const std::string& Screen() const { return FScreen; }
  // The terminal's settings as they are now.
  bool Settings(struct termios& Settings) const;

 private:
  int FMaster = -1;
  pid_t FPid = -1;
  int FPidHandle = -1;
  bool FDone = false;
  std::string FScreen;
};

std::string GameProgram(const std::string& FileName);
std::vector<std::string> FileLines(const std::string& Path);
