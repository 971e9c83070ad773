// The usage text on Windows: COM ports and the Device Manager, CR LF line ends (standard output
// is binary there), and "/?" as the custom asks.
#include <string>
#include <string_view>

#include "app/command_line.h"

namespace app {
namespace {

// Up to the options.
constexpr std::string_view kHead =
    R"usage(Usage: scaletest.exe [--device COMn] [--log FILE]
       scaletest.exe --send CMD [--expect RE] [--send CMD ...] [--port N]
                     [--speed S] [--line DPS] [--json] [--device COMn]
                     [--log FILE]
       scaletest.exe --find-speed [--port N] [--line DPS] [--json]
                     [--device COMn] [--log FILE]
       scaletest.exe --list-ports | --help | /? | --version
Tests an electronic weighing scale on a COM port: it opens the scale's port,
sends the start-up line C0, and lets you send a typed command, tare (T) or zero
(Z); every reply is shown exactly as it came, with its length and the code of
its first character. Run it in a console window of at least 80x25, in the
folder where its files live; leave it with Esc in the main menu.

)usage";

// After the files.
constexpr std::string_view kTail =
    R"usage(
Ports: logical port N is COMN. --list-ports prints the COM ports Windows knows,
one a line: the name, then fields separated by tabs where known: driver=,
usb= (vendor:product), manufacturer= and description= (the Device Manager's
name, under "Ports (COM & LPT)"). The settings screen offers ports 1-4: for an
adapter on a higher number, use --device COMn (any number) for the run, use
--send and --find-speed with --port N (1-9), or give it a free number from
COM1 to COM4 in the Device Manager (the adapter's Properties, Port Settings,
Advanced, COM Port Number).

Exit codes: 0 after Esc in the main menu; 1 after Quit in an error window or
without a console; 2 for a wrong argument or a transcript that cannot be
opened. With --send and --find-speed:
)usage";

// Puts a CR before each LF without looking at what precedes it: "a\n" becomes "a\r\n", but "a\r\n"
// would become "a\r\r\n". The input must therefore have bare LF line ends, and the conversion must
// run only once.
std::string WithCrLf(std::string_view text) {
  std::string result;
  for (const char c : text) {
    if (c == '\n') result.push_back('\r');
    result.push_back(c);
  }
  return result;
}

}  // namespace

// The parts are joined first and converted together, so the sections shared with the other systems
// get the same line ends as the ones written here. kModeExitCodes comes last because kTail ends
// with the words that introduce it.
std::string_view UsageText() {
  // Static because the returned view points into it; the conversion is done once, on the first
  // call.
  static const std::string text =
      WithCrLf(std::string(kHead) + UsageOptionsAndFiles("COM port", "--help, /?", "folder") +
               std::string(kTail) + std::string(kModeExitCodes));
  return text;
}

// Both spellings stand in the usage line and in the options section, so a change here needs the
// same change there. The match is exact: "/h" or "/HELP" is not help.
bool IsHelpArgument(std::string_view argument) { return argument == "--help" || argument == "/?"; }

}  // namespace app
