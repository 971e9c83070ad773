/*
 * Holds back signals on the calling thread for an object's lifetime, so it must be destroyed on
 * the thread that made it.
 */
#include <signal.h>

#include <cstring>

#include "platform/thread_signals.h"

namespace platform {

static_assert(sizeof(sigset_t) <= 128, "the saved mask must fit");

SignalsBlocked::SignalsBlocked() {
  sigset_t all;
  sigfillset(&all);
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &all, &previous);
  std::memcpy(previous_, &previous, sizeof(previous));
}

SignalsBlocked::~SignalsBlocked() {
  sigset_t previous;
  std::memcpy(&previous, previous_, sizeof(previous));
  // Setting the whole mask, not unblocking, keeps blocked what was blocked before, so nested
  // objects unwind correctly.
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace platform
