// A lock wait blocks in fcntl(F_OFD_SETLKW), which has no time limit of its own. A stop signal
// ends it through the stop watch (stop_watch.h), and a timer delivers a signal at the time limit.
// Both re-arm the timer to fire again every few milliseconds: a signal that lands just before
// fcntl starts to block would otherwise be lost, and the wait would never end.
#include <errno.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include "lock_wait.h"
#include "platform/deadline.h"
#include "stop_watch.h"

namespace platform {
namespace {

constexpr long kRepeatNs = 10 * 1000 * 1000;

volatile sig_atomic_t g_timer_live = 0;
timer_t g_timer;

int TimerSignal() { return SIGRTMIN + 2; }

// timer_settime is async-signal-safe, so the handlers may call this.
void ArmTimer(int64_t first_ms) {
  struct itimerspec timing = {};
  timing.it_value.tv_sec = static_cast<time_t>(first_ms / 1000);
  timing.it_value.tv_nsec = static_cast<long>(first_ms % 1000) * 1000000;
  if (timing.it_value.tv_sec == 0 && timing.it_value.tv_nsec == 0) timing.it_value.tv_nsec = 1;
  timing.it_interval.tv_nsec = kRepeatNs;
  timer_settime(g_timer, 0, &timing, nullptr);
}

void FireTimerNow() {
  if (g_timer_live) ArmTimer(0);
}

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
  if (timer_create(CLOCK_MONOTONIC, &event, &g_timer) != 0) return errno;

  int result = 0;
  {
    StopSignalWatch watch(FireTimerNow);
    g_timer_live = 1;
    if (!deadline.never()) ArmTimer(timeout_ms);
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
    g_timer_live = 0;
    timer_delete(g_timer);
  }
  return result;
}

}  // namespace platform
