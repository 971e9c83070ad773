// A lock wait blocks in fcntl(F_OFD_SETLKW), which has no time limit of its own and which handlers
// installed with SA_RESTART (the terminal's) would restart after a signal. So for the time of one
// wait the stop signals get a handler without SA_RESTART that notes the signal and passes it on to
// the handler it displaced, and a timer delivers a signal at the time limit. Both handlers also
// re-arm the timer to fire again every few milliseconds: a signal that lands just before fcntl
// starts to block would otherwise be lost, and the wait would never end.
#include <errno.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <iterator>

#include "platform/deadline.h"
#include "platform/posix/lock_wait.h"

namespace platform {
namespace {

constexpr int kStopSignals[] = {SIGTERM, SIGHUP, SIGINT};
constexpr long kRepeatNs = 10 * 1000 * 1000;

volatile sig_atomic_t g_stop_signal = 0;  // the first stop signal seen during a wait
volatile sig_atomic_t g_waiting = 0;
timer_t g_timer;
struct sigaction g_displaced[std::size(kStopSignals)];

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

void OnStopSignal(int signal_number, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  if (g_stop_signal == 0) g_stop_signal = signal_number;
  if (g_waiting) ArmTimer(0);
  for (size_t i = 0; i < std::size(kStopSignals); ++i) {
    if (kStopSignals[i] != signal_number) continue;
    const struct sigaction& displaced = g_displaced[i];
    if (displaced.sa_flags & SA_SIGINFO) {
      displaced.sa_sigaction(signal_number, info, context);
    } else if (displaced.sa_handler != SIG_DFL && displaced.sa_handler != SIG_IGN) {
      displaced.sa_handler(signal_number);
    }
  }
  errno = saved_errno;
}

bool Install(int signal_number, void (*handler)(int, siginfo_t*, void*),
             struct sigaction* displaced) {
  struct sigaction action = {};
  action.sa_sigaction = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO;  // no SA_RESTART: the wait must return
  return sigaction(signal_number, &action, displaced) == 0;
}

// Only interrupts the wait.
void OnTimer(int, siginfo_t*, void*) {}

}  // namespace

int WaitForLock(int fd, struct flock* lock, int64_t timeout_ms) {
  if (g_stop_signal != 0) return ECANCELED;
  const Deadline deadline = Deadline::In(timeout_ms);

  // The timer's handler stays: a late timer signal must never meet the default action.
  static bool timer_handler_installed = false;
  if (!timer_handler_installed) {
    if (!Install(TimerSignal(), OnTimer, nullptr)) return errno;
    timer_handler_installed = true;
  }
  struct sigevent event = {};
  // To this thread: a signal for the process could go to another thread and not end the wait.
  event.sigev_notify = SIGEV_THREAD_ID;
  event._sigev_un._tid = gettid();
  event.sigev_signo = TimerSignal();
  // Made for each wait: a forked child does not inherit its parent's timers.
  if (timer_create(CLOCK_MONOTONIC, &event, &g_timer) != 0) return errno;

  bool replaced[std::size(kStopSignals)] = {};
  for (size_t i = 0; i < std::size(kStopSignals); ++i) {
    struct sigaction current;
    sigaction(kStopSignals[i], nullptr, &current);
    if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN) continue;
    replaced[i] = Install(kStopSignals[i], OnStopSignal, &g_displaced[i]);
  }
  g_waiting = 1;
  if (!deadline.never()) ArmTimer(timeout_ms);

  int result = 0;
  for (;;) {
    if (g_stop_signal != 0) {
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

  g_waiting = 0;
  timer_delete(g_timer);
  int default_ends = 0;
  for (size_t i = 0; i < std::size(kStopSignals); ++i) {
    if (!replaced[i]) continue;
    sigaction(kStopSignals[i], &g_displaced[i], nullptr);
    const bool was_default =
        !(g_displaced[i].sa_flags & SA_SIGINFO) && g_displaced[i].sa_handler == SIG_DFL;
    if (was_default && kStopSignals[i] == g_stop_signal) default_ends = g_stop_signal;
  }
  // Nobody handled the signal before: it ends the process as it would have without the wait.
  if (default_ends != 0) raise(default_ends);
  return result;
}

}  // namespace platform
