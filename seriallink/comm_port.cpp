/*
 * Runs one serial device through a closed and an open state. Line values live in line_settings_
 * and may change in either state, but reading, writing, purging and counting need an open port and
 * otherwise throw kNotOpen. Open pushes the stored values to the device and loads the time-outs
 * that later transfers use. Each line setter edits one field, then has ApplyOrRestore send the
 * whole set.
 */
#include "seriallink/comm_port.h"

#include "seriallink/link_limits.h"

namespace seriallink {
namespace {

// Read: 15 ms of silence after a byte ends it, and it lasts at most the link's read limit.
// Write: at most as long as a read of its length.
platform::SerialTimeouts PortTimeouts() {
  platform::SerialTimeouts t;
  t.read_interval = 15;
  t.read_total_multiplier = kReadPerByteMs;
  t.read_total_constant = kReadBaseMs;
  t.write_total_multiplier = kReadPerByteMs;
  t.write_total_constant = kReadBaseMs;
  return t;
}

}  // namespace

TCommPort::TCommPort() = default;

TCommPort::~TCommPort() { Close(); }

void TCommPort::Open() {
  if (open_) return;
  const platform::SerialLineSettings kept = line_settings_;
  if (!device_.Open(port_name_)) throw ECommError(ECommError::kOpen, device_.last_error());
  if (!device_.GetSettings(&line_settings_)) {
    // Copied before Close so that the error thrown is the one from the failed step, whatever
    // closing does to last_error.
    const platform::SystemError error = device_.last_error();
    device_.Close();
    throw ECommError(ECommError::kGetState, error);
  }
  // The values just read from the device are dropped: those set on the object while it was closed
  // win, and take effect here.
  line_settings_ = kept;
  if (!device_.ApplySettings(line_settings_)) {
    const platform::SystemError error = device_.last_error();
    device_.Close();
    throw ECommError(ECommError::kSetState, error);
  }
  timeouts_ = PortTimeouts();
  open_ = true;
}

void TCommPort::Close() {
  if (!open_) return;
  device_.Close();
  open_ = false;
}

void TCommPort::SetPortName(std::string_view name) {
  if (open_) throw ECommError(ECommError::kPortNameWhileOpen, 0);
  port_name_ = name;
}

void TCommPort::ApplyOrRestore(const platform::SerialLineSettings& previous, int32_t code) {
  // On a closed port the new value simply stays stored, unchecked, until Open applies it.
  if (!open_ || device_.ApplySettings(line_settings_)) return;
  const platform::SystemError error = device_.last_error();
  line_settings_ = previous;
  // The result is ignored, since the refusal saved above is what the caller must hear about.
  device_.ApplySettings(line_settings_);
  throw ECommError(code, error);
}

void TCommPort::SetBaudRate(int32_t baud_rate) {
  const platform::SerialLineSettings previous = line_settings_;
  line_settings_.baud_rate = baud_rate;
  ApplyOrRestore(previous, ECommError::kBaudRate);
}

void TCommPort::SetByteSize(uint8_t byte_size) {
  const platform::SerialLineSettings previous = line_settings_;
  line_settings_.byte_size = byte_size;
  ApplyOrRestore(previous, ECommError::kByteSize);
}

void TCommPort::SetParity(uint8_t parity) {
  const platform::SerialLineSettings previous = line_settings_;
  line_settings_.parity = parity;
  ApplyOrRestore(previous, ECommError::kParity);
}

void TCommPort::SetStopBits(uint8_t stop_bits) {
  const platform::SerialLineSettings previous = line_settings_;
  line_settings_.stop_bits = stop_bits;
  ApplyOrRestore(previous, ECommError::kStopBits);
}

void TCommPort::KeepLineSettings(const platform::SerialLineSettings& settings) {
  // While open, line_settings_ must keep matching what the device was given, so nothing is
  // replaced.
  if (!open_) line_settings_ = settings;
}

void TCommPort::Write(const char* data, int32_t length) {
  if (!open_) throw ECommError(ECommError::kNotOpen, 0);
  if (length <= 0 || data == nullptr) return;
  // Widened to 64 bits before multiplying, so a large length cannot overflow; 100 bytes give 250 +
  // 1 * 100 = 350 ms.
  const int64_t timeout = static_cast<int64_t>(timeouts_.write_total_constant) +
                          static_cast<int64_t>(timeouts_.write_total_multiplier) * length;
  if (device_.Write(data, static_cast<size_t>(length), timeout) < 0) {
    throw ECommError(ECommError::kWrite, device_.last_error());
  }
}

int32_t TCommPort::Read(char* buffer, int32_t length) {
  return ReadWith(buffer, length, timeouts_);
}

int32_t TCommPort::Read(char* buffer, int32_t length, int32_t total_ms) {
  platform::SerialTimeouts timeouts = timeouts_;
  // With no per-byte share, total_ms is the whole limit; read_interval stays, so 15 ms of silence
  // after a byte still ends the read early. A negative total_ms becomes 0, as the unsigned cast
  // would make it huge.
  timeouts.read_total_multiplier = 0;
  timeouts.read_total_constant = total_ms < 0 ? 0 : static_cast<uint32_t>(total_ms);
  return ReadWith(buffer, length, timeouts);
}

int32_t TCommPort::ReadWith(char* buffer, int32_t length,
                            const platform::SerialTimeouts& timeouts) {
  if (!open_) throw ECommError(ECommError::kNotOpen, 0);
  if (length <= 0 || buffer == nullptr) return 0;
  const int64_t got = device_.Read(buffer, static_cast<size_t>(length), timeouts);
  if (got < 0) throw ECommError(ECommError::kRead, device_.last_error());
  // A full read has no room for the zero byte and stays unterminated; 4 bytes received of 10 put
  // it at buffer[4].
  if (got < length) buffer[got] = '\0';
  return static_cast<int32_t>(got);
}

void TCommPort::PurgeOutput() {
  if (!open_) throw ECommError(ECommError::kNotOpen, 0);
  if (!device_.PurgeOutput()) throw ECommError(ECommError::kPurge, device_.last_error());
}

int32_t TCommPort::InQueueCount() {
  if (!open_) throw ECommError(ECommError::kNotOpen, 0);
  const int64_t count = device_.InputCount();
  if (count < 0) throw ECommError(ECommError::kStatus, device_.last_error());
  return static_cast<int32_t>(count);
}

}  // namespace seriallink
