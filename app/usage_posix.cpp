// The usage text on Linux and other POSIX systems.
#include <string_view>

#include "app/command_line.h"

namespace app {
namespace {

constexpr std::string_view kUsage =
    R"usage(Usage: scaletest [--log FILE]
       scaletest --send CMD [--send CMD ...] [--port N] [--speed S] [--log FILE]
       scaletest --find-speed [--port N] [--log FILE]
       scaletest --help | --version
Tests an electronic weighing scale on a serial port: it opens the scale's port,
sends the start-up line C0, and lets you send a typed command, tare (T) or zero
(Z); every reply is shown exactly as it came, with its length and the code of
its first character. Run it in a terminal of at least 80x25, in the folder where
its files live; leave it with Esc in the main menu.

Options:
  --log FILE     append a transcript of the run to FILE: every command and
                 reply with the time, port, speed and bytes (\r, \n, \xNN for
                 control and other bytes); for a reply its length, first code
                 and milliseconds from the command to its first and last byte
  --send CMD     no screen: send C0 and then the command line CMD to the port
                 that libramat.dbf and vat.ini choose, and print each reply on
                 standard output: CMD, the reply escaped, its length and the
                 code of its first byte, separated by tabs. May be repeated.
  --port N       with --send or --find-speed: logical port N (1-9) for this run
  --speed S      with --send: line speed S for this run (nothing is stored)
  --find-speed   no screen: send SI at 9600, 4800, 2400 and 1200 baud and tell
                 what came back at each: a clean line, garbage or nothing; the
                 last line printed is the speed of the clean line
  --help         show this text
  --version      show the version

Files in the current directory:
  libramat.dbf  the chosen port and speed (a shared dBASE III table; created
                when missing)
  xxx_.dbf      the previous libramat.dbf, kept when its structure was updated
  vat.ini       the suite's configuration (SerProxy=YES: the port runs over TCP
                to a serial-to-network proxy)
  dowod.log     the change log of rebuilt tables
  error.log     the report of an error that ended the program

Ports: logical port N is the entry comN in the current directory, normally a
symbolic link to the serial device; for a USB adapter use its stable name:
  ln -s /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0 com1
Without such an entry, port N is /dev/ttyS<N-1>. Your user needs access to the
device: sudo adduser $USER dialout, then log in again.

Exit codes: 0 after Esc in the main menu; 1 after Quit in an error window or
without a terminal; 2 for a wrong argument or a transcript that cannot be
opened; 128 + N when ended by signal N. With --send: 0 when every command got a
reply, 1 when one got none, 3 when the port cannot be opened or set up (the
reason on standard error). With --find-speed: 0 when a speed gave a clean line,
1 when none did, 3 as for --send.
)usage";

}  // namespace

std::string_view UsageText() { return kUsage; }

bool IsHelpArgument(std::string_view argument) { return argument == "--help"; }

}  // namespace app
