#include "platform/lifecycle.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <utility>
#include <vector>

namespace platform {
namespace {

struct Registry {
  std::vector<std::function<void()>> exit_steps;
  std::multimap<int, std::function<void()>> release_hooks;
  bool shut_down = false;
};

Registry& GetRegistry() {
  static Registry registry;
  return registry;
}

}  // namespace

void AddExitStep(std::function<void()> step) {
  GetRegistry().exit_steps.push_back(std::move(step));
}

void AddReleaseHook(int order, std::function<void()> hook) {
  GetRegistry().release_hooks.emplace(order, std::move(hook));
}

bool HasReleaseHook(int order) { return GetRegistry().release_hooks.count(order) > 0; }

void RunShutdown() {
  Registry& registry = GetRegistry();
  if (registry.shut_down) return;
  registry.shut_down = true;
  // Steps may register nothing new; take copies so a step that ends the program cannot re-enter.
  auto steps = std::move(registry.exit_steps);
  auto hooks = std::move(registry.release_hooks);
  for (auto& step : steps) step();
  for (auto& [order, hook] : hooks) hook();
}

void EndProgram(int exit_code) {
  RunShutdown();
  std::exit(exit_code);
}

void ResetLifecycleForTests() {
  Registry& registry = GetRegistry();
  registry.exit_steps.clear();
  registry.release_hooks.clear();
  registry.shut_down = false;
}

}  // namespace platform
