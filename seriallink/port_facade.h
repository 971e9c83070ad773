// The port facade: logical ports 1 to 9 for the application, each either a local serial device
// (through the serial driver) or the one TCP connection to a serial proxy (tunnel mode). The
// mode is settled once per run by the first accepted port. The facade owns the nine-entry
// handle table; texts are byte strings passed through unchanged.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/system_error.h"
#include "seriallink/link_limits.h"

namespace seriallink {

constexpr int kLogicalPorts = 9;
constexpr int kTunnelMarker = 1;  // the handle recorded for a port that runs over the tunnel

enum class LinkMode { kUnsettled, kSerial, kTunnel };

// Accepts the port number (false above 9) and settles the mode at the first accepted call.
// Touches no device.
bool AcceptPort(int port);
// Opens and configures the port unless it already has a handle. Parity letter "N", "O", "M" or
// "E" (exact; anything else is none). Ports above 9 get a console notice and a key wait; a port
// that cannot be opened gets a key wait. True when the port has or gets a handle.
bool SetUpPort(int port, int speed, std::string_view parity, int data_bits, int stop_bits);
// Sends the text. 0 when the port has no handle; serial mode: 1 when the device took it, 0 when
// the write failed; tunnel mode: the text's length.
int SendText(int port, std::string_view text);
// A text of count characters: the bytes that arrived, then (after a short serial read) a zero
// byte, then spaces. Waits at most 250 ms + 1 ms per character. Empty without a handle.
std::string ReadText(int port, int count);
// ReadText waiting at most wait_ms, that also tells how many characters were received: the
// reply capture must tell a quiet line from a zero byte or a blank that came.
std::string ReadReceived(int port, int count, int wait_ms, int* received);
// Received characters waiting; 0 without a handle.
int CountReceived(int port);
// True when the port was closed; false when it had no handle or could not be closed.
bool CloseLink(int port);
// Discards output not yet sent (serial); true in tunnel mode.
bool FlushLink(int port);
// The recorded handle; 0 outside 1 to 9 or for an empty entry.
int HandleOf(int port);
// The code (0-255) of one character read; 0 when nothing was read.
int ReadByte(int port);
// Sends one character, given as a text or as its code.
int SendByte(int port, std::string_view text);
int SendByte(int port, int code);

// Why the port's link was lost: its device went away (unplugged, hung up), or the proxy closed
// the connection or it failed for good. The operations above keep their answers on a lost link
// (sends dropped, reads of filler); this is where the caller learns of it. Remembered until the
// port is closed, set up afresh or opened again; nullopt while the link stands.
std::optional<platform::SystemError> LinkLost(int port);
// The reason as people read it: the system's own text ("Input/output error"), or "Connection
// closed" for a connection that the proxy closed.
std::string LinkFailureText(const platform::SystemError& error);
// Opens a lost port again as it was set up (the same device name, which is looked up afresh, or
// the proxy, at the same speed and line), without the set-up's key waits and screen lines. True
// when it stands again; false, with the reason in *why, when the device or proxy is still not
// there (the port then has no handle, and stays lost).
bool ReopenLost(int port, platform::SystemError* why);

LinkMode CurrentLinkMode();
// Settles the mode ahead of the first AcceptPort for a run that knows it already (one that must not
// create the configuration file by asking it); nothing once settled.
void SettleLinkMode(LinkMode mode);

// --- The system's names -------------------------------------------------------------------------
// What the program calls, each the operation of the plain name above; the layer itself uses the
// plain names. COM_OPEN takes up to six further arguments and ignores them; COM_HARD does nothing.

template <typename... Ignored>
bool COM_OPEN(int port, const Ignored&...) {
  static_assert(sizeof...(Ignored) <= 6, "COM_OPEN takes at most six further arguments");
  return AcceptPort(port);
}
inline bool COM_INIT(int port, int speed, std::string_view parity, int data_bits, int stop_bits) {
  return SetUpPort(port, speed, parity, data_bits, stop_bits);
}
inline int COM_SEND(int port, std::string_view text) { return SendText(port, text); }
inline std::string COM_READ(int port, int count) { return ReadText(port, count); }
inline int COM_COUNT(int port) { return CountReceived(port); }
inline bool COM_CLOSE(int port) { return CloseLink(port); }
inline bool COM_FLUSH(int port) { return FlushLink(port); }
inline bool COM_HARD(int /*port*/, int /*first*/ = 0, int /*second*/ = 0) { return true; }
inline int COMHANDLE(int port) { return HandleOf(port); }
inline int INBYTE(int port) { return ReadByte(port); }
inline int OUTBYTE(int port, std::string_view text) { return SendByte(port, text); }
inline int OUTBYTE(int port, int code) { return SendByte(port, code); }

}  // namespace seriallink
