// A real process that opens a device and takes its flock, as picocom and tio do, until the
// object ends.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace testing_support {

class DeviceLocker {
 public:
  explicit DeviceLocker(const std::string& device) {
    int ready[2];
    if (pipe(ready) != 0) return;
    if (pipe(hold_) != 0) {
      close(ready[0]);
      close(ready[1]);
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(hold_[1]);
      const int fd = open(device.c_str(), O_RDWR | O_NOCTTY);
      const char ok = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? '!' : '?';
      if (write(ready[1], &ok, 1) != 1) _exit(1);
      char c;
      while (read(hold_[0], &c, 1) > 0) {
      }
      _exit(0);
    }
    close(ready[1]);
    close(hold_[0]);
    char c = 0;
    locked_ = pid_ > 0 && read(ready[0], &c, 1) == 1 && c == '!';
    close(ready[0]);
  }
  ~DeviceLocker() {
    close(hold_[1]);  // the child sees the end and goes
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  DeviceLocker(const DeviceLocker&) = delete;
  DeviceLocker& operator=(const DeviceLocker&) = delete;

  pid_t pid() const { return pid_; }
  bool locked() const { return locked_; }

 private:
  int hold_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool locked_ = false;
};

}  // namespace testing_support
