// Facade reads on a real pseudo-terminal: what a short read and a silent line give.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "seriallink/port_facade.h"
#include "tests/support/time_bounds.h"
#include "tests/support/port_fixture.h"

namespace seriallink {
namespace {

using Clock = std::chrono::steady_clock;
using seriallink_test::PortTest;
using FacadeReadTest = PortTest;

TEST_F(FacadeReadTest, ShortReadGivesTheBytesAZeroByteAndSpaces) {
  platform::PseudoTerminal& scale = AddScale(1);
  ASSERT_TRUE(COM_OPEN(1, 1000));
  ASSERT_TRUE(COM_INIT(1, 9600, "N", 8, 1));
  ASSERT_EQ(scale.Write("A", 1), 1);
  EXPECT_EQ(COM_READ(1, 3), std::string("A\0 ", 3));

  // Never before 251 ms, and no wait of the wrong order after it.
  double best = 1e9;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const auto start = Clock::now();
    EXPECT_EQ(COM_READ(1, 1), std::string(1, '\0'));
    const double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    EXPECT_GE(elapsed, 250.5);
    best = std::min(best, elapsed);
  }
  EXPECT_LE(best, 251.0 + testing_support::kHangSlackMs);
  EXPECT_EQ(INBYTE(1), 0);  // nothing arrived: the zero byte
}

}  // namespace
}  // namespace seriallink
