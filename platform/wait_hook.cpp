#include "platform/wait_hook.h"

#include <utility>

namespace platform {
namespace {

std::function<void()>& Hook() {
  static std::function<void()> hook;
  return hook;
}

}  // namespace

void SetBeforeWaitHook(std::function<void()> hook) { Hook() = std::move(hook); }

void BeforeWait() {
  if (Hook()) Hook()();
}

}  // namespace platform
