#pragma once
// The alien server behind XENOSERV.EXE: one race per process. It tells the
// alien manager about its race, reports ready, and then prints what its
// ships do until the manager closes the channel. Options make it misbehave
// on purpose, so the manager's handling of failures can be tried.

#include <string>

#include "standins/Terminal.h"

// The escape byte and its commands in the output stream.
constexpr unsigned char AlienEscape = 0xFF;
constexpr unsigned char AlienRestartOn = 0x80;
constexpr unsigned char AlienRestartOff = 0x81;
constexpr unsigned char AlienReady = 0x82;

struct TAlienOptions {
  std::string Directory;   // DATA
  std::string Race;        // the last word of the command line, as written
  bool Restart = false;    // RESTART: ask to be restarted after an error
  bool NoRestart = false;  // NORESTART: ask not to be
  bool NoReady = false;    // NOREADY: never report ready
  bool Hang = false;       // HANG: stop before ready and never read again
  bool FailStart = false;  // FAILSTART: exit with an error before opening the channel
  bool NoOpen = false;     // NOOPEN: never open the channel; wait until ended
  bool Crash = false;      // CRASH: vanish right after ready without closing the channel
  bool Split = false;      // SPLIT: the escape and its command in two writes
  int FailAfter = -1;      // FAIL=n: exit with an error after n reports
  int Events = 0;          // EVENTS=n: end normally after n reports; 0 runs on
  int EveryMs = 2000;      // EVERY=ms: time between reports
  long Flood = 0;          // FLOOD=bytes: that much text before ready
};

// Reads the command line "QV QdMWtK DATA=...  race", option words between
// the DATA pair and the race, and the environment: XENOSERV_OPTIONS for every
// race, XENOSERV_OPTIONS_<race> for one. False with the reason in Error.
bool ReadAlienOptions(const std::string& CommandLine, TAlienOptions& Options, std::string& Error);
// Applies option words ("RESTART SPLIT FAIL=3") in order.
bool ApplyAlienOptions(const std::string& Words, TAlienOptions& Options, std::string& Error);

class TAlienServer {
 public:
  TAlienServer(TTerminal& Terminal, TAlienOptions Options) : FTerminal(Terminal), FOptions(std::move(Options)) {}
  // Runs until the manager goes away or an option ends it; the exit code.
  int Run();

 private:
  bool Text(const std::string& Line);
  bool Command(unsigned char Code);

  TTerminal& FTerminal;
  TAlienOptions FOptions;
};

extern const char* const AlienHelp;
