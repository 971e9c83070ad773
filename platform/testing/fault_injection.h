// A seam for tests: makes the nth file-system call of a kind fail with a chosen error, move fewer
// bytes than asked, end the process on the spot, or wait at it until the test lets it go, so that
// faults which cannot be made for real (the second write of a create failing, a close that reports
// a lost write, a kill between two calls) can be tried, and so that two processes meet in the
// order a test chooses every time instead of by chance. The calls of platform/files.h that open,
// read, write, sync, truncate, lock, close, rename or remove pass here first (one kind each, in
// platform/fault_seam.h); seeking, sizes, unlocking, file kinds and directories do not. It exists
// only in the test build of the platform library (platform_testable); the product has none of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/fault_seam.h"

namespace platform::fault_injection {

struct Fault {
  Call call = Call::kWrite;
  int nth = 1;    // the nth call of that kind since the last Reset, counted from 1
  int times = 1;  // calls from the nth on that get the fault; 0: every one
  // The back end's own error code to fail with, as the system would report it.
  int native_error = 0;
  // Reads and writes only: move at most this many bytes instead of failing.
  int64_t short_length = -1;
  // Ends the process at once, as a power cut or SIGKILL would, before the call is made.
  bool crash = false;
  // Holds the process at the call: runs this (which returns when the test lets the process go),
  // then makes the call as if nothing were armed. Typically it tells another process that this
  // one has arrived and waits for its answer.
  std::function<void()> hold = {};
};

// Adds a fault.
void Arm(const Fault& fault);
// Removes every fault and sets every count back to 0.
void Reset();
// Calls of the kind since the last Reset, faulty ones included.
int CallsOf(Call call);

}  // namespace platform::fault_injection
