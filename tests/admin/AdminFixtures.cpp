#include "admin/AdminFixtures.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "admin/GameArchive.h"

namespace fs = std::filesystem;

// FStore and FRoot are members, so they exist before this body runs and Root() is valid here.
TServerRootFixture::TServerRootFixture() {
  fs::create_directories(Root() + "/GAME");
  for (const auto& Entry : fs::directory_iterator(XARN_GAME_DIR))
    fs::copy_file(Entry.path(), Root() + "/GAME/" + Entry.path().filename().string());
  FreeLists();
  Config.ServerRoot = Root();
}

TServerRootFixture::~TServerRootFixture() {
  FreeLists();
  // Config is not a member, so the root path set in the constructor is cleared here.
  Config.ServerRoot.clear();
}

TGameNode* TServerRootFixture::AddGame(char Letter, const std::string& Title, const std::string& Directory) {
  auto Game = std::make_unique<TGameNode>();
  Game->Letter = Letter;
  Game->Title = Title;
  // Only the path is recorded; the directory is not created.
  Game->Directory = Root() + "/games/" + Directory;
  Game->Active = true;
  return Config.Games.Add(std::move(Game));
}

void TServerRootFixture::ForgeGame(const std::string& Directory, const std::string& Title) {
  TProgramResult Made =
      RunProgram(std::string(XARN_GAME_DIR) + "/UNIFORGE.EXE", {"DATA=" + Directory, "DESC=" + Title, "SEED=3"});
  // A fatal assertion returns only from this helper, so the calling test goes on unless it checks
  // for failure.
  ASSERT_EQ(Made.ExitCode, 0) << Made.Output << Made.Errors;
}

void TScriptedDialogs::Message(const std::string& Text, const std::string& Caption, TIcon Icon) {
  Asked.push_back({"Message", Text, Caption, false, Icon});
}

bool TScriptedDialogs::Confirm(const std::string& Text, const std::string& Caption, bool CancelIsDefault, TIcon Icon) {
  Asked.push_back({"Confirm", Text, Caption, CancelIsDefault, Icon});
  // With no scripted answer left, the dialog answers as Cancel.
  if (Answers.empty()) return false;
  bool Answer = Answers.front();
  Answers.pop_front();
  return Answer;
}

bool TScriptedDialogs::ChooseArchiveToSave(const std::string& Directory, const std::string& Proposed,
                                           std::string& Chosen) {
  Asked.push_back({"Save", Directory, "Archive Game"});
  ProposedArchive = Proposed;
  // An empty ArchiveFile stands for a cancelled file dialog.
  Chosen = ArchiveFile;
  return !Chosen.empty();
}

bool TScriptedDialogs::ChooseArchiveToOpen(const std::string& Directory, std::string& Chosen) {
  Asked.push_back({"Open", Directory, "Restore Game"});
  Chosen = ArchiveFile;
  return !Chosen.empty();
}

bool TScriptedDialogs::AskNewGame(const std::vector<std::string>& Sources, TMigrateChoice& Choice) {
  Asked.push_back({"NewGame", "", "Create New Game"});
  NewGameSources = Sources;
  Choice = NewGame;
  return NewGameOk;
}

void TScriptedDialogs::RunArchive(TGameArchive& Archive, const std::string& Caption) {
  Asked.push_back({"Archive", "", Caption});
  ArchiveCaption = Caption;
  // With RunArchives false, only the request is recorded.
  if (!RunArchives) return;
  ArchiveOk = Archive.Prepare();
  for (TArchiveItem& Item : Archive.Global) Item.Checked = true;
  // BeforeGo runs only after a successful Prepare, between the listing and Run, as a change made
  // while the dialog is open would.
  if (ArchiveOk && BeforeGo) BeforeGo();
  ArchiveOk = ArchiveOk && Archive.Run();
  // The error text is read before Discard.
  ArchiveError = ArchiveOk ? "" : Archive.ErrorText();
  Archive.Discard();
}

void TScriptedDialogs::ShowLogViewer(TLogViewer& Viewer) {
  Asked.push_back({"Logs", "", ""});
  // Keeps a pointer to the caller's viewer; it is not owned.
  ShownViewer = &Viewer;
}

std::vector<std::string> TScriptedDialogs::Kinds() const {
  std::vector<std::string> Result;
  for (const TAsked& Each : Asked) Result.push_back(Each.Kind);
  return Result;
}
