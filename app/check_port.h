// The port as the modes without a screen use it: set up at a chosen speed and line format, with
// whatever was waiting on it discarded, and captures whose waits are bounded for the purpose
// (the answer to the start-up line C0 is awaited only briefly). They reach the scale through the
// port facade by logical port number, as the screen's commands do, and report to the same trace.
#pragma once

#include <string>

#include "app/command_line.h"
#include "app/scale_commands.h"
#include "app/transcript.h"

namespace app {

// Without vat.ini in the folder there is no proxy: settles the link as serial before the first
// open, which would otherwise ask the configuration and so create an empty vat.ini.
void SettleLinkWithoutConfigFile();

// Closes the port if open, opens it and sets it up at speed and line; in tunnel mode the proxy
// sets the line. False, after saying why on standard error and in the transcript, when it cannot
// be set up. The transcript may be null.
bool OpenCheckPort(int port, int speed, const LineFormat& line, Transcript* transcript);

// When the port's link was lost (device gone, proxy connection closed): says so on standard
// error ("com1 -> /dev/ttyUSB0 lost: Input/output error") and in the transcript, and returns
// true. The run then ends with the port-failure exit code.
bool ReportIfLost(int port, Transcript* transcript);

// Reads and drops what is waiting on the port, and notes it in the transcript when there was
// something. Returns what was dropped.
std::string DiscardWaiting(int port, Transcript* transcript);

// How long a capture waits. A reply begins when its first byte comes within first_byte_ms, and
// ends at a line end once nothing more is waiting, or when the line stays quiet for quiet_ms
// (quiet_after_unclean_ms once a byte came that no clean line holds: the verdict is then
// settled, and only the rest of the noise is waited for), or when it has gone on for the reply
// limit (as on the screen).
struct CaptureLimits {
  int first_byte_ms = 0;
  int quiet_ms = 0;
  int quiet_after_unclean_ms = 0;
};
// One capture within the limits, reported to the trace.
Capture CaptureWithin(int port, const CaptureLimits& limits);

// How long the answer to C0 may take to begin: a scale's usual delay and the time a short reply
// needs on the line at this speed and format.
int StartupAnswerWaitMs(int speed, const LineFormat& line);

// Bits on the line per character: start, data, parity, stop.
int FrameBits(const LineFormat& line);

}  // namespace app
