/*
 * Checks that ShellLaunchCommandLine writes seven KEY=value pairs in a fixed order, each followed
 * by a space. Every value is percent-encoded in upper-case hex, and an empty field is still
 * written as a bare KEY=.
 */
#include <gtest/gtest.h>

#include "admin/ShellLaunch.h"

TEST(ShellLaunch, CommandLineHasTheSevenPairsInOrderEncoded) {
  struct Case {
    TShellLaunch Launch;
    const char* Expected;
  };
  const char* Dir = "/srv/xarn/GAME";
  const char* DirEncoded = "%2Fsrv%2Fxarn%2FGAME";
  std::vector<Case> Cases = {
      {{"VNTREL", "Bob", "/games/A1", " Vantrel ", "SYSOP", ""},
       "APP=VNTREL DIR=@ USER=Bob DATA=%2Fgames%2FA1 DESC=%20Vantrel%20 SHELL=SYSOP EXTRA= "},
      {{"QVEDIT", "", "C:\\GAMES\\A1", "", "SYSOP CLOSE", "NOPASS"},
       "APP=QVEDIT DIR=@ USER= DATA=C%3A%5CGAMES%5CA1 DESC= SHELL=SYSOP%20CLOSE EXTRA=NOPASS "},
      {{"UPKEEP", "", "", "", "", ""}, "APP=UPKEEP DIR=@ USER= DATA= DESC= SHELL= EXTRA= "},
      {{"UPKEEP", "", "/g", "Caf\xe9", "CLOSE HIDE", ""},
       "APP=UPKEEP DIR=@ USER= DATA=%2Fg DESC=Caf%E9 SHELL=CLOSE%20HIDE EXTRA= "},
  };
  for (const Case& C : Cases) {
    std::string Expected = C.Expected;
    // The '@' in each expectation is swapped for the encoded directory, which is passed apart from
    // the launch fields; "/srv" becomes "%2Fsrv".
    Expected.replace(Expected.find('@'), 1, DirEncoded);
    EXPECT_EQ(ShellLaunchCommandLine(C.Launch, Dir), Expected);
  }
}
