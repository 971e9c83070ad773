#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "console_list.h"
#include "errno_map.h"
#include "line_settings_posix.h"
#include "platform/ascii.h"
#include "platform/deadline.h"
#include "platform/file_name.h"
#include "platform/serial.h"
#include "platform/system_error.h"
#include "platform/wait_hook.h"
#include "platform/whole_file.h"

namespace platform {
namespace {

// The descriptor inside a portable object's handle.
int Fd(NativeHandle handle) { return static_cast<int>(handle); }

constexpr int64_t kNsPerMs = 1000000;

struct timespec ToTimespec(int64_t ns) {
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(ns / 1000000000);
  ts.tv_nsec = static_cast<long>(ns % 1000000000);
  return ts;
}

// Waits for the events on fd until the monotonic deadline. Returns the revents seen, 0 when the
// deadline passed, or -1 on failure (errno set). A negative fd just sleeps.
int WaitFor(int fd, short events, int64_t deadline_ns) {
  BeforeWait();
  for (;;) {
    const int64_t left = deadline_ns - MonotonicNs();
    if (left <= 0) return 0;
    struct pollfd pfd = {fd, events, 0};
    const struct timespec timeout = ToTimespec(left);
    const int n = ppoll(&pfd, fd >= 0 ? 1 : 0, &timeout, nullptr);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n > 0) return pfd.revents;
  }
}

struct SpeedEntry {
  int32_t baud;
  speed_t code;
};

constexpr SpeedEntry kSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

bool SpeedCode(int32_t baud, speed_t* code) {
  for (const SpeedEntry& entry : kSpeeds) {
    if (entry.baud == baud) {
      *code = entry.code;
      return true;
    }
  }
  return false;
}

int32_t BaudOf(speed_t code) {
  for (const SpeedEntry& entry : kSpeeds) {
    if (entry.code == code) return entry.baud;
  }
  return 0;
}

tcflag_t SizeFlag(uint8_t byte_size) {
  switch (byte_size) {
    case 5:
      return CS5;
    case 6:
      return CS6;
    case 7:
      return CS7;
    default:
      return CS8;
  }
}

uint8_t SizeOf(tcflag_t cflag) {
  switch (cflag & CSIZE) {
    case CS5:
      return 5;
    case CS6:
      return 6;
    case CS7:
      return 7;
    default:
      return 8;
  }
}

tcflag_t ParityFlags(uint8_t parity) {
  switch (parity) {
    case kParityOdd:
      return PARENB | PARODD;
    case kParityEven:
      return PARENB;
    case kParityMark:
      return PARENB | PARODD | CMSPAR;  // "sticky" parity, always 1
    default:
      return 0;
  }
}

uint8_t ParityOf(tcflag_t cflag) {
  if ((cflag & PARENB) == 0) return kParityNone;
  if ((cflag & CMSPAR) != 0) return kParityMark;  // space parity is not offered
  return (cflag & PARODD) != 0 ? kParityOdd : kParityEven;
}

// Names a UUCP lock file may have for the device: LCK.. followed by the path below /dev with
// "/" turned into "_" (ttyUSB0, pts_3; minicom, ser2net), and by the last part of the path.
std::vector<std::string> UucpLockFiles(const std::string& device_path) {
  std::vector<std::string> names;
  char* resolved = realpath(device_path.c_str(), nullptr);
  if (resolved == nullptr) return names;
  std::string real(resolved);
  std::free(resolved);
  std::string below_dev = real.rfind("/dev/", 0) == 0 ? real.substr(5) : real;
  std::string base = real.substr(real.rfind('/') + 1);
  for (char& c : below_dev) {
    if (c == '/') c = '_';
  }
  names.push_back("/var/lock/LCK.." + below_dev);
  if (base != below_dev) names.push_back("/var/lock/LCK.." + base);
  return names;
}

// The process id stored in a lock file: ten ASCII digits and a line end (HDB style), or a
// binary integer of four bytes (old style). 0 when there is none.
pid_t LockOwner(const std::string& lock_file) {
  const int fd = ::open(lock_file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return 0;
  char text[64];
  const ssize_t n = ::read(fd, text, sizeof(text) - 1);
  ::close(fd);
  if (n <= 0) return 0;
  if (n == 4 && !ascii::IsDigit(text[0]) && text[0] != ' ') {
    int32_t binary;
    std::memcpy(&binary, text, sizeof(binary));
    return binary;
  }
  text[n] = '\0';
  char* end = nullptr;
  const long pid = std::strtol(text, &end, 10);
  return end != text && pid > 0 && pid <= INT_MAX ? static_cast<pid_t>(pid) : 0;
}

// True when a lock file names a process that is still running (stale files are ignored).
bool HeldByUucpLock(const std::string& device_path) {
  for (const std::string& lock_file : UucpLockFiles(device_path)) {
    const pid_t owner = LockOwner(lock_file);
    if (owner <= 0 || owner == getpid()) continue;
    if (kill(owner, 0) == 0 || errno == EPERM) return true;
  }
  return false;
}

// The whole of a small system file (its first 64 KiB of a larger one), or as much of it as could be
// read.
std::string ReadSmallFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string();
  std::string text;
  ReadUpTo(&text, 65535, [fd](char* buffer, size_t length, int64_t) {
    return static_cast<int64_t>(::read(fd, buffer, length));
  });
  ::close(fd);
  return text;
}

bool IsSystemConsole(const std::string& device_path) {
  struct stat info;
  if (stat(device_path.c_str(), &info) != 0 || !S_ISCHR(info.st_mode)) return false;
  if (info.st_rdev == makedev(5, 1)) return true;  // /dev/console itself
  std::string name;
  if (char* resolved = realpath(device_path.c_str(), nullptr); resolved != nullptr) {
    name = resolved;
    std::free(resolved);
    if (name.rfind("/dev/", 0) == 0) name.erase(0, 5);
  }
  for (const std::string& file : ConsoleListFilesInForce()) {
    std::istringstream lines(ReadSmallFile(file));
    for (std::string line; std::getline(lines, line);) {
      if (ConsoleListNamesDevice(line, name, info.st_rdev)) return true;
    }
  }
  return false;
}

// Pseudo-terminal slaves (Unix98 majors 136-143) carry bytes, not bits: the kernel keeps them at
// eight data bits without parity whatever is asked, so those two cannot be checked there.
bool IsPseudoTerminal(int fd) {
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode)) return false;
  const unsigned int device_major = major(info.st_rdev);
  return device_major >= 136 && device_major <= 143;
}

}  // namespace

std::string SerialDevicePath(std::string_view name) {
  const int number = ComPortNumber(name);
  // Other names are device paths given by the caller, used as they are (the file-name rule
  // would lower-case /dev/ttyUSB0).
  if (number < 0) return std::string(name);
  if (number == 0) return std::string();
  if (std::optional<std::string> device = PortDevice()) return std::move(*device);
  const std::string entry = HostPath("com" + std::to_string(number));
  struct stat info;
  if (lstat(entry.c_str(), &info) == 0) return entry;
  return "/dev/ttyS" + std::to_string(number - 1);
}

std::optional<std::string> SerialLinkTarget(std::string_view path) {
  const std::string link(path);
  std::string target(256, '\0');
  for (;;) {
    const ssize_t length = readlink(link.c_str(), target.data(), target.size());
    if (length < 0) return std::nullopt;
    if (static_cast<size_t>(length) < target.size()) {
      target.resize(static_cast<size_t>(length));
      return target;
    }
    target.resize(target.size() * 2);  // perhaps cut short: read again with more room
  }
}

void SerialDevice::Fail(const char* operation, int native) {
  // A port held by another program: the code the suite's home platform gives for it.
  const int code = native == EBUSY ? system_error::kAccessDenied : SystemErrorFromErrno(native);
  error_ = SystemError{code, native, operation, name_};
}

bool SerialDevice::Open(std::string_view name) {
  Close();
  hung_up_ = false;
  hang_up_reason_ = {};
  name_ = std::string(name);
  const std::string path = SerialDevicePath(name);
  if (path.empty()) {
    Fail("open", ENOENT);
    return false;
  }
  if (HeldByUucpLock(path) || IsSystemConsole(path)) {
    Fail("open", EBUSY);
    return false;
  }
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    Fail("open", errno);
    return false;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    Fail("open", errno == EWOULDBLOCK ? EBUSY : errno);
    ::close(fd);
    return false;
  }
  // Keeps other opens out at the tty level too. Not a tty: the settings step reports that.
  ioctl(fd, TIOCEXCL);
  handle_ = fd;
  return true;
}

void SerialDevice::MarkHungUp(const char* operation, int native) {
  hung_up_ = true;
  Fail(operation, native);
  hang_up_reason_ = error_;
}

namespace {

// Errors of a tty that has gone for good: hung up, or its device removed.
bool IsGone(int native) { return native == EIO || native == ENXIO || native == ENODEV; }

}  // namespace

bool ReadLineSettings(int fd, SerialLineSettings* settings) {
  struct termios t;
  if (tcgetattr(fd, &t) != 0) return false;
  settings->baud_rate = BaudOf(cfgetospeed(&t));
  settings->byte_size = SizeOf(t.c_cflag);
  settings->parity = ParityOf(t.c_cflag);
  settings->stop_bits = (t.c_cflag & CSTOPB) != 0 ? kTwoStopBits : kOneStopBit;
  return true;
}

bool SerialDevice::GetSettings(SerialLineSettings* settings) {
  if (!ReadLineSettings(Fd(handle_), settings)) {
    Fail("get settings", errno);
    return false;
  }
  return true;
}

bool SerialDevice::ApplySettings(const SerialLineSettings& settings) {
  speed_t speed;
  if (!SpeedCode(settings.baud_rate, &speed) || settings.byte_size < 5 || settings.byte_size > 8 ||
      settings.parity > kParityEven || settings.stop_bits > kTwoStopBits) {
    Fail("set settings", EINVAL);
    return false;
  }
  struct termios t;
  if (tcgetattr(Fd(handle_), &t) != 0) {
    Fail("set settings", errno);
    return false;
  }
  cfmakeraw(&t);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
  t.c_cflag |= CLOCAL | CREAD | SizeFlag(settings.byte_size) | ParityFlags(settings.parity);
  // With a parity the receiver checks it, and a character that fails reads as a zero byte (as a
  // framing error does): a line at the wrong parity shows as noise, not as text that looks right.
  t.c_iflag &= ~static_cast<tcflag_t>(INPCK | IGNPAR);
  if (settings.parity != kParityNone) t.c_iflag |= INPCK;
  // A termios line knows one or two stop bits only: one and a half is sent as two, which a
  // receiver expecting one and a half accepts.
  if (settings.stop_bits != kOneStopBit) t.c_cflag |= CSTOPB;
  // Reads are timed with poll deadlines; the tty itself never waits.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  // On a pty the C library reports the kernel's fixed 8 bits as EINVAL after applying the rest;
  // the read-back below decides there.
  const bool pty = IsPseudoTerminal(Fd(handle_));
  if (tcsetattr(Fd(handle_), TCSANOW, &t) != 0 && !(pty && errno == EINVAL)) {
    Fail("set settings", errno);
    return false;
  }
  // tcsetattr succeeds when any part of the change was made: check the parts that matter.
  struct termios back;
  if (tcgetattr(Fd(handle_), &back) != 0) {
    Fail("set settings", errno);
    return false;
  }
  tcflag_t checked = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CREAD | CLOCAL;
  if (pty) checked &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  if (cfgetospeed(&back) != speed || (back.c_cflag & checked) != (t.c_cflag & checked)) {
    Fail("set settings", EINVAL);
    return false;
  }
  return true;
}

int64_t SerialDevice::Write(const void* data, size_t length, int64_t timeout_ms) {
  if (hung_up_) {
    Fail("write", EIO);
    return -1;
  }
  const int64_t deadline = MonotonicNs() + timeout_ms * kNsPerMs;
  const char* bytes = static_cast<const char*>(data);
  size_t done = 0;
  while (done < length) {
    const ssize_t n = ::write(Fd(handle_), bytes + done, length - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      if (IsGone(errno)) {
        MarkHungUp("write", errno);
      } else {
        Fail("write", errno);
      }
      return -1;
    }
    const int events = WaitFor(Fd(handle_), POLLOUT, deadline);
    if (events < 0) {
      Fail("write", errno);
      return -1;
    }
    if (events == 0) break;  // time-out: what was accepted counts
    if ((events & (POLLHUP | POLLERR)) != 0 && (events & POLLOUT) == 0) {
      MarkHungUp("write", EIO);
      return -1;
    }
  }
  return static_cast<int64_t>(done);
}

int64_t SerialDevice::Read(void* buffer, size_t length, const SerialTimeouts& timeouts) {
  const int64_t start = MonotonicNs();
  const int64_t total_deadline = start + (static_cast<int64_t>(timeouts.read_total_constant) +
                                          static_cast<int64_t>(timeouts.read_total_multiplier) *
                                              static_cast<int64_t>(length)) *
                                             kNsPerMs;
  const int64_t gap = static_cast<int64_t>(timeouts.read_interval) * kNsPerMs;
  char* bytes = static_cast<char*>(buffer);
  size_t got = 0;
  int64_t last_byte = 0;
  while (got < length) {
    int64_t deadline = total_deadline;
    if (got > 0 && gap > 0 && last_byte + gap < deadline) deadline = last_byte + gap;
    if (hung_up_) {
      // A device that went away behaves as a silent line, so that no caller spins on it.
      WaitFor(-1, 0, deadline);
      break;
    }
    const int events = WaitFor(Fd(handle_), POLLIN, deadline);
    if (events < 0) {
      Fail("read", errno);
      return -1;
    }
    if (events == 0) break;
    if ((events & POLLNVAL) != 0) {
      Fail("read", EBADF);
      return -1;
    }
    const ssize_t n = ::read(Fd(handle_), bytes + got, length - got);
    if (n > 0) {
      got += static_cast<size_t>(n);
      last_byte = MonotonicNs();
    } else if (n == 0 || IsGone(errno)) {
      // The read that finds the device gone ends at once: its caller learns of it now.
      MarkHungUp("read", n == 0 ? EIO : errno);
      break;
    } else if (errno != EAGAIN && errno != EINTR) {
      Fail("read", errno);
      return -1;
    }
  }
  return static_cast<int64_t>(got);
}

int64_t SerialDevice::InputCount() {
  if (hung_up_) return 0;
  int count = 0;
  if (ioctl(Fd(handle_), FIONREAD, &count) != 0) {
    if (IsGone(errno)) {
      MarkHungUp("count", errno);
      return 0;
    }
    Fail("count", errno);
    return -1;
  }
  return count;
}

bool SerialDevice::PurgeOutput() {
  if (hung_up_) return true;  // nothing can be waiting to go out any more
  if (tcflush(Fd(handle_), TCOFLUSH) != 0) {
    Fail("purge", errno);
    return false;
  }
  return true;
}

bool SerialDevice::Close() {
  if (handle_ == kNoHandle) return true;
  // The exclusive flag stays on the tty while anyone else keeps it open (a simulator holding
  // its pty, for one): clear it, or nobody but root could open the device again.
  ioctl(Fd(handle_), TIOCNXCL);
  const int fd = Fd(std::exchange(handle_, kNoHandle));
  // Linux releases the descriptor even when close reports an error; retrying could close a
  // descriptor reused meanwhile, so the device counts as closed either way.
  if (::close(fd) != 0) Fail("close", errno);
  return true;
}

}  // namespace platform
