// The byte-range locks one open table file holds. Locks of one open file description merge and
// split by range in the kernel: unlocking a range drops every byte of it, including bytes that
// another of our own locks still means to hold. So every lock taken through a LockSet is listed,
// and a release unlocks only the bytes that no remaining entry covers. The owner of the file owns
// its LockSet; the two are used together.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/files.h"

namespace tables {

class LockSet {
 public:
  struct Range {
    int64_t start = 0;
    int64_t length = 0;
    platform::LockKind kind = platform::LockKind::kExclusive;
  };

  // Takes the lock; on success the range is listed. wait=false fails at once when held elsewhere.
  bool Acquire(platform::File& file, int64_t start, int64_t length, platform::LockKind kind,
               bool wait);
  // Forgets one listed entry of exactly this range and unlocks the bytes that no other entry
  // covers. A range that is not listed is left alone.
  void Release(platform::File& file, int64_t start, int64_t length);
  bool Holds(int64_t start, int64_t length) const;
  const std::vector<Range>& held() const { return held_; }
  // Forgets every entry without unlocking (the file is being closed, which drops them all).
  void Forget() { held_.clear(); }

 private:
  std::vector<Range> held_;
};

}  // namespace tables
