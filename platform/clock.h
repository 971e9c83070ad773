// Time: a monotonic clock for waits and time-outs, and the local time of day for reply windows
// and log lines. One clock in force; tests substitute a fake clock (tests/support) to cross
// midnight or to count waits without sleeping.
#pragma once

#include <cstdint>

namespace platform {

struct LocalTime {
  int year = 0;   // four digits
  int month = 0;  // 1-12
  int day = 0;    // 1-31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;

  // hours * 3600 + minutes * 60 + seconds + milliseconds / 1000
  double SecondsSinceMidnight() const {
    return hour * 3600.0 + minute * 60.0 + second + millisecond / 1000.0;
  }
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds on a clock that never jumps; only differences mean anything.
  virtual int64_t MonotonicMs() = 0;
  virtual LocalTime Now() = 0;
};

// The clock in force: the system clock (in the test build, unless a test installed another
// through platform/testing/hooks.h).
Clock& GetClock();

}  // namespace platform
