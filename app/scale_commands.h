// The scale commands and their reply capture: WAGA_INIT opens the scale's logical port and sends
// the start-up line, WAGA_READ sends a typed command line, WAGA_TARA and WAGA_ZERO tare and zero,
// WAGA_CLOSE closes the port, and the exit step AA_ closes logical port 2 when the program ends.
// Every reply is shown raw on rows 21 and 22 with its length and the code of its first byte.
// They reach the scale only through the port facade, by logical port number.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace app {

// How long the line may stay quiet inside a reply before the capture takes the reply as ended;
// the reasons for the figure are in docs/performance.md.
inline constexpr int kReplyPauseMs = 100;
// How long a reply may go on after its first character: a line that never stops delivering
// (endless garbage from a scale at another speed, a flooding proxy) must not hold the program.
// What is left waits for the next capture. 500 ms carry 60 characters at 1200 baud, three times
// a weight line.
inline constexpr int64_t kReplyLimitMs = 500;

// What one reply capture received: the reply text as the screen shows it, how many of its
// characters really came from the line (a quiet read adds a zero byte that did not), those
// characters alone, and when the first and the last of them arrived (monotonic milliseconds; -1
// when none came).
struct Capture {
  std::string reply;
  int received = 0;
  std::string bytes;
  int64_t first_byte_ms = -1;
  int64_t last_byte_ms = -1;
};

// Watches the scale commands of the screen and of the one-shot modes alike: each command line as
// it is handed to the port (with the monotonic time), each capture, and each port initialisation
// with its status, and each change of the settings screen with whether it reached the table.
// Any of them may be empty. The transcript installs one.
// A command line that could not be handed to the port comes with the reason (empty: it went);
// a port lost comes with the reason, a lost port opened again with whether it came back.
struct ScaleTrace {
  std::function<void(int port, std::string_view line, int64_t sent_ms, const std::string& failure)>
      sent;
  std::function<void(int port, const std::string& reason)> lost;
  std::function<void(int port, bool back, const std::string& reason)> reopened;
  std::function<void(int port, const Capture& capture)> captured;
  std::function<void(int port, int speed, int status)> initialised;
  std::function<void(int port, int speed, bool stored)> settings;
};
void SetScaleTrace(ScaleTrace trace);
// Reports a change of the settings screen to the trace: stored in the table, or not.
void TraceSettings(int port, int speed, bool stored);
// Report to the trace for captures and port set-ups made outside these commands (the modes
// without a screen make their own).
void TraceCapture(int port, const Capture& capture);
void TraceInitialised(int port, int speed, int status);
void TraceLost(int port, const std::string& reason);

// The reply window timer, one for the whole program. With an argument: opens a window of n
// hundredths of a second (1: 10 ms) and tells whether it is open. Without: whether the window
// is still open, counting a passed midnight.
bool WAITPERIOD(double hundredths);
bool WAITPERIOD();

// One reply capture: what is waiting, and while the 10 ms window is open and no line end came,
// one more character at a time. Once a reply has begun it goes on while the line delivers, until
// CR LF (or a lone LF) or until the line stays quiet for a pause that bridges real lines' gaps.
std::string CollectReply(int port);
// The same capture, with what came and when (reported to the trace like every capture).
Capture CollectReplyCapture(int port);
// Sends a command line (the text and CR LF are given) to the port, reported to the trace. False
// when it could not be handed to the port.
bool SendLine(int port, std::string_view line);
// The reply text, 11 blanks, the length in 10 columns, " znakow, ASC: ", the first byte's code
// in 3 columns (0 for an empty reply).
std::string ReplyLine(const std::string& reply);
// "nic nie odczytalem " and the local time as hh:mm:ss.
std::string NothingReadLine();

// 0 initialised and start-up line sent, 1 port could not be opened, 2 could not be initialised.
int WAGA_INIT(int port);
// COM_CLOSE's result, shown as "T" or "F" at row 24.
bool WAGA_CLOSE(int port);
// Each returns the last reply collected.
std::string WAGA_READ(int port);
std::string WAGA_TARA(int port);
std::string WAGA_ZERO(int port);

// The exit step: closes logical port 2, shows nothing.
void AA_();
// Registers AA_ as an exit step (MAIN does it once at start).
void RegisterScaleExitStep();

}  // namespace app
