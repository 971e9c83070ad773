/*
 * Keeps one callback in the platform layer's state; setting another replaces it.
 */
#include "platform/wait_hook.h"

#include <utility>

#include "platform/process_state.h"

namespace platform {
namespace {

const StatePiece<std::function<void()>> kHook(StateLayer::kPlatform);

std::function<void()>& Hook() { return kHook.Get(); }

}  // namespace

void SetBeforeWaitHook(std::function<void()> hook) { Hook() = std::move(hook); }

void BeforeWait() {
  // Calling an empty std::function would throw.
  if (Hook()) Hook()();
}

}  // namespace platform
