// A clock that moves only when told to, for tests: waits advance it instead of sleeping, and its
// time of day can be set to cross midnight or to fix the seconds that scratch names use.
#pragma once

#include <cstdint>

#include "platform/clock.h"

namespace platform {

// A clock that moves only when told to. Its time of day advances with the monotonic time.
class FakeClock : public Clock {
 public:
  explicit FakeClock(LocalTime start = {2026, 1, 1, 12, 0, 0, 0}) : start_(start) {}
  int64_t MonotonicMs() override { return elapsed_ms_; }
  LocalTime Now() override;
  // Waits move it on instead of sleeping (the headless presenter's waits).
  virtual void Advance(int64_t ms) { elapsed_ms_ += ms; }
  void SetTimeOfDay(LocalTime time) {
    start_ = time;
    base_ms_ = elapsed_ms_;
  }

 private:
  LocalTime start_;
  int64_t elapsed_ms_ = 0;
  int64_t base_ms_ = 0;
};

}  // namespace platform
