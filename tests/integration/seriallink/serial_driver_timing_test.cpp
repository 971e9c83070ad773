// Read time-outs of the driver, measured on a real pseudo-terminal: the total limit from the
// start of a read, the gap limit after the last byte, and a device that goes away mid-run.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>

#include "platform/pseudo_terminal.h"
#include "seriallink/serial_driver.h"
#include "tests/support/process_state.h"
#include "tests/support/temp_dir.h"
#include "tests/support/time_bounds.h"

namespace seriallink {
namespace {

using Clock = std::chrono::steady_clock;

double MsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// Processor time of the whole process in ms (user + system).
double CpuMs() { return 1000.0 * static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

class DriverTimingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::ResetSerialLink();
    ASSERT_TRUE(pty_.Create());
    ASSERT_EQ(pty_.LinkAs("com1"), 0);
    handle_ = INIT_PORT("com1", 9600, 8, 0, 1, 8000);
    ASSERT_NE(handle_, 0);
  }
  void TearDown() override { testing_support::ResetSerialLink(); }

  testing_support::ScopedWorkDir dir_;
  platform::PseudoTerminal pty_;
  int32_t handle_ = 0;
};

// Never before the limit, and no wait of the wrong order after it.
TEST_F(DriverTimingTest, SilentLineEndsTheReadAtTheTotalLimit) {
  struct Case {
    int32_t count;
    double expected_ms;
  };
  for (const Case c : {Case{1, 251}, Case{20, 270}}) {
    SCOPED_TRACE(c.count);
    double best = 1e9;
    for (int attempt = 0; attempt < 3; ++attempt) {
      std::string buffer(c.count, 'x');
      const auto start = Clock::now();
      EXPECT_EQ(INCHR(handle_, c.count, buffer.data()), 0);
      const double elapsed = MsBetween(start, Clock::now());
      EXPECT_GE(elapsed, c.expected_ms - 0.5);
      best = std::min(best, elapsed);
      EXPECT_EQ(buffer[0], '\0');
      EXPECT_EQ(buffer.substr(1), std::string(c.count - 1, 'x'));
    }
    EXPECT_LE(best, c.expected_ms + testing_support::kHangSlackMs);
    std::printf("silent read of %d: %.1f ms (limit %.0f)\n", c.count, best, c.expected_ms);
  }
}

// "A", then "B" 8 ms later (inside the gap), then silence. The writer may be scheduled late on
// a busy machine; only attempts where B really followed A within 12 ms count. The read asks for
// so many bytes that its total limit is seconds away: only the gap can end it soon. Beside each
// attempt the test times a plain wait of the gap's length: the best read must end within a few
// such waits of its second byte, which holds on a loaded machine and fails a gap of ten times
// its length.
TEST_F(DriverTimingTest, QuietGapAfterTheLastByteEndsTheRead) {
  constexpr double kGapMs = 15.0;
  constexpr int kWanted = 5;
  constexpr int kEnough = 3;
  int measured = 0;
  double best_gap = 1e9;
  double best_reference = 1e9;
  for (int attempt = 0; attempt < 80 && measured < kWanted; ++attempt) {
    const auto reference_start = Clock::now();
    std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int>(kGapMs * 1000)));
    const double reference = MsBetween(reference_start, Clock::now());
    Clock::time_point first_byte;
    Clock::time_point second_byte;
    std::thread scale([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
      first_byte = Clock::now();
      pty_.Write("A", 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(8));
      second_byte = Clock::now();
      pty_.Write("B", 1);
    });
    std::string buffer(testing_support::kLongReadCount + 1, '-');
    const int32_t got =
        INCHR(handle_, static_cast<int32_t>(testing_support::kLongReadCount), buffer.data());
    const auto end = Clock::now();
    scale.join();
    if (MsBetween(first_byte, second_byte) > 12.0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      while (INBUFSIZE(handle_) > 0) INCHR(handle_, 1, buffer.data());
      continue;
    }
    ++measured;
    EXPECT_EQ(got, 2);
    EXPECT_EQ(buffer.substr(0, 4), std::string("AB\0-", 4));
    // Never less than the gap. A read that ignored the gap would run seconds to its total limit.
    const double after_second = MsBetween(second_byte, end);
    EXPECT_GE(after_second, kGapMs - 0.5);
    EXPECT_LE(after_second, testing_support::kHangSlackMs);
    best_gap = std::min(best_gap, after_second);
    best_reference = std::min(best_reference, reference);
  }
  ASSERT_GE(measured, kEnough) << "the writer seldom managed two bytes 8 ms apart";
  std::printf("read ended %.1f ms after the second byte at best; a %.0f ms wait took %.1f ms\n",
              best_gap, kGapMs, best_reference);
  EXPECT_LE(best_gap, 3 * best_reference);
}

// The count is large enough that waiting out the total limit (3.25 s) would fail the test, and
// small enough to reach the pty's 4 KiB input buffer in one write.
TEST_F(DriverTimingTest, ReadReturnsAsSoonAsTheCountHasArrived) {
  const std::string sent(3000, 'X');
  std::thread scale([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    pty_.Write(sent.data(), sent.size());
  });
  std::string buffer(sent.size(), '-');
  const auto start = Clock::now();
  EXPECT_EQ(INCHR(handle_, static_cast<int32_t>(sent.size()), buffer.data()),
            static_cast<int32_t>(sent.size()));
  const double elapsed = MsBetween(start, Clock::now());
  scale.join();
  EXPECT_EQ(buffer, sent);
  EXPECT_LT(elapsed, testing_support::kHangSlackMs);  // about 30 ms
}

// The other end closed, as when a USB adapter is pulled: nothing waits, writes fail, and a read
// waits out its limit like a silent line instead of returning at once (so no caller spins).
TEST_F(DriverTimingTest, UnpluggedDeviceReadsAsASilentLineWithoutSpinning) {
  ASSERT_EQ(pty_.Write("Q", 1), 1);
  pty_.CloseMaster();
  EXPECT_EQ(INBUFSIZE(handle_), 0);
  EXPECT_FALSE(OUTCHR(handle_, "T\r\n", 3));
  EXPECT_TRUE(OUTBUFCLR(handle_));
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    char buffer[2] = {'-', '-'};
    const double cpu_before = CpuMs();
    const auto start = Clock::now();
    const int32_t got = INCHR(handle_, 1, buffer);
    const double elapsed = MsBetween(start, Clock::now());
    EXPECT_EQ(got, 0);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_GE(elapsed, 250.5);
    best = std::min(best, elapsed);
    EXPECT_LT(CpuMs() - cpu_before, 20.0);
  }
  EXPECT_LE(best, 251.0 + testing_support::kHangSlackMs);
  EXPECT_TRUE(ISWORKING(handle_));
  EXPECT_TRUE(UNINT_PORT(handle_));
}

// The read that finds the device gone ends then, so that its caller can tell the technician at
// once; the reads after it wait out their limit as on a silent line, so that no caller spins.
TEST_F(DriverTimingTest, UnplugDuringAReadEndsThatReadAndLaterReadsKeepTheirLimit) {
  char buffer[2];
  const double cpu_before = CpuMs();
  // Taken before the unplugging thread starts: its 50 ms cannot end before this moment + 50 ms.
  const auto start = Clock::now();
  std::thread unplug([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pty_.CloseMaster();
  });
  EXPECT_EQ(INCHR(handle_, 1, buffer), 0);
  const double found = MsBetween(start, Clock::now());
  unplug.join();
  const auto again = Clock::now();
  EXPECT_EQ(INCHR(handle_, 1, buffer), 0);
  const double later = MsBetween(again, Clock::now());
  EXPECT_GE(found, 50.0);
  EXPECT_LT(found, 250.5);  // did not wait out its limit
  EXPECT_GE(later, 250.5);
  EXPECT_LE(later, 251.0 + testing_support::kHangSlackMs);
  EXPECT_LT(CpuMs() - cpu_before, 20.0);
}

}  // namespace
}  // namespace seriallink
