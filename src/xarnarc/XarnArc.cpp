// xarnarc: game archives from the command line, on the same work as the
// command center's Archive menu, for servers without anyone at a window.

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "admin/GameArchive.h"
#include "core/ProgramEntry.h"
#include "platform/Files.h"
#include "platform/Registry.h"
#include "platform/SystemInfo.h"

namespace {

const char* const Usage =
    "Usage: xarnarc COMMAND ... [--server-root DIR]\n"
    "Saves and restores Vantrel games as .QVA archives, as the command center's Archive menu does.\n"
    "\n"
    "  export GAMEDIR FILE [--global LABEL]...  save the game's files, and the global files named\n"
    "  import FILE GAMEDIR [--global LABEL]...  restore the game's files, and the global files named;\n"
    "                                           the game directory is emptied first (QVGLOB.DAT stays)\n"
    "  list FILE                                print each entry: label, a tab, its size\n"
    "\n"
    "LABEL names a global file as the archive does, for example '[SERVERROOT]\\GAME\\QVGLOB.DAT'\n"
    "or '[SERVERROOT]\\GAME\\SOLVAR\\*.NAM'; * and ? match, letter case does not count.\n"
    "The server's root comes from the configuration store (ServerRoot) unless --server-root is given.\n"
    "Export and import refuse while the XARN server is on line: its games' files are in use.\n";

enum { ExitOk = 0, ExitFailed = 1, ExitUsage = 2 };

const std::string ProductKey = "Software\\Quenmark\\Vantrel Game Server";

std::string ReadText(HKEY Key, const std::string& Name) {
  std::vector<uint8_t> Data;
  DWORD Type = REG_NONE;
  if (RegQueryValueEx(Key, Name, &Type, &Data, 4096) != ERROR_SUCCESS || Type != REG_SZ) return "";
  return RegDataText(Data);
}

// As the server finds it, but nothing is written to the store: a backup
// must not change the configuration.
std::string StoredServerRoot() {
  HKEY Key;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, ProductKey + "\\Configuration", &Key) == ERROR_SUCCESS)
    if (std::string Root = ReadText(Key, "ServerRoot"); !Root.empty()) return Root;
  return GetCurrentDir();
}

// The configured games' directories: an import must not empty them along with its own.
std::vector<std::string> ConfiguredGameDirectories() {
  std::vector<std::string> Directories;
  HKEY Games;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, ProductKey + "\\Games", &Games) != ERROR_SUCCESS) return Directories;
  std::string Name;
  for (DWORD Index = 0; RegEnumKeyEx(Games, Index, &Name) == ERROR_SUCCESS; ++Index) {
    HKEY Game;
    if (RegOpenKeyEx(Games, Name, &Game) == ERROR_SUCCESS && ReadText(Game, "Deleted") == "F")
      Directories.push_back(ReadText(Game, "Directory"));
  }
  return Directories;
}

// A server that runs but does not serve (a scheduled task took it off line
// to run this very program) has let go of its games' files. One that serves
// counts whatever its account: root's cron job must see an operator's server.
bool ServerOnLine(std::string& Who) { return GamesServedOnMachine(&Who); }

int Failed(const TGameArchive& Archive) {
  std::string Text = Archive.ErrorText();
  for (char& C : Text)
    if (C == '\r') C = '\n';
  std::cerr << Text << "\n";
  if (!Archive.FailureDetail().empty()) std::cerr << "xarnarc: " << Archive.FailureDetail() << "\n";
  return ExitFailed;
}

// Marks the global items the patterns name; false (and says so) for an
// exact label that names none of them.
bool ChooseGlobals(TGameArchive& Archive, const std::vector<std::string>& Patterns) {
  for (const std::string& Pattern : Patterns) {
    bool Named = false;
    for (TArchiveItem& Item : Archive.Global)
      if (MatchesMask(Item.Label, Pattern)) Item.Checked = Named = true;
    if (!Named && Pattern.find_first_of("*?") == std::string::npos) {
      std::cerr << "xarnarc: no global file " << Pattern
                << (Archive.Mode() == amExport ? " on this server\n" : " in the archive\n");
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> Words, Globals;
  std::string ServerRoot;
  bool RootGiven = false;
  for (int Index = 1; Index < argc; ++Index) {
    std::string Word = argv[Index];
    if ((Word == "--global" || Word == "--server-root") && Index + 1 < argc) {
      if (Word == "--global")
        Globals.push_back(argv[++Index]);
      else {
        ServerRoot = argv[++Index];
        RootGiven = true;
      }
    } else if (Word == "--help" || Word == "-h") {
      std::cout << Usage;
      return ExitOk;
    } else {
      Words.push_back(Word);
    }
  }
  bool Export = Words.size() == 3 && Words[0] == "export";
  bool Import = Words.size() == 3 && Words[0] == "import";
  bool List = Words.size() == 2 && Words[0] == "list" && Globals.empty();
  if (!Export && !Import && !List) {
    std::cerr << Usage;
    return ExitUsage;
  }
  if (!RootGiven) ServerRoot = StoredServerRoot();

  if (List) {
    TGameArchive Archive(amImport, "", Words[1], ServerRoot);
    if (!Archive.Prepare()) return Failed(Archive);
    for (const std::vector<TArchiveItem>* Items : {&Archive.Local, &Archive.Global})
      for (const TArchiveItem& Item : *Items) std::cout << Item.Label << "\t" << Item.Size << "\n";
    return ExitOk;
  }
  if (std::string Who; ServerOnLine(Who)) {
    std::cerr << "xarnarc: " << Who << " is on line and its games' files may be in use; nothing was done.\n"
              << "Stop serving first, or back up from a scheduled task that takes the server off line "
                 "(DisableServer).\n";
    return ExitFailed;
  }
  std::string GameDirectory = Export ? Words[1] : Words[2];
  std::string File = Export ? Words[2] : Words[1];
  TGameArchive Archive(Export ? amExport : amImport, GameDirectory, File, ServerRoot);
  Archive.InUse = [] {
    std::string Who;
    return ServerOnLine(Who);
  };
  if (Import) {
    std::string Own = RealPath(GameDirectory);
    for (const std::string& Directory : ConfiguredGameDirectories())
      if (!Directory.empty() && (Own.empty() || RealPath(Directory) != Own)) Archive.Protected.push_back(Directory);
  }
  if (!Archive.Prepare()) return Failed(Archive);
  if (!ChooseGlobals(Archive, Globals)) return ExitFailed;
  if (!Archive.Run()) return Failed(Archive);
  return ExitOk;
}
