#pragma once
// The systemd unit of the service: its file name and its text.

#include <string>

// "xarn.service" for the service "XARN".
std::string ServiceUnitName(const std::string& ServiceName);
// The unit file in the administrator's unit directory.
std::string ServiceUnitPath(const std::string& ServiceName);

// The unit that runs ProgramPath (absolute) as a notifying service, in its
// own directory, on the configuration store at StorePath (absolute). False
// when a path cannot stand in a unit (a control character anywhere, a quote
// or backslash in the program's path, which systemd refuses to run).
bool ServiceUnitText(const std::string& DisplayName, const std::string& ProgramPath, const std::string& StorePath,
                     std::string& Text);
