// The Windows side of the fatal path: the console's modes as the program found them, put back
// when it ends on a crash (an unhandled exception) or through std::terminate, so the console is
// not left without echo and line input.
#include <signal.h>
#include <windows.h>

#include "platform/lifecycle.h"

namespace platform {
namespace {

DWORD g_input_mode = 0;
DWORD g_output_mode = 0;
bool g_have_input_mode = false;
bool g_have_output_mode = false;

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS*) {
  RestoreTerminalMode();
  return EXCEPTION_CONTINUE_SEARCH;  // the system's own handling ends the process
}

}  // namespace

void PrepareFatalSignals() {
  g_have_input_mode = GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &g_input_mode) != 0;
  g_have_output_mode = GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &g_output_mode) != 0;
  SetUnhandledExceptionFilter(OnUnhandledException);
}

// Windows sends no stop signal that a handler could pass on; the C runtime's raise ends the process
// as the signal's default would.
void EndAsSignalWould(int signal_number) { raise(signal_number); }

void RestoreTerminalMode() {
  if (g_have_input_mode) SetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), g_input_mode);
  if (g_have_output_mode) SetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), g_output_mode);
}

}  // namespace platform
