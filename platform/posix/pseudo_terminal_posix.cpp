#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "line_settings_posix.h"
#include "platform/deadline.h"
#include "platform/pseudo_terminal.h"

namespace platform {
namespace {

// Waits for events on fd for at most timeout_ms (negative: without limit). Returns revents, 0
// after the time-out, -1 on failure (EINTR included, so a stop signal ends the wait).
int WaitOn(int fd, short events, int timeout_ms) {
  const int64_t deadline = MonotonicMicros() + static_cast<int64_t>(timeout_ms) * 1000;
  for (;;) {
    struct pollfd pfd = {fd, events, 0};
    int wait_ms = -1;
    if (timeout_ms >= 0) {
      const int64_t left = deadline - MonotonicMicros();
      if (left <= 0) return 0;
      wait_ms = static_cast<int>((left + 999) / 1000);
    }
    const int n = poll(&pfd, 1, wait_ms);
    if (n < 0) return -1;
    if (n > 0) return pfd.revents;
  }
}

}  // namespace

PseudoTerminal::~PseudoTerminal() {
  if (!link_.empty()) {
    // Only remove the link when it still points at this pty (a later run may have replaced it).
    char target[256];
    const ssize_t n = readlink(link_.c_str(), target, sizeof(target) - 1);
    if (n > 0 && std::string(target, static_cast<size_t>(n)) == slave_path_) unlink(link_.c_str());
  }
  CloseMaster();
  if (slave_ >= 0) close(slave_);
}

bool PseudoTerminal::Create() {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) {
    error_ = errno;
    return false;
  }
  char name[128];
  if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof(name)) != 0) {
    error_ = errno;
    close(master);
    return false;
  }
  const int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) {
    error_ = errno;
    close(master);
    return false;
  }
  struct termios t;
  if (tcgetattr(slave, &t) == 0) {
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    tcsetattr(slave, TCSANOW, &t);
  }
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  master_ = master;
  slave_ = slave;
  slave_path_ = name;
  return true;
}

int64_t PseudoTerminal::Write(const void* data, size_t length, int timeout_ms) {
  const char* bytes = static_cast<const char*>(data);
  const int64_t deadline = MonotonicMicros() + static_cast<int64_t>(timeout_ms) * 1000;
  size_t done = 0;
  while (done < length && master_ >= 0) {
    const ssize_t n = write(master_, bytes + done, length - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) {
      error_ = errno;
      return -1;
    }
    const int64_t left_ms = (deadline - MonotonicMicros()) / 1000;
    if (left_ms <= 0) break;
    if (WaitOn(master_, POLLOUT, static_cast<int>(left_ms)) < 0 && errno != EINTR) {
      error_ = errno;
      return -1;
    }
  }
  return static_cast<int64_t>(done);
}

int64_t PseudoTerminal::Read(void* buffer, size_t length, int timeout_ms) {
  if (master_ < 0) {
    error_ = EBADF;
    return -1;
  }
  const int events = WaitOn(master_, POLLIN, timeout_ms);
  if (events < 0 && errno == EINTR) return 0;
  if (events < 0) {
    error_ = errno;
    return -1;
  }
  if (events == 0) return 0;
  const ssize_t n = read(master_, buffer, length);
  if (n < 0) {
    error_ = errno;
    return errno == EAGAIN ? 0 : -1;
  }
  return n;
}

bool PseudoTerminal::GetLineSettings(SerialLineSettings* settings) {
  struct termios t;
  if (!ReadLineSettings(slave_, settings) || tcgetattr(slave_, &t) != 0) {
    error_ = errno;
    return false;
  }
  // The kernel keeps a pty at 8 data bits without parity whatever is asked; the parity check on
  // input and the odd-parity flag stay as set, and tell the parity the program asked for.
  if (settings->parity == kParityNone && (t.c_iflag & INPCK) != 0) {
    settings->byte_size = 7;
    settings->parity = (t.c_cflag & PARODD) == 0   ? kParityEven
                       : (t.c_cflag & CMSPAR) != 0 ? kParityMark
                                                   : kParityOdd;
  }
  return true;
}

int PseudoTerminal::LinkAs(const std::string& link) {
  struct stat info;
  if (lstat(link.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) unlink(link.c_str());
  if (symlink(slave_path_.c_str(), link.c_str()) != 0) return errno;
  link_ = link;
  return 0;
}

void PseudoTerminal::CloseMaster() {
  if (master_ >= 0) close(std::exchange(master_, -1));
}

// The wait clock is CLOCK_MONOTONIC, which SleepUntilMicros sleeps on.
int64_t MonotonicMicros() { return MonotonicNs() / 1000; }

bool SleepUntilMicros(int64_t deadline) {
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(deadline / 1000000);
  ts.tv_nsec = static_cast<long>(deadline % 1000000) * 1000;
  return clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == 0;
}

}  // namespace platform
