/*
 * Keeps a list of the ranges one open file has locked, in step with what was asked of the system.
 * Acquire checks the list first, then asks through TakeLock, and lists the range only once it is
 * granted; Release and Holds look entries up by exact start and length.
 */
#include "tables/lock_set.h"

#include <algorithm>
#include <string>

#include "platform/lifecycle.h"

namespace tables {
namespace {

bool Overlap(const LockSet::Range& range, int64_t start, int64_t length) {
  // Ranges that only touch do not overlap: the append byte 1000000000 ends where the file lock at
  // 1000000001 begins, so one open can hold both.
  return range.start < start + length && start < range.start + range.length;
}

}  // namespace

bool TakeLock(platform::File& file, int64_t start, int64_t length, platform::LockKind kind,
              int64_t wait_ms) {
  if (file.LockWithin(start, length, kind, wait_ms)) return true;
  if (file.error() == platform::system_error::kInvalidParameter) {
    platform::EndOnBrokenInvariant("the kernel refuses open-file-description locks");
  }
  return false;
}

bool LockSet::Acquire(platform::File& file, int64_t start, int64_t length, platform::LockKind kind,
                      bool wait) {
  // The kind is not compared, so even two shared locks may not overlap.
  for (const Range& range : held_) {
    if (Overlap(range, start, length)) {
      // Linux would merge the two and Windows would refuse the second: the tables would differ
      // between stations, so this must never be shipped working on one system only.
      platform::EndOnBrokenInvariant("lock " + std::to_string(start) + "+" +
                                     std::to_string(length) + " overlaps lock " +
                                     std::to_string(range.start) + "+" +
                                     std::to_string(range.length) + " held by the same open");
    }
  }
  if (!TakeLock(file, start, length, kind, wait ? platform::kWaitForever : platform::kNoWait)) {
    return false;
  }
  held_.push_back({start, length, kind});
  return true;
}

void LockSet::Release(platform::File& file, int64_t start, int64_t length) {
  auto entry = std::find_if(held_.begin(), held_.end(), [&](const Range& range) {
    return range.start == start && range.length == length;
  });
  if (entry == held_.end()) return;
  held_.erase(entry);
  file.Unlock(start, length);
}

// Matches exact ranges, not coverage: with the file lock held, asking for a single record's byte
// still gives false.
bool LockSet::Holds(int64_t start, int64_t length) const {
  return std::any_of(held_.begin(), held_.end(), [&](const Range& range) {
    return range.start == start && range.length == length;
  });
}

}  // namespace tables
