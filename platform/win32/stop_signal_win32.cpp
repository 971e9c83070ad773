// Ctrl+C, Ctrl+Break and closing the console window set the flag instead of ending the process.
#include "console_events_win32.h"
#include "platform/stop_signal.h"

namespace platform {

void CatchStopSignals() { win32::ClaimConsoleEvents(); }

bool StopRequested() { return win32::StopSignal() != 0; }

}  // namespace platform
