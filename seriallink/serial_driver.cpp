#include "seriallink/serial_driver.h"

#include <array>
#include <memory>

#include "platform/process_state.h"
#include "seriallink/comm_port.h"

namespace seriallink {
namespace {

struct Slot {
  int32_t handle = 0;  // 0: free
  TCommPort port;
  PortError last_error;
};

struct PortTable {
  std::array<Slot, kPortSlots> slots;
  int32_t next_handle = kFirstHandle;
  PortError init_failure;  // of the last OpenPort that returned 0
};

// Destroyed (closing open devices) with the process state.
const platform::StatePiece<PortTable> kTable(platform::StateLayer::kSerialLink);

PortTable& Table() { return kTable.Get(); }

Slot* FindSlot(int32_t handle) {
  if (handle == 0) return nullptr;
  for (Slot& slot : Table().slots) {
    if (slot.handle == handle) return &slot;
  }
  return nullptr;
}

TCommPort* Find(int32_t handle) {
  Slot* slot = FindSlot(handle);
  return slot == nullptr ? nullptr : &slot->port;
}

// Keeps a port error of the handle's port for LastPortError.
void Note(int32_t handle, const ECommError& error) {
  if (Slot* slot = FindSlot(handle)) slot->last_error = {error.ErrorCode(), error.System()};
}

// The parity code of OpenPort is the line settings' own value; only its low byte counts.
bool ParityValue(int32_t code, uint8_t* value) {
  const int32_t low_byte = code & 0xFF;
  if (low_byte > platform::kParityEven) return false;
  *value = static_cast<uint8_t>(low_byte);
  return true;
}

uint8_t StopBitsValue(int32_t stop_bits) {
  switch (stop_bits & 0xFF) {
    case 1:
      return platform::kOneStopBit;
    case 2:
      return platform::kTwoStopBits;
    default:
      return platform::kOneAndHalfStopBits;
  }
}

}  // namespace

int32_t OpenPort(std::string_view device_name, int32_t speed, int32_t data_bits,
                 int32_t parity_code, int32_t stop_bits, int32_t buffer_size) {
  PortTable& table = Table();
  Slot* slot = nullptr;
  for (Slot& candidate : table.slots) {
    if (candidate.handle == 0) {
      slot = &candidate;
      break;
    }
  }
  table.init_failure = {};
  if (slot == nullptr) return 0;
  slot->handle = table.next_handle++;
  slot->last_error = {};
  TCommPort& port = slot->port;
  const platform::SerialLineSettings worked = port.LineSettings();
  try {
    port.SetPortName(device_name);
    port.Open();
  } catch (const ECommError& error) {
    // The port stays closed; the slot is freed below.
    Note(slot->handle, error);
  }
  try {
    port.SetBaudRate(speed);
    uint8_t parity;
    if (ParityValue(parity_code, &parity)) port.SetParity(parity);
    port.SetByteSize(static_cast<uint8_t>(data_bits & 0xFF));
    port.SetStopBits(StopBitsValue(stop_bits));
  } catch (const ECommError& error) {
    // The device refused a setting: a port on other settings than asked for is of no use to
    // the caller, so it is given up rather than handed out.
    if (port.IsOpen()) Note(slot->handle, error);
    port.Close();
  }
  port.SetBufferSize(buffer_size);
  if (port.IsOpen()) return slot->handle;
  // The slot's next open starts from these settings: a speed the system refused, stored while
  // the port was closed, would make that open fail too.
  port.KeepLineSettings(worked);
  table.init_failure = slot->last_error;
  slot->handle = 0;
  return 0;
}

bool IsPortOpen(int32_t handle) {
  TCommPort* port = Find(handle);
  return port != nullptr && port->IsOpen();
}

bool WriteToPort(int32_t handle, std::string_view text) {
  TCommPort* port = Find(handle);
  if (port == nullptr) return false;
  try {
    port->Write(text.data(), static_cast<int32_t>(text.size()));
  } catch (const ECommError& error) {
    Note(handle, error);
    return false;
  }
  return true;
}

int32_t ReadFromPort(int32_t handle, int32_t count, char* buffer) {
  return ReadWithin(handle, count, buffer, -1);
}

int32_t ReadWithin(int32_t handle, int32_t count, char* buffer, int32_t wait_ms) {
  TCommPort* port = Find(handle);
  if (port == nullptr) return 0;
  try {
    return wait_ms < 0 ? port->Read(buffer, count) : port->Read(buffer, count, wait_ms);
  } catch (const ECommError& error) {
    // A failed read looks like one that received nothing.
    Note(handle, error);
    if (count > 0 && buffer != nullptr) buffer[0] = '\0';
    return 0;
  }
}

int32_t BytesWaiting(int32_t handle) {
  TCommPort* port = Find(handle);
  if (port == nullptr) return 0;
  try {
    return port->InQueueCount();
  } catch (const ECommError& error) {
    Note(handle, error);
    return 0;
  }
}

bool DiscardOutput(int32_t handle) {
  TCommPort* port = Find(handle);
  if (port == nullptr) return false;
  try {
    port->PurgeOutput();
  } catch (const ECommError& error) {
    Note(handle, error);
    return false;
  }
  return true;
}

bool ClosePort(int32_t handle) {
  for (Slot& slot : Table().slots) {
    if (handle == 0 || slot.handle != handle) continue;
    try {
      slot.port.Close();
    } catch (const ECommError& error) {
      slot.last_error = {error.ErrorCode(), error.System()};
      return false;
    }
    slot.handle = 0;
    return true;
  }
  return false;
}

PortError LastPortError(int32_t handle) {
  if (handle == 0) return Table().init_failure;
  const Slot* slot = FindSlot(handle);
  return slot == nullptr ? PortError{} : slot->last_error;
}

std::optional<platform::SystemError> DeviceGone(int32_t handle) {
  const TCommPort* port = Find(handle);
  if (port == nullptr || port->HangUp() == nullptr) return std::nullopt;
  return *port->HangUp();
}

bool LineSettingsOfHandle(int32_t handle, platform::SerialLineSettings* settings) {
  const TCommPort* port = Find(handle);
  if (port == nullptr) return false;
  *settings = port->LineSettings();
  return true;
}

}  // namespace seriallink
