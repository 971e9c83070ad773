// The owner of process state: layers built bottom up and destroyed top down, each owner with
// pieces of its own, one layer started again on its own, and the tests' reset leaving nothing of
// an earlier test behind.
#include "platform/process_state.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/lifecycle.h"
#include "platform/mount_table.h"
#include "platform/testing/fault_injection.h"
#include "platform/testing/hooks.h"
#include "platform/wait_hook.h"
#include "tests/support/fake_clock.h"
#include "tests/support/process_state.h"
#include "tests/support/temp_dir.h"

namespace {

using platform::ProcessState;
using platform::StateLayer;
using platform::StatePiece;

// Never destroyed: the tests' owner, and the pieces in it, go at the process's exit, after any
// static made during a test.
std::vector<std::string>& Log() {
  static auto* log = new std::vector<std::string>();
  return *log;
}

// A piece that notes when it is built and destroyed, and carries a value a test can change.
template <int kTag>
struct Noted {
  Noted() { Log().push_back("build " + std::to_string(kTag)); }
  ~Noted() { Log().push_back("drop " + std::to_string(kTag)); }
  int value = 0;
};

// Registered in an order that is not the layers' order.
const StatePiece<Noted<3>> kTop(StateLayer::kApp);
const StatePiece<Noted<1>> kBottom(StateLayer::kPlatform);
const StatePiece<Noted<2>> kMiddle(StateLayer::kTables);

std::vector<std::string> Noted123(const std::vector<std::string>& log) {
  std::vector<std::string> ours;
  for (const std::string& line : log) {
    if (line.back() >= '1' && line.back() <= '3') ours.push_back(line);
  }
  return ours;
}

TEST(ProcessState, BuildsLowerLayersFirstAndDestroysUpperLayersFirst) {
  Log().clear();
  { ProcessState owner; }
  EXPECT_EQ(Noted123(Log()), (std::vector<std::string>{"build 1", "build 2", "build 3", "drop 3",
                                                       "drop 2", "drop 1"}));
}

TEST(ProcessState, EachOwnerHasItsOwnPiecesAndTheOneBeforeComesBack) {
  kMiddle.Get().value = 7;
  {
    ProcessState inner;
    EXPECT_EQ(kMiddle.Get().value, 0);
    kMiddle.Get().value = 9;
  }
  EXPECT_EQ(kMiddle.Get().value, 7);
}

TEST(ProcessState, RenewStartsOneLayerAgainAndKeepsTheOthers) {
  kBottom.Get().value = 1;
  kMiddle.Get().value = 2;
  kTop.Get().value = 3;
  Log().clear();
  platform::RenewStateLayer(StateLayer::kTables);
  EXPECT_EQ(Noted123(Log()), (std::vector<std::string>{"drop 2", "build 2"}));
  EXPECT_EQ(kBottom.Get().value, 1);
  EXPECT_EQ(kMiddle.Get().value, 0);
  EXPECT_EQ(kTop.Get().value, 3);
}

// What one test may leave in the process, and how the next one would see it.
struct LeftBehind {
  const char* name;
  std::function<void()> leave;
  std::function<bool()> still_there;
};

TEST(ProcessStateReset, LeavesNothingOfAnEarlierTestBehind) {
  testing_support::ScopedWorkDir dir;
  static platform::FakeClock clock;
  static bool step_ran = false;
  static int hook_calls = 0;
  const std::vector<LeftBehind> cases = {
      {"an armed file fault",
       [] {
         platform::fault_injection::Fault fault;
         fault.call = platform::fault_injection::Call::kOpen;
         fault.times = 0;
         fault.native_error = EACCES;
         platform::fault_injection::Arm(fault);
       },
       [] {
         platform::OpenFlags flags;
         flags.write = true;
         flags.create = true;
         return !platform::File::Open("probe.txt", flags).valid();
       }},
      {"a mount table of the test's own",
       [] { platform::SetMountTableForTests("1 0 0:1 / / rw - fakefs fake rw\n"); },
       [] {
         const std::optional<platform::MountEntry> mount = platform::MountOfFolder("/");
         return mount && mount->type == "fakefs";
       }},
      {"an installed clock", [] { platform::SetClock(&clock); },
       [] { return dynamic_cast<platform::FakeClock*>(&platform::GetClock()) != nullptr; }},
      {"an exit step", [] { platform::AddExitStep([] { step_ran = true; }); },
       [] {
         step_ran = false;
         platform::RunShutdown();
         return step_ran;
       }},
      {"a wait hook", [] { platform::SetBeforeWaitHook([] { ++hook_calls; }); },
       [] {
         hook_calls = 0;
         platform::BeforeWait();
         return hook_calls > 0;
       }},
  };
  for (const LeftBehind& c : cases) {
    SCOPED_TRACE(c.name);
    c.leave();
    ASSERT_TRUE(c.still_there()) << "the case does not show what it leaves";
    testing_support::ResetProcessStateForTests();
    c.leave();
    testing_support::ResetProcessStateForTests();
    EXPECT_FALSE(c.still_there());
    testing_support::ResetProcessStateForTests();
  }
}

}  // namespace
