#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <iterator>
#include <mutex>

#include "platform/lifecycle.h"
#include "stop_watch.h"

namespace platform {
namespace {

constexpr int kStopSignals[] = {SIGTERM, SIGHUP, SIGINT};

volatile sig_atomic_t g_stop_signal = 0;  // the first stop signal seen during a watch

// Watches live on several threads at once (the transcript's writer beside the screen's waits):
// the handlers are put in place by the first of all live watches and taken away by the last,
// under this lock, which the signal handler never takes.
std::mutex g_watches_lock;
int g_watches = 0;
struct sigaction g_displaced[std::size(kStopSignals)];
bool g_replaced[std::size(kStopSignals)];

// The on_signal of each live watch, in lock-free slots that the handler walks.
constexpr int kCallbackSlots = 32;
std::atomic<void (*)()> g_callbacks[kCallbackSlots];
static_assert(std::atomic<void (*)()>::is_always_lock_free);

void OnStopSignal(int signal_number, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  if (g_stop_signal == 0) g_stop_signal = signal_number;
  for (std::atomic<void (*)()>& slot : g_callbacks) {
    if (void (*on_signal)() = slot.load()) on_signal();
  }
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

sigset_t StopSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number : kStopSignals) sigaddset(&set, signal_number);
  return set;
}

}  // namespace

StopSignalWatch::StopSignalWatch(void (*on_signal)()) {
  for (int i = 0; on_signal != nullptr && i < kCallbackSlots; ++i) {
    void (*free)() = nullptr;
    if (g_callbacks[i].compare_exchange_strong(free, on_signal)) {
      callback_slot_ = i;
      break;
    }
  }
  const std::lock_guard<std::mutex> lock(g_watches_lock);
  if (g_watches++ > 0) return;
  for (size_t i = 0; i < std::size(kStopSignals); ++i) {
    g_replaced[i] = false;
    struct sigaction current;
    sigaction(kStopSignals[i], nullptr, &current);
    // An ignored signal asks nothing of the program.
    if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN) continue;
    struct sigaction action = {};
    action.sa_sigaction = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO;  // no SA_RESTART: the wait must return
    g_replaced[i] = sigaction(kStopSignals[i], &action, &g_displaced[i]) == 0;
  }
}

StopSignalWatch::~StopSignalWatch() {
  if (callback_slot_ >= 0) g_callbacks[callback_slot_].store(nullptr);
  int default_ends = 0;
  {
    const std::lock_guard<std::mutex> lock(g_watches_lock);
    if (--g_watches > 0) return;
    for (size_t i = 0; i < std::size(kStopSignals); ++i) {
      if (!g_replaced[i]) continue;
      sigaction(kStopSignals[i], &g_displaced[i], nullptr);
      const bool was_default =
          !(g_displaced[i].sa_flags & SA_SIGINFO) && g_displaced[i].sa_handler == SIG_DFL;
      if (was_default && kStopSignals[i] == g_stop_signal) default_ends = g_stop_signal;
    }
  }
  // Nobody handled the signal before: it ends the process as it would have without the wait.
  if (default_ends != 0) EndAsSignalWould(default_ends);
}

int StopSignalWatch::Seen() { return g_stop_signal; }

int PollUnlessStopped(struct pollfd* fds, nfds_t count, const Deadline& deadline) {
  if (StopSignalWatch::Seen() != 0) {
    errno = ECANCELED;
    return -1;
  }
  StopSignalWatch watch;
  // Blocked between the look at the flag and the poll, unblocked only inside ppoll: a signal in
  // that gap waits for ppoll and ends it, instead of passing unseen before it blocks.
  const sigset_t stops = StopSignalSet();
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &stops, &previous);
  int rc = 0;
  for (;;) {
    if (StopSignalWatch::Seen() != 0) {
      rc = -1;
      errno = ECANCELED;
      break;
    }
    const int64_t left_ns = deadline.RemainingNs();
    struct timespec timeout = {static_cast<time_t>(left_ns / 1000000000),
                               static_cast<long>(left_ns % 1000000000)};
    rc = ppoll(fds, count, left_ns < 0 ? nullptr : &timeout, &previous);
    if (rc < 0 && errno == EINTR) continue;
    break;
  }
  const int saved_errno = errno;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = saved_errno;
  return rc;
}

}  // namespace platform
