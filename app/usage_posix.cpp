// The usage text on Linux and other POSIX systems.
#include <string>
#include <string_view>

#include "app/command_line.h"

namespace app {
namespace {

// Up to the options.
constexpr std::string_view kHead =
    R"usage(Usage: scaletest [--device DEV] [--log FILE]
       scaletest --send CMD [--expect RE] [--send CMD ...] [--port N]
                 [--speed S] [--line DPS] [--json] [--device DEV] [--log FILE]
       scaletest --find-speed [--port N] [--line DPS] [--json] [--device DEV]
                 [--log FILE]
       scaletest --list-ports | --help | --version
Tests an electronic weighing scale on a serial port: it opens the scale's port,
sends the start-up line C0, and lets you send a typed command, tare (T) or zero
(Z); every reply is shown exactly as it came, with its length and the code of
its first character. Run it in a terminal of at least 80x25, in the folder where
its files live; leave it with Esc in the main menu.

)usage";

// After the files.
constexpr std::string_view kTail =
    R"usage(
Ports: logical port N is the entry comN in the current directory, normally a
symbolic link to the serial device; without such an entry, port N is
/dev/ttyS<N-1>. --list-ports prints one serial device a line: the device, then
fields separated by tabs where known: com= (the comN entries here that lead to
it), by-id= and by-path= (its stable names), driver=, usb= (vendor:product),
serial=, manufacturer=, product=, then console (never opened), locked (taken
by another program) or busy (open in another), held-by= (command(pid), ...)
and missing (a comN entry that leads nowhere). --device opens a device for one
run (--device /dev/serial/by-id/usb-...); a link keeps it:
  ln -s /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0 com1
Your user needs access to the device: sudo adduser $USER dialout, then log in
again.

Exit codes: 0 after Esc in the main menu; 1 after Quit in an error window or
without a terminal; 2 for a wrong argument or a transcript that cannot be
opened; 128 + N when ended by signal N. With --send and --find-speed:
)usage";

}  // namespace

// The order of the parts matters: kTail ends with "With --send and --find-speed:", so the exit
// codes of those modes must follow it directly. The arguments put this system's words into the
// options and files section, which the Windows text fills with its own.
std::string_view UsageText() {
  // Built on the first call and kept until the program ends, because the returned view points into
  // it; a local string without static would leave the view dangling.
  static const std::string text = std::string(kHead) +
                                  UsageOptionsAndFiles("logical port", "--help", "directory") +
                                  std::string(kTail) + std::string(kModeExitCodes);
  return text;
}

// Compares the whole argument, so "-h" or "--help=x" is not taken for help. The spelling accepted
// here has to agree with the one in the usage line and the one passed to UsageOptionsAndFiles, or
// the text would offer a word that the program does not take.
bool IsHelpArgument(std::string_view argument) { return argument == "--help"; }

}  // namespace app
