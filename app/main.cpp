// The scale test console: the terminal is taken over, MAIN runs, and the program ends through its
// exit steps (the console is released last, leaving the final screen visible). --help and
// --version answer before any terminal is needed, so that they work from a script or a pipe, and
// so do the modes without a screen (--send, --find-speed). --log adds a transcript to any run.
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "app/main_menu.h"
#include "app/one_shot.h"
#include "app/transcript.h"
#include "console/console.h"
#include "console/console_operator.h"
#include "console/terminal_presenter.h"
#include "platform/lifecycle.h"
#include "platform/operator.h"

namespace {

std::unique_ptr<app::Transcript>& TheTranscript() {
  static std::unique_ptr<app::Transcript> transcript;
  return transcript;
}

// Opens the transcript before anything else happens, so that a name that cannot be used stops
// the run before the screen. The end of the run is its last line; it is closed, and a failure
// reported, after the console has been given back, below the last screen.
bool StartTranscript(const std::string& file) {
  std::string error;
  TheTranscript() = app::Transcript::Open(file, SCALETEST_VERSION, &error);
  if (!TheTranscript()) {
    std::fprintf(stderr, "scaletest: %s\n", error.c_str());
    return false;
  }
  TheTranscript()->Attach();
  platform::AddExitStep([] { TheTranscript()->Note("end of run"); });
  platform::AddReleaseHook(platform::kReleaseConsole + 10, [] {
    TheTranscript()->Close();
    if (const std::string failure = TheTranscript()->TakeFailure(); !failure.empty()) {
      std::fprintf(stderr, "scaletest: %s\n", failure.c_str());
    }
  });
  return true;
}

}  // namespace

int main(int argc, char** argv) {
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
  platform::PrepareProcess();  // before the terminal is taken: its mode now is the one to restore
  // The library's questions go to the console, whichever presenter shows it.
  static console::ConsoleOperator console_operator;
  platform::SetOperator(&console_operator);
  if (!line->log_file.empty() && !StartTranscript(line->log_file)) {
    return app::kWrongArgumentExit;
  }
  if (line->mode == app::RunMode::kSend) {
    platform::EndProgram(app::RunSend(*line, TheTranscript().get()));
  }
  if (line->mode == app::RunMode::kFindSpeed) {
    platform::EndProgram(app::RunFindSpeed(*line, TheTranscript().get()));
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
