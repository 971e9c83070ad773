/*
 * Turns the argument list into a CommandLine, or into a reason and an empty result at the first
 * fault. ParseCommandLine walks the arguments once from left to right and hands values that need
 * decoding to small helpers, which return nullopt for bad input. Rules about combinations wait
 * until the walk is over, when the whole line is known, and the send or find-speed mode is chosen
 * there. UsageOptionsAndFiles joins fixed text blocks with words from its caller; that text
 * repeats limits the parser enforces, so both must change together.
 */
#include "app/command_line.h"

#include <charconv>
#include <regex>
#include <string>

namespace app {
namespace {

// The usage text's options and files as every system has them, but for the words named in
// UsageOptionsAndFiles.
constexpr std::string_view kOptionsAbovePort =
    R"usage(Options:
  --log FILE     append a transcript of the run to FILE: every command and
                 reply with the time, port, speed and bytes (\r, \n, \xNN for
                 control and other bytes); for a reply its length, first code
                 and milliseconds from the command to its first and last byte
  --send CMD     no screen: send C0 and then the command line CMD to the port
                 that libramat.dbf and vat.ini choose, and print one record per
                 reply captured, C0's first: the command, the reply escaped,
                 its length, the code of its first byte and the milliseconds
                 from the command to its first and its last byte ("-" without
                 a reply), separated by tabs. May be repeated.
  --expect RE    after a --send: its reply must match the regular expression
                 RE (ECMAScript; the reply's line end left out)
  --json         with --send or --find-speed: one JSON object per line, with
                 the reply's raw bytes beside the escaped text
  --line DPS     with --send or --find-speed: data bits, parity (N, E or O)
                 and stop bits for this run, as in 7E1 (default 8N1)
)usage";

// Follows the --port line that UsageOptionsAndFiles composes, and must end in a line break because
// the help option's line is appended directly to it.
constexpr std::string_view kOptionsBelowPort =
    R"usage(  --speed S      with --send: line speed S for this run (nothing is stored)
  --find-speed   no screen: send SI at 9600, 4800, 2400 and 1200 baud at 8N1,
                 then 7E1, then 7O1 (or at --line's only) until a clean line
                 comes, saying what came at each; the last line is
                 speed=2400 line=8N1, speed=none, or speed=proxy through a
                 proxy (which sets the line)
  --device DEV   the device the port opens in this run, in every mode, instead
                 of the one its number names (see Ports below)
  --list-ports   list the serial ports of this machine, one a line (see Ports
                 below); none of them is opened
)usage";

constexpr std::string_view kFiles =
    R"usage(  libramat.dbf  the chosen port and speed (a shared dBASE III table; created
                when missing; not used when --port and --speed are given)
  xxx_.dbf      the previous libramat.dbf, kept when its structure was updated
  vat.ini       the suite's configuration (SerProxy=YES: the port runs over TCP
                to a serial-to-network proxy)
  dowod.log     the change log of rebuilt tables
  error.log     the report of an error that ended the program
)usage";

// An option's description begins in this column of its line.
constexpr size_t kOptionTextColumn = 17;

// The usage text and the --port error spell this range out as 1-9, so they have to change with it.
constexpr int kHighestPort = 9;       // the port facade's logical ports
constexpr int kHighestSpeed = 99999;  // what the settings screen's five-digit field holds

// Accepts a whole decimal number within low and high. from_chars skips no blanks and takes no plus
// sign, reports overflow as a failure, and stops at the first non-digit, so the end test is what
// refuses "96k". An empty text fails too.
std::optional<int> ParseNumber(std::string_view text, int low, int high) {
  int value = 0;
  const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (failure != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    return std::nullopt;
  }
  return value;
}

// A command line goes out as one line: control bytes (a CR or LF would start another) are
// refused; blanks around it are removed as the screen removes them.
std::optional<std::string> ParseCommand(std::string_view text) {
  for (const char c : text) {
    // Unsigned, so that bytes from 0x80 up are not mistaken for control bytes where char is
    // signed.
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127) return std::nullopt;
  }
  const size_t first = text.find_first_not_of(' ');
  // A blank command is valid and becomes an empty string, for which just the line end is sent;
  // nullopt is kept for refused bytes.
  if (first == std::string_view::npos) return std::string();
  // For "  SI " first is 2 and the last non-blank is 3, so 3 - 2 + 1 = 2 characters are kept.
  return std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

std::optional<LineFormat> ParseLineFormat(std::string_view text) {
  // The length is tested first, which makes the three index reads valid for a short or empty
  // value.
  if (text.size() != 3 || text[0] < '5' || text[0] > '8' || (text[2] != '1' && text[2] != '2')) {
    return std::nullopt;
  }
  // Clearing bit 0x20 turns 'e' (0x65) into 'E' (0x45), so "7e1" reads as 7E1. Only the two cases
  // of N, E and O pass the next test.
  const char parity = static_cast<char>(text[1] & ~0x20);  // upper case
  if (parity != 'N' && parity != 'E' && parity != 'O') return std::nullopt;
  return LineFormat{text[0] - '0', parity, text[2] - '0'};
}

// Compiles the pattern just to see whether it is valid, in the same default syntax that
// ReplyMatches uses. A bad one is thus reported as a usage error before a port is opened, instead
// of throwing in the middle of a run.
bool IsRegularExpression(std::string_view text) {
  try {
    std::regex(text.begin(), text.end());
    return true;
  } catch (const std::regex_error&) {
    return false;
  }
}

}  // namespace

// Gives the form that ParseLineFormat reads: 7, 'E' and 1 become "7E1".
std::string LineFormat::Name() const {
  return std::to_string(data_bits) + parity + std::to_string(stop_bits);
}

// error must not be null: it is written on failure and left alone on success. Repeating --port,
// --speed, --line, --device or --log keeps the last value, while each --send adds a command.
// Without a mode option, mode keeps the value CommandLine starts with.
std::optional<CommandLine> ParseCommandLine(const std::vector<std::string_view>& arguments,
                                            std::string* error) {
  CommandLine line;
  bool find_speed = false;
  // Stores the reason and yields the empty result, so a refusal is a single return. The return
  // type is spelled out because nullopt alone would not deduce to an optional CommandLine.
  const auto fail = [&](std::string reason) -> std::optional<CommandLine> {
    *error = std::move(reason);
    return std::nullopt;
  };
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    if (IsHelpArgument(argument) || argument == "--version" || argument == "--list-ports") {
      // Counts the whole list, so the option is refused whether the others come before or after
      // it.
      if (arguments.size() != 1) {
        return fail("\"" + std::string(argument) + "\" stands alone");
      }
      line.mode = argument == "--version"      ? RunMode::kVersion
                  : argument == "--list-ports" ? RunMode::kListPorts
                                               : RunMode::kHelp;
      return line;
    }
    if (argument == "--find-speed" || argument == "--json") {
      (argument == "--json" ? line.json : find_speed) = true;
      continue;
    }
    // An option named here needs its own branch below: the last else treats whatever is left as
    // --log, and a forgotten one would set the log file.
    const bool takes_value = argument == "--send" || argument == "--port" ||
                             argument == "--speed" || argument == "--log" ||
                             argument == "--expect" || argument == "--line" ||
                             argument == "--device";
    if (!takes_value) return fail("unexpected argument \"" + std::string(argument) + "\"");
    if (i + 1 == arguments.size()) return fail(std::string(argument) + " needs a value");
    // Takes the next argument whatever it looks like: "--send --version" sends the text --version
    // as a command.
    const std::string_view value = arguments[++i];
    if (argument == "--send") {
      std::optional<std::string> command = ParseCommand(value);
      if (!command) return fail("--send: a command line holds no control characters");
      line.commands.push_back(std::move(*command));
      // An empty slot per command keeps expects parallel to commands; SendChecks pairs the two by
      // index.
      line.expects.emplace_back();
    } else if (argument == "--expect") {
      // The empty test comes first because back() needs an element. A filled slot means this
      // --send already has its pattern.
      if (line.expects.empty() || line.expects.back()) {
        return fail("--expect follows the --send it is for, once");
      }
      if (!IsRegularExpression(value)) {
        return fail("--expect: not a regular expression: \"" + std::string(value) + "\"");
      }
      line.expects.back() = std::string(value);
    } else if (argument == "--line") {
      line.line_format = ParseLineFormat(value);
      if (!line.line_format) {
        return fail("--line: data bits 5-8, parity N, E or O, stop bits 1 or 2, as in 7E1, not \"" +
                    std::string(value) + "\"");
      }
    } else if (argument == "--port") {
      line.port = ParseNumber(value, 1, kHighestPort);
      if (!line.port) return fail("--port: a port number 1-9, not \"" + std::string(value) + "\"");
    } else if (argument == "--speed") {
      line.speed = ParseNumber(value, 1, kHighestSpeed);
      if (!line.speed) return fail("--speed: a speed in baud, not \"" + std::string(value) + "\"");
    } else if (argument == "--device") {
      if (value.empty()) return fail("--device needs a device");
      line.device = std::string(value);
    } else {
      if (value.empty()) return fail("--log needs a file name");
      line.log_file = std::string(value);
    }
  }
  // Checked after the loop so that the order of the options makes no difference.
  if (find_speed && !line.commands.empty())
    return fail("--find-speed and --send exclude each other");
  if (find_speed && line.speed) return fail("--find-speed tries every speed: no --speed with it");
  if (find_speed) {
    line.mode = RunMode::kFindSpeed;
  } else if (!line.commands.empty()) {
    line.mode = RunMode::kSend;
  } else if (line.port || line.speed || line.json || line.line_format) {
    // --log and --device are left out of this test because they also apply to the mode with a
    // screen.
    return fail("--port, --speed, --line and --json go with --send or --find-speed");
  }
  return line;
}

std::string UsageOptionsAndFiles(std::string_view port_words, std::string_view help_options,
                                 std::string_view folder_word) {
  std::string help = "  " + std::string(help_options) + " ";
  // "  --help " has 9 characters and gets 8 blanks to reach column 17. A longer option list is not
  // cut, and its trailing blank still parts it from the description.
  if (help.size() < kOptionTextColumn) help.resize(kOptionTextColumn, ' ');
  return std::string(kOptionsAbovePort) +
         "  --port N       with --send or --find-speed: " + std::string(port_words) +
         " N (1-9) for this run\n" + std::string(kOptionsBelowPort) + help + "show this text\n" +
         "  --version      show the version\n\nFiles in the current " + std::string(folder_word) +
         ":\n" + std::string(kFiles);
}

}  // namespace app
