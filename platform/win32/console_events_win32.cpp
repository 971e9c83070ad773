/*
 * Turns console events into a stored signal number and a set event for waits to watch. Watching
 * and claiming share one handler, installed once; only the claimed flag decides whether it
 * swallows the event.
 */
#include "console_events_win32.h"

#include <atomic>
#include <mutex>

namespace platform::win32 {
namespace {

std::atomic<int> g_stop_signal{0};
std::atomic<bool> g_claimed{false};
HANDLE g_stop_event = nullptr;
std::once_flag g_install_once;

int SignalOf(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
      return kInterruptSignal;
    case CTRL_BREAK_EVENT:
      return kBreakSignal;
    default:
      return kHangUpSignal;
  }
}

BOOL WINAPI OnConsoleEvent(DWORD event) { return HandleConsoleEvent(event); }

void Install() {
  std::call_once(g_install_once, [] {
    g_stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  });
}

}  // namespace

BOOL HandleConsoleEvent(DWORD event) {
  int expected = 0;
  // Succeeds only while the number is still 0, so later requests keep the first one.
  g_stop_signal.compare_exchange_strong(expected, SignalOf(event));
  // StopEvent installs on demand, so the event exists even on a direct call.
  SetEvent(StopEvent());
  if (!g_claimed) return FALSE;  // the next handler, or the system's, ends the process
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) Sleep(INFINITE);
  return TRUE;
}

void WatchConsoleEvents() { Install(); }

void ClaimConsoleEvents() {
  // Set before installing, so a new handler never runs unclaimed.
  g_claimed = true;
  Install();
}

HANDLE StopEvent() {
  Install();
  return g_stop_event;
}

int StopSignal() { return g_stop_signal; }

}  // namespace platform::win32
