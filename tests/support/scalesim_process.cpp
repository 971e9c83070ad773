/*
 * Runs the simulator by fork and execv, either in the background or to its end. Start treats the
 * appearance of the link as the sign of readiness, and Stop ends and reaps the child. RunScalesim
 * instead collects both output streams through one pipe.
 */
#include "tests/support/scalesim_process.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace serial_test {
namespace {

std::string ScalesimPath() { return testing_support::BuildDir() + "/scalesim"; }

[[noreturn]] void Exec(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  std::string path = ScalesimPath();
  argv.push_back(path.data());
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  execv(path.c_str(), argv.data());
  // Reached only when execv fails; _exit skips the exit handlers and stdio buffers copied from the
  // test process.
  _exit(127);
}

}  // namespace

ScalesimProcess::~ScalesimProcess() { Stop(); }

bool ScalesimProcess::Start(const std::vector<std::string>& arguments, const std::string& link) {
  pid_ = fork();
  if (pid_ == 0) Exec(arguments);
  if (pid_ < 0) return false;
  for (int i = 0; i < 500; ++i) {
    struct stat info;
    // lstat looks at the link itself, so its target need not be reachable.
    if (lstat(link.c_str(), &info) == 0) return true;
    int status;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // Already reaped, so Stop must not signal this pid.
      pid_ = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The child may still run here; pid_ is kept so that Stop or the destructor ends it.
  return false;
}

int ScalesimProcess::Stop() {
  if (pid_ <= 0) return -1;
  const int code = testing_support::StopChild(pid_, 3000);
  pid_ = -1;
  return code;
}

int RunScalesim(const std::vector<std::string>& arguments, std::string* output) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipe_fds[1], 1);
    dup2(pipe_fds[1], 2);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    Exec(arguments);
  }
  // While the parent holds a write end, the read loop would never see the end of the output.
  close(pipe_fds[1]);
  char buffer[4096];
  ssize_t n;
  while ((n = read(pipe_fds[0], buffer, sizeof(buffer))) > 0) output->append(buffer, n);
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace serial_test
