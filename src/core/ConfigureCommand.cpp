// The console's Configure command.

#include "admin/CommandCenter.h"
#include "config/RegCfig.h"
#include "core/Main.h"
#include "timing/KXTimer2.h"

bool TXARN::Configure(const std::function<void()>& ShowDialog) {
  // Sessions read the lists without a lock: they are rebuilt only off line,
  // and not while a task's run will start serving again when its program ends.
  if (!CanConfigure()) return false;
  FreeLists();
  uint8_t PriorityBefore = Config.Priority;
  if (ShowDialog) ShowDialog();
  // The store is what counts: a cancelled dialog leaves the record as it was.
  CreateLists();
  LoadSettings();
  FConsole.BuildGrid();
  if (QVCC) QVCC->MarkGamesChanged();  // its list is rebuilt when it is next activated
  NodesChanged();
  if (Config.Priority != PriorityBefore) ApplyPriority();
  if (TKXTimer2* DataRate = FServerTimers.FindTimer("DataRate"))
    DataRate->SetInterval(std::max(Config.MonitorSecs, 1) * 1000);
  FMonitor.ConfigurationChanged();
  FResolveNeeded = true;
  LoadScreens();
  return true;
}
