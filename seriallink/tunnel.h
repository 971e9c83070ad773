// The TCP tunnel: in tunnel mode the port facade's logical ports run over one TCP connection to a
// serial-to-network proxy, bytes passed unchanged both ways. This module owns that one connection
// (shared by every port number) and the tunnel branches of the facade's operations; the facade
// keeps the handle table and does the checks that come before a branch.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/system_error.h"

namespace seriallink {

// True when the configuration asks for tunnel mode: SERPROXY_MODE is exactly "YES".
bool TunnelModeConfigured();
bool IsTunnelModeValue(std::string_view value);

// Tunnel branch of COM_INIT for port n: the proxy's address and TCP port come from the
// configuration names "COM" + n + "_ADDR" and "COM" + n + "_PORT" (names the store does not know
// end the program there), then as TunnelConnect.
bool TunnelInit(int port);

// The connect step of COM_INIT's tunnel branch, with the proxy's address and TCP port already
// looked up; the address "CLIENT" stands for this computer. True when connected (the facade then
// records its tunnel marker); false after the failure lines on rows 7 and 8 and a key wait.
bool TunnelConnect(std::string_view address, double tcp_port);

// Why the last connect to the proxy (TunnelConnect's or TunnelReconnect's) failed, with the
// system's own number where it gave one (none for a time-out or a name not found); code 0 once a
// connect succeeds, and after a connect that the program's stop cut short.
const platform::SystemError& TunnelConnectFailure();
// That failure in one line for a log: the system's description, or where the system gave no
// number the words the screen shows, with the step and the proxy. Empty when there is none.
std::string DescribeTunnelConnectFailure();

// The tunnel branches of COM_SEND, COM_READ, COM_COUNT, COM_CLOSE and COM_FLUSH. They act on the
// one connection, whichever port the facade was asked about.
// TunnelSend sends the whole text within the send's wait; its result is the text's length,
// whatever became of it, and TunnelSendFailure tells what did.
int TunnelSend(std::string_view text);
std::string TunnelRead(int count);  // count characters: bytes received, then spaces
int TunnelCount();                  // bytes received and waiting on the connection
// TunnelRead waiting at most wait_ms for data, telling how many bytes came (the rest is filler).
std::string TunnelRead(int count, int wait_ms, int* received);
bool TunnelClose();  // closes the connection, releases socket support
bool TunnelFlush();  // always true

// Why the connection was lost: the proxy closed it (kTunnelClosedCode, no system number) or it
// failed for good (the system's error). nullopt while it stands, and before any connection.
std::optional<platform::SystemError> TunnelLost();
constexpr int kTunnelClosedCode = 64;  // Windows' own code for a network name no longer there

// Connects again for port n as TunnelInit does, without its screen lines and key wait. False
// with the reason in *why when it failed.
bool TunnelReconnect(int port, platform::SystemError* why);

// Why the last TunnelSend did not go out whole; code 0 when it did. The connection lost (the
// system's error), closed or never made (kTunnelNotConnectedCode), or no room for the rest within
// the send's wait (kTunnelSendTimedOutCode).
const platform::SystemError& TunnelSendFailure();
constexpr int kTunnelNotConnectedCode = platform::system_error::kInvalidHandle;
constexpr int kTunnelSendTimedOutCode = 1460;  // Windows' own code for a time-out

}  // namespace seriallink
