// The order in which the program gives back what it holds once its exit steps have run: the
// tables closed first, then the console released (its last screen stays), then the transcript
// closed below that screen. The layers below only offer the steps; the program orders them here.
#pragma once

namespace app {

constexpr int kReleaseTables = 10;
constexpr int kReleaseConsole = 20;
constexpr int kReleaseTranscript = 30;

// Registers the tables' and the console's release steps with platform/lifecycle.h (once per
// process state; main does it at start, the tests' reset as well).
void RegisterReleaseSteps();

}  // namespace app
