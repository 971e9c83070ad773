// scalesim: a simulated weighing scale on a pseudo-terminal (see --help).
#include <cstdio>
#include <memory>
#include <string>

#include "platform/pseudo_terminal.h"
#include "platform/stop_signal.h"
#include "tools/scalesim/scale_simulator.h"

// Turns the command line into a linked pseudo-terminal and hands it to the simulator, whose result
// is the exit code; a bad command line exits with 2, a failed link with 1.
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
  // Caught before the link exists, since an uncaught SIGUSR1 or SIGUSR2 would end the process.
  platform::CatchStopSignals();
  scalesim::CatchPlugSignals();
  const std::string link = options->directory + "/com" + std::to_string(options->port);
  std::unique_ptr<platform::PseudoTerminal> pty = scalesim::PlugIn(link, &error);
  if (!pty) {
    std::fprintf(stderr, "scalesim: %s\n", error.c_str());
    return 1;
  }
  std::printf("scalesim: %s -> %s\n", link.c_str(), pty->slave_path().c_str());
  // Into a pipe stdout is fully buffered, so a waiting script would not see the line while Run
  // blocks.
  std::fflush(stdout);
  // The simulator keeps a reference to the options, so they must outlive it.
  scalesim::Simulator simulator(*options, std::move(pty), link);
  return simulator.Run();
}
