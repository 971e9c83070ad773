/*
 * Plays a weighing scale on a pseudo-terminal: it collects bytes into lines, picks a reply for
 * each and writes it back, with optional delays, pieces, pacing or line noise. ParseOptions and
 * PlugIn prepare what the Simulator is built from, and Run then loops until a stop is requested.
 * Before a line is answered, the port's current settings are compared with the scale's own, which
 * decides between silence, a plain reply and one passed through a bit-level model of the serial
 * line. Signal handlers just set flags, and Run acts on them between reads.
 */
#include "tools/scalesim/scale_simulator.h"

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/ascii.h"
#include "platform/stop_signal.h"

namespace scalesim {
namespace {

// Accepts text only if strtoll used all of it, so "12x" and "" are refused. A number too large for
// strtoll comes back as its largest value and then fails the range check. On failure *value is
// left as it was.
bool ParseNumber(const char* text, int64_t low, int64_t high, int64_t* value) {
  char* end = nullptr;
  const long long number = std::strtoll(text, &end, 10);
  if (end == text || *end != '\0' || number < low || number > high) return false;
  *value = number;
  return true;
}

// Gives the short form used in the log, such as "8N1". The mask keeps the index within four
// letters whatever the parity field holds, and one and a half stop bits are shown as 2.
std::string Format(const platform::SerialLineSettings& line) {
  char text[16];
  std::snprintf(text, sizeof(text), "%d%c%d", line.byte_size,
                platform::kParityLetters[line.parity & 3],
                line.stop_bits == platform::kOneStopBit ? 1 : 2);
  return text;
}

std::string Describe(const platform::SerialLineSettings& line) {
  return std::to_string(line.baud_rate) + " " + Format(line);
}

// Start bit, data bits, parity bit, stop bits (one and a half counted as two).
int FrameBits(const platform::SerialLineSettings& line) {
  // 8N1 gives 1 + 8 + 0 + 1 = 10 bits and 7E1 gives 1 + 7 + 1 + 1 = 10 as well, so the two take
  // the same time per byte.
  return 1 + line.byte_size + (line.parity == platform::kParityNone ? 0 : 1) +
         (line.stop_bits == platform::kOneStopBit ? 1 : 2);
}

// The parity bit that goes with the data bits.
int ParityBit(int data, uint8_t parity) {
  // Mark parity is a constant 1, whatever the data. Callers must rule out kParityNone first,
  // because it would be treated as even below, and must pass only the data bits, because every set
  // bit counts.
  if (parity == platform::kParityMark) return 1;
  int ones = 0;
  for (int bits = data; bits != 0; bits >>= 1) ones += bits & 1;
  // Even parity makes the total number of ones even, odd parity makes it odd. For 0x53, with four
  // ones, even gives 0 and odd gives 1.
  return parity == platform::kParityOdd ? 1 - (ones & 1) : ones & 1;
}

int HexDigit(char c) {
  if (platform::ascii::IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

const char* HelpText() {
  return "Usage: scalesim [options]\n"
         "A simulated weighing scale on a pseudo-terminal. It links the terminal into a\n"
         "directory as comN, holds it open and raw, and answers command lines ending in CR LF:\n"
         "  SI -> \"S S      12.345 kg\" CR LF    T -> \"T S       0.000 kg\" CR LF\n"
         "  Z  -> \"Z A\" CR LF                    C0 -> nothing    anything else -> \"ES\" CR LF\n"
         "It runs until interrupted (Ctrl+C, SIGTERM) and then removes the link.\n"
         "SIGUSR1 unplugs the line: the terminal is closed (the program's side hangs up, as\n"
         "with a USB adapter pulled out) and the link removed. SIGUSR2 plugs it in again: a\n"
         "new terminal under the same link, as a by-id name leads to a new device node.\n"
         "\n"
         "Options:\n"
         "  --dir DIR           directory to link the port into (default: the current one)\n"
         "  --port N            link it as comN, N 1-99 (default 1)\n"
         "  --baud N            line speed the scale listens at (default 9600); a line received\n"
         "                      while the port is set to another speed is noise: no answer\n"
         "  --line DPS          the scale's data bits, parity (N, O, M, E) and stop bits\n"
         "                      (default 8N1); a line received while the port is set to\n"
         "                      another format is noise, as at another speed (a pty keeps\n"
         "                      none: a port set with a parity is taken for 7 bits and it)\n"
         "  --delay MS          wait MS milliseconds before each reply\n"
         "  --chunk N           send replies in pieces of N bytes ...\n"
         "  --chunk-pause MS    ... with MS milliseconds between them (default 20)\n"
         "  --pace              send no faster than the line speed (10 bits per byte)\n"
         "  --silent            never answer\n"
         "  --garble            model a scale set to --baud and --line: a line received while\n"
         "                      the port is set to another speed or format is answered\n"
         "                      anyway, and the answer arrives as the port's receiver decodes\n"
         "                      it at its own settings (zeros for framing and parity errors,\n"
         "                      high-bit bytes), paced in time as the scale sends it; every\n"
         "                      reply is paced (--pace)\n"
         "  --reply CMD=BYTES   answer the line CMD with BYTES instead; '*' for CMD stands for\n"
         "                      every other line. Escapes: \\r \\n \\t \\0 \\\\ \\xHH (any byte\n"
         "                      0-255). An empty BYTES answers nothing. May be repeated.\n"
         "                      Many real scales answer the start-up line: --reply 'C0=ES\\r\\n'\n"
         "  --reply-file CMD=FILE  answer the line CMD with the bytes of FILE\n"
         "  --log FILE          append what happens to FILE ('-': standard error): each change\n"
         "                      of the port's settings made by the program (\"line 9600 8N1\"),\n"
         "                      each line received (\"rx ...\") and each reply sent (\"tx ...\")\n"
         "  --help              show this text\n"
         "\n"
         "When ready it prints \"scalesim: <dir>/comN -> <pty>\" on standard output.\n";
}

// Decodes the backslash escapes of --reply. It returns false for an unknown escape, a lone
// backslash at the end or a \x without two hex digits; *bytes then holds just the part decoded so
// far. The output is cleared first, so it must not be the same string as the input.
bool Unescape(const std::string& text, std::string* bytes) {
  bytes->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      bytes->push_back(text[i]);
      continue;
    }
    // Steps onto the character after the backslash; running out of text here means the backslash
    // was the last character.
    if (++i == text.size()) return false;
    switch (text[i]) {
      case 'r':
        bytes->push_back('\r');
        break;
      case 'n':
        bytes->push_back('\n');
        break;
      case 't':
        bytes->push_back('\t');
        break;
      case '0':
        bytes->push_back('\0');
        break;
      case 'e':
        bytes->push_back('\x1b');
        break;
      case '\\':
        bytes->push_back('\\');
        break;
      case 'x': {
        // Both digits are required, and the bounds are checked before each is read. "\x0D" gives 0
        // * 16 + 13 = 13. The extra step of 2 below skips the digits, and the loop's own increment
        // skips the 'x'.
        const int high = i + 1 < text.size() ? HexDigit(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? HexDigit(text[i + 2]) : -1;
        if (high < 0 || low < 0) return false;
        bytes->push_back(static_cast<char>(high * 16 + low));
        i += 2;
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

// Varies the speed alone; both sides keep the default format of SerialLineSettings.
std::vector<TimedByte> ReceivedAs(const std::string& sent, int32_t sender_baud,
                                  int32_t receiver_baud) {
  platform::SerialLineSettings sender;
  sender.baud_rate = sender_baud;
  platform::SerialLineSettings receiver;
  receiver.baud_rate = receiver_baud;
  return ReceivedAs(sent, sender, receiver);
}

// Models a receiver that samples the sender's waveform at its own settings. It finds a falling
// edge, samples the middle of each of its own bit times, then checks parity and the first stop
// bit. With 8N1 on both sides, 0xFF sent at 4800 and read at 9600 becomes 0xFE: the start bit
// lasts two receiver bits, so the first data sample is still low. Times are microseconds from the
// first start bit, taken at the stop bit sample.
std::vector<TimedByte> ReceivedAs(const std::string& sent,
                                  const platform::SerialLineSettings& sender,
                                  const platform::SerialLineSettings& receiver) {
  std::vector<TimedByte> received;
  if (sent.empty() || sender.baud_rate <= 0 || receiver.baud_rate <= 0) return received;
  const double bit = 1.0 / sender.baud_rate;
  const double sample = 1.0 / receiver.baud_rate;
  const int data_bits = sender.byte_size;
  const int frame = FrameBits(sender);
  const int64_t total_bits = static_cast<int64_t>(sent.size()) * frame;
  const double end = static_cast<double>(total_bits) * bit;
  // The line at time t (seconds from the first start bit): start bit low, data bits least
  // significant first, the parity bit, stop bits high, idle high before and after.
  const auto level = [&](double t) {
    // Idle must read high before time 0, or the first start bit would have no falling edge.
    if (t < 0 || t >= end) return 1;
    const int64_t index = static_cast<int64_t>(std::floor(t / bit));
    const int position = static_cast<int>(index % frame);
    const unsigned char byte = static_cast<unsigned char>(sent[static_cast<size_t>(index / frame)]);
    if (position == 0) return 0;
    if (position <= data_bits) return (byte >> (position - 1)) & 1;
    if (position == data_bits + 1 && sender.parity != platform::kParityNone) {
      // The parity covers only the bits that are sent: with 7 data bits the top bit of the byte is
      // neither transmitted nor counted.
      return ParityBit(byte & ((1 << data_bits) - 1), sender.parity);
    }
    return 1;
  };
  const bool checks_parity = receiver.parity != platform::kParityNone;
  double from = 0;
  for (;;) {
    // The next falling edge; the line changes only at the sender's bit boundaries.
    int64_t boundary = static_cast<int64_t>(std::ceil(from / bit - 1e-9));
    // Looks half a bit to each side of the boundary, in the middle of the neighbouring bits, so
    // that rounding at the edge itself cannot change the answer.
    while (boundary < total_bits && !(level((static_cast<double>(boundary) - 0.5) * bit) == 1 &&
                                      level((static_cast<double>(boundary) + 0.5) * bit) == 0)) {
      ++boundary;
    }
    if (boundary >= total_bits) break;
    const double start = static_cast<double>(boundary) * bit;
    if (level(start + 0.5 * sample) != 0) {  // too short for a start bit
      // Half a bit further on makes the next search begin at the following boundary; without it
      // the same edge would be found forever.
      from = start + bit / 2;
      continue;
    }
    int value = 0;
    // The first data bit is centred 1.5 receiver bits after the edge: one for the start bit and
    // half to reach the middle. Bits arrive least significant first.
    for (int i = 0; i < receiver.byte_size; ++i) {
      if (level(start + (1.5 + i) * sample) != 0) value |= 1 << i;
    }
    double next = start + (1.5 + receiver.byte_size) * sample;
    bool intact = true;
    if (checks_parity) {
      // The parity is worked out from the bits as received, so a wrongly sampled data bit can show
      // up as a parity error.
      intact = level(next) == ParityBit(value, receiver.parity);
      next += sample;
    }
    const double stop = next;
    intact = intact && level(stop) != 0;
    received.push_back(
        {static_cast<int64_t>(std::llround(stop * 1e6)), intact ? static_cast<char>(value) : '\0'});
    // The search resumes at the stop bit sample, not after the whole frame, so a start bit that
    // follows directly is still found. At equal 8N1 settings that is bit 9.5, and the next
    // boundary tried is 10.
    from = stop;
  }
  return received;
}

// Reads exactly three characters, such as "7E1". The speed in the result is still the default;
// ScaleLine puts in the value from --baud.
std::optional<platform::SerialLineSettings> ParseLineFormat(const std::string& text) {
  if (text.size() != 3 || text[0] < '5' || text[0] > '8' || (text[2] != '1' && text[2] != '2')) {
    return std::nullopt;
  }
  const std::optional<uint8_t> parity = platform::ParityOfLetter(text[1]);
  if (!parity) return std::nullopt;
  platform::SerialLineSettings line;
  line.byte_size = static_cast<uint8_t>(text[0] - '0');
  line.parity = *parity;
  line.stop_bits = text[2] == '1' ? platform::kOneStopBit : platform::kTwoStopBits;
  return line;
}

// The built-in answers, used when no --reply or --reply-file entry matches. An empty string means
// no answer at all, which is how C0 stays quiet.
std::string StandardReply(const std::string& line) {
  if (line == "SI") return "S S      12.345 kg\r\n";
  if (line == "T") return "T S       0.000 kg\r\n";
  if (line == "Z") return "Z A\r\n";
  if (line == "C0") return "";
  return "ES\r\n";
}

// Reads the arguments from left to right and stops at the first bad one, returning nothing with
// the reason in *error. A repeated option overrides the earlier one, and --help only sets a flag,
// so later arguments are still checked.
std::optional<Options> ParseOptions(int argc, char** argv, std::string* error) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    // Takes the next argument as the value and moves i past it, even if it looks like an option
    // itself. At the end of the list it sets *error and returns null.
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) {
        *error = option + " needs a value";
        return nullptr;
      }
      return argv[++i];
    };
    int64_t number = 0;
    if (option == "--help" || option == "-h") {
      options.help = true;
    } else if (option == "--pace") {
      options.pace = true;
    } else if (option == "--silent") {
      options.silent = true;
    } else if (option == "--garble") {
      options.garble = true;
    } else if (option == "--line") {
      const char* text = value();
      if (text == nullptr) return std::nullopt;
      const std::optional<platform::SerialLineSettings> line = ParseLineFormat(text);
      if (!line) {
        *error = std::string(
                     "--line: data bits 5-8, parity N, O, M or E, stop bits 1 or 2, as "
                     "in 7E1, not ") +
                 text;
        return std::nullopt;
      }
      options.line = *line;
    } else if (option == "--dir" || option == "--log") {
      const char* text = value();
      if (text == nullptr) return std::nullopt;
      (option == "--dir" ? options.directory : options.log_file) = text;
    } else if (option == "--port" || option == "--baud" || option == "--delay" ||
               option == "--chunk" || option == "--chunk-pause") {
      const char* text = value();
      if (text == nullptr) return std::nullopt;
      // Port and speed start at 1, the rest at 0. A speed of 0 has to be refused because bit times
      // are found by dividing by it. The limit of 600000 applies to the two times in milliseconds
      // and to the piece size alike.
      const int64_t high = option == "--port" ? 99 : option == "--baud" ? 4000000 : 600000;
      if (!ParseNumber(text, option == "--port" || option == "--baud" ? 1 : 0, high, &number)) {
        *error = option + ": not a number in range: " + text;
        return std::nullopt;
      }
      if (option == "--port") options.port = static_cast<int>(number);
      if (option == "--baud") options.baud = static_cast<int32_t>(number);
      if (option == "--delay") options.delay_ms = static_cast<int>(number);
      if (option == "--chunk") options.chunk_size = static_cast<int>(number);
      if (option == "--chunk-pause") options.chunk_pause_ms = static_cast<int>(number);
    } else if (option == "--reply" || option == "--reply-file") {
      const char* text = value();
      if (text == nullptr) return std::nullopt;
      const std::string pair = text;
      // Splits at the first '=', before escapes are decoded. BYTES may therefore contain '='
      // freely, while a CMD containing one must write it as \x3D: "A\x3DB=ok" answers the line
      // "A=B".
      const size_t equals = pair.find('=');
      if (equals == std::string::npos) {
        *error = option + " wants CMD=" + (option == "--reply" ? "BYTES" : "FILE");
        return std::nullopt;
      }
      std::string command;
      std::string bytes;
      if (!Unescape(pair.substr(0, equals), &command)) {
        *error = option + ": bad escape in " + pair;
        return std::nullopt;
      }
      if (option == "--reply") {
        if (!Unescape(pair.substr(equals + 1), &bytes)) {
          *error = option + ": bad escape in " + pair;
          return std::nullopt;
        }
      } else {
        // The contents are used byte for byte, with no escapes decoded, and so is the file name.
        const auto contents = platform::ReadWholeFile(pair.substr(equals + 1));
        if (!contents) {
          *error = option + ": cannot read " + pair.substr(equals + 1);
          return std::nullopt;
        }
        bytes = *contents;
      }
      // A later entry for the same CMD replaces the earlier one. "*" is stored as an ordinary key,
      // which OnLine looks up second.
      options.replies[command] = bytes;
    } else {
      *error = "unknown option " + option + " (see --help)";
      return std::nullopt;
    }
  }
  return options;
}

namespace {

// A signal handler may do very little safely, so it only sets these flags and FollowPlugRequests
// does the work. Repeated signals before the next check count as one.
volatile std::sig_atomic_t g_unplug_requested = 0;
volatile std::sig_atomic_t g_replug_requested = 0;

void OnPlugSignal(int number) {
  if (number == SIGUSR1) g_unplug_requested = 1;
  if (number == SIGUSR2) g_replug_requested = 1;
}

}  // namespace

// Call this before anyone may send the signals: by default SIGUSR1 and SIGUSR2 end the process.
void CatchPlugSignals() {
  std::signal(SIGUSR1, OnPlugSignal);
  std::signal(SIGUSR2, OnPlugSignal);
}

// Makes a terminal and links it, for the first start and for every replug. On failure it returns
// null with the errno in *error, and the unique_ptr destroys a terminal that was created but could
// not be linked.
std::unique_ptr<platform::PseudoTerminal> PlugIn(const std::string& link, std::string* error) {
  auto pty = std::make_unique<platform::PseudoTerminal>();
  if (!pty->Create()) {
    *error = "no pseudo-terminal to be had (errno " + std::to_string(pty->error()) + ")";
    return nullptr;
  }
  if (const int failed = pty->LinkAs(link); failed != 0) {
    *error = "cannot link " + link + " (errno " + std::to_string(failed) + ")";
    return nullptr;
  }
  return pty;
}

// Takes over a terminal already linked at link, which must not be null because Run uses it at
// once. The link path is kept so that a replug can use the same name. New log entries go after
// what the file holds; if it cannot be opened, Log drops its text.
Simulator::Simulator(const Options& options, std::unique_ptr<platform::PseudoTerminal> pty,
                     std::string link)
    : options_(options), pty_(std::move(pty)), link_(std::move(link)) {
  if (options.log_file == "-") {
    log_to_stderr_ = true;
  } else if (!options.log_file.empty()) {
    platform::OpenFlags flags;
    flags.write = true;
    flags.create = true;
    log_ = platform::File::Open(options.log_file, flags);
    if (log_.valid()) log_.SeekEnd();
  }
}

void Simulator::Log(const std::string& text) {
  const std::string line = text + "\n";
  if (log_to_stderr_) {
    std::fputs(line.c_str(), stderr);
  } else if (log_.valid()) {
    log_.Write(line.data(), line.size());
  }
}

// Remembers the port's settings in line_ and logs them only when they differ from the last ones;
// the first successful reading counts as a change. If they cannot be read, the last known settings
// stay in force. Needs a terminal in pty_.
void Simulator::WatchLineSettings() {
  platform::SerialLineSettings now;
  if (!pty_->GetLineSettings(&now)) return;
  if (line_ && *line_ == now) return;
  line_ = now;
  Log("line " + Describe(now));
}

// Returns false once a stop has been requested, so callers can give up in the middle of a reply. A
// pause of zero or less does not sleep but still reports the stop.
bool Simulator::Pause(int64_t ms) {
  if (ms <= 0) return !platform::StopRequested();
  platform::SleepUntilMicros(platform::MonotonicMicros() + ms * 1000);
  return !platform::StopRequested();
}

platform::SerialLineSettings Simulator::ScaleLine() const {
  platform::SerialLineSettings line = options_.line;
  line.baud_rate = options_.baud;
  return line;
}

// Writes a reply in pieces, paced byte by byte if --pace or --garble asks for it. A stop leaves
// early, before the "tx" entry, so the log lists only replies that ran to the end.
void Simulator::Send(const std::string& reply) {
  const int32_t baud = line_ ? line_->baud_rate : options_.baud;
  // Time per byte: 10 bits at 9600 baud give 10000000 / 9600 = 1041 microseconds. An unusable
  // speed gives 0, which means no pacing.
  const int64_t byte_us = baud > 0 ? 1000000LL * FrameBits(ScaleLine()) / baud : 0;
  const size_t chunk =
      options_.chunk_size > 0 ? static_cast<size_t>(options_.chunk_size) : reply.size();
  // Without a piece size the step is the whole reply, so the loop runs once. The pause comes
  // before every piece but the first.
  for (size_t start = 0; start < reply.size(); start += chunk) {
    if (start > 0 && !Pause(options_.chunk_pause_ms)) return;
    const std::string piece = reply.substr(start, chunk);
    if (!options_.pace && !options_.garble) {  // a scale set to one speed sends at that speed
      pty_->Write(piece.data(), piece.size());
      continue;
    }
    // The deadline starts afresh for each piece, so the pause between pieces is not made up for.
    // Within a piece it grows by a fixed step per byte, which keeps slow writes from adding up.
    int64_t due = platform::MonotonicMicros();
    for (const char byte : piece) {
      due += byte_us;
      pty_->Write(&byte, 1);
      if (!platform::SleepUntilMicros(due) && platform::StopRequested()) return;
    }
  }
  Log("tx " + platform::ascii::EscapeBytes(reply));
}

// Delivers what a receiver at the port's settings would make of the reply, each byte at the moment
// its stop bit is sampled, counted from begin. The piece and pause options play no part here. The
// log entry shows the bytes sent and the bytes delivered, since their number and values can
// differ.
void Simulator::SendGarbled(const std::string& reply, const platform::SerialLineSettings& port) {
  const int64_t begin = platform::MonotonicMicros();
  std::string delivered;
  for (const TimedByte& timed : ReceivedAs(reply, ScaleLine(), port)) {
    if (!platform::SleepUntilMicros(begin + timed.at_us) && platform::StopRequested()) return;
    pty_->Write(&timed.byte, 1);
    delivered.push_back(timed.byte);
  }
  Log("tx " + platform::ascii::EscapeBytes(reply) + " sent at " + Describe(ScaleLine()) +
      ", received at " + Describe(port) + " as " + platform::ascii::EscapeBytes(delivered));
}

// Decides what one line, already without its line ending, gets in return. The settings are read
// again first, because the program may have changed them just before sending.
void Simulator::OnLine(const std::string& line) {
  WatchLineSettings();
  // Stop bits are not compared, so a port at 8N2 still matches a scale at 8N1. As long as no
  // settings could be read, nothing counts as a mismatch.
  const bool other_format = line_ && (line_->byte_size != options_.line.byte_size ||
                                      line_->parity != options_.line.parity);
  const bool mismatched = line_ && (line_->baud_rate != options_.baud || other_format);
  // "rx at 4800 baud" when only the speed differs, "rx at 9600 baud 8N1" when the format does.
  const std::string port_line = line_ ? std::to_string(line_->baud_rate) + " baud" +
                                            (other_format ? " " + Format(*line_) : "")
                                      : "";
  if (mismatched && !options_.garble) {
    Log("rx at " + port_line + ", not understood: " + platform::ascii::EscapeBytes(line));
    return;
  }
  Log(mismatched ? "rx at " + port_line + ", answered anyway: " + platform::ascii::EscapeBytes(line)
                 : "rx " + platform::ascii::EscapeBytes(line));
  // Checked after logging, so a silent scale still records what it received.
  if (options_.silent) return;
  std::string reply;
  // An exact match wins, then "*", then the built-in answers. With only --reply '*=OK', even C0 is
  // answered with OK.
  if (auto it = options_.replies.find(line); it != options_.replies.end()) {
    reply = it->second;
  } else if ((it = options_.replies.find("*")) != options_.replies.end()) {
    reply = it->second;
  } else {
    reply = StandardReply(line);
  }
  if (reply.empty()) return;
  if (!Pause(options_.delay_ms)) return;
  // A mismatch is found only when line_ has a value, so it can be dereferenced here.
  if (mismatched) {
    SendGarbled(reply, *line_);
  } else {
    Send(reply);
  }
}

// Carries out the plug signals between reads. Unplugging is handled first, so when both flags are
// set the terminal is replaced by a new one. Each flag is cleared before the work, so a signal
// arriving meanwhile is kept for the next round. Returns false only if no new terminal could be
// made.
bool Simulator::FollowPlugRequests() {
  if (g_unplug_requested != 0) {
    g_unplug_requested = 0;
    if (pty_) {
      pty_.reset();  // closes both ends and removes the link
      // A half-received line must not run into the first line from the next terminal, and
      // forgetting the settings makes the new ones be logged even if they are equal.
      pending_.clear();
      line_.reset();
      Log("unplugged");
    }
  }
  if (g_replug_requested != 0) {
    g_replug_requested = 0;
    if (!pty_) {
      std::string error;
      pty_ = PlugIn(link_, &error);
      if (!pty_) {
        std::fprintf(stderr, "scalesim: %s\n", error.c_str());
        return false;
      }
      Log("plugged in " + pty_->slave_path());
      WatchLineSettings();
    }
  }
  return true;
}

// Runs the scale until a stop is requested and returns 0, or 1 if the terminal fails or cannot be
// plugged in again.
int Simulator::Run() {
  WatchLineSettings();
  char buffer[4096];
  while (!platform::StopRequested()) {
    if (!FollowPlugRequests()) return 1;
    // While unplugged there is nothing to read; the short pause keeps the loop from spinning while
    // it waits for a replug or a stop.
    if (!pty_) {
      Pause(20);
      continue;
    }
    const int64_t n = pty_->Read(buffer, sizeof(buffer), 20);
    // Checked after every read, even one that brought nothing, so a change of settings is logged
    // without waiting for a line.
    WatchLineSettings();
    if (n < 0) {
      std::fprintf(stderr, "scalesim: the pseudo-terminal failed (errno %d)\n", pty_->error());
      return 1;
    }
    for (int64_t i = 0; i < n; ++i) {
      const char c = buffer[i];
      // Bytes gather in pending_ across reads: "S" followed by "I\r\n" still gives the line "SI".
      // The line feed alone ends a line, and carriage returns before it are dropped.
      if (c != '\n') {
        pending_.push_back(c);
        continue;
      }
      std::string line = pending_;
      pending_.clear();
      while (!line.empty() && line.back() == '\r') line.pop_back();
      // Answers in order of arrival, and the rest of the buffer waits while a delayed or paced
      // reply goes out. Plug requests are not followed inside this loop, so pty_ stays valid for
      // every line in it.
      OnLine(line);
    }
  }
  return 0;
}

}  // namespace scalesim
