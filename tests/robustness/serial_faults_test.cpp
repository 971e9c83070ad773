// A serial device the user may not open: the open is refused at once, nothing waits, and the
// next port that can be opened works.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>

#include "platform/pseudo_terminal.h"
#include "seriallink/serial_driver.h"
#include "tests/robustness/fault_env.h"
#include "tests/support/process_state.h"
#include "tests/support/temp_dir.h"
#include "tests/support/time_bounds.h"

namespace seriallink {
namespace {

TEST(SerialFaults, APermissionDeniedDeviceIsRefusedAtOnce) {
  testing_support::ScopedWorkDir dir;
  testing_support::ResetSerialLink();
  platform::PseudoTerminal denied;  // owned by root, mode 0620: no access for others
  platform::PseudoTerminal allowed;
  ASSERT_TRUE(denied.Create());
  ASSERT_TRUE(allowed.Create());
  ASSERT_EQ(denied.LinkAs("com1"), 0);
  ASSERT_EQ(allowed.LinkAs("com2"), 0);
  ASSERT_EQ(chmod(allowed.slave_path().c_str(), 0666), 0);
  const std::string result = robustness::RunUnprivileged([] {
    const auto start = std::chrono::steady_clock::now();
    const int32_t refused = INIT_PORT("com1", 9600, 8, 0, 1, 8000);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    const int32_t opened = INIT_PORT("com2", 9600, 8, 0, 1, 8000);
    return "com1 " + std::to_string(refused) +
           (ms < testing_support::kHangSlackMs ? " at once" : " after a wait") + ", com2 " +
           std::to_string(opened) + (ISWORKING(opened) ? " working" : "");
  });
  EXPECT_EQ(result, "com1 0 at once, com2 257 working");
  testing_support::ResetSerialLink();
}

}  // namespace
}  // namespace seriallink
