/*
 * Counts the calls of each kind since the last Reset and picks the first armed fault, in arming
 * order, that covers the current one. Arming does not restart the counts.
 */
#include "platform/fault_injection.h"

#include <array>
#include <vector>

namespace platform::fault_injection {
namespace {

// Holds only while kRemove is the last enumerator.
constexpr size_t kCalls = static_cast<size_t>(Call::kRemove) + 1;

struct Registry {
  std::array<int, kCalls> counts{};
  std::vector<Fault> faults;
};

Registry& GetRegistry() {
  static Registry registry;
  return registry;
}

}  // namespace

void Arm(const Fault& fault) { GetRegistry().faults.push_back(fault); }

void Reset() {
  Registry& registry = GetRegistry();
  registry.counts.fill(0);
  registry.faults.clear();
}

int CallsOf(Call call) { return GetRegistry().counts[static_cast<size_t>(call)]; }

std::optional<Fault> Next(Call call) {
  Registry& registry = GetRegistry();
  const int n = ++registry.counts[static_cast<size_t>(call)];
  for (const Fault& fault : registry.faults) {
    if (fault.call != call || n < fault.nth) continue;
    // A times of 0 keeps the fault on from its nth call onward; nth 3 with times 2 covers calls 3
    // and 4.
    if (fault.times == 0 || n < fault.nth + fault.times) return fault;
  }
  return std::nullopt;
}

}  // namespace platform::fault_injection
