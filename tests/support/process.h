// Child processes of tests (simulators, proxies, second stations).
#pragma once

#include <sys/types.h>

namespace testing_support {

// Asks the child to end (SIGTERM), waits up to `grace_ms` for it, then kills it. Returns its exit
// code, or -1 when it had to be killed or ended by a signal.
int StopChild(pid_t pid, int grace_ms = 3000);

}  // namespace testing_support
