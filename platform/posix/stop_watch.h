// Waits that a stop request ends at once. For the time of one blocking wait, SIGTERM, SIGHUP and
// SIGINT get a handler without SA_RESTART that notes the signal and passes it on to the handler
// it displaced (the terminal's, which ends the program at its next key wait), so the wait returns
// and its loop sees the request. A signal whose action was the default still ends the process once
// the last wait is over. Private to the POSIX back end (lock waits, socket waits).
#pragma once

#include <poll.h>
#include <signal.h>

#include "platform/deadline.h"

namespace platform {

class StopSignalWatch {
 public:
  // `on_signal`, when given, is called from the signal handler as well: async-signal-safe code
  // only. Watches may live on several threads at once: the handlers stay in place while any of
  // them lives, and a stop calls the on_signal of every live one.
  explicit StopSignalWatch(void (*on_signal)() = nullptr);
  ~StopSignalWatch();
  StopSignalWatch(const StopSignalWatch&) = delete;
  StopSignalWatch& operator=(const StopSignalWatch&) = delete;

  // The first stop signal seen during this or an earlier watch, 0 when none. Once the program
  // has been asked to stop, no wait blocks any more.
  static int Seen();

 private:
  int callback_slot_ = -1;  // where on_signal is listed for the handler; -1: nowhere
};

// poll until the deadline, ended at once by a stop request: -1 with errno ECANCELED then (also
// when the request came before the call). Otherwise as poll, with EINTR retried.
int PollUnlessStopped(struct pollfd* fds, nfds_t count, const Deadline& deadline);

}  // namespace platform
