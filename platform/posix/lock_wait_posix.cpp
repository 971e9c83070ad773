// A lock wait blocks in fcntl(F_OFD_SETLKW), which has no time limit of its own. A stop signal
// ends it through the stop watch (stop_watch.h), and a timer delivers a signal at the time limit.
// Both re-arm the timer to fire again every few milliseconds: a signal that lands just before
// fcntl starts to block would otherwise be lost, and the wait would never end.
#include <errno.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "lock_wait.h"
#include "platform/deadline.h"
#include "stop_watch.h"

namespace platform {
namespace {

constexpr long kRepeatNs = 10 * 1000 * 1000;

// Each wait has a timer of its own (waits on several threads must not share one). A stop signal
// is handled on whichever thread it lands, so the live timers sit in a table of lock-free slots
// that the handler can walk; these globals are only that table, touched by the signal handler.
constexpr int kTimerSlots = 32;

int TimerSignal() { return SIGRTMIN + 2; }

struct TimerSlot {
  std::atomic<bool> taken{false};  // claimed by a wait
  std::atomic<bool> live{false};   // `timer` is set and may be fired
  timer_t timer{};
};
TimerSlot g_timer_slots[kTimerSlots];
static_assert(std::atomic<bool>::is_always_lock_free);

// timer_settime is async-signal-safe, so the handlers may call this.
void ArmTimer(timer_t timer, int64_t first_ms) {
  struct itimerspec timing = {};
  timing.it_value.tv_sec = static_cast<time_t>(first_ms / 1000);
  timing.it_value.tv_nsec = static_cast<long>(first_ms % 1000) * 1000000;
  if (timing.it_value.tv_sec == 0 && timing.it_value.tv_nsec == 0) timing.it_value.tv_nsec = 1;
  timing.it_interval.tv_nsec = kRepeatNs;
  timer_settime(timer, 0, &timing, nullptr);
}

void FireLiveTimersNow() {
  for (TimerSlot& slot : g_timer_slots) {
    if (slot.live.load()) ArmTimer(slot.timer, 0);
  }
}

// A wait's timer, listed in a free slot while the wait lasts. Without a slot (more waits at once
// than slots) the timer fires every few milliseconds from the start, so a stop is still seen.
class WaitTimer {
 public:
  explicit WaitTimer(timer_t timer) : timer_(timer) {
    for (TimerSlot& slot : g_timer_slots) {
      bool free = false;
      if (slot.taken.compare_exchange_strong(free, true)) {
        slot.timer = timer;
        slot.live.store(true);
        slot_ = &slot;
        return;
      }
    }
  }
  ~WaitTimer() {
    if (slot_ != nullptr) {
      slot_->live.store(false);
      slot_->taken.store(false);
    }
    timer_delete(timer_);
  }
  WaitTimer(const WaitTimer&) = delete;
  WaitTimer& operator=(const WaitTimer&) = delete;

  void Start(int64_t limit_ms) {
    if (slot_ == nullptr) {
      ArmTimer(timer_, 0);
    } else if (limit_ms >= 0) {
      ArmTimer(timer_, limit_ms);
    }
  }

 private:
  timer_t timer_;
  TimerSlot* slot_ = nullptr;
};

// Only interrupts the wait.
void OnTimer(int, siginfo_t*, void*) {}

}  // namespace

int WaitForLock(int fd, struct flock* lock, int64_t timeout_ms) {
  if (StopSignalWatch::Seen() != 0) return ECANCELED;
  const Deadline deadline = Deadline::In(timeout_ms);

  // The timer's handler stays: a late timer signal must never meet the default action.
  static bool timer_handler_installed = false;
  if (!timer_handler_installed) {
    struct sigaction action = {};
    action.sa_sigaction = OnTimer;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO;  // no SA_RESTART: the wait must return
    if (sigaction(TimerSignal(), &action, nullptr) != 0) return errno;
    timer_handler_installed = true;
  }
  struct sigevent event = {};
  // To this thread: a signal for the process could go to another thread and not end the wait.
  event.sigev_notify = SIGEV_THREAD_ID;
  event._sigev_un._tid = gettid();
  event.sigev_signo = TimerSignal();
  // Made for each wait: a forked child does not inherit its parent's timers.
  timer_t timer = nullptr;
  if (timer_create(CLOCK_MONOTONIC, &event, &timer) != 0) return errno;

  int result = 0;
  {
    WaitTimer wait_timer(timer);
    StopSignalWatch watch(FireLiveTimersNow);
    wait_timer.Start(deadline.never() ? -1 : timeout_ms);
    for (;;) {
      if (StopSignalWatch::Seen() != 0) {
        result = ECANCELED;
        break;
      }
      if (deadline.Passed()) {
        result = EAGAIN;
        break;
      }
      if (fcntl(fd, F_OFD_SETLKW, lock) == 0) break;
      if (errno != EINTR) {
        result = errno;
        break;
      }
    }
  }
  return result;
}

}  // namespace platform
