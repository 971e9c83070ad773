// The serial port object of the driver: one TCommPort per slot of the driver's port table. It
// keeps the port name, the line settings and the time-outs, and opens, configures, reads and
// writes its device through platform/serial.h. Its failures are ECommError exceptions, which
// never leave the driver (serial_driver.cpp catches every one).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/serial.h"

namespace seriallink {

// A port error: the stage that failed and the operating system's error number at that moment,
// with the device's whole report (the suite's code, the operation, the port) when it came from
// the device.
class ECommError {
 public:
  enum Code : int32_t {
    kBaudRate = 1,
    kStopBits = 3,
    kParity = 4,
    kByteSize = 5,
    kPortNameWhileOpen = 6,
    kNotOpen = 7,
    kOpen = 8,
    kWrite = 9,
    kRead = 10,
    kClose = 11,  // not raised here: a POSIX close always releases the device
    kPurge = 12,
    kGetState = 14,
    kSetState = 15,
    kQueueSizes = 16,  // not raised here: the kernel sizes a tty's queues itself
    kTimeouts = 17,    // not raised here: the time-outs are kept by the port object itself
    kStatus = 18,
  };

  ECommError(int32_t error_code, int32_t os_error) : error_code_(error_code), os_error_(os_error) {}
  ECommError(int32_t error_code, const platform::SystemError& system)
      : error_code_(error_code), os_error_(system.native), system_(system) {}
  int32_t ErrorCode() const { return error_code_; }
  int32_t OSError() const { return os_error_; }
  const platform::SystemError& System() const { return system_; }

 private:
  int32_t error_code_;
  int32_t os_error_;
  platform::SystemError system_;
};

class TCommPort {
 public:
  TCommPort();
  ~TCommPort();
  TCommPort(const TCommPort&) = delete;
  TCommPort& operator=(const TCommPort&) = delete;

  // Opens the device named by the port name with the object's four line values; nothing when
  // already open. Errors 8 (cannot open), 14 (settings unreadable), 15 (settings refused).
  void Open();
  // Closes the device when open.
  void Close();
  // Error 6 while open.
  void SetPortName(std::string_view name);
  // Each stores its value; on an open port it is applied at once, and a refusal restores the
  // old value and raises 1, 5, 4 or 3.
  void SetBaudRate(int32_t baud_rate);
  void SetByteSize(uint8_t byte_size);
  void SetParity(uint8_t parity);  // platform::kParityNone ... kParityMark
  void SetStopBits(uint8_t stop_bits);
  // Puts the four line values back while the port is closed (nothing when open).
  void KeepLineSettings(const platform::SerialLineSettings& settings);
  // Writes length bytes within the write time-out (what the device took by then counts as
  // written). Nothing for a length of 0 or no data. Errors 7, 9.
  void Write(const char* data, int32_t length);
  // Reads up to length bytes within the read time-outs; after a short read a zero byte follows
  // the received ones in the buffer. Returns the count received. Errors 7, 10.
  int32_t Read(char* buffer, int32_t length);
  // The same with the whole read bounded by total_ms instead of the read time-outs' total.
  int32_t Read(char* buffer, int32_t length, int32_t total_ms);
  // Discards bytes written but not yet sent; input stays. Errors 7, 12.
  void PurgeOutput();
  // Received bytes waiting. Errors 7, 18.
  int32_t InQueueCount();

  bool IsOpen() const { return open_; }
  // The system's report when the open device went away for good (unplugged, hung up); null while
  // it stands.
  const platform::SystemError* HangUp() const {
    return open_ && device_.hung_up() ? &device_.hang_up_reason() : nullptr;
  }
  const std::string& PortName() const { return port_name_; }
  const platform::SerialLineSettings& LineSettings() const { return line_settings_; }
  const platform::SerialTimeouts& Timeouts() const { return timeouts_; }
  int32_t BufferSize() const { return buffer_size_; }
  void SetBufferSize(int32_t size) { buffer_size_ = size; }

 private:
  // Applies the whole line settings to the open device; on refusal puts `previous` back into
  // the object (and, as far as it goes, the device) and raises `code`.
  void ApplyOrRestore(const platform::SerialLineSettings& previous, int32_t code);
  int32_t ReadWith(char* buffer, int32_t length, const platform::SerialTimeouts& timeouts);

  int32_t buffer_size_ = 0;
  bool open_ = false;
  platform::SerialTimeouts timeouts_;
  std::string port_name_ = "COM1";
  platform::SerialLineSettings line_settings_;
  platform::SerialDevice device_;
};

}  // namespace seriallink
