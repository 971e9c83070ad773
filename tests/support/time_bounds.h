// Upper bounds on wall-clock time in tests. Two cores shared by several builds can stall a process
// for hundreds of milliseconds, so an upper bound only catches a hang or a wait of the wrong order
// of magnitude; lower bounds stay exact, and the precise figures are scripts/bench's.
#pragma once

#include <cstddef>

namespace testing_support {

// How far a wait may overrun its limit before a test calls it a hang.
inline constexpr int kHangSlackMs = 2000;

// A read of this many bytes has a limit of five seconds (250 ms + 1 ms a byte), so a read that
// must end at once but waits out its limit instead fails by seconds, not milliseconds.
inline constexpr size_t kLongReadCount = 4750;

}  // namespace testing_support
