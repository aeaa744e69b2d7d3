// admin_screens DIR: shows the command center, the archive dialog, the log
// viewer and the new-game dialog with a game made by the stand-in universe
// creator, and saves a picture of each into DIR, to look at them as an
// operator would (run it under Xvfb with QT_QPA_PLATFORM=xcb, or offscreen).
// Everything it makes lives in a temporary directory with a store of its own.

#include <QApplication>
#include <QComboBox>
#include <QListWidget>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "admin/CommandCenterForm.h"
#include "admin/DebugProgress.h"
#include "admin/ErrorLogForm.h"
#include "admin/GameArchive.h"
#include "admin/MigrateGameForm.h"
#include "platform/Process.h"
#include "platform/Registry.h"

namespace fs = std::filesystem;

namespace {

// Runs a local event loop for the given time, so pending layout and painting happen before a
// picture is taken.
void Settle(int Milliseconds = 300) {
  QEventLoop Loop;
  QTimer::singleShot(Milliseconds, &Loop, &QEventLoop::quit);
  Loop.exec();
}

// Prints each saved path on standard output.
void Save(QWidget& Window, const std::string& Path) {
  Settle();
  Window.grab().save(QString::fromStdString(Path));
  std::printf("%s\n", Path.c_str());
}

// Runs the creator in the game directory with DATA, DESC and SEED arguments and waits up to 30 s.
// If it cannot start, no game is made and the pictures show that.
void Forge(const std::string& Game, const std::string& Directory, const std::string& Title) {
  TProcessHandle Process;
  if (StartProcess(TProcessStart(Game + "/UNIFORGE.EXE", "UNIFORGE DATA=" + Directory + " DESC=" + Title + " SEED=5"),
                   Process)) {
    WaitForProcess(Process, 30000);
    CloseProcessHandle(Process);
  }
}

TGameNode* AddGame(char Letter, const std::string& Title, const std::string& Directory) {
  auto Game = std::make_unique<TGameNode>();
  Game->Letter = Letter;
  Game->Title = Title;
  Game->Directory = Directory;
  return Config.Games.Add(std::move(Game));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: admin_screens DIR\n");
    return 2;
  }
  std::string Out = fs::absolute(argv[1]).string();
  fs::create_directories(Out);
  std::string Pattern = (fs::temp_directory_path() / "xarn-screens-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place; Pattern.data() gives it the writable buffer.
  std::string Root = ::mkdtemp(Pattern.data());
  // The store is redirected before anything reads settings, so the run never touches the machine's
  // own store.
  SetRegistryPath(Root + "/registry.db");
  QApplication App(argc, argv);

  fs::create_directories(Root + "/GAME");
  for (const auto& Entry : fs::directory_iterator(XARN_GAME_DIR))
    fs::copy_file(Entry.path(), Root + "/GAME/" + Entry.path().filename().string());
  Config.ServerRoot = Root;
  AddGame('A', "Vantrel", Root + "/games/vantrel");
  AddGame('B', "Frontier: Second Edition", Root + "/games/frontier");
  // C is registered but never forged, so selecting it shows the form without a game.
  AddGame('C', "Not Yet Made", Root + "/games/new");
  Forge(Root + "/GAME", Root + "/games/vantrel", "Vantrel");
  Forge(Root + "/GAME", Root + "/games/frontier", "Frontier");
  std::ofstream(Root + "/GAME/QVGLOB.DAT") << "global";

  {
    QWidget Main;
    Main.resize(700, 450);
    Main.move(40, 40);
    TQVCC Core;
    TQVCCForm Form(Core, &Main);
    Core.Show();
    Core.Activate();
    Save(Form, Out + "/command-center.png");
    // The third game is the one with no files.
    Core.SelectGame(3);
    Save(Form, Out + "/command-center-no-game.png");
    // One of its questions, as the form shows it.
    QTimer::singleShot(500, [&Out] {
      QWidget* Box = QApplication::activeModalWidget();
      if (!Box) return;
      Box->grab().save(QString::fromStdString(Out + "/command-center-question.png"));
      Box->close();
    });
    Form.Confirm(SolvarOverwriteQuestion({mmMigrate, false, true, true, true, "Vantrel"}), SolvarOverwriteCaption, true,
                 TQVCCDialogs::icWarning);
  }
  {
    // A real archive with every global item checked gives the import dialog entries to list.
    TGameArchive Saving(amExport, Root + "/games/vantrel", Root + "/GAMEA.QVA", Root);
    Saving.Prepare();
    for (TArchiveItem& Item : Saving.Global) Item.Checked = true;
    Saving.Run();
    TGameArchive Archive(amImport, Root + "/games/frontier", Root + "/GAMEA.QVA", Root);
    TDebugProgress Dialog(Archive);
    Dialog.setWindowTitle("Import GAMEA.QVA into \"Frontier: Second Edition\"");
    Dialog.show();
    // Gives the dialog time to list the archive before its first global entry is checked.
    Settle(600);
    if (auto* Global = Dialog.findChild<QListWidget*>("lbGlobal"); Global && Global->count() > 0)
      Global->item(0)->setCheckState(Qt::Checked);
    Dialog.SetStatus("[GAMEDIR]\\SOLVAR\\XNONS.LST");
    Dialog.SetMax(1000);
    // 420 out of 1000 shows the bar part-way; the status names a file by its archive label.
    Dialog.SetPosition(420);
    Save(Dialog, Out + "/archive-progress.png");
    Dialog.close();
  }
  {
    std::ofstream(Root + "/games/vantrel/QVERR.LOG", std::ios::app)
        << "12/09/2024 06:35:07 PM  UPKEEP: a catalog of errors in the log\n";
    TfErrorLog Viewer;
    Viewer.OpenLog(lkGame, Root + "/games/vantrel/QVGAME.LOG", " Vantrel ");
    Viewer.OpenLog(lkError, Root + "/games/vantrel/QVERR.LOG", " Vantrel ");
    Viewer.OpenLog(lkError, Root + "/games/frontier/QVERR.LOG", " Frontier ");
    Viewer.SetActiveTab(lkError, 0);
    TfErrorLogForm Window(Viewer, nullptr);
    Window.show();
    // Selects a match so the picture shows a highlighted word.
    Window.FindNext("log", {true, true, false});
    Save(Window, Out + "/log-viewer.png");
    Window.FindDialog()->show();
    Save(*Window.FindDialog(), Out + "/log-find.png");
    // Cleared before the window is destroyed at the end of the scope.
    Window.OnClosed = nullptr;
  }
  {
    TfMigrateForm Dialog({"A: Vantrel", "B: Frontier: Second Edition"});
    Dialog.show();
    Save(Dialog, Out + "/migrate-current.png");
    // Choosing Migrate enables the game list and the option boxes for the second picture.
    Dialog.findChild<QRadioButton*>("rbMigrate")->setChecked(true);
    Save(Dialog, Out + "/migrate-migrate.png");
  }
  FreeLists();
  // Removes the temporary root with its store; the pictures stay in DIR.
  fs::remove_all(Root);
  return 0;
}
