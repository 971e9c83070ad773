#include "tables/lock_set.h"

#include <algorithm>

namespace tables {

bool LockSet::Acquire(platform::File& file, int64_t start, int64_t length, platform::LockKind kind,
                      bool wait) {
  if (!file.Lock(start, length, kind, wait)) return false;
  held_.push_back({start, length, kind});
  return true;
}

void LockSet::Release(platform::File& file, int64_t start, int64_t length) {
  auto entry = std::find_if(held_.begin(), held_.end(), [&](const Range& range) {
    return range.start == start && range.length == length;
  });
  if (entry == held_.end()) return;
  held_.erase(entry);
  // Walk the released range from left to right, skipping what remaining entries cover. The two
  // lock kinds never share bytes in this protocol, so a remaining entry of either kind protects.
  const int64_t end = start + length;
  int64_t position = start;
  while (position < end) {
    int64_t covered_to = position;
    for (const Range& range : held_) {
      if (range.start <= position && range.start + range.length > position) {
        covered_to = std::max(covered_to, range.start + range.length);
      }
    }
    if (covered_to > position) {
      position = covered_to;
      continue;
    }
    int64_t next_cover = end;
    for (const Range& range : held_) {
      if (range.start > position) next_cover = std::min(next_cover, range.start);
    }
    file.Unlock(position, next_cover - position);
    position = next_cover;
  }
}

bool LockSet::Holds(int64_t start, int64_t length) const {
  return std::any_of(held_.begin(), held_.end(), [&](const Range& range) {
    return range.start == start && range.length == length;
  });
}

}  // namespace tables
