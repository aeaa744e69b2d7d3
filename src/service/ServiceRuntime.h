#pragma once
// The server as a system service (systemd). The entry needs to know whether the
// service manager started this process, and to hand a hand-started process
// over to the service manager.

#include <functional>
#include <string>

// The service manager is starting this process now: systemd gives every
// process of a unit its invocation id.
bool IsServiceStarting(const std::string& Name);

// Asks the service manager to start the service; prints why when it cannot.
bool StartServiceByName(const std::string& Name);

enum TServiceMode { svRun = 0, svInstall = 1, svUninstall = 2 };

struct TServiceCallbacks {
  bool Interactive = false;
  std::function<void()> Stop;
  std::function<void()> LogOff;
  std::function<void()> Run;
};

// svRun runs the service until its run callback returns; svUninstall removes
// the service's registration. Returns whether it succeeded.
bool ServiceCommand(TServiceMode Mode, const std::string& Name, const std::string& DisplayName,
                    const TServiceCallbacks& Callbacks = {});
