#include "platform/clock.h"

#include "platform/process_state.h"

namespace platform {

Clock& SystemClock();  // platform-specific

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

void SetClock(Clock* clock) { kInstalled.Get().clock = clock; }

}  // namespace platform
