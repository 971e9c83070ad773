/*
 * Ends a child with SIGTERM, polling every 10 ms so a quick exit returns early, and falls back to
 * SIGKILL.
 */
#include "tests/support/process.h"

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

namespace testing_support {

int StopChild(pid_t pid, int grace_ms) {
  kill(pid, SIGTERM);
  int status = 0;
  for (int waited = 0; waited < grace_ms; waited += 10) {
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  // Reaps the killed child, leaving no zombie.
  waitpid(pid, &status, 0);
  return -1;
}

}  // namespace testing_support
