// Requests to stop from the Windows console: Ctrl+C (when the console delivers it as a signal),
// Ctrl+Break, and closing the window or ending the session. One handler for the whole process
// notes the first request and sets an event that stays set, so every wait that watches it (the
// key wait, a lock wait) ends at once, now and later. Private to the Windows back end.
#pragma once

#include <windows.h>

namespace platform::win32 {

// The signal numbers the console reports a request as: a shell reports 128 + this.
constexpr int kInterruptSignal = 2;  // Ctrl+C
constexpr int kHangUpSignal = 1;     // window closed, logoff, shutdown; also a lost console
constexpr int kBreakSignal = 21;     // Ctrl+Break

// Watches the console's requests from now on without taking them over: while nobody has claimed
// them, a request still ends the process as it would without the watch.
void WatchConsoleEvents();
// Takes the requests over for the rest of the process: the program ends itself through its exit
// steps. After a close the system ends the process once the handler returns, so the handler
// waits for the program's own end.
void ClaimConsoleEvents();

// What the handler does with an event: notes it, sets the stop event, and returns TRUE when the
// program has claimed the requests (FALSE passes it on to the next handler). Called by the
// system on a thread of its own; tests call it to stand for the system.
BOOL HandleConsoleEvent(DWORD event);

// A manual-reset event, set from the first request on.
HANDLE StopEvent();
// The first request's signal number; 0 while none came.
int StopSignal();

}  // namespace platform::win32
