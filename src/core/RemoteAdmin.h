#pragma once
// The commands a remote administrator gives from the remote command menu:
// cycle or disable the server, switch the alien manager, an upkeep run,
// restart the machine. They arrive as WM_REMOTE_ADMIN from the admin's
// session and run on the main thread.

#include "platform/Messages.h"

class TXARN;

class TRemoteAdmin {
 public:
  explicit TRemoteAdmin(TXARN& Server) : FServer(Server) {}

  // The result goes back to the session that sent the command: for an
  // upkeep, 1 when the run was started.
  LRESULT Run(WPARAM Command, LPARAM Letter);

 private:
  TXARN& FServer;
};
