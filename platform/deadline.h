// The one clock of the waits inside platform/: the system's monotonic clock (never the program's
// substitutable Clock: a wait in the operating system takes real time), and deadlines on it. Both
// back ends use it for read, connect, lock and key waits.
#pragma once

#include <chrono>
#include <cstdint>

namespace platform {

// Nanoseconds on the system's monotonic clock; only differences mean anything.
inline int64_t MonotonicNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

inline int64_t MonotonicMsNow() { return MonotonicNs() / 1000000; }

// A point in time by which a wait must end, or never.
class Deadline {
 public:
  // In ms milliseconds from now; a negative ms never comes.
  static Deadline In(int64_t ms) {
    return ms < 0 ? Deadline() : Deadline(MonotonicNs() + ms * 1000000);
  }
  static Deadline AtNs(int64_t monotonic_ns) { return Deadline(monotonic_ns); }
  static Deadline Never() { return Deadline(); }

  bool never() const { return never_; }
  int64_t ns() const { return at_ns_; }
  bool Passed() const { return !never_ && MonotonicNs() >= at_ns_; }
  // Nanoseconds left, 0 once passed, -1 for never.
  int64_t RemainingNs() const {
    if (never_) return -1;
    const int64_t left = at_ns_ - MonotonicNs();
    return left > 0 ? left : 0;
  }
  // Milliseconds left, rounded up so that a wait for them never ends before the deadline; 0 once
  // passed, -1 for never.
  int64_t RemainingMs() const {
    const int64_t left = RemainingNs();
    return left < 0 ? -1 : (left + 999999) / 1000000;
  }

 private:
  Deadline() = default;
  explicit Deadline(int64_t at_ns) : at_ns_(at_ns), never_(false) {}

  int64_t at_ns_ = 0;
  bool never_ = true;
};

}  // namespace platform
