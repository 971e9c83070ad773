// Serial devices: the only code that opens, configures, reads and writes the operating system's
// serial ports. A SerialDevice owns one open device and closes it when it ends. The serial port
// driver (seriallink/) builds its port objects on it; nothing else touches a serial device.
//
// Device names: "comN" (any case) names the system's port N, the way each back end finds it (see
// SerialDevicePath). Any other name is taken as a path. Failed calls keep the system's own error
// code in error(), the code the driver's port errors carry, and the whole failure (the suite's
// code beside it, the operation and the device's name) in last_error().
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/native_handle.h"
#include "platform/system_error.h"

namespace platform {

// Speed, data bits, parity and stop bits of a line, in the driver's own values.
struct SerialLineSettings {
  int32_t baud_rate = 9600;
  uint8_t byte_size = 8;  // 5-8
  uint8_t parity = 0;     // kParityNone ... kParityEven
  uint8_t stop_bits = 0;  // kOneStopBit, kOneAndHalfStopBits, kTwoStopBits
  bool operator==(const SerialLineSettings&) const = default;
};

// The serial driver's parity codes, used unchanged at every level down to the back ends.
constexpr uint8_t kParityNone = 0;
constexpr uint8_t kParityOdd = 1;
constexpr uint8_t kParityMark = 2;
constexpr uint8_t kParityEven = 3;
// The letters that name them (N, O, M, E), indexed by code.
constexpr std::string_view kParityLetters = "NOME";
// The code a letter names; none for any other character.
constexpr std::optional<uint8_t> ParityOfLetter(char letter) {
  const size_t code = kParityLetters.find(letter);
  if (code == std::string_view::npos) return std::nullopt;
  return static_cast<uint8_t>(code);
}

constexpr uint8_t kOneStopBit = 0;
constexpr uint8_t kOneAndHalfStopBits = 1;
constexpr uint8_t kTwoStopBits = 2;

// Millisecond time-outs of reads and writes. A read ends when all requested bytes have arrived,
// read_interval after the last received byte, or read_total_constant + read_total_multiplier per
// requested byte after it began, whichever comes first.
struct SerialTimeouts {
  uint32_t read_interval = 0;
  uint32_t read_total_multiplier = 0;
  uint32_t read_total_constant = 0;
  uint32_t write_total_multiplier = 0;
  uint32_t write_total_constant = 0;
};

// The port number N of a name "comN" (any case, up to five digits); -1 for any other name.
int ComPortNumber(std::string_view name);

// The path a device name opens; the empty text for "com0" and similar non-ports. The run's port
// device when one is set (SetPortDevice); else on Linux the entry "comN" in the working directory
// when there is one (normally a symbolic link to a tty), else the N-th serial tty; on Windows
// "\\.\COMn", which reaches every port number.
std::string SerialDevicePath(std::string_view name);

// The device every logical port ("comN") opens for the rest of the run instead of its own
// (--device): on Linux a path, on Windows a path or a "COMn" name. nullopt gives each port its own
// device back.
void SetPortDevice(std::optional<std::string> device);
std::optional<std::string> PortDevice();

// Where a device path leads when it is a symbolic link (a "comN" entry made for a simulator or a
// USB adapter), as the link says it; nullopt for anything else. Windows ports are no links.
std::optional<std::string> SerialLinkTarget(std::string_view path);

class SerialDevice {
 public:
  SerialDevice() = default;
  ~SerialDevice();
  SerialDevice(SerialDevice&& other) noexcept;
  SerialDevice& operator=(SerialDevice&& other) noexcept;
  SerialDevice(const SerialDevice&) = delete;
  SerialDevice& operator=(const SerialDevice&) = delete;

  // Opens the named device for exclusive use, leaving its settings alone. Fails with the system's
  // code for a busy device when another program holds it (by the system's own exclusive open or
  // lock, or by the lock-file convention of its serial programs) or the system uses it as its
  // console.
  bool Open(std::string_view name);
  bool is_open() const { return handle_ != kNoHandle; }
  int error() const { return error_.native; }
  const SystemError& last_error() const { return error_; }
  // True once the device has gone away (USB adapter unplugged, other end of a pty closed): the
  // read that finds it returns at once; from then on it reads as a silent line, counts 0 bytes
  // waiting and refuses writes.
  bool hung_up() const { return hung_up_; }
  // What the system said when the device went away (the operation and its error).
  const SystemError& hang_up_reason() const { return hang_up_reason_; }

  // The device's current line settings.
  bool GetSettings(SerialLineSettings* settings);
  // Puts the device into raw mode (bytes pass unchanged both ways, receiver on, modem lines
  // ignored, no time-outs of the device's own) with these settings, then reads them back; fails
  // with the system's invalid-parameter code when the device kept others.
  bool ApplySettings(const SerialLineSettings& settings);

  // Writes all bytes, waiting for room at most timeout_ms in total. Returns the number of bytes
  // the device accepted (fewer when the time ran out), or -1 when it refused them.
  int64_t Write(const void* data, size_t length, int64_t timeout_ms);
  // Reads up to length bytes with the read time-outs above. Returns the count received, or -1
  // when the device call failed.
  int64_t Read(void* buffer, size_t length, const SerialTimeouts& timeouts);
  // Received bytes waiting to be read, or -1 when the device cannot tell.
  int64_t InputCount();
  // Discards bytes written but not yet sent.
  bool PurgeOutput();
  // Gives the device up. The descriptor is released whatever the device reports.
  bool Close();

 private:
  void MarkHungUp(const char* operation, int native);
  // Records a failure of the operation with the system's own number.
  void Fail(const char* operation, int native);

  NativeHandle handle_ = kNoHandle;
  std::string name_;  // as given to Open
  SystemError error_;
  bool hung_up_ = false;
  SystemError hang_up_reason_;
};

}  // namespace platform
