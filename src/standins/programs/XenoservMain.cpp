// XENOSERV.EXE: the alien server.

#include <unistd.h>

#include <cstdio>

#include "kit/ChildKit.h"
#include "standins/AlienServer.h"
#include "standins/StandinProgram.h"

int main(int argc, char** argv) {
  std::string Line = ChildCommandLine(argc, argv);
  // Trailing spaces are trimmed only for the help check; the options are read from the untrimmed
  // line.
  std::string Word = Line;
  while (!Word.empty() && Word.back() == ' ') Word.pop_back();
  for (const char* Help : {"", "HELP", "help", "/?", "/H", "/h", "-h", "--help"})
    if (Word == Help) {
      std::fputs(AlienHelp, Word.empty() ? stderr : stdout);
      return Word.empty() ? 2 : 0;
    }
  TAlienOptions Options;
  std::string Error;
  if (!ReadAlienOptions(Line, Options, Error)) {
    std::fprintf(stderr, "XENOSERV: %s\n", Error.c_str());
    return 2;
  }
  // FailStart makes the server exit with 1 before it opens any terminal.
  if (Options.FailStart) {
    std::fprintf(stderr, "XENOSERV: the %s server was told to fail before it started.\n", Options.Race.c_str());
    return 1;
  }
  if (Options.NoOpen)
    for (;;) ::pause();  // started, but the manager never hears from it
  auto Terminal = OpenProgramTerminal(Error);
  if (!Terminal) {
    std::fprintf(stderr, "XENOSERV: %s\n", Error.c_str());
    return 1;
  }
  TAlienServer Server(*Terminal, Options);
  // The server's Run result becomes the exit code.
  return Server.Run();
}
