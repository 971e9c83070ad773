// The serial port driver: a table of 20 port objects and the integer handles that name them.
// Handles start at 256 and are never reused within a run; 0 is never a handle. Only the port
// facade calls these operations. Every outcome is a return value: port errors stay inside.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/serial.h"
#include "platform/system_error.h"

namespace seriallink {

constexpr int kPortSlots = 20;
constexpr int32_t kFirstHandle = 256;

// Opens and configures a device. Parity code: 0 none, 1 odd, 2 mark, 3 even (any other keeps the
// slot's parity); stop bits: 1 one, 2 two, any other one and a half. Returns the new handle, or
// 0 when no slot is free or the port could not be opened and configured.
int32_t OpenPort(std::string_view device_name, int32_t speed, int32_t data_bits,
                 int32_t parity_code, int32_t stop_bits, int32_t buffer_size);
// True when the handle names an open port.
bool IsPortOpen(int32_t handle);
// Writes the whole text. False for an unknown handle or a failed write.
bool WriteToPort(int32_t handle, std::string_view text);
// Reads up to count bytes into buffer (which holds at least count bytes) and returns how many
// arrived; after a short read a zero byte follows them. 0 for an unknown handle, with the buffer
// untouched.
int32_t ReadFromPort(int32_t handle, int32_t count, char* buffer);
// ReadFromPort with the whole read bounded by wait_ms instead of the port's read time-out (a
// negative wait_ms keeps the time-out).
int32_t ReadWithin(int32_t handle, int32_t count, char* buffer, int32_t wait_ms);
// Received bytes waiting; 0 for an unknown handle.
int32_t BytesWaiting(int32_t handle);
// Discards output not yet sent; false for an unknown handle.
bool DiscardOutput(int32_t handle);
// Closes the port and frees its slot; false for an unknown handle.
bool ClosePort(int32_t handle);

// The last port error of a handle, or of the last OpenPort that failed (handle 0): the stage
// that failed (ECommError's code, 0 for none) and the device's own report. The operations above
// answer only with their results; this keeps why, for whoever reports it.
struct PortError {
  int32_t code = 0;
  platform::SystemError system;
};
PortError LastPortError(int32_t handle);

// Why the handle's device went away for good (unplugged, hung up), as the system said it;
// nullopt while it stands or for an unknown handle.
std::optional<platform::SystemError> DeviceGone(int32_t handle);

// The line settings the handle's port object holds (what was asked of the device); false for an
// unknown handle. For tests and diagnostics.
bool LineSettingsOfHandle(int32_t handle, platform::SerialLineSettings* settings);

// --- The system's names -------------------------------------------------------------------------
// What the suite's programs call, each the operation of the plain name above; the layer itself uses
// the plain names.

inline int32_t INIT_PORT(std::string_view device_name, int32_t speed, int32_t data_bits,
                         int32_t parity_code, int32_t stop_bits, int32_t buffer_size) {
  return OpenPort(device_name, speed, data_bits, parity_code, stop_bits, buffer_size);
}
inline bool ISWORKING(int32_t handle) { return IsPortOpen(handle); }
// The length argument is not consulted: the whole text is written.
inline bool OUTCHR(int32_t handle, std::string_view text, int32_t /*length*/) {
  return WriteToPort(handle, text);
}
inline int32_t INCHR(int32_t handle, int32_t count, char* buffer) {
  return ReadFromPort(handle, count, buffer);
}
inline int32_t INBUFSIZE(int32_t handle) { return BytesWaiting(handle); }
inline bool OUTBUFCLR(int32_t handle) { return DiscardOutput(handle); }
inline bool UNINT_PORT(int32_t handle) { return ClosePort(handle); }

}  // namespace seriallink
