#include "tests/support/fake_clock.h"

namespace platform {

LocalTime FakeClock::Now() {
  LocalTime t = start_;
  int64_t ms = static_cast<int64_t>(t.hour) * 3600000 + t.minute * 60000 + t.second * 1000 +
               t.millisecond + (elapsed_ms_ - base_ms_);
  const int64_t kDay = 86400000;
  int64_t days = ms / kDay;
  ms %= kDay;
  // Day arithmetic stays simple: tests cross at most a midnight or two within one month.
  t.day += static_cast<int>(days);
  t.hour = static_cast<int>(ms / 3600000);
  t.minute = static_cast<int>(ms / 60000 % 60);
  t.second = static_cast<int>(ms / 1000 % 60);
  t.millisecond = static_cast<int>(ms % 1000);
  return t;
}

}  // namespace platform
