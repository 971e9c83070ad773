// The parts of serial.h that need no system call of their own: port names and object plumbing.
#include "platform/serial.h"

#include <utility>

#include "platform/ascii.h"
#include "platform/process_state.h"

namespace platform {
namespace {

const StatePiece<std::optional<std::string>> kPortDevice(StateLayer::kPlatform);

}  // namespace

int ComPortNumber(std::string_view name) {
  // Three letters plus one to five digits, so the number stays at most 99999 and cannot overflow
  // an int.
  if (name.size() < 4 || name.size() > 8) return -1;
  if (!ascii::EqualIgnoringCase(name.substr(0, 3), "com")) return -1;
  int number = 0;
  for (char c : name.substr(3)) {
    if (!ascii::IsDigit(c)) return -1;
    // "com12" gives 1, then 1 * 10 + 2 = 12; "com007" gives 7, since leading zeros add nothing.
    number = number * 10 + (c - '0');
  }
  return number;
}

void SetPortDevice(std::optional<std::string> device) { kPortDevice.Get() = std::move(device); }

std::optional<std::string> PortDevice() { return kPortDevice.Get(); }

SerialDevice::~SerialDevice() { Close(); }

// Taking the handle leaves kNoHandle behind, so the source's destructor cannot close the device
// that now belongs to this object.
SerialDevice::SerialDevice(SerialDevice&& other) noexcept
    : handle_(std::exchange(other.handle_, kNoHandle)),
      name_(std::move(other.name_)),
      error_(std::move(other.error_)),
      hung_up_(std::exchange(other.hung_up_, false)),
      hang_up_reason_(std::move(other.hang_up_reason_)) {}

SerialDevice& SerialDevice::operator=(SerialDevice&& other) noexcept {
  if (this != &other) {
    // The device held so far is released before its handle is overwritten; after that nothing
    // could close it.
    Close();
    handle_ = std::exchange(other.handle_, kNoHandle);
    name_ = std::move(other.name_);
    error_ = std::move(other.error_);
    hung_up_ = std::exchange(other.hung_up_, false);
    hang_up_reason_ = std::move(other.hang_up_reason_);
  }
  return *this;
}

}  // namespace platform
