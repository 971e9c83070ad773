/*
 * Turns the argument list into a Request, or into a reason for refusing it. One pass takes the
 * options and gathers the remaining words; then the first word picks the command and the number of
 * the others is checked. Checks that join an option with the command come last, because options
 * may stand before or after it. Nothing is read or stored here, so a refused command line has no
 * effect on the station's files.
 */
#include <charconv>
#include <cstdio>

#include "scalecfg/scalecfg.h"

namespace scalecfg {
namespace {

// Printed as it stands. The speeds and the port range it names are checked by separate conditions
// in ParseCommandLine, so a change to either has to be made in both places.
constexpr std::string_view kUsage =
    R"usage(Usage: scalecfg COMMAND [OPTIONS]
Shows and sets a station's setup: the settings of vat.ini and the port and speed of
libramat.dbf, both in the working directory (the folder scaletest runs in).

Commands:
  show                 every setting of vat.ini as NAME=VALUE lines, the value in
                       force for the section (a station's own value, else System's)
  get NAME             the value in force of one setting
  set NAME VALUE       stores the value in the section; vat.ini is saved in its
                       turn with the other stations' saves, so none of them is lost
  port                 the port and speed stored in libramat.dbf (port=N, speed=N)
  port [N] [--speed S] stores the port number (1..4) and the speed (1200, 2400,
                       4800, 9600) under the record lock, as scaletest's settings
                       screen does

Settings (NAME, or the configuration store's name in capitals):
  Mode (TERMINAL_MODE, read from System only), PrinterName (PRINTERNAME),
  PrinterType (PRINTERTYPE), SerProxy (SERPROXY_MODE), Com1IpPort (COM1_PORT),
  Com1IpAddr (COM1_ADDR), Com2IpPort (COM2_PORT), Com2IpAddr (COM2_ADDR)

Options:
  --system             the section System, shared by every station
  --station NAME       that station's section (default: COMPUTERNAME's value; without
                       it, the lines above the first section)
  --wait SECONDS       how long port tries the record lock (default 10)
  -h, --help           this text
  --version            the version

Exit codes:
  0  done
  2  a wrong argument: an unknown command, option or setting, a number expected,
     a port outside 1..4, a speed not in the list
  3  a value or station name holding CR, LF or another control character, which
     would break its line of vat.ini; nothing is written
  4  libramat.dbf is missing, cannot be opened or holds no record (the reason on
     standard error); nothing is changed
  5  vat.ini could not be saved
  6  another station held the record of libramat.dbf throughout the wait;
     nothing is changed
)usage";

// The whole text must be the number: "12x" fails because parsing stops before the end, and "+5" or
// " 5" because from_chars takes neither a plus sign nor leading space. A number too large for int
// fails as well.
bool ParseInt(std::string_view text, int* number) {
  const char* end = text.data() + text.size();
  auto [rest, error] = std::from_chars(text.data(), end, *number);
  return !text.empty() && error == std::errc() && rest == end;
}

// Fractions such as "2.5" are taken. The comparison with 0 refuses negative numbers and also NaN,
// which compares false.
bool ParseSeconds(std::string_view text, double* seconds) {
  const char* end = text.data() + text.size();
  auto [rest, error] = std::from_chars(text.data(), end, *seconds);
  return !text.empty() && error == std::errc() && rest == end && *seconds >= 0;
}

}  // namespace

std::string_view UsageText() { return kUsage; }

// The precision gives the length, as a string_view need not end in a zero byte.
void PrintError(std::string_view text) {
  std::fprintf(stderr, "scalecfg: %.*s\n", static_cast<int>(text.size()), text.data());
}

// On failure *error holds the reason and the partly filled request is dropped. An option given
// twice keeps its last value.
std::optional<Request> ParseCommandLine(const std::vector<std::string_view>& arguments,
                                        std::string* error) {
  Request request;
  std::vector<std::string_view> words;
  bool command_seen = false;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    // Moves i past the value so that the loop doesn't read it as an argument of its own. The value
    // is taken as it is, even if it begins with "-".
    const auto option_value = [&](std::string_view* value) {
      if (i + 1 >= arguments.size()) {
        *error = std::string(argument) + " needs a value";
        return false;
      }
      *value = arguments[++i];
      return true;
    };
    std::string_view value;
    // Help and version end the parsing at once, so what follows them isn't checked. A fault before
    // them still wins: "--speed 5 --help" is refused for the speed.
    if (argument == "-h" || argument == "--help" || argument == "/?") {
      request.command = Command::kHelp;
      return request;
    } else if (argument == "--version") {
      request.command = Command::kVersion;
      return request;
    } else if (argument == "--system") {
      request.system = true;
    } else if (argument == "--station") {
      if (!option_value(&value)) return std::nullopt;
      request.station = std::string(value);
    } else if (argument == "--speed") {
      int speed = 0;
      if (!option_value(&value)) return std::nullopt;
      if (!ParseInt(value, &speed) ||
          (speed != 1200 && speed != 2400 && speed != 4800 && speed != 9600)) {
        *error = "the speed is one of 1200, 2400, 4800, 9600, not " + std::string(value);
        return std::nullopt;
      }
      request.speed = speed;
    } else if (argument == "--wait") {
      if (!option_value(&value)) return std::nullopt;
      if (!ParseSeconds(value, &request.wait_seconds)) {
        *error = "--wait takes seconds, not " + std::string(value);
        return std::nullopt;
      }
    } else if (argument.size() > 1 && argument[0] == '-' && !command_seen) {
      *error = "unknown option " + std::string(argument);
      return std::nullopt;
    } else if (argument.size() > 2 && argument.substr(0, 2) == "--") {
      *error = "unknown option " + std::string(argument);
      return std::nullopt;
    } else {
      // After the command a word may begin with "-" (a value of set).
      words.push_back(argument);
      // From here on a single dash no longer marks an unknown option: "set PrinterName -x" gives
      // three words, while "-x" before the command is refused. A longer word that begins with "--"
      // is refused in both places.
      command_seen = true;
    }
  }
  if (words.empty()) {
    *error = "no command given";
    return std::nullopt;
  }
  if (request.system && request.station) {
    *error = "--system and --station name two sections; give one";
    return std::nullopt;
  }
  const std::string_view command = words[0];
  const size_t operands = words.size() - 1;
  // The operand count is part of each condition, so a known command with the wrong count falls
  // through to its own message below and isn't called unknown.
  if (command == "show" && operands == 0) {
    request.command = Command::kShow;
  } else if (command == "get" && operands == 1) {
    request.command = Command::kGet;
    request.name = std::string(words[1]);
  } else if (command == "set" && operands == 2) {
    request.command = Command::kSet;
    request.name = std::string(words[1]);
    request.value = std::string(words[2]);
  } else if (command == "port" && operands <= 1) {
    request.command = Command::kPort;
    // Without an operand the port stays unset, and the command only shows the record unless
    // --speed is given.
    if (operands == 1) {
      int port = 0;
      if (!ParseInt(words[1], &port) || port < 1 || port > 4) {
        *error = "the port number is 1..4, not " + std::string(words[1]);
        return std::nullopt;
      }
      request.port = port;
    }
  } else if (command == "show" || command == "get" || command == "set" || command == "port") {
    *error = "wrong number of arguments for " + std::string(command);
    return std::nullopt;
  } else {
    *error = "unknown command " + std::string(command);
    return std::nullopt;
  }
  // Can't be checked where the option is read: in "--speed 9600 show" the command isn't known yet.
  if (request.speed && request.command != Command::kPort) {
    *error = "--speed belongs to the command port";
    return std::nullopt;
  }
  if (request.command == Command::kPort && (request.system || request.station)) {
    *error = "libramat.dbf has no sections: port takes no --system or --station";
    return std::nullopt;
  }
  return request;
}

}  // namespace scalecfg
