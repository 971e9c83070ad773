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
#include "tables/workareas.h"

namespace tables {
namespace {

constexpr double kOpenPause = 1.0;
constexpr double kLockPause = 0.5;
// How often a shared open refused by another station's exclusive open is tried again within its
// pause. Such a hold is usually an instant (another start's structure check).
constexpr int64_t kSharedRetryMs = 50;

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Work tables (ROB\...) and the builder's scratch files open without a notice.
bool ShowsNotice(std::string_view file) {
  const std::string upper = platform::ascii::UpperCase(file);
  return !StartsWith(upper, "ROB\\") && !StartsWith(upper, "STRUKT");
}

// One attempt, then, for LockRecordRetrying and AppendRetrying, attempt-and-pause while time is
// left. An attempt may wait (for the append lock) only as long as time is left, and the time it
// waited counts.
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

// The pause after a refused shared open, spent trying the open again every kSharedRetryMs. A
// key ends the pause, as it ends OpenRetrying's, and so does a failure of another kind (its error
// has been raised once for this pause). True when the table opened.
bool RetrySharedOpenDuringPause(std::string_view file, std::string_view alias) {
  platform::Operator& op = platform::GetOperator();
  platform::Clock& clock = platform::GetClock();
  const int64_t pause_ms = std::llround(kOpenPause * 1000);
  int64_t waited_ms = 0;
  while (waited_ms < pause_ms) {
    const int64_t slice_ms = std::min(kSharedRetryMs, pause_ms - waited_ms);
    const int64_t start = clock.MonotonicMs();
    op.Pause(static_cast<double>(slice_ms) / 1000);
    const int64_t took_ms = clock.MonotonicMs() - start;
    if (took_ms < slice_ms) return false;
    waited_ms += took_ms;
    OpenTable(file, alias, true);
    if (!NetError()) return true;
    if (!LastOpenRefusedBySharing()) {
      if (waited_ms < pause_ms) op.Pause(static_cast<double>(pause_ms - waited_ms) / 1000);
      return false;
    }
  }
  return false;
}

bool OpenWithPauses(std::string_view file, std::string_view alias, bool exclusive, double wait,
                    bool retry_in_pause) {
  platform::Operator& op = platform::GetOperator();
  op.KeepMessageArea();
  if (exclusive && ShowsNotice(file)) op.ShowNotice("Otwieram plik " + std::string(file) + ".dbf");
  const bool unlimited = wait == 0;
  bool opened = false;
  while (!opened && (unlimited || wait > 0)) {
    OpenTable(file, alias, !exclusive);
    opened = !NetError();
    if (!opened && retry_in_pause && LastOpenRefusedBySharing()) {
      opened = RetrySharedOpenDuringPause(file, alias);
    } else if (!opened) {
      op.Pause(kOpenPause);
    }
    wait -= 1;
  }
  op.RestoreMessageArea();
  return opened;
}

}  // namespace

bool OpenRetrying(std::string_view file, std::string_view alias, bool exclusive, double wait,
                  std::source_location call) {
  platform::OpFrame frame("NET_USE", call);
  return OpenWithPauses(file, alias, exclusive, wait, false);
}

bool OpenSharedRetrying(std::string_view file, std::string_view alias, double wait,
                        std::source_location call) {
  platform::OpFrame frame("NET_USE", call);
  return OpenWithPauses(file, alias, false, wait, true);
}

bool LockRecordRetrying(double seconds, std::source_location call) {
  platform::OpFrame frame("REC_LOCK", call);
  return RetryThenPause(seconds, [](int64_t) { return LockCurrentRecord(); });
}

bool AppendRetrying(double seconds, std::source_location call) {
  platform::OpFrame frame("ADD_REC", call);
  return RetryThenPause(seconds, [](int64_t wait_ms) {
    AppendBlankWithin(wait_ms);
    return !NetError();
  });
}

bool AddRecordIfCount(long long count, double seconds, std::source_location call) {
  platform::OpFrame frame("ADD_REC", call);
  bool count_changed = false;
  const bool added = RetryThenPause(seconds, [&](int64_t wait_ms) {
    const AppendOutcome outcome = AppendBlankIfCountWithin(count, wait_ms);
    count_changed = outcome == AppendOutcome::kCountChanged;
    // Another station's record ends the tries at once: no append is to be made any more.
    return outcome == AppendOutcome::kAppended || count_changed;
  });
  return added && !count_changed;
}

bool LockFileRetrying(double seconds, std::source_location call) {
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
