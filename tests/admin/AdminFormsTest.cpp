// The windows of the command center, the archive dialog, the log viewer and
// the new-game dialog on the offscreen platform, driven as an operator would.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>
#include <functional>

#include "admin/AdminFixtures.h"
#include "admin/CommandCenterForm.h"
#include "admin/DebugProgress.h"
#include "admin/ErrorLogForm.h"
#include "admin/GameArchive.h"
#include "admin/KXProgressBar.h"
#include "admin/MigrateGameForm.h"

namespace fs = std::filesystem;

namespace {

// Answers the next message box that opens (its text is kept) with a button.
class TBoxAnswerer {
 public:
  // Arms on construction, so create the answerer before the call that opens the box. The check
  // runs every 10 ms, but only while some event loop spins, such as the box's own modal loop or a
  // pump.
  explicit TBoxAnswerer(QMessageBox::StandardButton Button = QMessageBox::Ok) : FButton(Button) { Arm(); }
  // Texts and Captions grow together, one entry per box answered, in the order the boxes opened.
  std::vector<std::string> Texts, Captions;

 private:
  // Polls the active modal widget and re-arms after every tick, whether or not a box was found. It
  // stops re-arming once eight boxes have been answered, or when FContext dies with the answerer.
  void Arm() {
    QTimer::singleShot(10, &FContext, [this] {
      if (auto* Box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        Texts.push_back(Box->text().toStdString());
        Captions.push_back(Box->windowTitle().toStdString());
        // A box that lacks the chosen button is rejected instead. For example, Cancel asked of an
        // OK-only box closes it as if Escape were pressed.
        Box->button(FButton) ? Box->button(FButton)->click() : Box->reject();
      }
      if (Texts.size() < 8) Arm();
    });
  }
  QMessageBox::StandardButton FButton;
  QObject FContext;  // no answer after the answerer has gone
};

// Looks a child up by object name. On a miss it records a non-fatal failure naming the child and
// returns nullptr, so the test carries on.
template <typename T>
T* Child(QWidget& Window, const char* Name) {
  T* Found = Window.findChild<T*>(Name);
  EXPECT_NE(Found, nullptr) << Name;
  return Found;
}

// A check box takes clicks on its box and text only, not on the rest of its row.
void ClickBox(QAbstractButton* Box) { QTest::mouseClick(Box, Qt::LeftButton, {}, QPoint(6, Box->height() / 2)); }

// The operator behind the Archive menu: picks a file name in the file
// dialog (and keeps where it opened), then presses Go in the archive dialog.
class TArchiveOperator {
 public:
  // Works like TBoxAnswerer but polls every 20 ms and never stops re-arming while it lives. One
  // operator can therefore serve both the file dialog and the progress dialog that one menu
  // command opens in turn.
  explicit TArchiveOperator(const std::string& FileName) : FFileName(QString::fromUtf8(FileName.c_str())) { Arm(); }
  QString OpenedIn;
  bool Went = false;

 private:
  void Arm() {
    QTimer::singleShot(20, &FContext, [this] {
      QWidget* Modal = QApplication::activeModalWidget();
      if (auto* Chooser = qobject_cast<QFileDialog*>(Modal)) {
        // The directory is read before selectFile, so it records where the chooser opened and not
        // where the chosen name leads.
        OpenedIn = Chooser->directory().absolutePath();
        // A chooser leaves the name box alone while it has the focus, as it
        // would under the operator's typing; whether it has it yet depends on
        // when the window was activated.
        if (QWidget* Focus = Chooser->focusWidget()) Focus->clearFocus();
        Chooser->selectFile(FFileName);
        QMetaObject::invokeMethod(Chooser, "accept");  // as the Open or Save button does
      } else if (auto* Progress = dynamic_cast<TDebugProgress*>(Modal)) {
        auto* Go = Progress->findChild<QPushButton*>("bGo");
        if (!Went && Go && Go->isEnabled()) {
          Went = true;
          Go->click();
        }
      }
      Arm();
    });
  }
  QString FFileName;
  QObject FContext;  // no answer after the operator has gone
};

// Joins gtest's Test with TServerRootFixture, so each TEST_F below gets its own server root.
class AdminForms : public ::testing::Test, public TServerRootFixture {};

}  // namespace

TEST(KXProgressBar, A32BitRangeIsShownOnA16BitScale) {
  struct Case {
    int32_t Max, Position;
    double Factor;
    int NativeMax, NativePosition;
  };
  // Worked cases. Max 100 gives factor 655.35, and 50 × 655.35 = 32767.5 shows as 32768. Max
  // 131070 gives 0.5, and 3 × 0.5 = 1.5 shows as 2. Max 2e9 halves to 32768 as well. A Max of 0 or
  // below keeps factor 1 and the raw values.
  for (const Case& C : std::vector<Case>{{100, 50, 655.35, 65535, 32768},
                                         {131070, 3, 0.5, 65535, 2},
                                         {2000000000, 1000000000, 65535.0 / 2000000000, 65535, 32768},
                                         {0, 0, 1.0, 0, 0},
                                         {-5, -2, 1.0, -5, -2}}) {
    TKXProgressBar Bar;
    Bar.SetMax(C.Max);
    Bar.SetPosition(C.Position);
    EXPECT_EQ(Bar.Max(), C.Max);
    EXPECT_EQ(Bar.Position(), C.Position);
    EXPECT_DOUBLE_EQ(Bar.Factor(), C.Factor);
    EXPECT_EQ(Bar.NativeMax(), C.NativeMax);
    EXPECT_EQ(Bar.NativePosition(), C.NativePosition) << C.Max << " " << C.Position;
    // A Qt bar whose range is 0 to 0 shows a busy indicator, so the native maximum stays at least
    // 1 even when NativeMax is 0 or -5.
    EXPECT_GE(Bar.maximum(), 1);  // never the spinning "busy" bar
  }
}

TEST_F(AdminForms, TheCommandCenterShowsTheGameAndItsStatistics) {
  AddGame('A', "Vantrel", "vantrel");
  AddGame('B', "Empty", "empty");
  ForgeGame(Root() + "/games/vantrel", "Vantrel");
  QWidget Main;
  Main.move(100, 80);
  Main.show();
  TQVCC Core;
  TQVCCForm Form(Core, &Main);
  Core.Show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&Form));
  // On its first show the form sits 20 pixels right of and below the owner's frame corner.
  EXPECT_EQ(Form.pos(), Main.frameGeometry().topLeft() + QPoint(20, 20));
  EXPECT_EQ(Form.windowTitle(), "Vantrel Command Center");

  auto* Games = Child<QListWidget>(Form, "lbGames");
  ASSERT_EQ(Games->count(), 2);
  EXPECT_EQ(Games->item(0)->text(), "A: Vantrel");
  // The first game is selected as the form opens, which fills the group box and the directory
  // below.
  EXPECT_EQ(Games->currentRow(), 0);
  EXPECT_EQ(Child<QGroupBox>(Form, "gbGame")->title(), " Vantrel ");
  EXPECT_EQ(Child<QLineEdit>(Form, "eDirectory")->text().toStdString(), Root() + "/games/vantrel");
  auto* Tree = Child<QTreeWidget>(Form, "tvStats");
  EXPECT_TRUE(Tree->isVisible());
  ASSERT_GE(Tree->topLevelItemCount(), 2);
  EXPECT_EQ(Tree->topLevelItem(0)->text(0), "Game");
  // The statistics tree runs from a Game row down to the Solvar Aliens row.
  EXPECT_EQ(Tree->topLevelItem(Tree->topLevelItemCount() - 1)->text(0), "Solvar Aliens");
  for (const char* Button : {"sbUniforge", "sbGame", "sbEditors", "sbUpkeep", "sbLogs", "bRefresh"})
    EXPECT_TRUE(Child<QPushButton>(Form, Button)->isEnabled()) << Button;

  // The empty game: no statistics and nothing to play.
  QTest::mouseClick(Games->viewport(), Qt::LeftButton, {}, Games->visualItemRect(Games->item(1)).center());
  // Clicking the second game, which has no forged files, swaps the tree for the label and disables
  // play.
  EXPECT_TRUE(Child<QLabel>(Form, "pNoStats")->isVisible());
  EXPECT_EQ(Child<QLabel>(Form, "pNoStats")->text(), "No Game Stats Available...");
  EXPECT_FALSE(Child<QPushButton>(Form, "sbGame")->isEnabled());

  // Going on line takes the universe creator away.
  Core.SetServerOnline(true);
  EXPECT_FALSE(Child<QPushButton>(Form, "sbUniforge")->isEnabled());
  Core.SetServerOnline(false);
  EXPECT_TRUE(Child<QPushButton>(Form, "sbUniforge")->isEnabled());

  // The options go to the store as they are changed.
  ClickBox(Child<QCheckBox>(Form, "cbGameMaster"));
  // Check boxes are stored as T at once, with no Apply step.
  EXPECT_EQ(ReadSetting("GameMaster"), "T");
  auto* Name = Child<QLineEdit>(Form, "eGameOpUserName");
  Name->setFocus();
  QTest::keyClicks(Name, "Bob");
  QTest::keyClick(Name, Qt::Key_Return);
  // The Return key commits the typed name to the store.
  EXPECT_EQ(ReadSetting("GameOpUserName"), "Bob");
  EXPECT_EQ(Name->maxLength(), 60);

  // Close only hides it.
  QTest::mouseClick(Child<QPushButton>(Form, "bClose"), Qt::LeftButton);
  EXPECT_FALSE(Form.isVisible());
  // Moving the owner shows whether a second Show would place the form again.
  Main.move(300, 300);
  Core.Show();
  EXPECT_TRUE(Form.isVisible());
  EXPECT_NE(Form.pos(), Main.frameGeometry().topLeft() + QPoint(20, 20));  // placed the first time only
}

TEST_F(AdminForms, WithoutGamesTheCommandCenterSaysSoOnceEachTimeItIsActivated) {
  TQVCC Core;
  TQVCCForm Form(Core);
  // Armed before Show, because the box opens as the form is activated.
  TBoxAnswerer Boxes;
  Core.Show();
  EXPECT_TRUE(PumpUntil([&] { return !Boxes.Texts.empty(); }));
  PumpFor(300);  // the window active again after the box is no new activation
  ASSERT_EQ(Boxes.Texts.size(), 1u);
  // Activated again from another window: the box again.
  QWidget Other;
  Other.show();
  Other.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&Other));
  // A fresh activation from another window brings the box back, so two texts are expected in all.
  Form.activateWindow();
  EXPECT_TRUE(PumpUntil([&] { return Boxes.Texts.size() == 2; }));
  PumpFor(300);
  EXPECT_EQ(Boxes.Texts.size(), 2u);
  // The box shows NoGamesText with its carriage returns as line breaks, so the expected text is
  // converted the same way.
  EXPECT_EQ(Boxes.Texts[0], QString(TQVCC::NoGamesText).replace('\r', '\n').toStdString());
  // With no games the directory field is hidden and the logs button is disabled.
  EXPECT_FALSE(Child<QLineEdit>(Form, "eDirectory")->isVisible());
  EXPECT_FALSE(Child<QPushButton>(Form, "sbLogs")->isEnabled());
}

TEST_F(AdminForms, TheArchiveDialogListsTheFilesAndExports) {
  AddGame('A', "Vantrel", "vantrel");
  ForgeGame(Root() + "/games/vantrel", "Vantrel");
  // Export of the game directory into GAMEA.QVA, with the server root given for the global
  // entries.
  TGameArchive Archive(amExport, Root() + "/games/vantrel", Root() + "/GAMEA.QVA", Root());
  TDebugProgress Dialog(Archive);
  EXPECT_EQ(Dialog.windowTitle(), "Archive Progress");
  auto* Go = Child<QPushButton>(Dialog, "bGo");
  EXPECT_EQ(Go->text(), "Export");
  Dialog.show();
  auto* Local = Child<QListWidget>(Dialog, "lbLocal");
  auto* Global = Child<QListWidget>(Dialog, "lbGlobal");
  // Go becomes enabled once the listing is done, so the lists are only read after that.
  ASSERT_TRUE(PumpUntil([&] { return Go->isEnabled(); }));
  ASSERT_GT(Local->count(), 7);
  // Partially checked marks a file that must go into the archive. The next lines show that
  // unchecking it has no effect.
  EXPECT_EQ(Local->item(0)->checkState(), Qt::PartiallyChecked);
  // The game's own files cannot be left out.
  Local->item(0)->setCheckState(Qt::Unchecked);
  EXPECT_EQ(Local->item(0)->checkState(), Qt::PartiallyChecked);
  ASSERT_EQ(Global->count(), 1);  // QVGLOB.DAT, listed though it does not exist
  // Entries are named with upper-case root tokens and backslashes, whatever the host's separators
  // are.
  EXPECT_EQ(Global->item(0)->text(), "[SERVERROOT]\\GAME\\QVGLOB.DAT");
  EXPECT_EQ(Global->item(0)->checkState(), Qt::Unchecked);
  QTest::mouseClick(Go, Qt::LeftButton);
  // Cancel is disabled while the export runs.
  EXPECT_FALSE(Child<QPushButton>(Dialog, "bCancel")->isEnabled());
  // The dialog closes itself when done, accepted. Five seconds are allowed for this.
  EXPECT_TRUE(PumpUntil([&] { return !Dialog.isVisible(); }, 5000));
  EXPECT_EQ(Dialog.result(), QDialog::Accepted);
  EXPECT_GT(fs::file_size(Root() + "/GAMEA.QVA"), 0u);
}

// Names as the operator's file manager shows them: the archive goes where
// he chose, beside a game whose directory is not ASCII.
TEST_F(AdminForms, ArchivesChosenUnderNamesBeyondAsciiAreMadeAndRestoredThere) {
  const std::string Game = Root() + "/games/jörg";
  const std::string Archive = Game + "/ゲーム.QVA";
  AddGame('A', "Vantrel", "jörg");
  ForgeGame(Game, "Vantrel");
  // Kept so that a restore can be checked byte for byte after the file is changed.
  const std::string Original = ReadWholeFile(Game + "/QVUSER.DAT");
  TQVCC Core;
  TQVCCForm Form(Core);
  Core.Show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&Form));
  EXPECT_EQ(Child<QLineEdit>(Form, "eDirectory")->text().toStdString(), Game);
  {
    // Each menu command runs its dialogs modally, so the operator must exist before trigger, and
    // trigger returns only when the work is done. The scope ends the operator before the next
    // command.
    TArchiveOperator Operator("ゲーム.QVA");
    Form.findChild<QAction*>("miExport")->trigger();
    EXPECT_EQ(Operator.OpenedIn.toStdString(), Game);
    EXPECT_TRUE(Operator.Went);
  }
  ASSERT_TRUE(fs::exists(Archive));
  // Changing the user file makes the restore visible in the final comparison.
  WriteWholeFile(Game + "/QVUSER.DAT", "changed");
  {
    TArchiveOperator Operator("ゲーム.QVA");
    Form.findChild<QAction*>("miImport")->trigger();
    EXPECT_EQ(Operator.OpenedIn.toStdString(), Game);
    EXPECT_TRUE(Operator.Went);
  }
  EXPECT_EQ(ReadWholeFile(Game + "/QVUSER.DAT"), Original);
}

TEST_F(AdminForms, ADamagedArchiveCannotBeImported) {
  fs::create_directories(Root() + "/games/a");
  WriteWholeFile(Root() + "/games/a/QVUSER.DAT", "kept");
  WriteWholeFile(Root() + "/BAD.QVA", "not an archive");
  TGameArchive Archive(amImport, Root() + "/games/a", Root() + "/BAD.QVA", Root());
  TDebugProgress Dialog(Archive);
  TBoxAnswerer Boxes;
  Dialog.show();
  ASSERT_TRUE(PumpUntil([&] { return !Boxes.Texts.empty(); }));
  EXPECT_EQ(Boxes.Captions[0], "Restore Error");
  EXPECT_EQ(Boxes.Texts[0],
            "Unable to restore files.  Shutdown any Vantrel sessions\n(including Solvar alien servers) and try again");
  // After the failure Go stays disabled, so nothing can be imported.
  EXPECT_FALSE(Child<QPushButton>(Dialog, "bGo")->isEnabled());
  EXPECT_FALSE(Child<QListWidget>(Dialog, "lbLocal")->isEnabled());  // nothing in it
  QTest::mouseClick(Child<QPushButton>(Dialog, "bCancel"), Qt::LeftButton);
  EXPECT_FALSE(Dialog.isVisible());
  EXPECT_EQ(ReadWholeFile(Root() + "/games/a/QVUSER.DAT"), "kept");
  // rfind with position 0 matches only a prefix, so this checks that no entry starting with QVD is
  // left in the server root.
  for (const auto& Entry : fs::directory_iterator(Root()))
    EXPECT_NE(Entry.path().filename().string().rfind("QVD", 0), 0u) << Entry.path();
}

TEST_F(AdminForms, TheLogViewerSearchesAndPurges) {
  fs::create_directories(Root() + "/g");
  // Only the error log is written; the game log path points at no file.
  WriteWholeFile(Root() + "/g/QVERR.LOG", "catalog log\nmore log lines\n");
  TfErrorLog Viewer;
  Viewer.OpenLog(lkGame, Root() + "/g/QVGAME.LOG", " G ");
  Viewer.OpenLog(lkError, Root() + "/g/QVERR.LOG", " G ");
  TfErrorLogForm Window(Viewer, nullptr);
  Window.show();
  EXPECT_EQ(Window.windowTitle(), "QVCC Logs Files");
  auto* Pages = Child<QTabWidget>(Window, "pcPages");
  EXPECT_EQ(Pages->tabText(0), "Error Logs");
  EXPECT_EQ(Pages->tabText(1), "Game Logs");
  // The error page comes first, although the game log was opened first.
  EXPECT_EQ(Pages->currentIndex(), 0);
  QPlainTextEdit* Log = Window.ActiveEditor();
  ASSERT_NE(Log, nullptr);
  EXPECT_EQ(Log->toPlainText(), "catalog log\nmore log lines\n");
  EXPECT_TRUE(Log->isReadOnly());
  EXPECT_EQ(Log->lineWrapMode(), QPlainTextEdit::NoWrap);

  // The search dialog: a whole word, downwards.
  TFindDialog* Find = Window.FindDialog();
  Find->show();
  QTest::keyClicks(Child<QLineEdit>(*Find, "eFindText"), "log");
  ClickBox(Child<QCheckBox>(*Find, "cbWholeWord"));
  QTest::mouseClick(Child<QPushButton>(*Find, "bFindNext"), Qt::LeftButton);
  // Whole word skips the log inside catalog at offset 4 and finds the separate word at offset 8.
  EXPECT_EQ(Log->textCursor().selectionStart(), 8);
  EXPECT_EQ(Log->textCursor().selectedText(), "log");
  EXPECT_FALSE(Find->isVisible());
  Window.SearchAgain();
  // The next match is on the second line. That line starts at 12, since "catalog log\n" is 12
  // characters, and "more " adds 5, giving 17.
  EXPECT_EQ(Log->textCursor().selectionStart(), 17);
  {
    TBoxAnswerer Boxes;
    // No third whole word log exists, so a message box opens. Its modal loop lets the answerer
    // reply before SearchAgain returns.
    Window.SearchAgain();
    ASSERT_EQ(Boxes.Texts.size(), 1u);
    EXPECT_EQ(Boxes.Texts[0], "Text not found");
  }

  // Purge: Cancel keeps the log, OK leaves its initial line.
  {
    TBoxAnswerer Boxes(QMessageBox::Cancel);
    Window.Purge();
    ASSERT_EQ(Boxes.Texts.size(), 1u);
    EXPECT_EQ(Boxes.Texts[0], "Clear the log?");
    EXPECT_EQ(Boxes.Captions[0], "Purge");
  }
  EXPECT_EQ(Log->toPlainText(), "catalog log\nmore log lines\n");
  {
    TBoxAnswerer Boxes(QMessageBox::Ok);
    Window.Purge();
  }
  // The editor is fetched again after the purge rather than reusing Log.
  Log = Window.ActiveEditor();
  EXPECT_EQ(Log->toPlainText().toStdString().rfind("QVerror log initialized ", 0), 0u);
  // The purged file on disk holds exactly the text the editor shows.
  EXPECT_EQ(ReadWholeFile(Root() + "/g/QVERR.LOG"), Log->toPlainText().toStdString());

  // Closing the window ends the viewer's logs and tells its owner.
  bool Closed = false;
  Window.OnClosed = [&] { Closed = true; };
  Window.close();
  EXPECT_TRUE(Closed);
  // Closing the window calls OnClosed and leaves the viewer with no tabs of either kind.
  EXPECT_TRUE(Viewer.Tabs(lkError).empty() && Viewer.Tabs(lkGame).empty());
}

TEST_F(AdminForms, FileOpenOpensTheGameItsMenuShowsAfterGamesWereDeleted) {
  for (const char* Directory : {"first", "second", "third"}) fs::create_directories(Root() + "/games/" + Directory);
  AddGame('A', "First", "first");
  AddGame('B', "Second", "second");
  AddGame('C', "Third", "third");
  TQVCC Center;
  // Activation loads the game list the command center keeps.
  Center.Activate();
  // Configure deletes the second game; the command center has not been
  // activated since, so its list still shows three.
  Config.Games.Delete(2);
  // The change is only marked; the list is reloaded on the next activation, which does not happen
  // here.
  Center.MarkGamesChanged();
  TfErrorLog Viewer;
  TfErrorLogForm Window(Viewer, &Center);
  Window.show();
  // Emitting aboutToShow builds the Open submenu without popping the menu up.
  emit Child<QMenu>(Window, "mFile")->aboutToShow();
  QList<QAction*> Items = Child<QMenu>(Window, "mOpen")->actions();
  ASSERT_EQ(Items.size(), 3);
  const std::vector<std::pair<std::string, std::string>> Expected{
      {"A: First", "first"}, {"B: Second", "second"}, {"C: Third", "third"}};
  for (size_t Index = 0; Index < Expected.size(); ++Index) {
    const auto& [Line, Directory] = Expected[Index];
    // Each item opens its game's QVERR.LOG, captioned with letter and title, including the game
    // deleted from the configuration.
    Items[static_cast<qsizetype>(Index)]->trigger();
    ASSERT_NE(Viewer.ActiveLog(), nullptr) << Line;
    EXPECT_EQ(Viewer.ActiveLog()->Caption, Line);
    EXPECT_EQ(Viewer.ActiveLog()->Path, Root() + "/games/" + Directory + "/QVERR.LOG") << Line;
  }
}

TEST(MigrateForm, OffersMigrationOnlyWithAnotherGame) {
  {
    // With no other game, migration is disabled and the current universe is the default choice.
    TfMigrateForm Dialog({});
    EXPECT_EQ(Dialog.windowTitle(), "Create New Game");
    EXPECT_FALSE(Child<QRadioButton>(Dialog, "rbMigrate")->isEnabled());
    EXPECT_TRUE(Child<QRadioButton>(Dialog, "rbCurrent")->isChecked());
    EXPECT_FALSE(Child<QComboBox>(Dialog, "cbGameList")->isEnabled());
    QTest::mouseClick(Child<QRadioButton>(Dialog, "rbDefault"), Qt::LeftButton);
    Dialog.accept();
    EXPECT_EQ(Dialog.Choice().Mode, mmDefault);
  }
  // Titles may hold colons; only the leading letter and ": " are stripped, so "C: Third: Part"
  // yields "Third: Part".
  TfMigrateForm Dialog({"A: First", "C: Third: Part"});
  auto* Migrate = Child<QRadioButton>(Dialog, "rbMigrate");
  EXPECT_TRUE(Migrate->isEnabled());
  EXPECT_FALSE(Migrate->isChecked());
  auto* List = Child<QComboBox>(Dialog, "cbGameList");
  // The first game is preselected, but the list stays disabled until Migrate is chosen.
  EXPECT_EQ(List->currentText(), "A: First");
  for (const char* Box : {"cbGeneral", "cbAliens", "cbShips", "cbPlanets"})
    EXPECT_FALSE(Child<QCheckBox>(Dialog, Box)->isChecked()) << Box;
  Dialog.show();
  QTest::mouseClick(Migrate, Qt::LeftButton);
  EXPECT_TRUE(List->isEnabled());
  List->setCurrentIndex(1);
  ClickBox(Child<QCheckBox>(Dialog, "cbShips"));
  QTest::mouseClick(Child<QPushButton>(Dialog, "bOK"), Qt::LeftButton);
  EXPECT_EQ(Dialog.result(), QDialog::Accepted);
  EXPECT_EQ(Dialog.Choice().Mode, mmMigrate);
  EXPECT_EQ(Dialog.Choice().SourceTitle, "Third: Part");
  EXPECT_TRUE(Dialog.Choice().Ships);
  // Only the box that was clicked is set in the choice.
  EXPECT_FALSE(Dialog.Choice().General || Dialog.Choice().Aliens || Dialog.Choice().Planets);
}
