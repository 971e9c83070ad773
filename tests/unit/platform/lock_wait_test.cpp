// Lock waits: a time limit ends them, a stop signal ends them at once (and still reaches whoever
// handled it before), and they block in the kernel instead of spinning. The other holder is a
// forked process; a waiter that is expected to hang runs in a child that the test can kill.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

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
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
}

File OpenTable() {
  platform::OpenFlags flags;
  flags.write = true;
  flags.create = true;
  return File::Open("t.dbf", flags);
}

// Another process holding the byte until it is told to let go (its pipe closes) or killed.
class Holder {
 public:
  explicit Holder(int64_t release_after_ms = -1) {
    int ready[2];
    EXPECT_EQ(pipe(ready), 0);
    EXPECT_EQ(pipe(stop_), 0);
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(stop_[1]);
      File file = OpenTable();
      if (!file.Lock(kAppendByte, 1, LockKind::kExclusive, false)) _exit(2);
      if (write(ready[1], "!", 1) != 1) _exit(3);
      if (release_after_ms >= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(release_after_ms));
        file.Unlock(kAppendByte, 1);
      }
      char c;
      while (read(stop_[0], &c, 1) > 0) {
      }
      _exit(0);
    }
    close(ready[1]);
    close(stop_[0]);
    char c = 0;
    EXPECT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
  }
  ~Holder() {
    close(stop_[1]);
    waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
  int stop_[2] = {-1, -1};
};

// Waits for the child up to timeout_ms; kills it when it hangs. The wait status, or -1 after a
// kill.
int WaitOrKill(pid_t child, int64_t timeout_ms) {
  const int64_t deadline = NowMs() + timeout_ms;
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (NowMs() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status;
}

class LockWait : public ::testing::Test {
 protected:
  testing_support::ScopedWorkDir dir_;
};

TEST_F(LockWait, ALimitedWaitEndsAtItsLimitWithoutSpinning) {
  Holder holder;
  File file = OpenTable();
  ASSERT_TRUE(file.valid());
  EXPECT_FALSE(file.LockWithin(kAppendByte, 1, LockKind::kExclusive, platform::kNoWait));
  EXPECT_EQ(file.error(), se::kLockViolation);

  const int64_t start = NowMs();
  const int64_t cpu_start = CpuMs();
  EXPECT_FALSE(file.LockWithin(kAppendByte, 1, LockKind::kExclusive, 1500));
  const int64_t elapsed = NowMs() - start;
  EXPECT_EQ(file.error(), se::kLockViolation);
  EXPECT_GE(elapsed, 1500);
  EXPECT_LT(elapsed, 10000);
  // Blocked in the kernel: a spinning wait would burn most of the 1.5 s.
  EXPECT_LT(CpuMs() - cpu_start, 300);
}

TEST_F(LockWait, ALimitedWaitGetsTheLockOnceItIsFree) {
  Holder holder(/*release_after_ms=*/400);
  File file = OpenTable();
  const int64_t start = NowMs();
  EXPECT_TRUE(file.LockWithin(kAppendByte, 1, LockKind::kExclusive, 30000));
  EXPECT_LT(NowMs() - start, 20000);
}

// Each wait keeps its own timer: a short wait ending on one thread must not take away the timer
// of a longer one on another, which would then sleep until the holder lets go.
TEST_F(LockWait, WaitsOnTwoThreadsEachEndAtTheirOwnLimit) {
  Holder holder(/*release_after_ms=*/8000);
  auto wait_on_thread = [](int64_t limit_ms, int64_t* elapsed_ms, bool* granted) {
    return std::thread([=] {
      File file = OpenTable();
      const int64_t start = NowMs();
      *granted = file.LockWithin(kAppendByte, 1, LockKind::kExclusive, limit_ms);
      *elapsed_ms = NowMs() - start;
    });
  };
  int64_t short_elapsed = 0, long_elapsed = 0;
  bool short_granted = true, long_granted = true;
  std::thread short_wait = wait_on_thread(300, &short_elapsed, &short_granted);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::thread long_wait = wait_on_thread(1500, &long_elapsed, &long_granted);
  short_wait.join();
  long_wait.join();
  EXPECT_FALSE(short_granted);
  EXPECT_GE(short_elapsed, 300);
  EXPECT_FALSE(long_granted) << "the long wait lasted until the holder let go";
  EXPECT_GE(long_elapsed, 1500);
  EXPECT_LT(long_elapsed, 8000);
}

// A child waits without limit for a byte the holder keeps; the test stops it with a signal. The
// child's own handler, installed with SA_RESTART as the terminal's is, stands for the program's.
TEST_F(LockWait, AStopSignalEndsAWaitAtOnceAndReachesTheProgramsHandler) {
  for (int signal_number : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(signal_number);
    Holder holder;
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    static int handler_pipe = -1;
    handler_pipe = report[1];
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      struct sigaction action = {};
      action.sa_handler = [](int n) {
        const char byte = static_cast<char>(n);
        [[maybe_unused]] ssize_t ignored = write(handler_pipe, &byte, 1);
      };
      action.sa_flags = SA_RESTART;
      sigaction(signal_number, &action, nullptr);
      File file = OpenTable();
      const bool first = file.Lock(kAppendByte, 1, LockKind::kExclusive, true);
      const int first_error = file.error();
      // Once asked to stop, no wait blocks any more.
      const bool second = file.Lock(kAppendByte, 1, LockKind::kExclusive, true);
      const int second_error = file.error();
      const bool as_expected = !first && first_error == se::kOperationAborted && !second &&
                               second_error == se::kOperationAborted;
      _exit(as_expected ? 0 : 1);
    }
    close(report[1]);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const int64_t start = NowMs();
    kill(child, signal_number);
    const int status = WaitOrKill(child, 10000);
    EXPECT_LT(NowMs() - start, 3000);
    ASSERT_NE(status, -1) << "the wait did not end";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    char byte = 0;
    EXPECT_EQ(read(report[0], &byte, 1), 1);
    EXPECT_EQ(byte, signal_number);
    close(report[0]);
  }
}

TEST_F(LockWait, AStopSignalWithItsDefaultActionStillEndsTheProcess) {
  Holder holder;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGTERM, SIG_DFL);
    File file = OpenTable();
    file.Lock(kAppendByte, 1, LockKind::kExclusive, true);
    _exit(0);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  kill(child, SIGTERM);
  const int status = WaitOrKill(child, 10000);
  ASSERT_NE(status, -1) << "the wait did not end";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
}

}  // namespace
