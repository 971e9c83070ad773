/*
 * Counts the calls at the seam by kind and matches each count against the armed faults. Inject
 * gets its answer from EffectOn, which takes the fault from Next, then ends the process or sets
 * the native error itself. Counts and faults share one registry, so Reset clears both together.
 */
#include "platform/testing/fault_injection.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "platform/process_state.h"

namespace platform::fault_injection {
namespace {

// Needs kRemove to stay the last Call, or counts would be indexed past its end.
constexpr size_t kCalls = static_cast<size_t>(Call::kRemove) + 1;

struct Registry {
  std::array<int, kCalls> counts{};
  std::vector<Fault> faults;
};

const StatePiece<Registry> kRegistry(StateLayer::kPlatform);

Registry& GetRegistry() { return kRegistry.Get(); }

// Counts the call and returns the fault to make, if one is armed for it.
std::optional<Fault> Next(Call call) {
  Registry& registry = GetRegistry();
  const int n = ++registry.counts[static_cast<size_t>(call)];
  // The first fault armed wins when several match.
  for (const Fault& fault : registry.faults) {
    if (fault.call != call || n < fault.nth) continue;
    // With nth 2 and times 3, calls 2, 3 and 4 get the fault and call 5 does not.
    if (fault.times == 0 || n < fault.nth + fault.times) return fault;
  }
  return std::nullopt;
}

Effect EffectOn(Call call, size_t length) {
  const std::optional<Fault> fault = Next(call);
  if (!fault) return {false, false, 0, length};
  // Tested first, so a fault with hold set never crashes, shortens or fails.
  if (fault->hold) {
    fault->hold();
    return {false, false, 0, length};
  }
  if (fault->crash) return {true, false, 0, 0};
  if (fault->short_length >= 0) {
    return {false, false, 0, std::min(length, static_cast<size_t>(fault->short_length))};
  }
  return {false, true, fault->native_error, length};
}

}  // namespace

void Arm(const Fault& fault) { GetRegistry().faults.push_back(fault); }

void Reset() {
  Registry& registry = GetRegistry();
  registry.counts.fill(0);
  registry.faults.clear();
}

int CallsOf(Call call) { return GetRegistry().counts[static_cast<size_t>(call)]; }

Effect Inject(Call call, size_t length) {
  const Effect effect = EffectOn(call, length);
  if (effect.crash) EndProcessAtOnce();
  if (effect.fail) SetNativeError(effect.native_error);
  return effect;
}

}  // namespace platform::fault_injection
