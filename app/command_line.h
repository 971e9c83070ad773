// The command line: with no arguments the tool runs its screen; the options add a transcript of
// the run (--log), a one-shot mode for scripts (--send, repeatable, with --port and --speed), a
// speed finder (--find-speed), a device for the port in this run (--device) and a listing of the
// serial ports (--list-ports). Parsing only; main.cpp acts on the result.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app {

enum class RunMode { kScreen, kSend, kFindSpeed, kHelp, kVersion, kListPorts };

// A serial line's data bits, parity (N, E or O) and stop bits, written as "8N1".
struct LineFormat {
  int data_bits = 8;
  char parity = 'N';
  int stop_bits = 1;
  std::string Name() const;
  bool operator==(const LineFormat&) const = default;
};

struct CommandLine {
  RunMode mode = RunMode::kScreen;
  std::vector<std::string> commands;  // --send, in order, blanks around them removed
  std::optional<int> port;            // --port: 1-9, for this run only
  std::optional<int> speed;           // --speed: baud, for this run only
  std::string log_file;               // --log; empty for none
  std::string device;                 // --device: what the port opens in this run; empty: its own
  // The checks' own: --expect for each --send (same order), --line (8N1 when not given), --json.
  std::vector<std::optional<std::string>> expects;
  std::optional<LineFormat> line_format;
  bool json = false;
};

// The exit code for a wrong argument.
inline constexpr int kWrongArgumentExit = 2;

// Parses the arguments after the program name. nullopt with a one-line reason in `error` for a
// wrong argument.
std::optional<CommandLine> ParseCommandLine(const std::vector<std::string_view>& arguments,
                                            std::string* error);

// The usage text of this system (--help), with its own line ends; and whether an argument asks
// for it ("--help", and "/?" where that is the custom).
std::string_view UsageText();
bool IsHelpArgument(std::string_view argument);

// The exit codes of --send and --find-speed, the last part of the usage text on every system.
inline constexpr std::string_view kModeExitCodes =
    R"usage(  0  every command got a clean line (printable characters ending in CR LF);
     the finder found a speed and line
  1  a command got nothing (the finder: nothing came at any try)
  3  the port cannot be opened or set up (the reason on standard error)
  4  libramat.dbf cannot be read and --port and --speed do not stand in for
     it (the reason on standard error)
  5  a reply is not a clean line: the wrong speed or line settings (the
     finder: no try gave a clean line)
  6  a reply does not match its --expect
When several apply, the first of 1, 5 and 6 in that order is the code.
)usage";

// The part of the usage text every system shares, from "Options:" to the last file, LF line
// ends: each system gives its words for a port, its help options and "directory" or "folder".
std::string UsageOptionsAndFiles(std::string_view port_words, std::string_view help_options,
                                 std::string_view folder_word);

}  // namespace app
