// The parts of serial.h that need no system call of their own: port names and object plumbing.
#include "platform/serial.h"

#include <utility>

#include "platform/ascii.h"

namespace platform {

int ComPortNumber(std::string_view name) {
  if (name.size() < 4 || name.size() > 8) return -1;
  if (!ascii::EqualIgnoringCase(name.substr(0, 3), "com")) return -1;
  int number = 0;
  for (char c : name.substr(3)) {
    if (!ascii::IsDigit(c)) return -1;
    number = number * 10 + (c - '0');
  }
  return number;
}

SerialDevice::~SerialDevice() { Close(); }

SerialDevice::SerialDevice(SerialDevice&& other) noexcept
    : handle_(std::exchange(other.handle_, kNoHandle)),
      name_(std::move(other.name_)),
      error_(std::move(other.error_)),
      hung_up_(std::exchange(other.hung_up_, false)) {}

SerialDevice& SerialDevice::operator=(SerialDevice&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, kNoHandle);
    name_ = std::move(other.name_);
    error_ = std::move(other.error_);
    hung_up_ = std::exchange(other.hung_up_, false);
  }
  return *this;
}

}  // namespace platform
