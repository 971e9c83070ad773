// The floor of the one-shot modes: a minimal program that makes the same exchanges on the same
// line as scaletest --send and --find-speed, with the same waits, and reaches the same verdicts,
// straight on the POSIX calls (no port facade, driver, lock, transcript or table). scripts/bench
// times scaletest against it.
//
//   check_floor send DEVICE SPEED CMD...   C0, then each command; one record per capture
//   check_floor find DEVICE                each speed at 8N1, 7E1, 7O1 until a clean line
//
// The waits are scaletest's: the answer to C0 may take 30 ms and four characters' line time to
// begin; a command's reply 251 ms; a reply ends at its line end, or after 100 ms of quiet (30 ms
// once the finder has seen noise), or 500 ms after it began. A reply without a decimal point or
// comma to a command is followed by a second capture, as the screen's typed command does.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Format {
  const char* name;
  tcflag_t flags;  // size and parity
  bool parity;
};
const Format kFormats[] = {
    {"8N1", CS8, false}, {"7E1", CS7 | PARENB, true}, {"7O1", CS7 | PARENB | PARODD, true}};
const int kSpeeds[] = {9600, 4800, 2400, 1200};

int64_t NowMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

speed_t SpeedCode(int speed) {
  switch (speed) {
    case 1200:
      return B1200;
    case 2400:
      return B2400;
    case 4800:
      return B4800;
    default:
      return B9600;
  }
}

void SetLine(int fd, int speed, const Format& format) {
  termios t;
  tcgetattr(fd, &t);
  cfmakeraw(&t);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB);
  t.c_cflag |= CLOCAL | CREAD | format.flags;
  t.c_iflag &= ~static_cast<tcflag_t>(INPCK | IGNPAR);
  if (format.parity) t.c_iflag |= INPCK;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  cfsetispeed(&t, SpeedCode(speed));
  cfsetospeed(&t, SpeedCode(speed));
  tcsetattr(fd, TCSANOW, &t);  // a pty refuses the data bits and parity; the rest holds
}

int Waiting(int fd) {
  int count = 0;
  return ioctl(fd, FIONREAD, &count) == 0 ? count : 0;
}

void Drain(int fd) {
  char buffer[256];
  while (Waiting(fd) > 0 && read(fd, buffer, sizeof buffer) > 0) {
  }
}

bool Printable(char c) { return c >= 32 && c < 127; }

// 'c' a clean line, 'g' garbage, 'n' nothing.
char Kind(const std::string& reply) {
  if (reply.empty()) return 'n';
  size_t end = reply.size();
  if (reply[end - 1] != '\n') return 'g';
  --end;
  if (end > 0 && reply[end - 1] == '\r') --end;
  if (end == 0) return 'g';
  for (size_t i = 0; i < end; ++i) {
    if (!Printable(reply[i])) return 'g';
  }
  return 'c';
}

bool MayBecomeClean(const std::string& reply) {
  size_t i = 0;
  while (i < reply.size() && Printable(reply[i])) ++i;
  const std::string rest = reply.substr(i);
  return rest.empty() || (i > 0 && (rest == "\r" || rest == "\r\n" || rest == "\n"));
}

struct Capture {
  std::string reply;
  int64_t first = -1;
  int64_t last = -1;
};

Capture Exchange(int fd, const std::string& line, int first_ms, int quiet_after_noise_ms) {
  const int64_t sent = NowMs();
  if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::exit(3);
  Capture capture;
  int64_t began = 0;
  bool noise = false;
  for (;;) {
    const int64_t now = NowMs();
    int64_t wait;
    if (capture.reply.empty()) {
      wait = sent + first_ms - now;
      if (wait <= 0 && Waiting(fd) == 0) break;
    } else {
      if (now - began >= 500) break;
      if (capture.reply.back() == '\n' && Waiting(fd) == 0) break;
      wait = noise ? quiet_after_noise_ms : 100;
    }
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(wait > 0 ? wait : 0)) <= 0) break;
    char buffer[256];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    const int64_t at = NowMs();
    if (capture.reply.empty()) began = at;
    if (capture.first < 0) capture.first = at - sent;
    capture.last = at - sent;
    capture.reply.append(buffer, static_cast<size_t>(n));
    noise = noise || !MayBecomeClean(capture.reply);
  }
  return capture;
}

int StartupWaitMs(int speed) { return 30 + (4 * 10 * 1000 + speed - 1) / speed; }

std::string Escaped(const std::string& bytes) {
  std::string text;
  for (const char c : bytes) {
    const unsigned char byte = static_cast<unsigned char>(c);
    char hex[8];
    if (c == '\r') {
      text += "\\r";
    } else if (c == '\n') {
      text += "\\n";
    } else if (c == '\\') {
      text += "\\\\";
    } else if (byte < 32 || byte >= 127 || c == '"') {
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      text += hex;
    } else {
      text.push_back(c);
    }
  }
  return text;
}

void PrintRecord(const std::string& command, const Capture& c) {
  const int code = c.reply.empty() ? 0 : static_cast<unsigned char>(c.reply[0]);
  const std::string first = c.first < 0 ? "-" : std::to_string(c.first);
  const std::string last = c.last < 0 ? "-" : std::to_string(c.last);
  std::printf("%s\t%s\t%zu\t%d\t%s\t%s\n", command.c_str(), Escaped(c.reply).c_str(),
              c.reply.size(), code, first.c_str(), last.c_str());
}

int Send(int fd, int speed, const std::vector<std::string>& commands) {
  SetLine(fd, speed, kFormats[0]);
  Drain(fd);
  PrintRecord("C0", Exchange(fd, "C0\r\n", StartupWaitMs(speed), 100));
  int verdict = 0;
  for (const std::string& command : commands) {
    std::vector<Capture> captures = {Exchange(fd, command + "\r\n", 251, 100)};
    if (captures[0].reply.find_first_of(".,") == std::string::npos) {
      Capture second = Exchange(fd, "", 251, 100);
      if (!second.reply.empty()) captures.push_back(second);
    }
    bool any = false;
    bool noise = false;
    for (const Capture& capture : captures) {
      PrintRecord(command, capture);
      any = any || !capture.reply.empty();
      noise = noise || Kind(capture.reply) == 'g';
    }
    if (!any) verdict = 1;
    if (noise && verdict == 0) verdict = 5;
  }
  return verdict;
}

int Find(int fd) {
  bool anything = false;
  for (const Format& format : kFormats) {
    for (const int speed : kSpeeds) {
      SetLine(fd, speed, format);
      Drain(fd);
      Exchange(fd, "C0\r\n", StartupWaitMs(speed), 30);
      const Capture probe = Exchange(fd, "SI\r\n", 251, 30);
      const char kind = Kind(probe.reply);
      const char* name = kind == 'c' ? "clean line" : kind == 'g' ? "garbage" : "nothing";
      std::printf("%d baud %s: %s\n", speed, format.name, name);
      anything = anything || kind != 'n';
      if (kind == 'c') {
        std::printf("speed=%d line=%s\n", speed, format.name);
        return 0;
      }
    }
  }
  std::printf("speed=none\n");
  return anything ? 5 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || (std::strcmp(argv[1], "send") != 0 && std::strcmp(argv[1], "find") != 0) ||
      (std::strcmp(argv[1], "send") == 0 && argc < 5)) {
    std::fprintf(stderr, "usage: check_floor send DEVICE SPEED CMD... | find DEVICE\n");
    return 2;
  }
  const int fd = open(argv[2], O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    std::perror(argv[2]);
    return 3;
  }
  const int verdict =
      std::strcmp(argv[1], "send") == 0
          ? Send(fd, std::atoi(argv[3]), std::vector<std::string>(argv + 4, argv + argc))
          : Find(fd);
  close(fd);
  return verdict;
}
