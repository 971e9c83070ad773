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

struct FacadeState {
  std::array<int, kLogicalPorts + 1> handles{};  // [1..9]; 0: empty entry
  LinkMode mode = LinkMode::kUnsettled;
};

const platform::StatePiece<FacadeState> kState(platform::StateLayer::kSerialLink);

FacadeState& State() { return kState.Get(); }

// Whether the run uses the TCP tunnel: decided once, at the first accepted COM_OPEN, by the
// configuration's switch.
LinkMode DecideLinkMode() { return TunnelModeConfigured() ? LinkMode::kTunnel : LinkMode::kSerial; }

bool InTunnelMode() { return State().mode == LinkMode::kTunnel; }

int ParityCode(std::string_view letter) {
  if (letter == "O") return platform::kParityOdd;
  if (letter == "M") return platform::kParityMark;
  if (letter == "E") return platform::kParityEven;
  return platform::kParityNone;  // "N" and anything else
}

void RecordHandle(int port, int handle) { State().handles[static_cast<size_t>(port)] = handle; }

}  // namespace

bool ComOpen(int port) {
  if (port > kLogicalPorts) return false;
  FacadeState& state = State();
  if (state.mode == LinkMode::kUnsettled) state.mode = DecideLinkMode();
  return true;
}

int COMHANDLE(int port) {
  if (port < 1 || port > kLogicalPorts) return 0;
  return State().handles[static_cast<size_t>(port)];
}

bool COM_INIT(int port, int speed, std::string_view parity, int data_bits, int stop_bits) {
  if (port > kLogicalPorts) {
    char line[64];
    std::snprintf(line, sizeof(line), " za duzy port inicjowany   %10d", port);
    platform::GetOperator().SayLine({line});
    platform::GetOperator().WaitKey();
    return false;
  }
  if (COMHANDLE(port) > 0) return true;
  if (InTunnelMode()) {
    // Below 1 the store knows no proxy settings and ends the program before any connect.
    if (!TunnelInit(port)) return false;
    RecordHandle(port, kTunnelMarker);
    return true;
  }
  // Below 1 there is no entry to record a handle in: treated as a port that cannot be opened.
  const int handle = port < 1 ? 0
                              : INIT_PORT("com" + std::to_string(port), speed, data_bits,
                                          ParityCode(parity), stop_bits, kDriverBufferSize);
  if (ISWORKING(handle)) {
    RecordHandle(port, handle);
    return true;
  }
  platform::GetOperator().WaitKey();
  return false;
}

int COM_SEND(int port, std::string_view text) {
  const int handle = COMHANDLE(port);
  if (handle == 0) return 0;
  if (InTunnelMode()) return TunnelSend(text);
  return OUTCHR(handle, text, static_cast<int32_t>(text.size())) ? 1 : 0;
}

std::string COM_READ(int port, int count) {
  if (count < 1) return std::string();
  const int handle = COMHANDLE(port);
  if (handle == 0) return std::string();
  if (InTunnelMode()) return TunnelRead(count);
  std::string buffer(static_cast<size_t>(count), ' ');
  INCHR(handle, count, buffer.data());
  return buffer;
}

std::string ReadReceived(int port, int count, int wait_ms, int* received) {
  *received = 0;
  if (count < 1) return std::string();
  const int handle = COMHANDLE(port);
  if (handle == 0) return std::string();
  if (InTunnelMode()) return TunnelRead(count, wait_ms, received);
  std::string buffer(static_cast<size_t>(count), ' ');
  *received = ReadWithin(handle, count, buffer.data(), wait_ms);
  return buffer;
}

int COM_COUNT(int port) {
  const int handle = COMHANDLE(port);
  if (handle == 0) return 0;
  if (InTunnelMode()) return TunnelCount();
  return INBUFSIZE(handle);
}

bool COM_CLOSE(int port) {
  const int handle = COMHANDLE(port);
  if (handle == 0) return false;
  if (InTunnelMode()) {
    // Closes the one connection, whichever port was named.
    TunnelClose();
    RecordHandle(port, 0);
    return true;
  }
  if (!UNINT_PORT(handle)) return false;
  RecordHandle(port, 0);
  return true;
}

bool COM_FLUSH(int port) {
  if (InTunnelMode()) return TunnelFlush();
  return OUTBUFCLR(COMHANDLE(port));
}

int INBYTE(int port) {
  const std::string text = COM_READ(port, 1);
  return text.empty() ? 0 : static_cast<unsigned char>(text[0]);
}

int OUTBYTE(int port, std::string_view text) { return COM_SEND(port, text); }

int OUTBYTE(int port, int code) {
  const char character = static_cast<char>(code);
  return COM_SEND(port, std::string_view(&character, 1));
}

LinkMode CurrentLinkMode() { return State().mode; }

void SettleLinkMode(LinkMode mode) {
  if (State().mode == LinkMode::kUnsettled) State().mode = mode;
}

}  // namespace seriallink
