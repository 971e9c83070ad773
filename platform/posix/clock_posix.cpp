/*
 * Supplies one shared clock giving monotonic milliseconds and the wall time as local calendar
 * fields.
 */
#include <sys/time.h>
#include <time.h>

#include "platform/clock.h"
#include "platform/deadline.h"

namespace platform {
namespace {

class PosixClock : public Clock {
 public:
  int64_t MonotonicMs() override { return MonotonicMsNow(); }

  LocalTime Now() override {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm parts;
    localtime_r(&ts.tv_sec, &parts);
    LocalTime t;
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 become 2024 and 1.
    t.year = parts.tm_year + 1900;
    t.month = parts.tm_mon + 1;
    t.day = parts.tm_mday;
    t.hour = parts.tm_hour;
    t.minute = parts.tm_min;
    t.second = parts.tm_sec;
    // Truncated, so 999999999 ns gives 999, never 1000.
    t.millisecond = static_cast<int>(ts.tv_nsec / 1000000);
    return t;
  }
};

}  // namespace

Clock& SystemClock() {
  static PosixClock clock;
  return clock;
}

}  // namespace platform
