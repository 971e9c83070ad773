// A hook run before any wait that may outlast a frame (a serial or socket read, a connect, a lock
// wait), so that whoever owns the screen can bring the terminal up to date first. The console
// sets it; lower layers only call BeforeWait.
#pragma once

#include <functional>

namespace platform {

// Installs the hook (an empty function removes it).
void SetBeforeWaitHook(std::function<void()> hook);

// Runs the hook, if any. Cheap when nothing has changed since the last call: the hook decides.
void BeforeWait();

}  // namespace platform
