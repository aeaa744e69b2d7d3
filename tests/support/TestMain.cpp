#include <QApplication>
#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/SystemInfo.h"

int main(int argc, char** argv) {
  // No display needed: windows and the event loop run on the offscreen platform.
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  PrepareRuntimeDir();
  QApplication App(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
