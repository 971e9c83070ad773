// The scale test console: the process state is made first, the terminal is taken over, MAIN runs,
// and the program ends through its exit steps (the console is released last, leaving the final
// screen visible). --help and --version answer before any terminal is needed, so that they work
// from a script or a pipe, and so do the modes without a screen (--send, --find-speed) and the
// port listing (--list-ports). --log adds a transcript to any run, --device a device for its port.
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "app/main_menu.h"
#include "app/one_shot.h"
#include "app/port_list.h"
#include "app/release_steps.h"
#include "app/transcript.h"
#include "console/console.h"
#include "console/console_operator.h"
#include "console/terminal_presenter.h"
#include "platform/lifecycle.h"
#include "platform/operator.h"
#include "platform/process_state.h"
#include "platform/serial.h"

namespace {

// Opens the transcript before anything else happens, so that a name that cannot be used stops
// the run before the screen. The end of the run is its last line; it is closed, and a failure
// reported, after the console has been given back, below the last screen.
std::unique_ptr<app::Transcript> StartTranscript(const std::string& file) {
  std::string error;
  std::unique_ptr<app::Transcript> transcript =
      app::Transcript::Open(file, SCALETEST_VERSION, &error);
  if (!transcript) {
    std::fprintf(stderr, "scaletest: %s\n", error.c_str());
    return nullptr;
  }
  transcript->Attach();
  app::Transcript* kept = transcript.get();
  platform::AddExitStep([kept] { kept->Note("end of run"); });
  platform::AddReleaseHook(app::kReleaseTranscript, [kept] {
    kept->Close();
    if (const std::string failure = kept->TakeFailure(); !failure.empty()) {
      std::fprintf(stderr, "scaletest: %s\n", failure.c_str());
    }
  });
  return transcript;
}

}  // namespace

int main(int argc, char** argv) {
  // Every layer's state lives here, made before anything else. Static, so that the end through
  // std::exit still destroys it after the release steps, upper layers first (open ports closed
  // and their lock files removed, as the end of the process requires).
  static platform::ProcessState process_state;
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::string error;
  const std::optional<app::CommandLine> line = app::ParseCommandLine(arguments, &error);
  if (!line) {
    std::fprintf(stderr, "scaletest: %s (scaletest --help shows the usage)\n", error.c_str());
    return app::kWrongArgumentExit;
  }
  if (line->mode == app::RunMode::kHelp) {
    const std::string_view usage = app::UsageText();
    std::fwrite(usage.data(), 1, usage.size(), stdout);
    return 0;
  }
  if (line->mode == app::RunMode::kVersion) {
    std::printf("scaletest %s\n", SCALETEST_VERSION);
    return 0;
  }
  if (line->mode == app::RunMode::kListPorts) return app::RunListPorts();
  if (!line->device.empty()) platform::SetPortDevice(line->device);
  // Before the terminal is taken: its mode now is the one to restore.
  platform::PrepareProcess("scaletest");
  app::RegisterReleaseSteps();
  // The library's questions go to the console, whichever presenter shows it.
  console::ConsoleOperator console_operator;
  platform::SetOperator(&console_operator);
  std::unique_ptr<app::Transcript> transcript;
  if (!line->log_file.empty()) {
    transcript = StartTranscript(line->log_file);
    if (!transcript) return app::kWrongArgumentExit;
  }
  if (line->mode == app::RunMode::kSend) {
    platform::EndProgram(app::RunSend(*line, transcript.get()));
  }
  if (line->mode == app::RunMode::kFindSpeed) {
    platform::EndProgram(app::RunFindSpeed(*line, transcript.get()));
  }
  std::unique_ptr<console::TerminalPresenter> presenter = console::TerminalPresenter::Open(&error);
  if (!presenter) {
    std::fprintf(stderr, "scaletest: %s\n", error.c_str());
    platform::EndProgram(1);
  }
  console::SetPresenter(std::move(presenter));
  app::MAIN();
  platform::EndProgram(0);
}
