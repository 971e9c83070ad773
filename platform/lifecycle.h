// How the program ends. The application registers exit steps (they run first, once, in the order
// registered); lower layers register release hooks (tables closed, then the console released).
// EndProgram runs both and leaves the process; it is the only way out besides returning from main,
// which calls it too.
#pragma once

#include <functional>

namespace platform {

// Runs after the application code has stopped, before any release hook.
void AddExitStep(std::function<void()> step);

// Release order: lower numbers first. Tables use kReleaseTables, the console kReleaseConsole.
constexpr int kReleaseTables = 10;
constexpr int kReleaseConsole = 20;
void AddReleaseHook(int order, std::function<void()> hook);
bool HasReleaseHook(int order);

// Runs the exit steps and the release hooks (each at most once per process) and exits.
[[noreturn]] void EndProgram(int exit_code);

// Runs the exit steps and release hooks without exiting (used by EndProgram and by tests).
void RunShutdown();

// Forgets every step and hook (tests only).
void ResetLifecycleForTests();

}  // namespace platform
