// The system's list of its consoles, read by the serial back end (which refuses to open one) and
// by the port listing (which marks one).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace platform {

// The files that list the consoles: the system's (a test's in the test build).
std::vector<std::string> ConsoleListFilesInForce();

// True when a line of a console list names the device (its name below /dev, or its number): a
// line of /proc/consoles gives the name first and "major:minor" last; /sys/class/tty/console/active
// gives names only.
bool ConsoleListNamesDevice(const std::string& line, const std::string& name, dev_t number);

}  // namespace platform
