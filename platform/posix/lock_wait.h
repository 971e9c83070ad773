// The blocking part of a byte-range lock request: an open-file-description lock wait that ends at
// a time limit, or at once when SIGTERM, SIGHUP or SIGINT asks the program to stop. Private to the
// POSIX back end (files_posix.cpp).
#pragma once

#include <fcntl.h>

#include <cstdint>

namespace platform {

// Waits for the lock (F_OFD_SETLKW) at most timeout_ms (< 0: without limit). Returns 0 when it was
// granted, EAGAIN at the time limit, ECANCELED when a stop signal came (now or earlier, during
// another wait), or the errno of another failure. Whoever handled the stop signal before the wait
// still hears of it, and a signal whose action was the default still ends the process.
int WaitForLock(int fd, struct flock* lock, int64_t timeout_ms);

}  // namespace platform
