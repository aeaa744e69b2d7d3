/*
 * Drives the configuration dialog's Qt widgets over a private temporary store and checks what
 * reaches the store and the file system. The fixture builds defaults, points ServerRoot at a
 * temporary directory and loads the settings once before a test opens the form. Tests then type
 * into named child widgets, move focus to OK so leave handling runs, press OK or Cancel, and read
 * the values back with Stored. The form's question and message hooks are replaced, so every
 * question gets Answer and messages are collected instead of shown. TChooserAnswer answers modal
 * file choosers from a timer.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "config/ConfigureForm.h"
#include "config/ContextHelp.h"
#include "config/EditForm.h"
#include "platform/Console.h"
#include "platform/Registry.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// Top-level values live under Configuration; game, task, domain and key subkeys are built by
// appending to Product with backslash separators.
const std::string Configuration = ConfigurationKey;
const std::string Product = ProductKey;

// The dialog on the offscreen platform over a store of its own, driven as an
// operator does: type, leave the control, press OK or Cancel, then read the store.
class ConfigureFormTest : public ::testing::Test {
 protected:
  ConfigureFormTest() {
    // A fatal error throws instead of ending the process, so gtest reports it as a failure of the
    // running test only.
    SetFatalHook([](const std::vector<std::string>&) { throw std::runtime_error("fatal"); });
    BuildDefaults();
    // ServerRoot must name the temporary directory before the first load, so paths derived from
    // it, such as the description directory, stay inside this test's tree.
    Set("ServerRoot", Root.Path());
    // The console has loaded the store once before the dialog opens.
    CreateLists();
    // LoadSettings fills the lists CreateLists makes; they are freed again straight after, so the
    // fixture holds no lists when the form is built.
    LoadSettings();
    FreeLists();
  }
  ~ConfigureFormTest() override {
    // The form goes first, while the lists it may use still exist; the lists are freed and the
    // fatal hook removed only after it is gone.
    Form.reset();
    FreeLists();
    SetFatalHook(nullptr);
  }

  // Creates the key if it is absent and writes Name as a string. An ASSERT failure returns from
  // this helper only, so the calling test carries on.
  void Set(const std::string& Name, const std::string& Text, const std::string& Key = Configuration) {
    HKEY Handle;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, Key, &Handle), ERROR_SUCCESS);
    ASSERT_EQ(RegSetString(Handle, Name, Text), ERROR_SUCCESS);
  }
  // Returns the markers <no key> and <missing> so tests can tell an absent subkey from an absent
  // value.
  std::string Stored(const std::string& Name, const std::string& Key = Configuration) {
    HKEY Handle;
    std::vector<uint8_t> Data;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, Key, &Handle) != ERROR_SUCCESS) return "<no key>";
    if (RegQueryValueEx(Handle, Name, nullptr, &Data, 4096) != ERROR_SUCCESS) return "<missing>";
    return RegDataText(Data);
  }
  // Writes game subkeys by hand, lettered in MenuLetters order and titled Game 1 to Game N with
  // directories QV1 onwards under the root. Count must stay within the menu letters, since they
  // are indexed by it.
  void StoreGames(int Count) {
    for (int Index = 0; Index < Count; ++Index) {
      std::string Key = Product + "\\Games\\" + std::string(1, MenuLetters()[static_cast<size_t>(Index)]);
      Set("Deleted", "F", Key);
      Set("Active", "T", Key);
      Set("Title", "Game " + std::to_string(Index + 1), Key);
      Set("Directory", Root.Path() + "/Game/QV" + std::to_string(Index + 1), Key);
    }
    // A first load fills in what a game subkey made by hand lacks.
    CreateLists();
    LoadSettings();
    FreeLists();
  }
  // Runs the export tool against this test's registry file, so whole-store comparisons see every
  // key and value; a nonzero exit is reported with the tool's error output.
  std::string Export() {
    TProgramResult Dump =
        RunProgram(std::string(XARN_BINARY_DIR) + "/bin/xarnreg", {"export"}, {{"XARN_REGISTRY", Registry.Path()}});
    EXPECT_EQ(Dump.ExitCode, 0) << Dump.Errors;
    return Dump.Output;
  }

  // The hooks are set before show, so questions asked once the form is up are answered from
  // Answer. Waiting for activation makes later focus changes and key clicks reach the form.
  void Open() {
    Form = std::make_unique<TConfigForm>();
    Form->Core().OnAsk = [this](const TQuestion& Question) {
      Asked.push_back(Question.Caption);
      return Answer;
    };
    Form->Core().OnMessage = [this](const std::string& Text, const std::string&, bool) { Messages.push_back(Text); };
    Form->show();
    Form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
  }
  template <typename T>
  T* Find(const char* Name) {
    T* Found = Form->findChild<T*>(Name);
    EXPECT_NE(Found, nullptr) << Name;
    return Found;
  }
  // An unknown caption leaves the current page selected.
  void Page(const char* Caption) {
    auto* Pages = Find<QTabWidget>("pcConfig");
    for (int Index = 0; Index < Pages->count(); ++Index)
      if (Pages->tabText(Index) == Caption) Pages->setCurrentIndex(Index);
  }
  // Types into a control (replacing what it holds) and leaves it.
  void Enter(QWidget* Control, const QString& Text) {
    Type(Control, Text);
    Leave();
  }
  // For an editable combo box the keys go to its line edit. Selecting all first makes the first
  // key replace the old text. Focus stays in the control, so no leave handling runs until Leave or
  // another focus change.
  void Type(QWidget* Control, const QString& Text) {
    if (auto* Box = qobject_cast<QComboBox*>(Control)) Control = Box->lineEdit();
    Control->setFocus();
    if (auto* Line = qobject_cast<QLineEdit*>(Control)) Line->selectAll();
    // Qt Test has keys for ASCII only; other letters come as the text of a key.
    for (QChar C : Text)
      C.unicode() < 128 ? QTest::keyClick(Control, C.toLatin1())
                        : QTest::sendKeyEvent(QTest::Click, Control, Qt::Key_unknown, QString(C), Qt::NoModifier);
  }
  // Taking focus to OK makes the control just typed into lose it, which is what runs the dialog's
  // leave handling.
  void Leave() { Find<QPushButton>("bOK")->setFocus(); }
  void Click(const char* Name) {
    QAbstractButton* Button = Find<QAbstractButton>(Name);
    // A check box takes a click on its box (or caption), not on the empty room beside it.
    bool Box = qobject_cast<QCheckBox*>(Button) || qobject_cast<QRadioButton*>(Button);
    // Seven pixels in, half-way down, lands on the indicator of a check box or radio button; other
    // buttons take the default click at their centre.
    QTest::mouseClick(Button, Qt::LeftButton, {}, Box ? QPoint(7, Button->height() / 2) : QPoint());
  }
  void Ok() { Click("bOK"); }
  void Cancel() { Click("bCancel"); }

  // Registry and Root are declared before Form and so outlive it. Asked and Messages record
  // question captions and message texts in the order they came.
  TTempRegistry Registry;
  TTempDir Root;
  std::unique_ptr<TConfigForm> Form;
  bool Answer = true;
  std::vector<std::string> Asked;
  std::vector<std::string> Messages;
};

// Answers the next file chooser with a file, as an operator picks one, and
// keeps the directory it opened in.
class TChooserAnswer {
 public:
  // Arms at construction, so it must exist before the action that opens the chooser. The chooser's
  // modal loop keeps events flowing, which lets the timer fire while the action is still inside
  // its call.
  explicit TChooserAnswer(const std::string& Path) : FPath(QString::fromUtf8(Path.c_str())) { Arm(); }
  QString OpenedIn;
  bool Answered = false;

 private:
  void Arm() {
    // Polls every 20 ms until a file dialog is the active modal widget. FContext owns the timer
    // connection, so destroying the answer stops any polling that has not yet found a chooser.
    QTimer::singleShot(20, &FContext, [this] {
      auto* Chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (!Chooser) return Arm();
      OpenedIn = Chooser->directory().absolutePath();
      // A chooser leaves the name box alone while it has the focus, as it
      // would under the operator's typing; whether it has it yet depends on
      // when the window was activated.
      if (QWidget* Focus = Chooser->focusWidget()) Focus->clearFocus();
      // selectFile fills the name box; invoking accept by name ends the modal loop with that file
      // chosen.
      Chooser->selectFile(FPath);
      QMetaObject::invokeMethod(Chooser, "accept");  // as the Open button does
      // Lets the test check that a chooser really appeared and was answered, rather than the
      // action returning without one.
      Answered = true;
    });
  }
  QString FPath;
  QObject FContext;
};

}  // namespace

// Paths typed or chosen hold what the operator's file manager shows: the
// store keeps the locale's bytes for them, and they name those very files.
TEST_F(ConfigureFormTest, PathsBeyondAsciiReachTheFileSystemAsTyped) {
  // One game, so the Games page has a selected game to take the directory and the description.
  StoreGames(1);
  const std::string NewRoot = Root.File("jörg");
  const std::string GameDirectory = Root.File("ゲーム");
  const std::string Description = Root.File("Sterne-öl.txt");
  const std::string Program = Root.File("aufräumen");
  WriteWholeFile(Description, "Stars.\n");
  WriteWholeFile(Program, "#!/bin/sh\n");
  // Only the owner may read, write and run the program chosen later for the task.
  fs::permissions(Program, fs::perms::owner_all);
  Open();
  Enter(Find<QLineEdit>("eServerRoot"), QString::fromUtf8(NewRoot.c_str()));
  // The root reaches Config as soon as the field is left, before OK; the caution question is
  // answered yes because Answer starts true.
  EXPECT_EQ(Config.ServerRoot, NewRoot);

  Page("Games");
  Enter(Find<QLineEdit>("eDirectory"), QString::fromUtf8(GameDirectory.c_str()));
  {
    // The chooser opens in DescFile under the new root, and the file picked from the old root is
    // copied there under its own name.
    TChooserAnswer Chooser(Description);
    Find<QAction>("miSelect")->trigger();
    EXPECT_TRUE(Chooser.Answered);
    EXPECT_EQ(Chooser.OpenedIn.toStdString(), NewRoot + "/DescFile");
  }
  EXPECT_EQ(ReadWholeFile(NewRoot + "/DescFile/Sterne-öl.txt"), "Stars.\n");
  EXPECT_EQ(Find<QLineEdit>("eDescription")->text().toStdString(), "Sterne-öl.txt");

  Page("Scheduler");
  // A task must be named and added before its program can be browsed for.
  Type(Find<QComboBox>("cbTasks"), "Nightly");
  Click("bAddTask");
  {
    TChooserAnswer Chooser(Program);
    Click("bBrowse");
    EXPECT_TRUE(Chooser.Answered);
  }
  EXPECT_EQ(Find<QLineEdit>("eTask")->text().toStdString(), Program);
  Ok();
  EXPECT_EQ(Stored("ServerRoot"), NewRoot);
  EXPECT_EQ(Stored("Directory", Product + "\\Games\\A"), GameDirectory);
  EXPECT_EQ(Stored("Description", Product + "\\Games\\A"), "Sterne-öl.txt");
  // Task subkeys take the upper-cased task name, so Nightly is stored under NIGHTLY.
  EXPECT_EQ(Stored("Task", Product + "\\Tasks\\NIGHTLY"), Program);
}

// A path stored by another system, in bytes the locale cannot spell, stays
// as it was when the operator only passes through its field.
TEST_F(ConfigureFormTest, AnUndecodablePathLeftAsItWasKeepsItsBytes) {
  StoreGames(1);
  // A lone non-ASCII byte that is not valid UTF-8. Focus enters and leaves the field without
  // typing, and the stored bytes must come back unchanged.
  const std::string Latin1 = Root.Path() + "/J\xF6rg";
  Set("Directory", Latin1, Product + "\\Games\\A");
  Open();
  Page("Games");
  Find<QLineEdit>("eDirectory")->setFocus();
  Leave();
  Ok();
  EXPECT_EQ(Stored("Directory", Product + "\\Games\\A"), Latin1);
}

TEST_F(ConfigureFormTest, PortBoxesRefuseRememberAndLockAsTyped) {
  Open();
  auto* GamePort = Find<QComboBox>("cbGamePort");
  auto* AdminPort = Find<QComboBox>("cbAdminPort");
  auto* GameProtocol = Find<QComboBox>("cbGameProtocol");
  auto* AdminProtocol = Find<QComboBox>("cbAdminProtocol");
  struct TStep {
    const char* Name;
    QComboBox* Box;
    const char* Typed;
    const char* Shown;
    QComboBox* Protocol;
    const char* ProtocolShown;
    bool ProtocolEnabled;
  };
  // Steps build on one another, so their order matters. The admin port starts at 2003, so typing
  // 2003 for games is refused back to 23 with Telnet locked; 513 locks RLogin; 2002 unlocks it but
  // keeps RLogin; none and 1a both leave the admin box at None; 99999 leaves the game box at 2002.
  for (const TStep& Step :
       std::vector<TStep>{{"equal to the admin port", GamePort, "2003", "23", GameProtocol, "Telnet", false},
                          {"513 locks RLogin", GamePort, "513", "513", GameProtocol, "RLogin", false},
                          {"2002 unlocks", GamePort, "2002", "2002", GameProtocol, "RLogin", true},
                          {"none", AdminPort, "none", "None", AdminProtocol, "Telnet", false},
                          {"not a number", AdminPort, "1a", "None", AdminProtocol, "Telnet", false},
                          {"above 65535", GamePort, "99999", "2002", GameProtocol, "RLogin", true}}) {
    SCOPED_TRACE(Step.Name);
    Enter(Step.Box, Step.Typed);
    EXPECT_EQ(Step.Box->currentText(), Step.Shown);
    EXPECT_EQ(Step.Protocol->currentText(), Step.ProtocolShown);
    EXPECT_EQ(Step.Protocol->isEnabled(), Step.ProtocolEnabled);
  }
  EXPECT_TRUE(Find<QRadioButton>("rbRLoginSecond")->isEnabled());
  // Seven ports of the operator's own: the list keeps what fits in 32 characters.
  for (const char* Port : {"7000", "7001", "7002", "7003", "7004", "7005", "7006"}) Enter(GamePort, Port);
  // The six newest ports with their separators take 29 characters; adding ;7000 would make 34,
  // over 32, so 7000 falls out.
  EXPECT_EQ(GamePort->findText("7000"), -1);
  EXPECT_NE(GamePort->findText("7006"), -1);
  Ok();
  EXPECT_EQ(Stored("Port"), "7006");
  // None is stored as port 0; protocol 1 is the RLogin kept since 513 was entered.
  EXPECT_EQ(Stored("AdminPort"), "0");
  EXPECT_EQ(Stored("GamePortList"), "7006;7005;7004;7003;7002;7001");
  EXPECT_EQ(Stored("GameProtocol"), "1");
  EXPECT_EQ(Stored("AdminProtocol"), "0");
}

TEST_F(ConfigureFormTest, TheSshPageStoresItsPortsGraceTimeAndAdministratorsKeys) {
  const std::string Key = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIPn1KvV8tvcXiat9t1IkDVDXNBd/hroJ5/y4Vq47nclD ops@desk";
  Open();
  Page("SSH");
  Enter(Find<QLineEdit>("eSSHPort"), "2222");
  // A port equal to the players' SSH port is refused and the field shows 0.
  Enter(Find<QLineEdit>("eAdminSSHPort"), "2222");  // the players' already
  EXPECT_EQ(Find<QLineEdit>("eAdminSSHPort")->text(), "0");
  Enter(Find<QLineEdit>("eAdminSSHPort"), "2224");
  Enter(Find<QLineEdit>("eSSHGraceTime"), "20");
  auto* Add = Find<QPushButton>("bAddKey");
  EXPECT_FALSE(Add->isEnabled());
  Type(Find<QLineEdit>("eAdminKey"), "not a key");
  Click("bAddKey");
  EXPECT_EQ(Messages.size(), 2u);
  Type(Find<QLineEdit>("eAdminKey"), QString::fromStdString(Key));
  Click("bAddKey");
  auto* Keys = Find<QListWidget>("lbAdminKeys");
  ASSERT_EQ(Keys->count(), 1);
  // The list shows the key's type, a SHA256 fingerprint and its comment, while the store keeps the
  // whole key line as value 0.
  EXPECT_EQ(Keys->item(0)->text(), "ssh-ed25519 SHA256:4RgA4XD0Ysh8zas915KjDw7Fvo+VgQFLMx1m0kDOu5Y ops@desk");
  EXPECT_TRUE(Find<QLineEdit>("eAdminKey")->text().isEmpty());
  EXPECT_TRUE(Find<QPushButton>("bDeleteKey")->isEnabled());
  // Setting the screenshot environment variable saves an image of the form here, so the page can
  // be looked at by eye.
  if (const char* Shot = std::getenv("XARN_SCREENSHOT")) Form->grab().save(Shot);
  Ok();
  EXPECT_EQ(Stored("SSHPort"), "2222");
  EXPECT_EQ(Stored("AdminSSHPort"), "2224");
  EXPECT_EQ(Stored("SSHGraceTime"), "20");
  EXPECT_EQ(Stored("0", Product + "\\AdminKeys"), Key);
}

TEST_F(ConfigureFormTest, TheEntryBeingTypedWhenOkIsPressedIsStored) {
  Open();
  Page("Settings");
  // OK is pressed while eNodeMax still has focus and holds 300; the check still runs, storing 44
  // as leaving the field with 300 does.
  Type(Find<QLineEdit>("eNodeMax"), "300");
  Ok();
  EXPECT_EQ(Stored("NodeMax"), "44");
}

TEST_F(ConfigureFormTest, RootDirectoryKeepsItsLetterCaseAfterTheCaution) {
  Open();
  // No keeps the old root in the field; Yes then drops the trailing slash but keeps the capital
  // letter, and both entries ask the same question.
  Answer = false;
  Enter(Find<QLineEdit>("eServerRoot"), "/srv/Vantrel/");
  EXPECT_EQ(Find<QLineEdit>("eServerRoot")->text().toStdString(), Root.Path());
  Answer = true;
  Enter(Find<QLineEdit>("eServerRoot"), "/srv/Vantrel/");
  EXPECT_EQ(Find<QLineEdit>("eServerRoot")->text(), "/srv/Vantrel");
  EXPECT_EQ(Asked, (std::vector<std::string>{"Change server root directory", "Change server root directory"}));
  Ok();
  EXPECT_EQ(Stored("ServerRoot"), "/srv/Vantrel");
}

TEST_F(ConfigureFormTest, NewIsDisabledWithTwentyFiveGamesAndTheLastDeletionClearsTheControls) {
  // With 25 games New starts disabled; deleting the selected game frees a slot and the title Game
  // 1, which New then reuses for a game placed last.
  StoreGames(25);
  Open();
  Page("Games");
  auto* New = Find<QPushButton>("bNewGame");
  auto* Games = Find<QListWidget>("lbGames");
  EXPECT_FALSE(New->isEnabled());
  Click("bDeleteGame");
  EXPECT_TRUE(New->isEnabled());
  Click("bNewGame");
  EXPECT_FALSE(New->isEnabled());
  EXPECT_EQ(Games->count(), 25);
  EXPECT_EQ(Games->currentItem()->text(), "Game 1");  // the freed title, at the end of the list
  EXPECT_TRUE(Find<QLineEdit>("eTitle")->hasFocus());

  // Delete as many times as there are games; after the last, the title is emptied and the game
  // controls are disabled while New comes back.
  for (int Left = Games->count(); Left > 0; --Left) Click("bDeleteGame");
  EXPECT_EQ(Games->count(), 0);
  EXPECT_TRUE(Find<QLineEdit>("eTitle")->text().isEmpty());
  EXPECT_FALSE(Find<QLineEdit>("eTitle")->isEnabled());
  EXPECT_FALSE(Find<QComboBox>("cbLetter")->isEnabled());
  EXPECT_FALSE(Find<QPushButton>("bDeleteGame")->isEnabled());
  EXPECT_TRUE(New->isEnabled());
  Ok();
  // Deleted games keep their subkeys, marked Deleted = T.
  EXPECT_EQ(Stored("Deleted", Product + "\\Games\\A"), "T");
  EXPECT_EQ(Stored("Deleted", Product + "\\Games\\Z"), "T");
}

TEST_F(ConfigureFormTest, RenamingToAnotherGamesExactTitleIsUndone) {
  StoreGames(2);
  Open();
  Page("Games");
  auto* Title = Find<QLineEdit>("eTitle");
  auto* Games = Find<QListWidget>("lbGames");
  Games->setCurrentRow(0);
  struct TCase {
    const char* Typed;
    const char* Shown;
  };
  // Backspace after selecting all empties the field, so an empty case leaves it empty. Game 2
  // exactly matches the other game and is undone; game 2 differs in case and is kept; an empty
  // title puts back the previous one.
  for (const TCase& Case : std::vector<TCase>{{"Game 2", "Game 1"}, {"game 2", "game 2"}, {"", "game 2"}}) {
    SCOPED_TRACE(Case.Typed);
    Title->setFocus();
    Title->selectAll();
    QTest::keyClick(Title, Qt::Key_Backspace);
    QTest::keyClicks(Title, Case.Typed);
    Leave();
    EXPECT_EQ(Title->text(), Case.Shown);
    EXPECT_EQ(Games->item(0)->text(), Case.Shown);
  }
  Ok();
  EXPECT_EQ(Stored("Title", Product + "\\Games\\A"), "game 2");
}

TEST_F(ConfigureFormTest, AddressEntryBoxesTakeNumbersUpTo255AndLocalOnlyLocksThem) {
  Open();
  Page("IP Lists");
  auto* First = Find<QLineEdit>("eEntry1");
  auto* Second = Find<QLineEdit>("eEntry2");
  // A later number box shows only once the one before it holds a number.
  EXPECT_FALSE(Second->isVisible());
  EXPECT_FALSE(Find<QPushButton>("bAddIP")->isEnabled());
  struct TCase {
    const char* Typed;
    const char* Shown;
  };
  // A refused key puts the previous text back, selected, so the next key replaces it.
  for (const TCase& Case : std::vector<TCase>{{"300", "255"}, {"-1", "1"}, {"1a", "1"}, {"19", "19"}}) {
    SCOPED_TRACE(Case.Typed);
    Type(First, Case.Typed);
    EXPECT_EQ(First->text(), Case.Shown);
  }
  QTest::keyClick(First, '.');  // on to the next number
  EXPECT_TRUE(Second->hasFocus());
  QTest::keyClicks(Second, "168");
  Click("bAddIP");
  // Unfilled boxes become wildcards, so 19 and 168 give 19.168.*.*, and the boxes are emptied
  // after adding.
  EXPECT_EQ(Find<QListWidget>("lbGameDomains")->item(0)->text(), "19.168.*.*");
  EXPECT_TRUE(First->text().isEmpty());
  // An IPv6 prefix goes in the box beside the numbers.
  auto* Text = Find<QLineEdit>("eEntryText");
  QTest::keyClicks(Text, "2001:db8::");
  EXPECT_TRUE(Find<QPushButton>("bAddIP")->isEnabled());  // a whole address already
  QTest::keyClicks(Text, "/32");
  Click("bAddIP");
  // The text entry is added as typed, prefix length included, and the box is emptied.
  EXPECT_EQ(Find<QListWidget>("lbGameDomains")->item(1)->text(), "2001:db8::/32");
  EXPECT_TRUE(Text->text().isEmpty());

  Type(First, "10");
  QTest::keyClicks(Text, "::1");
  // Local only empties both the number boxes and the text box and locks them together with the
  // list and Add.
  Click("cbGDomLocal");
  EXPECT_TRUE(First->text().isEmpty());
  EXPECT_TRUE(Text->text().isEmpty());
  EXPECT_FALSE(Text->isEnabled());
  EXPECT_FALSE(First->isEnabled());
  EXPECT_FALSE(Find<QPushButton>("bAddIP")->isEnabled());
  EXPECT_FALSE(Find<QListWidget>("lbGameDomains")->isEnabled());
  Ok();
  EXPECT_EQ(Stored("0", Product + "\\Domains\\Game"), "19.168.*.*");
  EXPECT_EQ(Stored("GDomLocal"), "T");
}

TEST_F(ConfigureFormTest, TheTaskMessageTakesFiveLinesOfSeventyCharacters) {
  Open();
  Page("Scheduler");
  Type(Find<QComboBox>("cbTasks"), "Nightly");
  Click("bAddTask");
  Click("cbDisableServer");
  auto* Message = Find<QPlainTextEdit>("mMessage");
  ASSERT_TRUE(Message->isEnabled());
  Message->setFocus();
  Message->selectAll();
  // Only the first 70 of the 75 characters are kept.
  QTest::keyClicks(Message, QString(75, 'x'));  // the 71st character on is refused
  for (int Line = 2; Line <= 6; ++Line) {
    QTest::keyClick(Message, Qt::Key_Return);  // the sixth line never comes
    QTest::keyClicks(Message, "line " + QString::number(Line));
  }
  EXPECT_EQ(Message->toPlainText(), QString(70, 'x') + "\nline 2\nline 3\nline 4\nline 5line 6");
  Ok();
  const std::string Key = Product + "\\Tasks\\NIGHTLY";
  // Each of the five lines is stored as its own MessageN value.
  EXPECT_EQ(Stored("Message1", Key), std::string(70, 'x'));
  EXPECT_EQ(Stored("Message5", Key), "line 5line 6");
  EXPECT_EQ(Stored("DisableServer", Key), "T");
}

TEST_F(ConfigureFormTest, PastedMessageTextIsCutToTheLimits) {
  Open();
  Page("Scheduler");
  Type(Find<QComboBox>("cbTasks"), "Nightly");
  Click("bAddTask");
  Click("cbDisableServer");
  auto* Message = Find<QPlainTextEdit>("mMessage");
  Message->setFocus();
  Message->selectAll();
  // Six lines plus a long one are cut to the first five lines; a single 90-character paste is cut
  // to 70.
  Message->insertPlainText("1\n2\n3\n4\n5\n6\n" + QString(90, 'y'));
  EXPECT_EQ(Message->toPlainText(), "1\n2\n3\n4\n5");
  Message->selectAll();
  Message->insertPlainText(QString(90, 'y'));
  EXPECT_EQ(Message->toPlainText(), QString(70, 'y'));
}

TEST_F(ConfigureFormTest, CancelAfterManyEditsLeavesTheStoreByteForByteAsItWas) {
  StoreGames(3);
  Set("0", "10.1.*.*", Product + "\\Domains\\Banned");
  // Exported after the hand-written games have been loaded once and a banned entry added, so
  // Before holds everything the later reload sees.
  const std::string Before = Export();
  ASSERT_FALSE(Before.empty());

  Open();
  Enter(Find<QComboBox>("cbGamePort"), "7000");
  Enter(Find<QComboBox>("cbAdminPort"), "none");
  Enter(Find<QLineEdit>("eServerRoot"), "/srv/elsewhere");
  Click("cbLocal");
  Click("cbAutorun");
  Click("cbLockAdmin");
  Page("Settings");
  Enter(Find<QLineEdit>("eNodeMax"), "99");
  Click("cbLimitIP");
  Page("Games");
  Click("bNewGame");
  Enter(Find<QLineEdit>("eTitle"), "Renamed");
  Find<QListWidget>("lbGames")->setCurrentRow(0);
  Click("bDeleteGame");
  Page("IP Lists");
  // Index 2 is the banned list, as BannedDomains growing to two entries shows below.
  Find<QTabBar>("tcDomains")->setCurrentIndex(2);
  Type(Find<QLineEdit>("eEntry1"), "192");
  Click("bAddIP");
  Page("Scheduler");
  Type(Find<QComboBox>("cbTasks"), "Nightly");
  Click("bAddTask");
  Click("cbDisableServer");
  // The edits took, in the record.
  EXPECT_EQ(Messages.size(), 1u);  // the Autorun message
  EXPECT_EQ(Config.Port, 7000);
  EXPECT_EQ(Config.ServerRoot, "/srv/elsewhere");
  EXPECT_TRUE(Config.LocalMode);
  EXPECT_TRUE(Config.LimitIP);
  EXPECT_EQ(Config.NodeMax, 99);
  // Renamed is the new game and took D, A to C being held by the stored games.
  EXPECT_EQ(FindGameByTitle("Renamed")->Letter, 'D');
  EXPECT_EQ(Config.BannedDomains.Entries.size(), 2u);
  EXPECT_TRUE(Config.Tasks.Find("NIGHTLY")->DisableServer);
  Cancel();
  EXPECT_TRUE(Form->Core().Cancelled());

  // The console loads the store again after the dialog.
  CreateLists();
  LoadSettings();
  // Equal exports show that Cancel wrote nothing, despite edits on every page.
  EXPECT_EQ(Export(), Before);
  EXPECT_EQ(Config.Port, 23);
  EXPECT_EQ(Config.Games.Count(), 3);
}

TEST_F(ConfigureFormTest, TheDescriptionMenuSelectsModifiesAndClears) {
  StoreGames(1);
  TTempDir Elsewhere;
  WriteWholeFile(Elsewhere.File("stars.txt"), "Stars.\n");
  Open();
  std::string Edited;
  // These hooks stand in for the file chooser and the editor, so no modal window opens.
  Form->OnChooseDescription = [&](const TConfig::TDescriptionDialog&) { return Elsewhere.File("stars.txt"); };
  Form->OnEditDescription = [&](const std::string& Path) { Edited = Path; };
  Page("Games");
  auto* Select = Find<QAction>("miSelect");
  auto* Modify = Find<QAction>("miModify");
  auto* Clear = Find<QAction>("miClear");
  // Emitting aboutToShow runs the menu's enabling without showing it; with no description yet
  // Modify and Clear are off.
  emit Find<QMenu>("pmDescFile")->aboutToShow();
  EXPECT_FALSE(Modify->isEnabled());
  EXPECT_FALSE(Clear->isEnabled());
  Select->trigger();
  EXPECT_EQ(Find<QLineEdit>("eDescription")->text(), "stars.txt");
  EXPECT_EQ(Messages.size(), 1u);  // copied into the description directory
  EXPECT_EQ(ReadWholeFile(Root.File("DescFile/stars.txt")), "Stars.\n");
  emit Find<QMenu>("pmDescFile")->aboutToShow();
  EXPECT_TRUE(Modify->isEnabled());
  Modify->trigger();
  // Modify hands the editor the full path inside the description directory.
  EXPECT_EQ(Edited, Root.File("DescFile/stars.txt"));
  Clear->trigger();
  EXPECT_TRUE(Find<QLineEdit>("eDescription")->text().isEmpty());
}

TEST_F(ConfigureFormTest, WhatsThisOnAControlHandsOverItsHelpContext) {
  Open();
  std::vector<int> Shown;
  Form->OnHelpPopup = [&](int Context) { Shown.push_back(Context); };
  // Each control in the help table must carry its context, a custom context menu and a one-action
  // menu whose trigger sends that context to OnHelpPopup exactly once. Controls Find cannot locate
  // are reported and then skipped.
  for (const TControlHelp& Help : ConfigHelpContexts()) {
    auto* Control = Find<QWidget>(Help.Control);
    if (!Control) continue;
    EXPECT_EQ(HelpContextOf(Control), Help.Context) << Help.Control;
    EXPECT_EQ(Control->contextMenuPolicy(), Qt::CustomContextMenu) << Help.Control;
    auto* Menu = Control->findChild<QMenu*>("pmWhatsThis", Qt::FindDirectChildrenOnly);
    ASSERT_NE(Menu, nullptr) << Help.Control;
    ASSERT_EQ(Menu->actions().size(), 1);
    EXPECT_EQ(Menu->actions()[0]->text(), "&What's This?");
    Shown.clear();
    Menu->actions()[0]->trigger();
    EXPECT_EQ(Shown, std::vector<int>{Help.Context}) << Help.Control;
  }
}

TEST(DescriptionEditorForm, ExitEditorAsksAndSaves) {
  TTempDir Dir;
  TfEditForm Editor;
  ASSERT_TRUE(Editor.Open(Dir.File("stars.txt")));
  // The window title is the opened file's path.
  EXPECT_EQ(Editor.windowTitle().toStdString(), Dir.File("stars.txt"));
  int Asked = 0;
  // The pre-increment makes every answer yes while counting the questions.
  Editor.Core().OnAsk = [&](const TQuestion&) { return ++Asked > 0; };
  Editor.show();
  Editor.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&Editor));
  Editor.TextArea()->setFocus();
  Editor.TextArea()->selectAll();
  QTest::keyClicks(Editor.TextArea(), "Bright stars.");
  // Alt+X exits: one question, then the text is saved exactly as typed, with no newline added, and
  // the window is hidden.
  QTest::keyClick(&Editor, Qt::Key_X, Qt::AltModifier);
  EXPECT_EQ(Asked, 1);
  EXPECT_FALSE(Editor.isVisible());
  EXPECT_EQ(ReadWholeFile(Dir.File("stars.txt")), "Bright stars.");
}
