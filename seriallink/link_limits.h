// How long the serial link waits on a device or a proxy. A read waits at most 250 ms plus 1 ms per
// requested byte, on a serial port and through the tunnel alike, and a write as long as a read of
// its length. A tunnel's connect waits 5 s for its outcome, and a tunnel's send never longer.
#pragma once

#include <cstdint>

namespace seriallink {

constexpr int kReadBaseMs = 250;
constexpr int kReadPerByteMs = 1;
constexpr int kConnectWaitMs = 5000;

// The read limit for count bytes; counts beyond any real read are cut so the sum cannot overflow.
constexpr int ReadWaitMs(int64_t count) {
  constexpr int64_t kLongestCount = 1'000'000'000;
  const int64_t counted = count < 0 ? 0 : (count > kLongestCount ? kLongestCount : count);
  return kReadBaseMs + kReadPerByteMs * static_cast<int>(counted);
}

// A tunnel send's wait for room: as a read of that length, but never beyond the connect limit.
constexpr int SendWaitMs(int64_t count) {
  return ReadWaitMs(count) < kConnectWaitMs ? ReadWaitMs(count) : kConnectWaitMs;
}

}  // namespace seriallink
