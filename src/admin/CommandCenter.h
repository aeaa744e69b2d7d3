#pragma once
// The command center, the operator's window onto the configured games
// themselves: for the game chosen in its list it shows the directory and the
// statistics, and starts the game programs through the tools shell (the
// universe creator, the game, the editor, upkeep), the operator's tools, the
// archive dialog, the log viewer and the new-game dialog. Its window
// (TQVCCForm) shows this state and calls these commands; the dialogs it
// raises come through TQVCCDialogs.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "admin/GameStats.h"
#include "admin/MigrateGame.h"
#include "admin/RaceDefinitions.h"
#include "admin/ShellLaunch.h"
#include "config/RegCfig.h"

class TGameArchive;
class TLogViewer;

// The dialogs of the command center. Its window shows real ones; every one
// is opened by the operator's own click.
class TQVCCDialogs {
 public:
  enum TIcon { icInformation, icWarning, icError };
  virtual ~TQVCCDialogs() = default;
  // "\r" in texts breaks the line.
  virtual void Message(const std::string& Text, const std::string& Caption, TIcon Icon) = 0;
  // OK and Cancel; true for OK.
  virtual bool Confirm(const std::string& Text, const std::string& Caption, bool CancelIsDefault, TIcon Icon) = 0;
  // "Archive Game": a file to write, proposed in the game's directory.
  virtual bool ChooseArchiveToSave(const std::string& Directory, const std::string& Proposed, std::string& Chosen) = 0;
  // "Restore Game": an existing archive.
  virtual bool ChooseArchiveToOpen(const std::string& Directory, std::string& Chosen) = 0;
  // The new-game dialog; false when it was cancelled.
  virtual bool AskNewGame(const std::vector<std::string>& Sources, TMigrateChoice& Choice) = 0;
  // The archive dialog, modal.
  virtual void RunArchive(TGameArchive& Archive, const std::string& Caption) = 0;
  virtual void ShowLogViewer(TLogViewer& Viewer) = 0;
};

// The buttons that start a game program through the tools shell.
enum TQVCCProgram { qpUniforge, qpGame, qpEditors, qpUpkeep };

class TQVCC {
 public:
  static constexpr const char* Caption = "Vantrel Command Center";
  static constexpr const char* NoGamesText =
      "No games have been specified in the XARN Configuration.\rTo prepare a game for processing, use the Games tab "
      "of the\rConfigure area (accessed from main server window) to configure\rone or more games.";
  static constexpr const char* NoStatsText = "No Game Stats Available...";
  static constexpr size_t MaxUserName = 60;

  // Reads the operator options and the Tools key.
  explicit TQVCC(TQVCCDialogs* Dialogs = nullptr);
  ~TQVCC();
  TQVCC(const TQVCC&) = delete;
  TQVCC& operator=(const TQVCC&) = delete;
  void SetDialogs(TQVCCDialogs* Dialogs) { FDialogs = Dialogs; }

  // What the window shows.
  const std::vector<std::string>& GameLines() const { return FGameLines; }
  int Selected() const { return FSelected; }  // 1-based; 0: none
  std::string GroupCaption;
  std::string Directory;
  bool DirectoryVisible = false;
  bool UniforgeEnabled = false;
  bool GameEnabled = false;
  bool EditorsEnabled = false;
  bool UpkeepEnabled = false;
  bool LogsEnabled = false;
  bool RefreshEnabled = false;
  bool TreeEnabled = false;
  bool TreeVisible = false;
  bool NoStatsVisible = true;
  std::vector<TStatsNode> Stats;
  std::string UserName;
  bool GameMaster = false;
  bool CloseOnFinish = true;
  std::vector<TToolEntry> Tools;
  bool ArchiveEnabled() const { return FSelected > 0; }

  // Every time the window becomes active.
  void Activate();
  void SelectGame(int Position);
  void LoadGameStats(const std::string& GameDirectory);
  // Shows the selected game again, statistics reloaded.
  void Refresh();

  void Uniforge();
  void PlayGame();
  void Editors();
  void Upkeep();
  void Logs();
  void ExportGame();
  void ImportGame();
  void ChooseTool(size_t Index);
  // The Tools menu chosen while it has no items.
  void ToolsMissing();
  // "&Name:" when it is left, the two check boxes on each click: stored at once.
  void SetUserName(const std::string& Name);
  void SetGameMaster(bool Checked);
  void SetCloseOnFinish(bool Checked);

  // What the shell is told for a program of the selected game.
  TShellLaunch LaunchFor(TQVCCProgram Program) const;

  // From the main window: the configuration was saved (the list is
  // rebuilt at the next activation); the server went on or off line.
  void MarkGamesChanged() { FGamesChanged = true; }
  void SetServerOnline(bool Online);
  bool ServerOnline() const { return FServerOnline; }
  // Whether a server anywhere on this machine, of any account, serves: the
  // program sets it, so that no archive runs over a game callers play.
  // Empty: this server's own state alone counts.
  std::function<bool()> ServedOnMachine;
  // The console's command: show the window.
  void Show();

  // The log viewer while it exists; its window ends it.
  TLogViewer* LogViewer() const { return FLogViewer.get(); }
  void CloseLogViewer();

  // The window follows the state through these.
  std::function<void()> OnChanged;
  std::function<void()> OnShowRequested;

 private:
  void Changed();
  void Launch(TQVCCProgram Program);
  TGameNode* Game() const;
  bool GamesInUse() const { return FServerOnline || (ServedOnMachine && ServedOnMachine()); }
  std::unique_ptr<TGameArchive> MakeArchive(bool Export, const std::string& File) const;

  TQVCCDialogs* FDialogs;
  std::vector<std::string> FGameLines;
  int FSelected = 0;
  bool FGamesChanged = true;
  bool FServerOnline = false;
  std::unique_ptr<TLogViewer> FLogViewer;
};

// The command center of the process while it exists; the server tells it
// when it goes on or off line.
extern TQVCC* QVCC;
