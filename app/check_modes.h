// The exchanges of the modes without a screen, once the port and speed are known (one_shot.cpp
// prepares the run and loads them): --send sends C0 and then each command, and prints one record
// per capture; --find-speed tries the speeds and line formats in turn until one gives a clean
// line. Each returns the exit code.
#pragma once

#include "app/command_line.h"
#include "app/transcript.h"

namespace app {

// The speeds the finder tries, in order.
inline constexpr int kSpeedsToTry[] = {9600, 4800, 2400, 1200};

// On the state's port (NCOM) at its speed (PREDKOSC). The transcript may be null.
int SendChecks(const CommandLine& line, Transcript* transcript);
// On the state's port, each speed at 8N1, then at 7E1, then at 7O1 (only at --line's format when
// it is given), until a try gives a clean line.
int FindLineSettings(const CommandLine& line, Transcript* transcript);

}  // namespace app
