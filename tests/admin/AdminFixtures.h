#pragma once
// What the command center's tests share: a server root with the stand-in
// game programs, a store of its own, configured games, and dialogs that
// answer as a script says and remember what they were asked.

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "admin/CommandCenter.h"
#include "support/TestSupport.h"

// A server root (GAME holds the stand-in programs) and a store, with the
// settings record pointing at them. Games are added to the record.
class TServerRootFixture {
 public:
  TServerRootFixture();
  ~TServerRootFixture();
  const std::string& Root() const { return FRoot.Path(); }
  // A configured game; its directory is Root/games/<dir>.
  TGameNode* AddGame(char Letter, const std::string& Title, const std::string& Directory);
  // A game made by the stand-in universe creator.
  static void ForgeGame(const std::string& Directory, const std::string& Title);

 private:
  TTempRegistry FStore;
  TTempDir FRoot;
};

class TScriptedDialogs : public TQVCCDialogs {
 public:
  struct TAsked {
    std::string Kind, Text, Caption;
    bool CancelIsDefault = false;
    TIcon Icon = icInformation;
  };
  std::vector<TAsked> Asked;
  std::deque<bool> Answers;  // for Confirm, in order; none left: Cancel
  bool NewGameOk = true;
  TMigrateChoice NewGame;
  std::vector<std::string> NewGameSources;
  std::string ArchiveFile;  // chosen in the file dialogs; empty: cancelled
  std::string ProposedArchive;
  std::string ArchiveCaption;
  bool RunArchives = true;  // prepare and run archives (all global files chosen)
  bool ArchiveOk = false;
  std::function<void()> BeforeGo;  // between the listing and the work, as while the dialog is open
  std::string ArchiveError;        // the message a failed archive shows
  TLogViewer* ShownViewer = nullptr;

  void Message(const std::string& Text, const std::string& Caption, TIcon Icon) override;
  bool Confirm(const std::string& Text, const std::string& Caption, bool CancelIsDefault, TIcon Icon) override;
  bool ChooseArchiveToSave(const std::string& Directory, const std::string& Proposed, std::string& Chosen) override;
  bool ChooseArchiveToOpen(const std::string& Directory, std::string& Chosen) override;
  bool AskNewGame(const std::vector<std::string>& Sources, TMigrateChoice& Choice) override;
  void RunArchive(TGameArchive& Archive, const std::string& Caption) override;
  void ShowLogViewer(TLogViewer& Viewer) override;
  std::vector<std::string> Kinds() const;
};
