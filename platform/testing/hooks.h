// What only tests may change in the platform library: the system tables it reads and the process
// state it keeps. Defined only in the test build of the library (platform_testable), which the
// tests link in place of the product's.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/process_state.h"

namespace platform {

// Installs the clock in force (not owned); nullptr puts the system clock back.
void SetClock(Clock* clock);

// MountOfFolder reads this text instead of the system's mount table; nullopt gives the system's
// table back.
void SetMountTableForTests(std::optional<std::string> mountinfo_text);

// The files that list the system's consoles (the serial back end refuses to open a console and the
// port listing marks one); empty gives the system's own back. POSIX only.
void SetConsoleListFiles(std::vector<std::string> files);

// Destroys the pieces of one layer in the owner in force and builds them afresh, as a new owner
// would (a test that starts one layer again within a run, as a second run of the program would
// find it).
void RenewStateLayer(StateLayer layer);

}  // namespace platform
