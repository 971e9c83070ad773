#include "seriallink/port_facade.h"

#include <array>
#include <cstdio>

#include "platform/operator.h"
#include "platform/process_state.h"
#include "platform/serial.h"
#include "seriallink/serial_driver.h"
#include "seriallink/tunnel.h"

namespace seriallink {
namespace {

constexpr int kDriverBufferSize = 8000;

// What SetUpPort set a port up with, so that a lost port can be opened again the same way.
struct PortSetup {
  std::string device;  // the path the port's name led to when it was set up
  int speed = 0;
  int parity_code = 0;
  int data_bits = 0;
  int stop_bits = 0;
};

struct FacadeState {
  std::array<int, kLogicalPorts + 1> handles{};  // [1..9]; 0: empty entry
  std::array<PortSetup, kLogicalPorts + 1> setups{};
  std::array<std::optional<platform::SystemError>, kLogicalPorts + 1> lost{};
  LinkMode mode = LinkMode::kUnsettled;
};

const platform::StatePiece<FacadeState> kState(platform::StateLayer::kSerialLink);

FacadeState& State() { return kState.Get(); }

// Whether the run uses the TCP tunnel: decided once, at the first accepted port, by the
// configuration's switch.
LinkMode DecideLinkMode() { return TunnelModeConfigured() ? LinkMode::kTunnel : LinkMode::kSerial; }

bool InTunnelMode() { return State().mode == LinkMode::kTunnel; }

int ParityCode(std::string_view letter) {
  if (letter.size() != 1) return platform::kParityNone;  // exact: "N" or anything else is none
  return platform::ParityOfLetter(letter[0]).value_or(platform::kParityNone);
}

void RecordHandle(int port, int handle) {
  State().handles[static_cast<size_t>(port)] = handle;
  State().lost[static_cast<size_t>(port)].reset();
}

// The path a port's name leads to (its comN entry, the run's device), in a form never taken for a
// port's name again: opened again, a port whose entry has gone must not fall back to another
// device meanwhile.
std::string DevicePathOf(int port) {
  std::string path = platform::SerialDevicePath("com" + std::to_string(port));
  if (platform::ComPortNumber(path) >= 0) path = "./" + path;  // the entry in the working folder
  return path;
}

int OpenSerial(int port, const PortSetup& setup) {
  return OpenPort(setup.device.empty() ? "com" + std::to_string(port) : setup.device, setup.speed,
                  setup.data_bits, setup.parity_code, setup.stop_bits, kDriverBufferSize);
}

}  // namespace

bool AcceptPort(int port) {
  if (port > kLogicalPorts) return false;
  FacadeState& state = State();
  if (state.mode == LinkMode::kUnsettled) state.mode = DecideLinkMode();
  return true;
}

int HandleOf(int port) {
  if (port < 1 || port > kLogicalPorts) return 0;
  return State().handles[static_cast<size_t>(port)];
}

bool SetUpPort(int port, int speed, std::string_view parity, int data_bits, int stop_bits) {
  if (port > kLogicalPorts) {
    char line[64];
    std::snprintf(line, sizeof(line), " za duzy port inicjowany   %10d", port);
    platform::GetOperator().SayLine({line});
    platform::GetOperator().WaitKey();
    return false;
  }
  if (HandleOf(port) > 0) return true;
  const PortSetup setup{InTunnelMode() || port < 1 ? std::string() : DevicePathOf(port), speed,
                        ParityCode(parity), data_bits, stop_bits};
  if (port >= 1) State().setups[static_cast<size_t>(port)] = setup;
  if (InTunnelMode()) {
    // Below 1 the store knows no proxy settings and ends the program before any connect.
    if (!TunnelInit(port)) return false;
    RecordHandle(port, kTunnelMarker);
    return true;
  }
  // Below 1 there is no entry to record a handle in: treated as a port that cannot be opened.
  const int handle = port < 1 ? 0
                              : OpenPort("com" + std::to_string(port), speed, data_bits,
                                         ParityCode(parity), stop_bits, kDriverBufferSize);
  if (IsPortOpen(handle)) {
    RecordHandle(port, handle);
    return true;
  }
  platform::GetOperator().WaitKey();
  return false;
}

int SendText(int port, std::string_view text) {
  const int handle = HandleOf(port);
  if (handle == 0) return 0;
  if (InTunnelMode()) return TunnelSend(text);
  return WriteToPort(handle, text) ? 1 : 0;
}

std::string ReadText(int port, int count) {
  if (count < 1) return std::string();
  const int handle = HandleOf(port);
  if (handle == 0) return std::string();
  if (InTunnelMode()) return TunnelRead(count);
  std::string buffer(static_cast<size_t>(count), ' ');
  ReadFromPort(handle, count, buffer.data());
  return buffer;
}

std::string ReadReceived(int port, int count, int wait_ms, int* received) {
  *received = 0;
  if (count < 1) return std::string();
  const int handle = HandleOf(port);
  if (handle == 0) return std::string();
  // Nothing more can come: no wait.
  if (LinkLost(port)) return std::string(static_cast<size_t>(count), ' ');
  if (InTunnelMode()) return TunnelRead(count, wait_ms, received);
  std::string buffer(static_cast<size_t>(count), ' ');
  *received = ReadWithin(handle, count, buffer.data(), wait_ms);
  return buffer;
}

int CountReceived(int port) {
  const int handle = HandleOf(port);
  if (handle == 0) return 0;
  if (InTunnelMode()) return TunnelCount();
  return BytesWaiting(handle);
}

bool CloseLink(int port) {
  const int handle = HandleOf(port);
  if (handle == 0) return false;
  if (InTunnelMode()) {
    // Closes the one connection, whichever port was named.
    TunnelClose();
    RecordHandle(port, 0);
    return true;
  }
  if (!ClosePort(handle)) return false;
  RecordHandle(port, 0);
  return true;
}

std::optional<platform::SystemError> LinkLost(int port) {
  if (port < 1 || port > kLogicalPorts) return std::nullopt;
  std::optional<platform::SystemError>& lost = State().lost[static_cast<size_t>(port)];
  if (lost) return lost;
  const int handle = HandleOf(port);
  if (handle == 0) return std::nullopt;
  lost = InTunnelMode() ? TunnelLost() : DeviceGone(handle);
  return lost;
}

std::string LinkFailureText(const platform::SystemError& error) {
  if (error.native == 0 && error.code == kTunnelClosedCode) return "Connection closed";
  return platform::SystemErrorText(error);
}

bool ReopenLost(int port, platform::SystemError* why) {
  if (!LinkLost(port)) return HandleOf(port) > 0;
  FacadeState& state = State();
  const size_t entry = static_cast<size_t>(port);
  const platform::SystemError before = *state.lost[entry];
  // The old device or connection is gone: given up before the new one is opened.
  if (const int handle = HandleOf(port); handle > 0) {
    if (InTunnelMode()) {
      TunnelClose();
    } else {
      ClosePort(handle);
    }
    state.handles[entry] = 0;
  }
  if (InTunnelMode() ? TunnelReconnect(port, why)
                     : IsPortOpen(state.handles[entry] = OpenSerial(port, state.setups[entry]))) {
    RecordHandle(port, InTunnelMode() ? kTunnelMarker : state.handles[entry]);
    return true;
  }
  if (!InTunnelMode()) {
    state.handles[entry] = 0;
    *why = LastPortError(0).system;
  }
  if (why->code == 0 && why->native == 0) *why = before;
  state.lost[entry] = *why;
  return false;
}

bool FlushLink(int port) {
  if (InTunnelMode()) return TunnelFlush();
  return DiscardOutput(HandleOf(port));
}

int ReadByte(int port) {
  const std::string text = ReadText(port, 1);
  return text.empty() ? 0 : static_cast<unsigned char>(text[0]);
}

int SendByte(int port, std::string_view text) { return SendText(port, text); }

int SendByte(int port, int code) {
  const char character = static_cast<char>(code);
  return SendText(port, std::string_view(&character, 1));
}

LinkMode CurrentLinkMode() { return State().mode; }

void SettleLinkMode(LinkMode mode) {
  if (State().mode == LinkMode::kUnsettled) State().mode = mode;
}

}  // namespace seriallink
