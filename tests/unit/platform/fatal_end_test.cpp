// A fatal end gives the terminal back: each fault is made in a forked child whose standard input
// is a pseudo-terminal put in raw mode after the process was prepared, as the program does. The
// parent reads the terminal's mode through the other end once the child is gone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/release_steps.h"
#include "platform/lifecycle.h"
#include "platform/operator.h"
#include "tests/support/file_helpers.h"
#include "tests/support/process_state.h"
#include "tests/support/temp_dir.h"

namespace {

enum class Fault { kUncaughtException, kTerminate, kAbort, kSegmentationFault, kNoOperator };

struct Case {
  const char* name;
  Fault fault;
  int signal_number;     // the child still dies of it
  bool hooks_run;        // the release hooks (tables, console) had their turn
  const char* reported;  // on standard error
  const char* program = "scaletest";
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

void MakeFault(Fault fault) {
  switch (fault) {
    case Fault::kUncaughtException:
      // From a thread of its own: no handler of the test framework can catch it there.
      std::thread([] { throw std::runtime_error("out of luck"); }).join();
      break;
    case Fault::kTerminate:
      std::terminate();
    case Fault::kAbort:
      std::abort();
    case Fault::kSegmentationFault:
      raise(SIGSEGV);
      break;
    case Fault::kNoOperator:  // a fault of the program found below app/
      platform::SetOperator(nullptr);
      platform::GetOperator();
      break;
  }
}

class FatalEnd : public ::testing::TestWithParam<Case> {};

TEST_P(FatalEnd, GivesTheTerminalBackInTheModeItHadAtTheStart) {
  testing_support::ScopedWorkDir dir;
  int master = -1;
  int slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios cooked;
  ASSERT_EQ(tcgetattr(slave, &cooked), 0);
  ASSERT_TRUE(cooked.c_lflag & ICANON);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int errors = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (dup2(slave, STDIN_FILENO) < 0 || dup2(errors, STDERR_FILENO) < 0) _exit(90);
    const struct rlimit no_core = {0, 0};  // the faults are meant; leave no core file behind
    setrlimit(RLIMIT_CORE, &no_core);
    testing_support::ResetLifecycle();
    platform::AddReleaseHook(app::kReleaseConsole, [] {
      const int marker = open("released.txt", O_WRONLY | O_CREAT, 0644);
      close(marker);
    });
    platform::PrepareProcess(GetParam().program);
    termios raw = cooked;
    cfmakeraw(&raw);
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) _exit(91);
    MakeFault(GetParam().fault);
    _exit(92);
  }
  close(slave);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "wait status " << status;
  EXPECT_EQ(WTERMSIG(status), GetParam().signal_number);
  termios after;
  ASSERT_EQ(tcgetattr(master, &after), 0);
  close(master);
  EXPECT_EQ(after.c_lflag & (ECHO | ICANON | ISIG), cooked.c_lflag & (ECHO | ICANON | ISIG));
  EXPECT_EQ(after.c_iflag & ICRNL, cooked.c_iflag & ICRNL);
  EXPECT_EQ(access("released.txt", F_OK) == 0, GetParam().hooks_run);
  EXPECT_EQ(testing_support::ReadFile("stderr.txt"), GetParam().reported);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FatalEnd,
    ::testing::Values(Case{"UncaughtException", Fault::kUncaughtException, SIGABRT, true,
                           "\nscaletest: uncaught exception: out of luck\n"},
                      Case{"Terminate", Fault::kTerminate, SIGABRT, true,
                           "\nscaletest: std::terminate\n"},
                      Case{"Abort", Fault::kAbort, SIGABRT, false, ""},
                      Case{"NoOperator", Fault::kNoOperator, SIGABRT, true,
                           "\nscaletest: no operator installed\n"},
                      Case{"NoOperatorInAnotherProgram", Fault::kNoOperator, SIGABRT, true,
                           "\nscalecfg: no operator installed\n", "scalecfg"},
                      Case{"SegmentationFault", Fault::kSegmentationFault, SIGSEGV, false, ""}),
    [](const auto& test) { return std::string(test.param.name); });

// A write past the file-size limit fails with an error instead of killing the process.
TEST(FileSizeLimit, AWritePastTheLimitFailsWithEfbigInsteadOfKilling) {
  testing_support::ScopedWorkDir dir;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_DFL);  // as a shell would start the program
    platform::PrepareProcess("scaletest");
    const struct rlimit limit = {100, 100};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(90);
    const int fd = open("big", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) _exit(91);
    const std::string bytes(200, 'x');
    if (write(fd, bytes.data(), bytes.size()) != 100) _exit(92);  // up to the limit
    _exit(write(fd, bytes.data(), bytes.size()) < 0 && errno == EFBIG ? 0 : 93);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
