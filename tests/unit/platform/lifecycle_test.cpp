/*
 * Checks that shutdown runs its registered callbacks once in a fixed order, and that nested call
 * frames record names and calling lines.
 */
#include "platform/lifecycle.h"

#include <gtest/gtest.h>

#include <string>

#include "app/release_steps.h"
#include "platform/call_frames.h"
#include "tests/support/process_state.h"

namespace {

TEST(Lifecycle, ExitStepsRunBeforeReleaseHooksInTheirOrderAndOnlyOnce) {
  testing_support::ResetLifecycle();
  std::string order;
  // Console is registered first but must run after tables, so hooks do not simply follow
  // registration order.
  platform::AddReleaseHook(app::kReleaseConsole, [&] { order += "console;"; });
  platform::AddReleaseHook(app::kReleaseTables, [&] { order += "tables;"; });
  platform::AddExitStep([&] { order += "step1;"; });
  platform::AddExitStep([&] { order += "step2;"; });
  platform::RunShutdown();
  platform::RunShutdown();
  EXPECT_EQ(order, "step1;step2;tables;console;");
  testing_support::ResetLifecycle();
}

int InnerLine = 0;
// The default argument is evaluated where Inner is called, so the frame gets the caller's line.
void Inner(std::source_location call = std::source_location::current()) {
  platform::OpFrame frame("INNER", call);
  const auto& frames = platform::CallFrames();
  ASSERT_GE(frames.size(), 2u);
  EXPECT_EQ(frames.back().name, "INNER");
  InnerLine = frames.back().call_line;
  EXPECT_EQ(frames[frames.size() - 2].name, "OUTER");
}

TEST(CallFrames, RecordNamesAndCallLines) {
  platform::OpFrame outer("OUTER", std::source_location::current());
  // Inner() must stay on the very next line.
  const int expected_line = __LINE__ + 1;
  Inner();
  EXPECT_EQ(InnerLine, expected_line);
  EXPECT_EQ(platform::CallFrames().size(), 1u);
}

}  // namespace
