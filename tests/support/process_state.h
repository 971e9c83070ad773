// The program keeps its process-wide state in one owner (platform/process_state.h). Every test
// starts from a new owner, so no test sees what an earlier one left behind and no piece of state
// can be forgotten.
#pragma once

#include "platform/process_state.h"
#include "tests/support/headless_presenter.h"

namespace testing_support {

// Destroys the owner in force and makes a new one, set up as the program sets itself up: the
// release steps registered, the console operator installed, a headless presenter and the system
// clock. The file-name rule, once on, stays on (as in the program).
void ResetProcessStateForTests();

// Start one layer again within a test, as a second run of the program would find it.
// The serial link: port facade, port table (ports closed), tunnel connection.
void ResetSerialLink();
// The console (model, colours, prompts, fields), with a new headless presenter, returned.
console::HeadlessPresenter* ResetConsole();
// The way out: exit steps and release steps forgotten, the program's release steps registered
// again as at its start.
void ResetLifecycle();

// A fixture's first member: the reset runs before the fixture's other members install anything.
struct ProcessReset {
  ProcessReset() { ResetProcessStateForTests(); }
};

}  // namespace testing_support
