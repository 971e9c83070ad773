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
#include "app/port_list.h"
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
namespace {

void PrintError(const std::string& text) { std::fprintf(stderr, "scaletest: %s\n", text.c_str()); }

void PrintOut(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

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

void ReportTranscriptFailure(Transcript* transcript) {
  if (transcript == nullptr) return;
  if (const std::string failure = transcript->TakeFailure(); !failure.empty()) PrintError(failure);
}

void Note(Transcript* transcript, const std::string& text) {
  if (transcript != nullptr) transcript->Note(text);
  ReportTranscriptFailure(transcript);
}

// Why a serial port could not be set up, as the driver kept it from the failed INIT_PORT: the
// device the system refused to open (a system console is refused as busy), or the settings it
// refused. Empty when the driver kept no reason (no free slot).
std::string SerialFailure(int port, int speed) {
  const seriallink::PortError failure = seriallink::LastPortError(0);
  if (failure.code == 0) return "";
  const std::string where = PortDescription(port);
  const std::string why = std::system_category().message(failure.system.native);
  if (failure.code != seriallink::ECommError::kOpen) {
    return where + " opens but does not take " + std::to_string(speed) + " 8N1" +
           (failure.system.native != 0 ? ": " + why : "");
  }
  const std::string holder = PortHolderNote(port);
  return where + " cannot be opened: " + why + (holder.empty() ? "" : "; " + holder);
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

// Loads the port and speed as the screen does and applies the run's own port and speed. False,
// after saying why, when they cannot be had.
bool LoadPortAndSpeed(const CommandLine& line, bool* table_error) {
  const bool loaded = INIT_PAR();
  AppState& state = State();
  if (line.port) state.NCOM = *line.port;
  if (line.speed) state.PREDKOSC = *line.speed;
  if ((loaded && !*table_error) || (line.port && line.speed)) return true;
  PrintError(
      "the port and speed could not be read from libramat.dbf (--port and --speed give them)");
  return false;
}

// Opens and sets up the port at the state's speed and sends C0, as menu choice 1 does. False,
// after saying why, when the port could not be set up.
bool InitialisePort(int port, Transcript* transcript) {
  std::vector<std::string> window;
  int status = 0;
  try {
    status = WAGA_INIT(port);
  } catch (const KeyWaitRefused& refused) {
    window = WindowText(refused.lines);
    status = 2;
  }
  if (status == 0) return true;
  std::string reason;
  for (const std::string& text : window) reason += (reason.empty() ? "" : "; ") + text;
  if (reason.empty() && seriallink::CurrentLinkMode() != seriallink::LinkMode::kTunnel) {
    reason = SerialFailure(port, State().PREDKOSC);
  }
  if (reason.empty()) reason = "port " + std::to_string(port) + " could not be set up";
  Note(transcript, "port not set up: " + reason);
  PrintError(reason);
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

ReplyKind ClassifyReply(const Capture& capture) {
  if (capture.received == 0) return ReplyKind::kNothing;
  std::string_view text = capture.reply;
  if (text.empty() || text.back() != '\n') return ReplyKind::kGarbage;
  text.remove_suffix(1);
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), IsPrintable)) {
    return ReplyKind::kGarbage;
  }
  return ReplyKind::kCleanLine;
}

std::string SendResultLine(const std::string& command, const std::string& reply) {
  const int code = reply.empty() ? 0 : static_cast<unsigned char>(reply[0]);
  return command + "\t" + platform::ascii::EscapeBytes(reply) + "\t" +
         std::to_string(reply.size()) + "\t" + std::to_string(code);
}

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
  const int port = State().NCOM;
  if (!InitialisePort(port, transcript)) return kPortFailureExit;
  int exit_code = 0;
  for (const std::string& command : line.commands) {
    SendLine(port, command + "\r\n");
    // As the screen's typed command: a reply without a decimal point or comma may be followed by
    // a second one. That one is shown only when something came.
    const Capture first = CollectReplyCapture(port);
    PrintOut(SendResultLine(command, first.reply));
    bool replied = first.received > 0;
    if (first.reply.find_first_of(".,") == std::string::npos) {
      const Capture second = CollectReplyCapture(port);
      if (second.received > 0) {
        PrintOut(SendResultLine(command, second.reply));
        replied = true;
      }
    }
    ReportTranscriptFailure(transcript);
    if (!replied) exit_code = kNoReplyExit;
  }
  seriallink::COM_CLOSE(port);
  return exit_code;
}

int FindSpeed(const CommandLine& line, Transcript* transcript) {
  bool table_error = false;
  PrepareUnattendedRun(&table_error);
  CommandLine with_speed = line;
  with_speed.speed = kSpeedsToTry[0];  // every speed is tried: the stored one is not needed
  if (!LoadPortAndSpeed(with_speed, &table_error)) return kTableFailureExit;
  const int port = State().NCOM;
  std::optional<int> found;
  bool clean_through_proxy = false;
  for (const int speed : kSpeedsToTry) {
    State().PREDKOSC = speed;
    if (!InitialisePort(port, transcript)) return kPortFailureExit;
    const bool tunnel = seriallink::CurrentLinkMode() == seriallink::LinkMode::kTunnel;
    CollectReplyCapture(port);  // whatever answers C0 is not the answer to SI
    SendLine(port, "SI\r\n");
    const Capture capture = CollectReplyCapture(port);
    std::string verdict;
    switch (ClassifyReply(capture)) {
      case ReplyKind::kNothing:
        verdict = "nothing";
        break;
      case ReplyKind::kGarbage:
        verdict = "garbage \"" + platform::ascii::EscapeBytes(capture.reply) + "\"";
        break;
      case ReplyKind::kCleanLine:
        verdict = "clean line \"" + platform::ascii::EscapeBytes(capture.reply) + "\"";
        if (!found) found = speed;
        break;
    }
    if (tunnel) {
      // The proxy sets the serial line's speed; the program cannot change it through the tunnel,
      // so one try tells everything there is to tell.
      PrintOut("the proxy's speed: " + verdict);
      Note(transcript, "the proxy's speed: " + verdict);
      clean_through_proxy = found.has_value();
      found.reset();
      break;
    }
    PrintOut(std::to_string(speed) + " baud: " + verdict);
    Note(transcript, "speed " + std::to_string(speed) + ": " + verdict);
  }
  seriallink::COM_CLOSE(port);
  if (clean_through_proxy) return 0;
  if (!found) {
    PrintError(seriallink::CurrentLinkMode() == seriallink::LinkMode::kTunnel
                   ? "no clean line through the proxy: set the proxy's speed to the scale's"
                   : "the scale gave a clean line at none of the speeds");
    return kNoReplyExit;
  }
  PrintOut(std::to_string(*found));
  return 0;
}

}  // namespace

int RunSend(const CommandLine& line, Transcript* transcript) {
  return Unattended(transcript, [&] { return SendCommands(line, transcript); });
}

int RunFindSpeed(const CommandLine& line, Transcript* transcript) {
  return Unattended(transcript, [&] { return FindSpeed(line, transcript); });
}

}  // namespace app
