// The scale test console: the terminal is taken over, MAIN runs, and the program ends through its
// exit steps (the console is released last, leaving the final screen visible). --help and
// --version answer before any terminal is needed, so that they work from a script or a pipe.
#include <cstdio>
#include <string>
#include <string_view>

#include "app/main_menu.h"
#include "console/console.h"
#include "console/terminal_presenter.h"
#include "platform/lifecycle.h"

namespace {

constexpr int kWrongArgument = 2;

constexpr std::string_view kUsage =
    R"(Usage: scaletest [--help | --version]
Tests an electronic weighing scale on a serial port: it opens the scale's port,
sends the start-up line C0, and lets you send a typed command, tare (T) or zero
(Z); every reply is shown exactly as it came, with its length and the code of
its first character. Run it in a terminal of at least 80x25, in the folder where
its files live; leave it with Esc in the main menu.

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
without a terminal; 2 for a wrong argument; 128 + N when ended by signal N.

  --help     show this text
  --version  show the version
)";

// Answers the arguments that need no terminal. Returns the exit code, or -1 to run the tool.
int HandleArguments(int argc, char** argv) {
  if (argc < 2) return -1;
  const std::string_view argument = argv[1];
  if (argc == 2 && argument == "--help") {
    std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
    return 0;
  }
  if (argc == 2 && argument == "--version") {
    std::printf("scaletest %s\n", SCALETEST_VERSION);
    return 0;
  }
  const bool known = argument == "--help" || argument == "--version";
  const std::string wrong(known ? std::string_view(argv[2]) : argument);
  std::fprintf(stderr, "scaletest: unexpected argument \"%s\" (scaletest --help shows the usage)\n",
               wrong.c_str());
  return kWrongArgument;
}

}  // namespace

int main(int argc, char** argv) {
  if (const int code = HandleArguments(argc, argv); code >= 0) return code;
  platform::PrepareProcess();  // before the terminal is taken: its mode now is the one to restore
  std::string error;
  std::unique_ptr<console::TerminalPresenter> presenter = console::TerminalPresenter::Open(&error);
  if (!presenter) {
    std::fprintf(stderr, "scaletest: %s\n", error.c_str());
    return 1;
  }
  console::SetPresenter(std::move(presenter));
  app::MAIN();
  platform::EndProgram(0);
}
