#include <gtest/gtest.h>

#include <QProcess>
#include <QThread>
#include <random>

#include "SaveGeneration.h"
#include "config/RegCfig.h"
#include "platform/Registry.h"
#include "support/TestSupport.h"

// A real process saving in a loop is killed (SIGKILL) at a random moment; the
// store it leaves must load as one whole generation, the last one it reported
// saved or the one after it.
TEST(SaveKill, AKilledSaveLeavesTheOldConfigurationOrTheNewNeverAMix) {
  TTempRegistry Store;
  BuildDefaults();
  MakeGeneration(0);
  SaveSettings();
  FreeLists();

  std::random_device Seed;
  unsigned Seeded = Seed();
  SCOPED_TRACE("seed " + std::to_string(Seeded));
  std::mt19937 Random(Seeded);
  for (int Round = 0; Round < 8; ++Round) {
    SCOPED_TRACE("round " + std::to_string(Round));
    QProcess Saver;
    QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
    Environment.insert("XARN_REGISTRY", QString::fromStdString(Store.Path()));
    Saver.setProcessEnvironment(Environment);
    Saver.start(SAVE_LOOP, {});
    ASSERT_TRUE(Saver.waitForStarted(10000));
    // Once it has saved a few times it is killed somewhere in a save.
    std::string Output;
    while (std::count(Output.begin(), Output.end(), '\n') < 3 && Saver.waitForReadyRead(20000))
      Output += Saver.readAllStandardOutput().toStdString();
    ASSERT_GE(std::count(Output.begin(), Output.end(), '\n'), 3)
        << Output << Saver.readAllStandardError().toStdString();
    QThread::usleep(std::uniform_int_distribution<unsigned>(0, 40000)(Random));
    Saver.kill();
    ASSERT_TRUE(Saver.waitForFinished(10000));
    Output += Saver.readAllStandardOutput().toStdString();
    size_t Last = Output.rfind("saved ");
    ASSERT_NE(Last, std::string::npos);
    int Reported = std::stoi(Output.substr(Last + 6));

    SetRegistryPath(Store.Path());  // a fresh connection, as the next program start has
    CreateLists();
    LoadSettings();
    std::string Why;
    int Loaded = LoadedGeneration(Why);
    EXPECT_NE(Loaded, -1) << Why;
    EXPECT_TRUE(Loaded == Reported || Loaded == Reported + 1) << Loaded << " after " << Reported;
    FreeLists();
  }
}
