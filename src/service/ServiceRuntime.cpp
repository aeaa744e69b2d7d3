#include "service/ServiceRuntime.h"

#include <cctype>
#include <cstdlib>
#include <iostream>

namespace {
std::string UnitName(const std::string& Name) {
  std::string Unit;
  for (char Each : Name) Unit += static_cast<char>(std::tolower(static_cast<unsigned char>(Each)));
  return Unit + ".service";
}
}  // namespace

bool IsServiceStarting(const std::string&) { return std::getenv("INVOCATION_ID") != nullptr; }

bool StartServiceByName(const std::string& Name) {
  std::string Command = "systemctl start " + UnitName(Name);
  int Result = std::system(Command.c_str());
  if (Result != 0) std::cout << "Unable to start the " << Name << " service (" << Command << " failed)." << std::endl;
  return Result == 0;
}

bool ServiceCommand(TServiceMode Mode, const std::string&, const std::string&, const TServiceCallbacks& Callbacks) {
  switch (Mode) {
    case svRun:
      if (Callbacks.Run) Callbacks.Run();
      return true;
    case svInstall:
    case svUninstall:
      // Installing and removing the unit comes with the service controller.
      return false;
  }
  return false;
}
