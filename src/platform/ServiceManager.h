#pragma once
// The system's service manager, systemd, as the server and the service
// controller meet it: the notify socket a managed process reports its state
// on, the invocation the manager started the process for, the manager's
// command-line interface (systemctl), and the system log as the event log.

#include <string>
#include <vector>

// Sends one notification ("READY=1", "STATUS=Running"...) to the manager that
// started this process: 1 when sent, 0 when no manager listens (no
// NOTIFY_SOCKET), otherwise minus the system's error number.
int NotifyServiceManager(const std::string& State);
bool ServiceNotifySocketPresent();

// The invocation id the manager gave this process; empty when no manager
// started it.
std::string ServiceInvocationId();

struct TManagerResult {
  int ExitCode = -1;    // systemctl's exit status; -1 when it could not run
  int SystemError = 0;  // why it could not run
  std::string Output;
  std::string Errors;
};
// Runs systemctl (found on PATH) with the arguments and waits for its end.
// Its standard input is ours, so it can ask for a password where it must.
TManagerResult RunServiceManager(const std::vector<std::string>& Arguments);

// Where the administrator's units live: $XARN_UNIT_DIR when set (tests keep
// away from the machine's manager with it), otherwise /etc/systemd/system.
std::string ServiceUnitDirectory();

// The system's words for an error number.
std::string SystemErrorText(int Error);

// An error entry of the event log: the system log with the source as its
// identifier, at error priority (journald takes it in where it runs).
void WriteEventLog(const std::string& Source, const std::vector<std::string>& Strings);
