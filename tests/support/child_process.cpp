/*
 * Start launches a program with posix_spawn and records its pid; running and Stop both work from
 * that pid. A negative pid_ means there is no child to wait for, and both reset it once they are
 * done with the child, so a number the system may reuse is not touched again. FindProgram supplies
 * full paths, as posix_spawn does not search PATH.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "tests/support/process.h"

extern char** environ;

namespace testing_support {

ChildProcess::~ChildProcess() { Stop(); }

bool ChildProcess::Start(const std::vector<std::string>& command, const std::string& output_file) {
  std::vector<char*> argv;
  for (const std::string& part : command) argv.push_back(const_cast<char*>(part.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  // File actions run in order, so stderr joins the output file just opened as stdout.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  pid_ = pid;
  return true;
}

bool ChildProcess::running() {
  if (pid_ < 0) return false;
  int status = 0;
  // With WNOHANG a live child yields 0; an ended one is reaped here, after which Stop returns -1.
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

int ChildProcess::Stop() {
  if (pid_ < 0) return -1;
  const int code = testing_support::StopChild(pid_, 1000);
  pid_ = -1;
  return code;
}

std::string FindProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0 ? name : "";
  const char* path = std::getenv("PATH");
  // An unset PATH gives ":/usr/sbin:/sbin", whose empty first entry the loop skips.
  std::string dirs = std::string(path ? path : "") + ":/usr/sbin:/sbin";
  std::stringstream list(dirs);
  std::string dir;
  while (std::getline(list, dir, ':')) {
    if (dir.empty()) continue;
    std::string candidate = dir + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

}  // namespace testing_support
