#include "tables/net_use.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/ascii.h"
#include "platform/call_frames.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/operator.h"
#include "tables/tables.h"

namespace tables {
namespace {

constexpr double kOpenPause = 1.0;
constexpr double kLockPause = 0.5;

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Work tables (ROB\...) and the builder's scratch files open without a notice.
bool ShowsNotice(std::string_view file) {
  const std::string upper = platform::ascii::UpperCase(file);
  return !StartsWith(upper, "ROB\\") && !StartsWith(upper, "STRUKT");
}

// One attempt, then, for REC_LOCK and ADD_REC, attempt-and-pause while time is left. An attempt
// may wait (for the append lock) only as long as time is left, and the time it waited counts.
bool RetryThenPause(double seconds, const std::function<bool(int64_t wait_ms)>& attempt) {
  const bool unlimited = seconds == 0;
  platform::Clock& clock = platform::GetClock();
  const auto timed_attempt = [&] {
    const int64_t wait_ms =
        unlimited ? platform::kWaitForever : std::max<int64_t>(0, std::llround(seconds * 1000));
    const int64_t start = clock.MonotonicMs();
    const bool done = attempt(wait_ms);
    seconds -= static_cast<double>(clock.MonotonicMs() - start) / 1000;
    return done;
  };
  if (timed_attempt()) return true;
  while (unlimited || seconds > 0) {
    if (timed_attempt()) return true;
    platform::GetOperator().Pause(kLockPause);
    seconds -= kLockPause;
  }
  return false;
}

}  // namespace

bool NET_USE(std::string_view file, std::string_view alias, bool exclusive, double wait,
             std::source_location call) {
  platform::OpFrame frame("NET_USE", call);
  platform::Operator& op = platform::GetOperator();
  op.KeepMessageArea();
  if (exclusive && ShowsNotice(file)) op.ShowNotice("Otwieram plik " + std::string(file) + ".dbf");
  const bool unlimited = wait == 0;
  while (unlimited || wait > 0) {
    OpenTable(file, alias, !exclusive);
    if (!NET_ERROR()) {
      op.RestoreMessageArea();
      return true;
    }
    op.Pause(kOpenPause);
    wait -= 1;
  }
  op.RestoreMessageArea();
  return false;
}

bool REC_LOCK(double seconds, std::source_location call) {
  platform::OpFrame frame("REC_LOCK", call);
  return RetryThenPause(seconds, [](int64_t) { return LockCurrentRecord(); });
}

bool ADD_REC(double seconds, std::source_location call) {
  platform::OpFrame frame("ADD_REC", call);
  return RetryThenPause(seconds, [](int64_t wait_ms) {
    AppendBlankWithin(wait_ms);
    return !NET_ERROR();
  });
}

bool FIL_LOCK(double seconds, std::source_location call) {
  platform::OpFrame frame("FIL_LOCK", call);
  if (LockWholeFile()) return true;
  const bool unlimited = seconds == 0;
  while (unlimited || seconds > 0) {
    platform::GetOperator().Pause(kLockPause);
    seconds -= kLockPause;
    if (LockWholeFile()) return true;
  }
  return false;
}

}  // namespace tables
