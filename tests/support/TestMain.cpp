#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "platform/SystemInfo.h"

int main(int argc, char** argv) {
  // No display needed: windows and the event loop run on the offscreen platform.
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // Nothing a test does may restart the machine; servers they start inherit this.
  ::setenv("XARN_REBOOT_COMMAND", "true", 1);
  PrepareRuntimeDir();
  QApplication App(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
