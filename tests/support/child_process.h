// Runs a helper program (ser2net, scalesim) as a child process of a test and stops it again when
// the object ends. Its standard output and error go to a file, for the test's failure messages.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts the program (a path, see FindProgram) with the arguments; its output goes to
  // output_file. False when it could not be started.
  bool Start(const std::vector<std::string>& command, const std::string& output_file);
  bool running();
  // SIGTERM, then SIGKILL after a second; returns the exit status or -1.
  int Stop();

 private:
  int pid_ = -1;
};

// The path of an executable of that name on PATH, or in /usr/sbin and /sbin (where ser2net lives
// and an ordinary user's PATH may not look); "" when there is none.
std::string FindProgram(const std::string& name);

}  // namespace testing_support
