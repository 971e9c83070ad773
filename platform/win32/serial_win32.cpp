// Serial devices on Windows: "\\.\COMn" for every n (COM1-COM9 are also reserved names, but only
// the device namespace reaches COM10 and above), the DCB for the line and COMMTIMEOUTS for the
// read and write time-outs, which the communications driver keeps exactly as the serial port
// driver specifies them. The scheduler tick (15.6 ms) would round the 15 ms pause after a byte,
// so the timer resolution is raised to 1 ms while a device is open. Failures keep the Windows
// error code (GetLastError), which is what the driver's port errors carry on this system.
#include <windows.h>
// after windows.h, whose types it uses
#include <mmsystem.h>

#include <utility>

#include "platform/serial.h"
#include "platform/wait_hook.h"
#include "win32_util.h"

namespace platform {
namespace {

constexpr DWORD kInputQueue = 32768;
constexpr DWORD kOutputQueue = 9216;

int open_devices = 0;

HANDLE HandleOf(NativeHandle handle) { return reinterpret_cast<HANDLE>(handle); }

// A device that went away answers with one of these; from then on it is a silent line.
bool IsGone(DWORD code) {
  return code == ERROR_DEVICE_NOT_CONNECTED || code == ERROR_BAD_COMMAND ||
         code == ERROR_OPERATION_ABORTED || code == ERROR_GEN_FAILURE ||
         code == ERROR_ACCESS_DENIED || code == ERROR_FILE_NOT_FOUND;
}

bool SameTimeouts(const COMMTIMEOUTS& a, const COMMTIMEOUTS& b) {
  return a.ReadIntervalTimeout == b.ReadIntervalTimeout &&
         a.ReadTotalTimeoutMultiplier == b.ReadTotalTimeoutMultiplier &&
         a.ReadTotalTimeoutConstant == b.ReadTotalTimeoutConstant &&
         a.WriteTotalTimeoutMultiplier == b.WriteTotalTimeoutMultiplier &&
         a.WriteTotalTimeoutConstant == b.WriteTotalTimeoutConstant;
}

// Sets the time-outs unless the device has them already (the common case: every read of the
// driver asks for the same ones).
bool UseTimeouts(HANDLE device, const COMMTIMEOUTS& wanted) {
  COMMTIMEOUTS current = {};
  if (GetCommTimeouts(device, &current) && SameTimeouts(current, wanted)) return true;
  COMMTIMEOUTS copy = wanted;
  return SetCommTimeouts(device, &copy) != 0;
}

BYTE DcbParity(uint8_t parity) {
  switch (parity) {
    case kParityOdd:
      return ODDPARITY;
    case kParityMark:
      return MARKPARITY;
    case kParityEven:
      return EVENPARITY;
    default:
      return NOPARITY;
  }
}

uint8_t ParityOfDcb(BYTE parity) {
  switch (parity) {
    case NOPARITY:
      return kParityNone;
    case ODDPARITY:
      return kParityOdd;
    case EVENPARITY:
      return kParityEven;
    default:
      return kParityMark;  // mark, and space, which is not offered
  }
}

}  // namespace

std::string SerialDevicePath(std::string_view name) {
  const int number = ComPortNumber(name);
  if (number < 0) return std::string(name);
  if (number == 0) return std::string();
  if (std::optional<std::string> device = PortDevice()) {
    // A port's own name reaches every number through the device namespace; a path is used as given.
    const int given = ComPortNumber(*device);
    if (given < 0) return std::move(*device);
    return given == 0 ? std::string() : "\\\\.\\COM" + std::to_string(given);
  }
  return "\\\\.\\COM" + std::to_string(number);
}

std::optional<std::string> SerialLinkTarget(std::string_view /*path*/) { return std::nullopt; }

void SerialDevice::Fail(const char* operation, int native) {
  error_ = SystemError{win32::SystemErrorFromWindows(static_cast<DWORD>(native)), native, operation,
                       name_};
}

bool SerialDevice::Open(std::string_view name) {
  Close();
  hung_up_ = false;
  hang_up_reason_ = {};
  name_ = std::string(name);
  const std::string path = SerialDevicePath(name);
  if (path.empty()) {
    Fail("open", ERROR_FILE_NOT_FOUND);
    return false;
  }
  // No sharing: a device another program holds cannot be opened.
  HANDLE device = CreateFileW(win32::WideFrom852(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  if (device == INVALID_HANDLE_VALUE) {
    Fail("open", GetLastError());
    return false;
  }
  // A driver that does not size its queues still works with its own.
  SetupComm(device, kInputQueue, kOutputQueue);
  if (open_devices++ == 0) timeBeginPeriod(1);
  handle_ = reinterpret_cast<NativeHandle>(device);
  return true;
}

void SerialDevice::MarkHungUp(const char* operation, int native) {
  hung_up_ = true;
  Fail(operation, native);
  hang_up_reason_ = error_;
}

bool SerialDevice::GetSettings(SerialLineSettings* settings) {
  DCB dcb = {};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(HandleOf(handle_), &dcb)) {
    Fail("get settings", GetLastError());
    return false;
  }
  // The DCB's stop-bit numbers are the driver's own values; its parity numbers are not.
  settings->baud_rate = static_cast<int32_t>(dcb.BaudRate);
  settings->byte_size = dcb.ByteSize;
  settings->parity = ParityOfDcb(dcb.Parity);
  settings->stop_bits = dcb.StopBits;
  return true;
}

bool SerialDevice::ApplySettings(const SerialLineSettings& settings) {
  if (settings.baud_rate <= 0 || settings.byte_size < 5 || settings.byte_size > 8 ||
      settings.parity > kParityEven || settings.stop_bits > kTwoStopBits) {
    Fail("set settings", ERROR_INVALID_PARAMETER);
    return false;
  }
  HANDLE device = HandleOf(handle_);
  DCB dcb = {};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(device, &dcb)) {
    Fail("set settings", GetLastError());
    return false;
  }
  dcb.BaudRate = static_cast<DWORD>(settings.baud_rate);
  dcb.ByteSize = settings.byte_size;
  dcb.Parity = DcbParity(settings.parity);
  dcb.StopBits = settings.stop_bits;
  dcb.fParity = settings.parity != kParityNone;
  // Bytes pass unchanged: no flow-control characters, no replacements, modem lines ignored.
  dcb.fBinary = TRUE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  dcb.fAbortOnError = FALSE;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDsrSensitivity = FALSE;
  if (!SetCommState(device, &dcb)) {
    Fail("set settings", GetLastError());
    return false;
  }
  SerialLineSettings back;
  if (!GetSettings(&back)) return false;
  if (back != settings) {
    Fail("set settings", ERROR_INVALID_PARAMETER);
    return false;
  }
  return true;
}

int64_t SerialDevice::Write(const void* data, size_t length, int64_t timeout_ms) {
  if (hung_up_) {
    Fail("write", ERROR_DEVICE_NOT_CONNECTED);
    return -1;
  }
  HANDLE device = HandleOf(handle_);
  BeforeWait();
  COMMTIMEOUTS timeouts = {};
  if (GetCommTimeouts(device, &timeouts)) {
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = static_cast<DWORD>(timeout_ms > 0 ? timeout_ms : 1);
    UseTimeouts(device, timeouts);
  }
  DWORD written = 0;
  if (!WriteFile(device, data, static_cast<DWORD>(length), &written, nullptr)) {
    const DWORD code = GetLastError();
    if (IsGone(code)) {
      MarkHungUp("write", static_cast<int>(code));
    } else {
      Fail("write", code);
    }
    return -1;
  }
  return written;
}

int64_t SerialDevice::Read(void* buffer, size_t length, const SerialTimeouts& timeouts) {
  HANDLE device = HandleOf(handle_);
  BeforeWait();
  if (hung_up_) {
    // A device that went away behaves as a silent line, so that no caller spins on it.
    Sleep(timeouts.read_total_constant +
          timeouts.read_total_multiplier * static_cast<DWORD>(length));
    return 0;
  }
  COMMTIMEOUTS wanted = {};
  GetCommTimeouts(device, &wanted);
  wanted.ReadIntervalTimeout = timeouts.read_interval;
  wanted.ReadTotalTimeoutMultiplier = timeouts.read_total_multiplier;
  wanted.ReadTotalTimeoutConstant = timeouts.read_total_constant;
  if (!UseTimeouts(device, wanted)) {
    Fail("read", GetLastError());
    return -1;
  }
  DWORD got = 0;
  if (!ReadFile(device, buffer, static_cast<DWORD>(length), &got, nullptr)) {
    const DWORD code = GetLastError();
    if (IsGone(code)) {
      MarkHungUp("read", static_cast<int>(code));
      return 0;
    }
    Fail("read", code);
    return -1;
  }
  return got;
}

int64_t SerialDevice::InputCount() {
  if (hung_up_) return 0;
  DWORD errors = 0;
  COMSTAT status = {};
  // Also clears a pending line error (framing, overrun, parity, break) so input goes on.
  if (!ClearCommError(HandleOf(handle_), &errors, &status)) {
    const DWORD code = GetLastError();
    if (IsGone(code)) {
      MarkHungUp("count", static_cast<int>(code));
      return 0;
    }
    Fail("count", code);
    return -1;
  }
  return status.cbInQue;
}

bool SerialDevice::PurgeOutput() {
  if (hung_up_) return true;
  if (!PurgeComm(HandleOf(handle_), PURGE_TXCLEAR)) {
    Fail("purge", GetLastError());
    return false;
  }
  return true;
}

bool SerialDevice::Close() {
  if (handle_ == kNoHandle) return true;
  HANDLE device = HandleOf(std::exchange(handle_, kNoHandle));
  if (!CloseHandle(device)) Fail("close", GetLastError());
  if (--open_devices == 0) timeEndPeriod(1);
  return true;
}

}  // namespace platform
