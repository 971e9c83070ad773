// The program keeps process-wide state in every layer (clock, wait hook, call frames, shutdown
// hooks, console, workareas, error handler, configuration slot, serial driver, port facade,
// tunnel, sockets, reply window, application state). Every fixture starts from this reset, so no
// test sees what an earlier one left behind.
#pragma once

namespace testing_support {

// Everything as at the start of the process, with a headless presenter and the system clock.
// The file-name rule, once on, stays on (as in the program).
void ResetProcessStateForTests();

// A fixture's first member: the reset runs before the fixture's other members install anything.
struct ProcessReset {
  ProcessReset() { ResetProcessStateForTests(); }
};

}  // namespace testing_support
