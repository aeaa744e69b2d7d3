/*
 * Carries out one remote admin command on the server controller. Each command is logged under the
 * ADMIN tag, with a blank screen line after it for most, and then acted on through the controller.
 * Cycle and Disable warn the callers before the server is taken down. Cycle also leaves a restart
 * pending for the end of a task that holds the server off line. Only an upkeep command can return
 * 1, and only when its run was started; every other case returns 0.
 */
#include "core/RemoteAdmin.h"

#include "aliens/AlienManager.h"
#include "config/RegCfig.h"
#include "core/Main.h"
#include "platform/SystemInfo.h"
#include "session/SessionHost.h"

LRESULT TRemoteAdmin::Run(WPARAM Command, LPARAM Letter) {
  switch (Command) {
    case rcCycleServer:
      FServer.LogLine("Remote admin - Cycle Server", "ADMIN");
      FServer.LogLine("");
      FServer.FNodes.Broadcast("\aThe server is shutting down.");
      // Serving starts again once nobody is on line, and not before a task
      // that has the server off line has ended.
      if (FServer.FOnline || FServer.TaskHoldsServerOffline()) FServer.FRestartPending = true;
      // Toggling while a task holds the server off line would bring it back on line under the
      // task. The pending flag set above lets the task's end start serving instead.
      if (!FServer.TaskHoldsServerOffline()) FServer.ToggleServer();
      FServer.SetStatus("Completed remote admin - Cycle Server");
      break;
    case rcDisableServer:
      FServer.LogLine("Remote admin - Disable Server", "ADMIN");
      FServer.LogLine("");
      FServer.FNodes.Broadcast("\aThe server is shutting down.");
      // Asked for before the server went off line some other way: there is
      // nothing left to stop, and nothing to start.
      if (FServer.FOnline) FServer.ToggleServer();
      FServer.SetStatus("Completed remote admin - Disable Server");
      break;
    case rcToggleAliens: {
      FServer.LogLine("Remote admin - Disable/Enable Alien Manager", "ADMIN");
      FServer.LogLine("");
      // Read before the switch, so the status names the action taken: a running manager is stopped
      // and reported as disabled.
      bool Running = FServer.AlienManagerRunning;
      if (Manager) {
        if (Running)
          Manager->StopManager(false);
        else
          Manager->StartManager();
      }
      FServer.SetStatus(Running ? "Completed remote admin - Disable Alien Manager"
                                : "Completed remote admin - Enable Alien Manager");
      break;
    }
    case rcUpkeep: {
      // Letter 0 means every game and adds nothing to the text; Letter 'B' logs "Remote admin -
      // Upkeep Game B".
      std::string Game = Letter ? std::string(" Game ") + static_cast<char>(Letter) : "";
      FServer.LogLine("Remote admin - Upkeep" + Game, "ADMIN");
      FServer.LogLine("");
      // StartUpkeep is false when another upkeep run already holds the flag, or when the program
      // is ending; no completion status is then set.
      if (!FServer.StartUpkeep(static_cast<char>(Letter))) {
        FServer.LogLine("Remote admin - Upkeep" + Game + " not started: external maintenance is already running.",
                        "ADMIN");
        return 0;
      }
      FServer.SetStatus("Completed remote admin - Upkeep" + Game);
      return 1;
    }
    case rcRebootSystem:
      FServer.LogLine("Remote admin - Reboot System", "ADMIN");
      // The callers are warned only when a reboot is allowed, so a refused reboot leaves them
      // undisturbed.
      if (CanRebootSystem()) {
        FServer.FNodes.Broadcast("\aThe server is shutting down.");
        if (!RebootSystem()) FServer.LogError("Unable to reboot");
      } else {
        FServer.LogError("Unable to reboot");
      }
      break;
    default:
      break;
  }
  return 0;
}
