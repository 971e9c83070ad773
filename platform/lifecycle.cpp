#include "platform/lifecycle.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/process_state.h"

namespace platform {
namespace {

struct Registry {
  std::vector<std::function<void()>> exit_steps;
  std::multimap<int, std::function<void()>> release_hooks;
  bool shut_down = false;
  std::string program_name;  // opens the message of a fatal end
};

const StatePiece<Registry> kRegistry(StateLayer::kLifecycle);

Registry& GetRegistry() { return kRegistry.Get(); }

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

void PrepareProcess(std::string_view program_name) {
  GetRegistry().program_name = program_name;
  PrepareFatalSignals();
  std::set_terminate(EndOnTerminate);
}

namespace {

// The fatal end's steps; a release hook that fails in turn comes back here, and the second time
// only the mode is put back.
[[noreturn]] void EndFatally(const std::string& what) {
  static bool entered = false;
  if (!entered) {
    entered = true;
    Registry& registry = GetRegistry();
    if (!registry.shut_down) {
      registry.shut_down = true;
      auto hooks = std::move(registry.release_hooks);
      for (auto& [order, hook] : hooks) {
        try {
          hook();
        } catch (...) {
        }
      }
    }
    const std::string& program = GetRegistry().program_name;
    std::fprintf(stderr, "\n%s%s%s\n", program.c_str(), program.empty() ? "" : ": ", what.c_str());
  }
  RestoreTerminalMode();
  std::abort();
}

}  // namespace

void EndOnTerminate() {
  std::string what = "std::terminate";
  if (std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& error) {
      what = std::string("uncaught exception: ") + error.what();
    } catch (...) {
      what = "uncaught exception";
    }
  }
  EndFatally(what);
}

void EndOnBrokenInvariant(std::string_view what) { EndFatally(std::string(what)); }

void EndProgram(int exit_code) {
  RunShutdown();
  std::exit(exit_code);
}

}  // namespace platform
