// Pseudo-terminals, for the simulated scale and the tests: the master end plays the scale, the
// slave end is the serial device the program opens (through a "comN" link to it). A
// PseudoTerminal owns both ends and closes them when it ends.
//
// The slave end is held open and raw from creation on, so the line keeps its settings and the
// master sees no hang-up while the program closes and reopens its side. Closing the master is
// what unplugging a USB adapter looks like to the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/serial.h"

namespace platform {

class PseudoTerminal {
 public:
  PseudoTerminal() = default;
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  // Opens a new pair; false with error() set when the system has none to give.
  bool Create();
  int error() const { return error_; }
  bool master_open() const { return master_ >= 0; }
  const std::string& slave_path() const { return slave_path_; }

  // Writes all bytes to the master (the program reads them), waiting for room at most
  // timeout_ms. Returns the number written, or -1.
  int64_t Write(const void* data, size_t length, int timeout_ms = 5000);
  // Waits up to timeout_ms (negative: without limit) for bytes the program wrote. Returns the
  // count read, 0 after the time-out or when a signal ended the wait, or -1.
  int64_t Read(void* buffer, size_t length, int timeout_ms);
  // The line settings in force on the slave end, as the program set them. A pty keeps no data
  // bits or parity of its own: a program that asked for a parity (and so checks it on input) is
  // reported with that parity and 7 data bits, the usual companion.
  bool GetLineSettings(SerialLineSettings* settings);

  // Makes `link` a symbolic link to the slave end (replacing an old link of that name); the
  // link is removed again when the object ends. Returns 0 or errno.
  int LinkAs(const std::string& link);
  // Closes the master end: the program's side hangs up.
  void CloseMaster();

 private:
  int master_ = -1;
  int slave_ = -1;
  int error_ = 0;
  std::string slave_path_;
  std::string link_;
};

// Microseconds on the monotonic clock, and a sleep until such a time (for pacing bytes); the
// sleep returns false when a signal cut it short.
int64_t MonotonicMicros();
bool SleepUntilMicros(int64_t deadline);

}  // namespace platform
