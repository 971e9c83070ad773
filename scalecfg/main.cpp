// scalecfg: the process state is made first; the library's questions are answered without a
// screen (there is none to ask on), its table faults said on standard error; the command runs
// and the program ends through its exit steps.
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/file_name.h"
#include "platform/lifecycle.h"
#include "platform/operator.h"
#include "platform/process_state.h"
#include "scalecfg/scalecfg.h"
#include "tables/error_handler.h"

namespace {

// No one sits at a screen: messages go to standard error, pauses between attempts are slept,
// a key wait returns at once, and an error the handler lets through is the end (Quit).
class CommandLineOperator : public platform::Operator {
 public:
  platform::ErrorChoice ChooseAfterError(const std::string& message, bool /*can_retry*/,
                                         bool /*can_default*/) override {
    scalecfg::PrintError(message);
    return platform::ErrorChoice::kQuit;
  }
  void KeepMessageArea() override {}
  void RestoreMessageArea() override {}
  void ShowNotice(const std::string& /*text*/) override {}
  void ShowMessage(const std::string& text) override { scalecfg::PrintError(text); }
  void ShowAt(int /*row*/, int /*column*/, const std::string& text) override {
    scalecfg::PrintError(text);
  }
  void Report(const std::vector<std::string>& lines) override {
    for (const std::string& line : lines) scalecfg::PrintError(line);
  }
  void SayLine(const std::vector<std::string>& values) override {
    std::string joined;
    for (const std::string& value : values) joined += (joined.empty() ? "" : " ") + value;
    if (!joined.empty()) scalecfg::PrintError(joined);
  }
  void Pause(double seconds) override {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  }
  int WaitKey() override { return 0; }
  void Stop(int exit_code) override { platform::EndProgram(exit_code); }
};

int Run(const scalecfg::Request& request, bool* table_error) {
  switch (request.command) {
    case scalecfg::Command::kShow:
      return scalecfg::ShowSettings(request);
    case scalecfg::Command::kGet:
      return scalecfg::GetSetting(request);
    case scalecfg::Command::kSet:
      return scalecfg::SetSetting(request);
    case scalecfg::Command::kPort:
      return scalecfg::PortParameters(request, table_error);
    case scalecfg::Command::kHelp:
    case scalecfg::Command::kVersion:
      break;
  }
  return scalecfg::kWrongArgumentExit;
}

}  // namespace

int main(int argc, char** argv) {
  // Static, so that the end through std::exit still destroys it after the release steps.
  static platform::ProcessState process_state;
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::string error;
  const std::optional<scalecfg::Request> request = scalecfg::ParseCommandLine(arguments, &error);
  if (!request) {
    scalecfg::PrintError(error + " (scalecfg --help shows the usage)");
    return scalecfg::kWrongArgumentExit;
  }
  if (request->command == scalecfg::Command::kHelp) {
    const std::string_view usage = scalecfg::UsageText();
    std::fwrite(usage.data(), 1, usage.size(), stdout);
    return scalecfg::kDoneExit;
  }
  if (request->command == scalecfg::Command::kVersion) {
    std::printf("scalecfg %s\n", SCALETEST_VERSION);
    return scalecfg::kDoneExit;
  }
  platform::PrepareProcess("scalecfg");
  platform::EnableFileNameRule();
  static CommandLineOperator command_line_operator;
  platform::SetOperator(&command_line_operator);
  bool table_error = false;
  tables::SetErrorHandler([&table_error](const tables::ErrorRecord& record) {
    if (const std::optional<tables::ErrorAnswer> silent = tables::SilentAnswer(record)) {
      return *silent;
    }
    scalecfg::PrintError(tables::ErrorMessage(record));
    table_error = true;
    return tables::ErrorAnswer::kDefault;
  });
  platform::EndProgram(Run(*request, &table_error));
}
