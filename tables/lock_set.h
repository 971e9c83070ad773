// The byte-range locks one open table file holds, each kept as the exact range it was taken
// with. The two systems disagree about overlapping ranges on one handle: Linux merges and splits
// them (unlocking a range drops every byte of it, bytes of other locks included), Windows refuses
// a lock that overlaps one the same handle holds and unlocks only exact ranges. The lock protocol
// never needs an overlap, so a LockSet never asks for one: a request that would overlap a held
// range is a broken protocol and ends the program loudly. A release then unlocks exactly the
// range taken, which both systems do alike. The owner of the file owns its LockSet; the two are
// used together.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/files.h"

namespace tables {

// Every byte-range lock of the table layer is asked for here. A system that cannot lock per open
// file at all (platform's kInvalidParameter) ends the program loudly: going on without the
// protocol, or with locks that the process owns, would silently break it between workareas.
bool TakeLock(platform::File& file, int64_t start, int64_t length, platform::LockKind kind,
              int64_t wait_ms);

class LockSet {
 public:
  struct Range {
    int64_t start = 0;
    int64_t length = 0;
    platform::LockKind kind = platform::LockKind::kExclusive;
  };

  // Takes the lock; on success the range is listed. wait=false fails at once when held elsewhere.
  // A range that overlaps a listed one (the same range included) is never sent to the system.
  bool Acquire(platform::File& file, int64_t start, int64_t length, platform::LockKind kind,
               bool wait);
  // Unlocks and forgets the listed entry of exactly this range. A range that is not listed is
  // left alone.
  void Release(platform::File& file, int64_t start, int64_t length);
  // Lists a lock the file already holds (taken before the file became this set's), without asking
  // the system again: Windows would refuse a second lock of the same range by the same handle.
  void Adopt(int64_t start, int64_t length, platform::LockKind kind) {
    held_.push_back({start, length, kind});
  }
  bool Holds(int64_t start, int64_t length) const;
  const std::vector<Range>& held() const { return held_; }
  // Forgets every entry without unlocking (the file is being closed, which drops them all).
  void Forget() { held_.clear(); }

 private:
  std::vector<Range> held_;
};

}  // namespace tables
