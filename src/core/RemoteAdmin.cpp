// The commands a remote administrator gives from the remote command menu.

#include "aliens/AlienManager.h"
#include "config/RegCfig.h"
#include "core/Main.h"
#include "platform/SystemInfo.h"

void TXARN::RemoteAdmin(WPARAM Command, LPARAM Letter) {
  switch (Command) {
    case 1:
      LogLine("Remote admin - Cycle Server", "ADMIN");
      LogLine("");
      Broadcast("\aThe server is shutting down.");
      FRestartPending = true;
      ToggleServer();  // serving starts again once nobody is on line
      SetStatus("Completed remote admin - Cycle Server");
      break;
    case 2:
      LogLine("Remote admin - Disable Server", "ADMIN");
      LogLine("");
      Broadcast("\aThe server is shutting down.");
      ToggleServer();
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
      StartUpkeep(static_cast<char>(Letter));
      SetStatus("Completed remote admin - Upkeep" + Game);
      break;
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
}
