// Shows the configuration dialog on a sample configuration and saves a
// picture of each page (and of the description editor) into the directory
// given, for a person to look at. Run it on a real display or under Xvfb.

#include <QApplication>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <cstdio>

#include "config/ConfigureForm.h"
#include "config/EditForm.h"
#include "platform/Registry.h"
#include "platform/SystemInfo.h"

namespace {

// Writes one string value under ProductKey and the given subkey in the HKEY_LOCAL_MACHINE store.
void Set(const std::string& Key, const std::string& Name, const std::string& Text) {
  HKEY Handle;
  RegCreateKeyEx(HKEY_LOCAL_MACHINE, std::string(ProductKey) + "\\" + Key, &Handle);
  RegSetString(Handle, Name, Text);
}

// Fills the store with a sample: a server root, two remembered game ports, a fixed address, games
// A to C where C is inactive and only A names a description file, two game address patterns and
// one weekly task with shutdown messages.
void SampleStore(const std::string& Root) {
  Set("Configuration", "ServerRoot", Root);
  Set("Configuration", "GamePortList", "7000;4000");
  Set("Configuration", "AddrMode", "0");
  Set("Configuration", "IPAddr", "192.168.1.20");
  const char* Titles[] = {"Vantrel Prime", "Outer Reach", "Tournament"};
  for (int Index = 0; Index < 3; ++Index) {
    std::string Key = std::string("Games\\") + "ABC"[Index];
    Set(Key, "Deleted", "F");
    Set(Key, "Active", Index == 2 ? "F" : "T");
    Set(Key, "Title", Titles[Index]);
    Set(Key, "Directory", Root + "/Game/QV" + std::to_string(Index + 1));
    Set(Key, "Description", Index == 0 ? "prime.txt" : "");
  }
  Set("Domains\\Game", "0", "192.168.1.*");
  Set("Domains\\Game", "1", "10.0.*.*");
  Set("Tasks\\NIGHTLY BACKUP", "Name", "Nightly backup");
  Set("Tasks\\NIGHTLY BACKUP", "Task", "/usr/local/bin/backup-games");
  Set("Tasks\\NIGHTLY BACKUP", "Active", "T");
  Set("Tasks\\NIGHTLY BACKUP", "Mode", "2");
  Set("Tasks\\NIGHTLY BACKUP", "Hour", "3");
  Set("Tasks\\NIGHTLY BACKUP", "Minute", "3");
  Set("Tasks\\NIGHTLY BACKUP", "AmPm", "0");
  Set("Tasks\\NIGHTLY BACKUP", "DisableServer", "T");
  Set("Tasks\\NIGHTLY BACKUP", "Delay", "2");
  Set("Tasks\\NIGHTLY BACKUP", "Message1", "The server goes down for its nightly backup.");
  Set("Tasks\\NIGHTLY BACKUP", "Message2", "Back in a few minutes.");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: config_screens OUTPUT-DIRECTORY\n");
    return 2;
  }
  std::string Out = argv[1];
  QApplication App(argc, argv);
  // The store lives in the output directory and must be pointed there before SampleStore writes
  // and BuildDefaults and the form read it.
  SetRegistryPath(Out + "/registry.db");
  SampleStore(Out);
  BuildDefaults();
  TConfigForm Form;
  Form.show();
  // Pictures wait half a second so the form is shown and laid out; Form.exec below runs the event
  // loop that fires this timer.
  QTimer::singleShot(500, [&] {
    auto* Pages = Form.findChild<QTabWidget*>("pcConfig");
    for (int Index = 0; Index < Pages->count(); ++Index) {
      Pages->setCurrentIndex(Index);
      // processEvents lets the newly chosen page paint before grab takes its picture.
      App.processEvents();
      Form.grab().save(QString::fromStdString(Out) +
                       QString("/page%1-%2.png").arg(Index + 1).arg(Pages->tabText(Index)));
    }
    // The fourth page with the second tab of tcDomains gives the picture saved as the empty list.
    Pages->setCurrentIndex(3);
    Form.findChild<QTabBar*>("tcDomains")->setCurrentIndex(1);
    App.processEvents();
    Form.grab().save(QString::fromStdString(Out) + "/page4-empty-list.png");
    // The editor opens prime.txt in the output directory, the description file named for game A.
    TfEditForm Editor(&Form);
    Editor.Open(Out + "/prime.txt");
    Editor.show();
    App.processEvents();
    Editor.grab().save(QString::fromStdString(Out) + "/editor.png");
    Editor.hide();
    Pages->setCurrentIndex(0);
    // Left open a moment longer for a picture of the whole screen.
    QTimer::singleShot(std::getenv("CONFIG_SCREENS_HOLD") ? 4000 : 0, [&] { Form.reject(); });
  });
  // exec returns once the inner timer rejects the form, after a four second hold when
  // CONFIG_SCREENS_HOLD is set, and the program then ends with 0.
  Form.exec();
  return 0;
}
