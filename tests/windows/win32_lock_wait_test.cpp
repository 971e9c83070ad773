// Lock waits on Windows: a time limit ends them, a stop request from the console (Ctrl+Break
// here) ends them at once, and they sleep in the system between tries instead of spinning. The
// other holder is a second open in this process, which Windows treats like another program. A stop
// request is for the rest of the process, so the test that makes one comes last.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <thread>

#include "console_events_win32.h"
#include "platform/files.h"
#include "platform/system_error.h"
#include "tests/support/temp_dir.h"

namespace {

using platform::File;
using platform::LockKind;
namespace se = platform::system_error;

constexpr int64_t kAppendByte = 1000000000;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t CpuMs() {
  FILETIME created, ended, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user);
  const auto ms = [](const FILETIME& t) {
    return ((static_cast<int64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 10000;
  };
  return ms(kernel) + ms(user);
}

File OpenTable() {
  platform::OpenFlags flags;
  flags.write = true;
  flags.create = true;
  return File::Open("t.dbf", flags);
}

class Win32LockWait : public ::testing::Test {
 protected:
  void SetUp() override {
    holder_ = OpenTable();
    ASSERT_TRUE(holder_.Lock(kAppendByte, 1, LockKind::kExclusive, false));
    waiter_ = OpenTable();
    ASSERT_TRUE(waiter_.valid());
  }

  testing_support::ScopedWorkDir dir_;
  File holder_;
  File waiter_;
};

TEST_F(Win32LockWait, ALimitedWaitEndsAtItsLimitWithoutSpinning) {
  EXPECT_FALSE(waiter_.LockWithin(kAppendByte, 1, LockKind::kExclusive, platform::kNoWait));
  EXPECT_EQ(waiter_.error(), se::kLockViolation);

  const int64_t start = NowMs();
  const int64_t cpu_start = CpuMs();
  EXPECT_FALSE(waiter_.LockWithin(kAppendByte, 1, LockKind::kExclusive, 1500));
  const int64_t elapsed = NowMs() - start;
  EXPECT_EQ(waiter_.error(), se::kLockViolation);
  EXPECT_GE(elapsed, 1500);
  EXPECT_LT(elapsed, 10000);
  // Asleep between tries: a spinning wait would burn most of the 1.5 s.
  EXPECT_LT(CpuMs() - cpu_start, 300);
}

TEST_F(Win32LockWait, AWaitGetsTheLockOnceItIsFree) {
  const int64_t start = NowMs();
  std::thread release([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    holder_.Unlock(kAppendByte, 1);
  });
  EXPECT_TRUE(waiter_.LockWithin(kAppendByte, 1, LockKind::kExclusive, platform::kWaitForever));
  const int64_t elapsed = NowMs() - start;
  release.join();
  EXPECT_GE(elapsed, 400);
  EXPECT_LT(elapsed, 20000);
}

// Wine delivers no console event that a test could send (GenerateConsoleCtrlEvent fails without
// a real console), so the test calls the back end's handler as the system would.
TEST_F(Win32LockWait, AStopRequestEndsAWaitAtOnceAndEveryLaterOne) {
  int64_t sent_at = 0;
  std::thread stop([&sent_at] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    sent_at = NowMs();
    // Nobody claimed the requests: the system's own handling still comes after.
    EXPECT_FALSE(platform::win32::HandleConsoleEvent(CTRL_BREAK_EVENT));
  });
  const bool first = waiter_.LockWithin(kAppendByte, 1, LockKind::kExclusive, 20000);
  const int64_t ended_at = NowMs();
  stop.join();
  EXPECT_FALSE(first);
  EXPECT_EQ(waiter_.error(), se::kOperationAborted);
  EXPECT_LT(ended_at - sent_at, 3000);
  EXPECT_EQ(platform::win32::StopSignal(), platform::win32::kBreakSignal);
  const int64_t start = NowMs();
  EXPECT_FALSE(waiter_.LockWithin(kAppendByte, 1, LockKind::kExclusive, 20000));
  EXPECT_EQ(waiter_.error(), se::kOperationAborted);
  EXPECT_LT(NowMs() - start, 3000);
}

}  // namespace
