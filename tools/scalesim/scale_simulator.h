// The simulated scale: it takes command lines from the master end of a pseudo-terminal and
// answers them the way a typical counter scale does. Options shape the answers (delay, chunks,
// pacing at the line speed, silence, scripted bytes) and a log records what the line carried
// and every change of the line settings that the program under test made.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/pseudo_terminal.h"
#include "platform/serial.h"

namespace scalesim {

struct Options {
  std::string directory = ".";
  int port = 1;
  int32_t baud = 9600;  // the speed the scale listens at
  // Its data bits, parity and stop bits (the baud rate is `baud`).
  platform::SerialLineSettings line;
  int delay_ms = 0;         // before every reply
  int chunk_size = 0;       // 0: a reply goes out whole
  int chunk_pause_ms = 20;  // between chunks
  bool pace = false;        // no faster than the line speed (10 bits per byte)
  bool silent = false;      // never answer
  // A line received while the port is set to another speed than `baud`, or to another format
  // than `line`, is answered anyway, and the answer arrives as the port's receiver would decode
  // it (see ReceivedAs).
  bool garble = false;
  std::map<std::string, std::string> replies;  // command line -> reply ("*": any other line)
  std::string log_file;                        // "-" for standard error
  bool help = false;
};

// Parses the command line; nullopt with a message in `error` when it is wrong.
std::optional<Options> ParseOptions(int argc, char** argv, std::string* error);
const char* HelpText();

// Turns "\r\n", "\xHH", "\0", "\\" and friends into bytes; false on a bad escape.
bool Unescape(const std::string& text, std::string* bytes);
// Shows bytes as printable text with the same escapes.
std::string Escape(const std::string& bytes);

// One byte as a receiver delivers it, and when (microseconds from the first start bit).
struct TimedByte {
  int64_t at_us = 0;
  char byte = 0;
};

// What a receiver set to `receiver` makes of bytes sent back to back by a sender set to `sender`
// (speed, data bits, parity, stop bits): it waits for a falling edge, takes it for a start bit
// when the line is still low half a bit later, samples its data bits, its parity bit and the stop
// bit at its own speed, and delivers a zero byte for a missing stop bit (a framing error) or a
// parity that does not hold (it checks parity, as a program that sets one does), as Linux
// delivers both by default. At equal settings it delivers the bytes sent, cut to the data bits.
std::vector<TimedByte> ReceivedAs(const std::string& sent,
                                  const platform::SerialLineSettings& sender,
                                  const platform::SerialLineSettings& receiver);
// The same at 8N1 on both sides.
std::vector<TimedByte> ReceivedAs(const std::string& sent, int32_t sender_baud,
                                  int32_t receiver_baud);

// "8N1", "7E1" ...: data bits, parity (N, O, M, E) and stop bits; nullopt for anything else.
std::optional<platform::SerialLineSettings> ParseLineFormat(const std::string& text);

// The standard answer of the scale to one command line (no CR LF in it); empty for none.
std::string StandardReply(const std::string& line);

// The scale's line: a new pseudo-terminal linked as `link`. nullptr, with the reason in `error`,
// when none can be had or linked.
std::unique_ptr<platform::PseudoTerminal> PlugIn(const std::string& link, std::string* error);

// SIGUSR1 pulls the scale's cable out: the pseudo-terminal is closed (the program's side hangs up,
// as a USB adapter pulled out does) and the link removed. SIGUSR2 puts it back: a new
// pseudo-terminal under the same link, as a stable by-id name leads to a new device node.
void CatchPlugSignals();

class Simulator {
 public:
  Simulator(const Options& options, std::unique_ptr<platform::PseudoTerminal> pty,
            std::string link);
  // Runs until a stop signal arrives or the pty fails. Returns the process exit code.
  int Run();

 private:
  void Log(const std::string& text);
  void WatchLineSettings();
  void OnLine(const std::string& line);
  void Send(const std::string& reply);
  // Sends the reply at the scale's settings to a port set to others.
  void SendGarbled(const std::string& reply, const platform::SerialLineSettings& port);
  // The scale's own settings: --line at --baud.
  platform::SerialLineSettings ScaleLine() const;
  // Waits ms milliseconds; false when a stop signal cut the wait short.
  bool Pause(int64_t ms);

  // Acts on an unplug or re-plug asked for since the last look; false when a re-plug failed.
  bool FollowPlugRequests();

  const Options& options_;
  std::unique_ptr<platform::PseudoTerminal> pty_;  // null while unplugged
  std::string link_;
  platform::File log_;
  bool log_to_stderr_ = false;
  std::string pending_;  // bytes of a line not yet ended
  std::optional<platform::SerialLineSettings> line_;
};

}  // namespace scalesim
