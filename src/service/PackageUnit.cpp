// Writes the unit the package installs, from the same generator as
// "xarnserv install", so the two never drift apart.
// Usage: xarn-package-unit PROGRAM STORE SERVERROOT ACCOUNT
#include <iostream>

#include "service/ServiceUnit.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: xarn-package-unit PROGRAM STORE SERVERROOT ACCOUNT\n";
    return 2;
  }
  TServiceUnitPlan Plan;
  Plan.ProgramPath = argv[1];
  Plan.StorePath = argv[2];
  Plan.ServerRoot = argv[3];
  Plan.Account = argv[4];
  std::string Text;
  if (!ServiceUnitText(Plan, Text)) {
    std::cerr << "xarn-package-unit: these paths cannot stand in a unit\n";
    return 1;
  }
  std::cout << Text;
  return 0;
}
