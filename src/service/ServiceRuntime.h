#pragma once
// uService: XARN as a system service, shared by the server and by the service
// controller XARNSERV. The service manager is systemd: a service is the unit
// "<name in lower case>.service", installed into the administrator's unit
// directory and driven through systemctl; a running service reports its
// state on the manager's notify socket (start pending as STATUS= with
// EXTEND_TIMEOUT_USEC=, running as READY=1, stop pending as STOPPING=1); the
// stop control is SIGTERM; the event log is the system log.
//
// Progress and error lines go to standard output once console output is
// enabled (both programs enable it at start).

#include <functional>
#include <string>

#include "platform/WinTypes.h"

// ServiceCommand's modes; any other mode does nothing and succeeds.
constexpr int svRun = 0;
constexpr int svInstall = 1;
constexpr int svUninstall = 2;

// Start modes of an installed service.
constexpr int smAutomatic = 0;  // starts with the machine
constexpr int smDemand = 1;     // starts when asked

struct TServiceCallbacks {
  std::function<void()> LogOff;
  std::function<void()> Stop;  // returns once the program has begun to close
  std::function<void()> Run;   // the program body
};

// The module's one entry point: stores the names, callbacks and the
// interactive flag, then runs the service (svRun, returning when it has
// ended), installs it (svInstall, with start mode and program path) or
// removes it (svUninstall, stopping it first).
bool ServiceCommand(const std::string& ProgramPath, int Mode, int StartMode, bool Interactive,
                    const TServiceCallbacks& Callbacks, const std::string& Name, const std::string& DisplayName);

// The host counts as the NT family, where services have a manager.
bool IsNT();
// The service manager started this very process for the service and is
// waiting for it to come up (its invocation id is the unit's current one, and
// the unit is activating). Always true outside the NT family.
bool IsServiceStarting(const std::string& Name);
// Ask the manager to start or stop the service, with progress lines.
bool StartServiceByName(const std::string& Name);
bool StopServiceByName(const std::string& Name);

// State reports of a running service. False when the report failed.
bool ReportStartPending();
bool ReportRunning();
// A start that cannot serve: the reason becomes the status line and goes to
// the system log; the manager is never told the service is ready.
void ReportStartFailed(const std::string& Why);
// The server shuts itself down: stop pending, then stopped.
void ReportStopped();

void EnableServiceConsole(bool Enabled);
// A line (or, for the dots of a stop, text without a line end) of console output.
void WriteServiceLine(const std::string& Text);
void WriteServiceText(const std::string& Text);

// An error entry in the event log: "<service name> error: <number>" and the text.
void LogServiceEvent(const std::string& Text);

// Process registration of the 9x family, where a service was a program that
// asked to outlive the user's session. Nothing here needs it; it does nothing
// and answers 1, as the substitute did on the NT family.
DWORD RegisterServiceProcess(DWORD ProcessId, DWORD Type);

// Seams. The waits of a second between a stop's status queries go through
// this (tests record them); by default they sleep, for $XARN_SECOND_MS
// milliseconds per second when that is set. The platform id can be set
// (0 reverts to the system's) so the paths of the 9x family stay reachable.
void SetServiceWait(std::function<void(int Milliseconds)> Wait);
void ServiceWait(int Milliseconds);
void SetServicePlatformId(int PlatformId);
