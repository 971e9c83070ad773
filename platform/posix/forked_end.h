// How a process that the back end forks ends (the transcript's writer, and the step between it
// and the program): at once, without the exit steps, handlers and buffers of the program it was
// forked from, which are not its own. Async-signal-safe. Private to the POSIX back end; defined
// with the program's own ends, in lifecycle_posix.cpp.
#pragma once

namespace platform {

[[noreturn]] void EndForkedProcess(int code);

}  // namespace platform
