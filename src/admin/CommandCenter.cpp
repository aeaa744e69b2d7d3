/*
 * Holds the command center's state and commands apart from any window. Activate rebuilds the game
 * list after a configuration change. SelectGame and LoadGameStats then fill in the directory, the
 * button flags and the statistics, and every state change ends in Changed so the window can
 * redraw. Commands ask the operator through FDialogs, which may be null, and then hand a
 * TShellLaunch to the shell, start a tool or run an archive. Only the first instance becomes the
 * global QVCC, and the destructor clears that pointer only when it refers to itself.
 */
#include "admin/CommandCenter.h"

#include "admin/ErrorLog.h"
#include "admin/GameArchive.h"
#include "admin/GameStats.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/SystemInfo.h"

TQVCC* QVCC = nullptr;

namespace {

const char* const ToolsMissingText =
    "XARN Tools has not been installed.\r\rTools are the operator's own programs for the games. Put each one in "
    "the TOOLS directory of the server's root and name it in the Tools key of the configuration (for example "
    "with xarnreg): the value's name becomes the menu item, its data the program's file name.";

// Returns the part after the last '/', or the whole path when it has none.
std::string NameOf(const std::string& Path) {
  size_t Slash = Path.rfind('/');
  return Slash == std::string::npos ? Path : Path.substr(Slash + 1);
}

// "/tools/x" gives "/tools", "/x" gives "/", and "x" gives ".".
std::string DirectoryOf(const std::string& Path) {
  size_t Slash = Path.rfind('/');
  if (Slash == std::string::npos) return ".";
  return Slash == 0 ? "/" : Path.substr(0, Slash);
}

}  // namespace

TQVCC::TQVCC(TQVCCDialogs* Dialogs) : FDialogs(Dialogs) {
  if (!QVCC) QVCC = this;
  UserName = ReadSetting("GameOpUserName").substr(0, MaxUserName);
  GameMaster = ReadSetting("GameMaster") == "T";
  CloseOnFinish = ReadSetting("CloseOnFinish") == "T";
  Tools = ReadTools();
}

TQVCC::~TQVCC() {
  if (QVCC == this) QVCC = nullptr;
}

void TQVCC::Changed() {
  if (OnChanged) OnChanged();
}

// FSelected is 1-based, so 0 means no game is selected and the result is null.
TGameNode* TQVCC::Game() const { return FSelected > 0 ? GameAt(FSelected) : nullptr; }

void TQVCC::Activate() {
  // Refilled is taken before the flag is cleared. FGamesChanged starts out true, so the first
  // activation always builds the list, with lines such as "A: Title".
  bool Refilled = FGamesChanged;
  if (Refilled) {
    FGameLines.clear();
    for (int Position = 1; Position <= Config.Games.Count(); ++Position) {
      TGameNode* Each = GameAt(Position);
      FGameLines.push_back(std::string(1, Each->Letter) + ": " + Each->Title);
    }
    // Clearing the selection forces the first game to be selected further down.
    FSelected = 0;
  }
  FGamesChanged = false;
  // With no games, every button is disabled and the statistics are emptied before the message is
  // shown. The form ignores the activation that follows when this box closes.
  if (FGameLines.empty()) {
    FSelected = 0;
    GroupCaption.clear();
    Directory.clear();
    DirectoryVisible = false;
    UniforgeEnabled = GameEnabled = EditorsEnabled = UpkeepEnabled = LogsEnabled = false;
    TreeEnabled = RefreshEnabled = false;
    Stats.clear();
    Changed();
    if (FDialogs) FDialogs->Message(NoGamesText, "Information", TQVCCDialogs::icInformation);
    return;
  }
  // Here UNIFORGE depends only on the server state. SetServerOnline additionally requires a
  // selection.
  UniforgeEnabled = !FServerOnline;
  LogsEnabled = true;
  TreeEnabled = true;
  // After a rebuild, or when nothing is selected, the first game is selected and its statistics
  // are loaded. Otherwise only the buttons are rechecked against the files on disk, and the
  // statistics are not reloaded.
  if (Refilled || FSelected == 0) {
    SelectGame(1);
  } else {
    bool Present = GameFilesPresent(Directory);
    GameEnabled = EditorsEnabled = UpkeepEnabled = Present;
    TreeVisible = Present;
    NoStatsVisible = !TreeVisible;
  }
  DirectoryVisible = true;
  RefreshEnabled = true;
  Changed();
}

void TQVCC::SelectGame(int Position) {
  TGameNode* Chosen = GameAt(Position);
  if (!Chosen) return;
  FSelected = Position;
  Directory = Chosen->Directory;
  // The spaces pad the title inside the group box frame.
  GroupCaption = " " + Chosen->Title + " ";
  LoadGameStats(Directory);
}

void TQVCC::LoadGameStats(const std::string& GameDirectory) {
  Stats.clear();
  // Shows the placeholder panel in place of the tree and notifies the window; every early exit
  // below goes through it.
  auto NoStats = [this] {
    TreeVisible = false;
    NoStatsVisible = true;
    Changed();
  };
  if (!GameFilesPresent(GameDirectory)) {
    GameEnabled = EditorsEnabled = UpkeepEnabled = false;
    return NoStats();
  }
  GameEnabled = EditorsEnabled = UpkeepEnabled = true;
  std::string Text;
  int Error = 0;
  // If GameStat.Lst is missing, unreadable or empty, the game buttons stay enabled but the
  // placeholder is shown.
  if (!ReadTextFile(ResolveFileNoCase(GameDirectory, "GameStat.Lst"), Text, Error) || Text.empty()) return NoStats();
  Stats = ReadGameStats(Text);
  // The race tree is appended after the nodes read from GameStat.Lst.
  for (TStatsNode& Node : LoadRaceTree(GameDirectory)) Stats.push_back(std::move(Node));
  TreeVisible = true;
  NoStatsVisible = false;
  Changed();
}

void TQVCC::Refresh() {
  if (FSelected > 0) SelectGame(FSelected);
}

TShellLaunch TQVCC::LaunchFor(TQVCCProgram Program) const {
  std::string Flags;
  if (GameMaster) Flags = "SYSOP";
  // With both options on, Flags is "SYSOP CLOSE"; with only the second, it is "CLOSE".
  if (CloseOnFinish) Flags += Flags.empty() ? "CLOSE" : " CLOSE";
  // Only VNTREL and QVEDIT receive the user name, and QVEDIT also gets "NOPASS". UPKEEP, and any
  // value not listed, falls through to the return after the switch.
  switch (Program) {
    case qpUniforge:
      return {"UNIFORGE", "", Directory, GroupCaption, Flags, ""};
    case qpGame:
      return {"VNTREL", UserName, Directory, GroupCaption, Flags, ""};
    case qpEditors:
      return {"QVEDIT", UserName, Directory, GroupCaption, Flags, "NOPASS"};
    case qpUpkeep:
      break;
  }
  return {"UPKEEP", "", Directory, GroupCaption, Flags, ""};
}

void TQVCC::Launch(TQVCCProgram Program) {
  // What becomes of the program is the shell's business, not this window's.
  LaunchInShell(LaunchFor(Program), false);
}

void TQVCC::Uniforge() {
  if (FServerOnline || FSelected == 0 || !FDialogs) return;
  // Reselecting reads the directory afresh from the game node and reloads its statistics before
  // anything is created.
  SelectGame(FSelected);
  if (!ForceDirectories(Directory)) {
    FDialogs->Message("Unable to create directory \"" + Directory + "\"!\r\nUNIFORGE cannot continue.",
                      "UNIFORGE Error", TQVCCDialogs::icError);
    return;
  }
  // Existed decides whether the operator is warned before existing data is overwritten.
  bool Existed = GameFilesPresent(Directory);
  if (Existed && !FDialogs->Confirm("A game was found at this location.  If you\rcontinue, all data for this game will "
                                    "be lost!\r\rContinue with UNIFORGE?",
                                    "FORGE data for " + FGameLines[static_cast<size_t>(FSelected - 1)], true,
                                    TQVCCDialogs::icWarning))
    return;
  TMigrateChoice Choice;
  if (!FDialogs->AskNewGame(MigrationSources(FGameLines, FSelected), Choice)) return;
  std::string Source;
  if (Choice.Mode == mmMigrate) {
    // In migrate mode, a second confirmation is asked only when a game already existed and
    // SolvarKindsChosen holds. Source stays empty when no game has the chosen title.
    if (Existed && SolvarKindsChosen(Choice) &&
        !FDialogs->Confirm(SolvarOverwriteQuestion(Choice), SolvarOverwriteCaption, true, TQVCCDialogs::icWarning))
      return;
    if (TGameNode* From = FindGameByTitle(Choice.SourceTitle)) Source = From->Directory;
  }
  PrepareNewGameData(Choice, Directory, Source);
  Launch(qpUniforge);
}

void TQVCC::PlayGame() {
  if (GameEnabled) Launch(qpGame);
}

void TQVCC::Editors() {
  if (EditorsEnabled) Launch(qpEditors);
}

void TQVCC::Upkeep() {
  if (!UpkeepEnabled || !FDialogs) return;
  if (FDialogs->Confirm("Run external maintenance.  Are you sure?", "Run UPKEEP", false, TQVCCDialogs::icInformation))
    Launch(qpUpkeep);
}

void TQVCC::Logs() {
  if (FSelected == 0) return;
  // The directory is created so the log files have somewhere to live. The viewer is built once
  // with both logs opened, and later calls only show it again.
  ForceDirectories(Directory);
  if (!FLogViewer) {
    FLogViewer = std::make_unique<TLogViewer>();
    FLogViewer->OpenLog(lkGame, GameLogPath(Directory, lkGame), GroupCaption);
    FLogViewer->OpenLog(lkError, GameLogPath(Directory, lkError), GroupCaption);
  }
  if (FDialogs) FDialogs->ShowLogViewer(*FLogViewer);
}

// The form calls this when the log window closes, so the next Logs call builds a fresh viewer.
void TQVCC::CloseLogViewer() { FLogViewer.reset(); }

std::unique_ptr<TGameArchive> TQVCC::MakeArchive(bool Export, const std::string& File) const {
  auto Archive = std::make_unique<TGameArchive>(Export ? amExport : amImport, Directory, File, Config.ServerRoot);
  // A server may come on line while the dialog is open (a task that took it off line ends).
  Archive->InUse = [this] { return GamesInUse(); };
  // An import empties the game's directory; the other games' must not go with it.
  for (int Position = 1; Position <= Config.Games.Count(); ++Position)
    if (Position != FSelected) Archive->Protected.push_back(GameAt(Position)->Directory);
  return Archive;
}

void TQVCC::ExportGame() {
  TGameNode* Chosen = Game();
  if (!Chosen || !FDialogs) return;
  // Refused while this server, or any server that ServedOnMachine reports, is on line.
  if (GamesInUse()) {
    FDialogs->Message(TGameArchive::ExportOnLineText, TGameArchive::ExportOnLineCaption, TQVCCDialogs::icInformation);
    return;
  }
  std::string File;
  // The proposed file is named after the game's letter, for example "GAMEA.QVA".
  if (!FDialogs->ChooseArchiveToSave(Directory, "GAME" + std::string(1, Chosen->Letter) + ".QVA", File)) return;
  auto Archive = MakeArchive(true, File);
  FDialogs->RunArchive(*Archive, "Export \"" + Chosen->Title + "\" to " + NameOf(File));
}

void TQVCC::ImportGame() {
  TGameNode* Chosen = Game();
  if (!Chosen || !FDialogs) return;
  if (GamesInUse()) {
    FDialogs->Message(TGameArchive::ImportOnLineText, TGameArchive::ImportOnLineCaption, TQVCCDialogs::icInformation);
    return;
  }
  std::string File;
  if (!FDialogs->ChooseArchiveToOpen(Directory, File)) return;
  auto Archive = MakeArchive(false, File);
  FDialogs->RunArchive(*Archive, "Import " + NameOf(File) + " into \"" + Chosen->Title + "\"");
  // The restored game's statistics, not the old ones.
  Refresh();
}

void TQVCC::ChooseTool(size_t Index) {
  if (Index >= Tools.size()) return;
  // The program is looked up in the TOOLS folder under the server root and started in its own
  // directory. Its handle is closed at once, so the command center does not wait for it.
  std::string Program = ResolveFileNoCase(ResolveFileNoCase(Config.ServerRoot, "TOOLS"), Tools[Index].Command);
  TProcessHandle Process;
  if (StartProcess(TProcessStart(Program, "", DirectoryOf(Program)), Process)) CloseProcessHandle(Process);
}

void TQVCC::ToolsMissing() {
  if (FDialogs) FDialogs->Message(ToolsMissingText, "XARN Tools not found", TQVCCDialogs::icInformation);
}

void TQVCC::SetUserName(const std::string& Name) {
  // The name is cut to 60 characters before it is stored, so the setting never holds more than the
  // window's field allows.
  UserName = Name.substr(0, MaxUserName);
  WriteSetting("GameOpUserName", UserName);
}

void TQVCC::SetGameMaster(bool Checked) {
  GameMaster = Checked;
  // Options are stored as "T" or "F", the same values the constructor compares against.
  WriteSetting("GameMaster", Checked ? "T" : "F");
}

void TQVCC::SetCloseOnFinish(bool Checked) {
  CloseOnFinish = Checked;
  WriteSetting("CloseOnFinish", Checked ? "T" : "F");
}

void TQVCC::SetServerOnline(bool Online) {
  FServerOnline = Online;
  // Unlike Activate, this also requires a selected game before UNIFORGE is enabled.
  UniforgeEnabled = !Online && FSelected > 0;
  Changed();
}

void TQVCC::Show() {
  if (OnShowRequested) OnShowRequested();
}
