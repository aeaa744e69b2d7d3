// The commands a remote administrator gives from the remote command menu.

#include "aliens/AlienManager.h"
#include "config/RegCfig.h"
#include "core/Main.h"
#include "platform/SystemInfo.h"

LRESULT TXARN::RemoteAdmin(WPARAM Command, LPARAM Letter) {
  switch (Command) {
    case 1:
      LogLine("Remote admin - Cycle Server", "ADMIN");
      LogLine("");
      Broadcast("\aThe server is shutting down.");
      // Serving starts again once nobody is on line, and not before a task
      // that has the server off line has ended.
      if (FOnline || TaskHoldsServerOffline()) FRestartPending = true;
      if (!TaskHoldsServerOffline()) ToggleServer();
      SetStatus("Completed remote admin - Cycle Server");
      break;
    case 2:
      LogLine("Remote admin - Disable Server", "ADMIN");
      LogLine("");
      Broadcast("\aThe server is shutting down.");
      // Asked for before the server went off line some other way: there is
      // nothing left to stop, and nothing to start.
      if (FOnline) ToggleServer();
      SetStatus("Completed remote admin - Disable Server");
      break;
    case 3: {
      LogLine("Remote admin - Disable/Enable Alien Manager", "ADMIN");
      LogLine("");
      bool Running = AlienManagerRunning;
      if (Manager) {
        if (Running)
          Manager->StopManager(false);
        else
          Manager->StartManager();
      }
      SetStatus(Running ? "Completed remote admin - Disable Alien Manager"
                        : "Completed remote admin - Enable Alien Manager");
      break;
    }
    case 4: {
      std::string Game = Letter ? std::string(" Game ") + static_cast<char>(Letter) : "";
      LogLine("Remote admin - Upkeep" + Game, "ADMIN");
      LogLine("");
      if (!StartUpkeep(static_cast<char>(Letter))) {
        LogLine("Remote admin - Upkeep" + Game + " not started: external maintenance is already running.", "ADMIN");
        return 0;
      }
      SetStatus("Completed remote admin - Upkeep" + Game);
      return 1;
    }
    case 5:
      LogLine("Remote admin - Reboot System", "ADMIN");
      if (CanRebootSystem()) {
        Broadcast("\aThe server is shutting down.");
        if (!RebootSystem()) LogError("Unable to reboot");
      } else {
        LogError("Unable to reboot");
      }
      break;
    default:
      break;
  }
  return 0;
}
