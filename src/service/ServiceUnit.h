#pragma once
// The systemd unit of the service: its file name and its text. The controller
// (XARNSERV INSTALL) and the package both write the unit from here.

#include <string>
#include <vector>

// "xarn.service" for the service "XARN".
std::string ServiceUnitName(const std::string& ServiceName);
// The unit file in the administrator's unit directory.
std::string ServiceUnitPath(const std::string& ServiceName);

// What the unit is made from. Paths are absolute.
struct TServiceUnitPlan {
  std::string DisplayName = "XARN";
  std::string ProgramPath;
  std::string StorePath;
  // The working directory and the one tree (with the store's directory) the
  // server may write; empty: the program's directory.
  std::string ServerRoot;
  // The games' directories: those outside the server root and the store's
  // directory are made writable too (each only where it exists).
  std::vector<std::string> GameDirectories;
  // The account the service runs as (User= and Group=); empty: root.
  std::string Account;
  int NodeMax = 16;
  int Priority = 2;  // as the configuration has it: 0 idle, 1 normal, 2 high, 3 realtime
};

// The unit that runs the program as a notifying, sandboxed service. False
// when a path cannot stand in a unit (a control character anywhere, a quote
// or backslash in the program's path, which systemd refuses to run).
bool ServiceUnitText(const TServiceUnitPlan& Plan, std::string& Text);
// The nice value a priority setting stands for (the server asks for the same).
int ServiceUnitNice(int Priority);
