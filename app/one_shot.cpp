#include "app/one_shot.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "app/app_state.h"
#include "app/check_modes.h"
#include "app/port_params.h"
#include "app/scale_commands.h"
#include "app/shared_folder_check.h"
#include "console/console.h"
#include "console/keys.h"
#include "console/message_window.h"
#include "platform/ascii.h"
#include "platform/file_name.h"
#include "platform/lifecycle.h"
#include "platform/serial.h"
#include "seriallink/comm_port.h"
#include "seriallink/port_facade.h"
#include "seriallink/serial_driver.h"
#include "tables/error_handler.h"

namespace app {

void PrintError(const std::string& text) { std::fprintf(stderr, "scaletest: %s\n", text.c_str()); }

void PrintOut(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void ReportTranscriptFailure(Transcript* transcript) {
  if (transcript == nullptr) return;
  if (const std::string failure = transcript->TakeFailure(); !failure.empty()) PrintError(failure);
}

void Note(Transcript* transcript, const std::string& text) {
  if (transcript != nullptr) transcript->Note(text);
  ReportTranscriptFailure(transcript);
}

// The lines a refused window showed, without its plea for a key that nobody will press.
std::vector<std::string> WindowText(const std::vector<std::string>& lines) {
  std::vector<std::string> kept;
  for (const std::string& line : lines) {
    if (line.find("Press a key") == std::string::npos &&
        line.find_first_not_of('=') != std::string::npos) {
      kept.push_back(line);
    }
  }
  return kept;
}

namespace {

bool IsPrintable(char c) { return c >= 32 && c < 127; }

// A line as a script may read it: bytes it could not show as blanks, blanks around it removed.
std::string PlainLine(std::string text) {
  for (char& c : text) {
    if (!IsPrintable(c)) c = ' ';
  }
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Says a line on standard error unless it was said before.
void SayOnce(std::vector<std::string>* said, const std::string& line) {
  if (line.empty() || std::find(said->begin(), said->end(), line) != said->end()) return;
  said->push_back(line);
  PrintError(line);
}

void SleepMs(int64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Loads the port and speed as the screen does and applies the run's own port and speed. False,
// after saying why, when they cannot be had.
bool LoadPortAndSpeed(const CommandLine& line, bool* table_error) {
  // With both given the table is not needed, and a check touches no file it does not need.
  const bool loaded = line.port && line.speed ? true : INIT_PAR();
  AppState& state = State();
  if (line.port) state.NCOM = *line.port;
  if (line.speed) state.PREDKOSC = *line.speed;
  if ((loaded && !*table_error) || (line.port && line.speed)) return true;
  PrintError(
      "the port and speed could not be read from libramat.dbf (--port and --speed give them)");
  return false;
}

// Made by NewUnattendedOperator; what it does with each question is told there.
class UnattendedOperator : public platform::Operator {
 public:
  platform::ErrorChoice ChooseAfterError(const std::string& message, bool /*can_retry*/,
                                         bool /*can_default*/) override {
    throw KeyWaitRefused{{PlainLine(message)}};
  }

  void KeepMessageArea() override { kept_notices_.push_back(notice_); }
  void RestoreMessageArea() override {
    if (kept_notices_.empty()) return;
    notice_ = kept_notices_.back();
    kept_notices_.pop_back();
  }
  void ShowNotice(const std::string& text) override { notice_ = PlainLine(text); }
  void ShowMessage(const std::string& text) override { SayOnce(&said_, PlainLine(text)); }

  void ShowAt(int /*row*/, int /*column*/, const std::string& text) override { Shown(text); }
  void SayLine(const std::vector<std::string>& values) override {
    std::string joined;
    for (size_t i = 0; i < values.size(); ++i) joined += (i == 0 ? "" : " ") + values[i];
    Shown(joined);
  }
  void Report(const std::vector<std::string>& lines) override {
    for (const std::string& line : lines) PrintError(PlainLine(line));
  }

  // A notice stands only while something is tried again; whether that came to a problem is told
  // by what follows, so the notice itself is not said.
  void Pause(double seconds) override {
    if (!notice_.empty()) return;
    if (seconds > 0) SleepMs(std::llround(seconds * 1000));
  }
  int WaitKey() override { throw KeyWaitRefused{std::exchange(shown_, {})}; }
  void Stop(int exit_code) override { platform::EndProgram(exit_code); }

 private:
  void Shown(const std::string& text) {
    if (std::string line = PlainLine(text); !line.empty()) shown_.push_back(std::move(line));
  }

  std::vector<std::string> shown_;  // since the last wait for a key
  std::string notice_;              // empty: none stands
  std::vector<std::string> kept_notices_;
  std::vector<std::string> said_;
};

// Everything the modes share before the first port operation.
void PrepareUnattendedRun(bool* table_error) {
  platform::EnableFileNameRule();
  // In force to the end of the process, the exit steps included.
  static UnattendedOperator unattended;
  platform::SetOperator(&unattended);
  console::SetPresenter(std::make_unique<UnattendedPresenter>());
  tables::SetErrorHandler([table_error](const tables::ErrorRecord& record) {
    if (const std::optional<tables::ErrorAnswer> silent = tables::SilentAnswer(record)) {
      return *silent;
    }
    PrintError(tables::ErrorMessage(record));
    *table_error = true;
    return tables::ErrorAnswer::kDefault;
  });
  RegisterScaleExitStep();
  WarnIfLocksStayLocal(WarningWindow::kNotice);
}

}  // namespace

std::unique_ptr<platform::Operator> NewUnattendedOperator() {
  return std::make_unique<UnattendedOperator>();
}

std::vector<std::string> UnattendedPresenter::ScreenLines(int top, int left, int bottom,
                                                          int right) {
  const console::Screen& screen = console::GetScreen();
  std::vector<std::string> lines;
  for (int row = top; row <= bottom; ++row) {
    if (std::string line = PlainLine(screen.RowText(row, left, right - left + 1)); !line.empty()) {
      lines.push_back(std::move(line));
    }
  }
  return lines;
}

int UnattendedPresenter::ReadKey(int timeout_ms) {
  if (timeout_ms < 0) {
    throw KeyWaitRefused{ScreenLines(0, 0, console::kRows - 1, console::kColumns - 1)};
  }
  if (timeout_ms == 0) return 0;
  const std::vector<std::string> lines = ScreenLines(
      console::kMessageTop, console::kMessageLeft, console::kMessageBottom, console::kMessageRight);
  if (lines.empty()) {
    // A pause (between replies, after the port's set-up): it takes its time.
    SleepMs(timeout_ms);
    return 0;
  }
  // A message window: said once on standard error, and closed at once as if by a key.
  for (const std::string& line : lines) SayOnce(&said_, line);
  return console::key::kEsc;
}

namespace {

// Runs a mode; a window that would wait for a key anywhere in it (the port's set-up has its own
// reasons) ends it with the window's text.
int Unattended(Transcript* transcript, const std::function<int()>& mode) {
  try {
    return mode();
  } catch (const KeyWaitRefused& refused) {
    std::string reason;
    for (const std::string& text : WindowText(refused.lines)) {
      reason += (reason.empty() ? "" : "; ") + text;
    }
    if (reason.empty()) reason = "a window waited for a key";
    Note(transcript, "stopped: " + reason);
    PrintError(reason);
    return kPortFailureExit;
  }
}

int SendCommands(const CommandLine& line, Transcript* transcript) {
  bool table_error = false;
  PrepareUnattendedRun(&table_error);
  if (!LoadPortAndSpeed(line, &table_error)) return kTableFailureExit;
  return SendChecks(line, transcript);
}

int FindSpeed(const CommandLine& line, Transcript* transcript) {
  bool table_error = false;
  PrepareUnattendedRun(&table_error);
  CommandLine with_speed = line;
  with_speed.speed = kSpeedsToTry[0];  // every speed is tried: the stored one is not needed
  if (!LoadPortAndSpeed(with_speed, &table_error)) return kTableFailureExit;
  return FindLineSettings(line, transcript);
}

}  // namespace

int RunSend(const CommandLine& line, Transcript* transcript) {
  return Unattended(transcript, [&] { return SendCommands(line, transcript); });
}

int RunFindSpeed(const CommandLine& line, Transcript* transcript) {
  return Unattended(transcript, [&] { return FindSpeed(line, transcript); });
}

}  // namespace app
