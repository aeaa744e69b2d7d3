// Saves the configuration again and again, a new generation each time, and
// writes "saved N" once generation N is in the store. The store is
// $XARN_REGISTRY. It runs until it is killed.

#include <cstdio>

#include "SaveGeneration.h"
#include "config/RegCfig.h"

int main() {
  BuildDefaults();
  for (int Generation = 1;; ++Generation) {
    MakeGeneration(Generation);
    SaveSettings();
    std::printf("saved %d\n", Generation);
    std::fflush(stdout);
  }
}
