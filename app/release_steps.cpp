/*
 * Hands table closing and console release to the lifecycle as keyed hooks.
 */
#include "app/release_steps.h"

#include "console/console.h"
#include "platform/lifecycle.h"
#include "tables/tables.h"

namespace app {

void RegisterReleaseSteps() {
  // Only the tables' key is checked, so both hooks must be added together.
  if (platform::HasReleaseHook(kReleaseTables)) return;
  platform::AddReleaseHook(kReleaseTables, [] { tables::CloseAllTables(); });
  platform::AddReleaseHook(kReleaseConsole, [] { console::ReleaseConsole(); });
}

}  // namespace app
