/*
 * Hands out the system clock or, in a build with the test seams, the one installed through
 * SetClock.
 */
#include "platform/clock.h"

#ifdef SCALETEST_TEST_SEAMS
#include "platform/process_state.h"
#include "platform/testing/hooks.h"
#endif

namespace platform {

Clock& SystemClock();  // platform-specific

#ifdef SCALETEST_TEST_SEAMS
namespace {

struct InstalledClock {
  Clock* clock = nullptr;  // not owned; nullptr: the system clock
};
const StatePiece<InstalledClock> kInstalled(StateLayer::kPlatform);

}  // namespace

Clock& GetClock() {
  Clock* clock = kInstalled.Get().clock;
  return clock != nullptr ? *clock : SystemClock();
}

// The clock must outlive its installation; nullptr brings the system clock back.
void SetClock(Clock* clock) { kInstalled.Get().clock = clock; }
#else
Clock& GetClock() { return SystemClock(); }
#endif

}  // namespace platform
