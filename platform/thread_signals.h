// Signals and helper threads. The program's waits learn of a signal (a stop request, a resized
// terminal, a lock wait's timer) by being interrupted or through handlers that expect the main
// thread; a helper thread must never be the one a signal is delivered to. A thread started while
// a SignalsBlocked object lives inherits a mask that blocks every signal, so signals for the
// process always go to the main thread.
#pragma once

namespace platform {

class SignalsBlocked {
 public:
  // Blocks every signal that can be blocked in the calling thread; the destructor puts the
  // previous mask back.
  SignalsBlocked();
  ~SignalsBlocked();
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  unsigned char previous_[128] = {};  // the saved mask, as the system keeps it
};

}  // namespace platform
