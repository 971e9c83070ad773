// Ctrl+C, Ctrl+Break and closing the console window set the flag instead of ending the process.
#include <windows.h>

#include <atomic>

#include "platform/stop_signal.h"

namespace platform {
namespace {

std::atomic<bool> stop_requested{false};

BOOL WINAPI OnConsoleEvent(DWORD event) {
  stop_requested = true;
  // After a close the system ends the process when the handler returns; give the program time to
  // remove what it created (it ends the process itself).
  if (event == CTRL_CLOSE_EVENT) Sleep(5000);
  return TRUE;
}

}  // namespace

void CatchStopSignals() { SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

bool StopRequested() { return stop_requested; }

}  // namespace platform
