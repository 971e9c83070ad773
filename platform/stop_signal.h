// Stop requests from outside a long-running tool (scalesim): SIGINT, SIGTERM and SIGHUP set a
// flag instead of killing the process, so that it can remove what it created before it ends.
// A blocking wait is interrupted by the signal and returns early.
#pragma once

namespace platform {

void CatchStopSignals();
bool StopRequested();

}  // namespace platform
