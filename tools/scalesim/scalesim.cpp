// scalesim: a simulated weighing scale on a pseudo-terminal (see --help).
#include <cstdio>
#include <string>

#include "platform/pseudo_terminal.h"
#include "platform/stop_signal.h"
#include "tools/scalesim/scale_simulator.h"

int main(int argc, char** argv) {
  std::string error;
  const auto options = scalesim::ParseOptions(argc, argv, &error);
  if (!options) {
    std::fprintf(stderr, "scalesim: %s\n", error.c_str());
    return 2;
  }
  if (options->help) {
    std::fputs(scalesim::HelpText(), stdout);
    return 0;
  }
  platform::CatchStopSignals();
  platform::PseudoTerminal pty;
  if (!pty.Create()) {
    std::fprintf(stderr, "scalesim: no pseudo-terminal to be had (errno %d)\n", pty.error());
    return 1;
  }
  const std::string link = options->directory + "/com" + std::to_string(options->port);
  if (const int failed = pty.LinkAs(link); failed != 0) {
    std::fprintf(stderr, "scalesim: cannot link %s (errno %d)\n", link.c_str(), failed);
    return 1;
  }
  std::printf("scalesim: %s -> %s\n", link.c_str(), pty.slave_path().c_str());
  std::fflush(stdout);
  scalesim::Simulator simulator(*options, pty);
  return simulator.Run();
}
