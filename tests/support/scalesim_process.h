// Runs build/scalesim as a child process for a test, and stops it again.
#pragma once

#include <string>
#include <vector>

namespace serial_test {

class ScalesimProcess {
 public:
  ScalesimProcess() = default;
  ~ScalesimProcess();
  ScalesimProcess(const ScalesimProcess&) = delete;
  ScalesimProcess& operator=(const ScalesimProcess&) = delete;

  // Starts scalesim with the arguments in the working directory and waits (up to 5 s) until
  // `link` exists. False when it did not come up.
  bool Start(const std::vector<std::string>& arguments, const std::string& link = "com1");
  // Sends SIGTERM and waits; returns the exit code (-1 when it had to be killed or was not
  // running).
  int Stop();

 private:
  int pid_ = -1;
};

// Runs scalesim to its end with the arguments; returns the exit code and its standard output.
int RunScalesim(const std::vector<std::string>& arguments, std::string* output);

}  // namespace serial_test
