#include "app/transcript.h"

#include <cstdio>
#include <optional>
#include <utility>

#include "app/app_state.h"
#include "app/port_params.h"
#include "config/config_store.h"
#include "platform/ascii.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/serial.h"
#include "platform/system_error.h"
#include "platform/thread_signals.h"
#include "seriallink/port_facade.h"
#include "seriallink/serial_driver.h"

namespace app {
namespace {

// A writer that falls this far behind (a stalled network drive) is given up rather than let the
// queue grow without end.
constexpr size_t kMostQueuedLines = 10000;

std::string TimeOfDay(const platform::LocalTime& now) {
  char text[32];
  std::snprintf(text, sizeof(text), "%02d:%02d:%02d.%03d", now.hour, now.minute, now.second,
                now.millisecond);
  return text;
}

std::string LinePrefix(int port, int speed) {
  return TimeOfDay(platform::GetClock().Now()) + " com" + std::to_string(port) + " " +
         std::to_string(speed);
}

std::string Milliseconds(int64_t from, int64_t to) {
  if (from < 0 || to < 0) return "-";
  return std::to_string(to - from) + " ms";
}

// Where the port leads: the proxy in tunnel mode (its settings exist for ports 1 and 2 only), else
// the device the port name opens.
std::string LinkDescription(int port) {
  const std::string name = "com" + std::to_string(port);
  if (seriallink::CurrentLinkMode() == seriallink::LinkMode::kTunnel) {
    if (port != 1 && port != 2) return name + " over the proxy (no address for this port)";
    const std::string n = std::to_string(port);
    const config::CfgValue address = config::GETCFGVALUE("COM" + n + "_ADDR");
    const config::CfgValue tcp_port = config::GETCFGVALUE("COM" + n + "_PORT");
    return name + " over the proxy " + address.text() + ":" +
           std::to_string(static_cast<long long>(tcp_port.number()));
  }
  const std::string path = platform::SerialDevicePath(name);
  const std::optional<std::string> target = platform::SerialLinkTarget(path);
  return name + " (" + path + (target ? " -> " + *target : "") + ")";
}

}  // namespace

std::unique_ptr<Transcript> Transcript::Open(std::string_view file, std::string_view version,
                                             std::string* error) {
  platform::OpenFlags flags;
  flags.write = true;
  flags.create = true;
  platform::File opened = platform::File::Open(file, flags);
  if (!opened.valid() || opened.SeekEnd() < 0) {
    *error = "cannot open the transcript " + std::string(file) + " (system error " +
             std::to_string(opened.error()) + ")";
    return nullptr;
  }
  return std::unique_ptr<Transcript>(new Transcript(std::move(opened), version));
}

Transcript::Transcript(platform::File file, std::string_view version)
    : file_(std::move(file)), version_(version) {
  // The writer must not take the signals that the screen's and the locks' waits watch for.
  const platform::SignalsBlocked blocked;
  writer_ = std::thread([this] { Writer(); });
}

Transcript::~Transcript() { Close(); }

void Transcript::Attach() {
  ScaleTrace trace;
  trace.sent = [this](int port, std::string_view line, int64_t sent_ms) {
    LogSent(port, line, sent_ms);
  };
  trace.captured = [this](int port, const Capture& capture) { LogCapture(port, capture); };
  trace.initialised = [this](int port, int speed, int status) { LogInit(port, speed, status); };
  trace.settings = [this](int port, int speed, bool stored) { LogSettings(port, speed, stored); };
  SetScaleTrace(std::move(trace));
}

void Transcript::WriteHeaderOnce() {
  if (header_written_) return;
  header_written_ = true;
  const platform::LocalTime now = platform::GetClock().Now();
  char date[16];
  std::snprintf(date, sizeof(date), "%04d-%02d-%02d", now.year, now.month, now.day);
  const std::string folder = platform::CurrentFolder();
  const AppState& state = State();
  Queue("# scaletest " + version_ + ", " + std::string(date) + " " + TimeOfDay(now) + ", folder " +
        folder + ", port " + LinkDescription(state.NCOM) + ", speed " +
        std::to_string(state.PREDKOSC));
}

void Transcript::Note(std::string_view text) {
  WriteHeaderOnce();
  const AppState& state = State();
  Queue(LinePrefix(state.NCOM, state.PREDKOSC) + " " + std::string(text));
}

void Transcript::LogSent(int port, std::string_view line, int64_t sent_ms) {
  WriteHeaderOnce();
  last_sent_ms_ = sent_ms;
  Queue(LinePrefix(port, State().PREDKOSC) + " > \"" + platform::ascii::EscapeBytes(line) + "\"");
}

void Transcript::LogCapture(int port, const Capture& capture) {
  WriteHeaderOnce();
  const int code = capture.reply.empty() ? 0 : static_cast<unsigned char>(capture.reply[0]);
  Queue(LinePrefix(port, State().PREDKOSC) + " < \"" + platform::ascii::EscapeBytes(capture.reply) +
        "\" length " + std::to_string(capture.reply.size()) + " code " + std::to_string(code) +
        " received " + std::to_string(capture.received) + " first " +
        Milliseconds(last_sent_ms_, capture.first_byte_ms) + " last " +
        Milliseconds(last_sent_ms_, capture.last_byte_ms));
}

void Transcript::LogSettings(int port, int speed, bool stored) {
  WriteHeaderOnce();
  Queue(LinePrefix(port, speed) + " settings port " + std::to_string(port) + " speed " +
        std::to_string(speed) +
        (stored ? " stored in " + std::string(kParamFile)
                : " not stored: " + std::string(kParamFile) + " could not be changed"));
}

void Transcript::LogInit(int port, int speed, int status) {
  WriteHeaderOnce();
  std::string line = LinePrefix(port, speed) + " init " + LinkDescription(port) + " status " +
                     std::to_string(status);
  // A port that could not be set up: why, as the system told the driver.
  if (const seriallink::PortError failure = seriallink::LastPortError(0);
      status != 0 && failure.code != 0) {
    line += ": " + platform::DescribeSystemError(failure.system);
  }
  Queue(std::move(line));
}

void Transcript::Queue(std::string line) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closing_ || failed_) return;
  if (queue_.size() >= kMostQueuedLines) {
    failed_ = true;
    failure_ = "the transcript fell behind and was stopped";
    queue_.clear();
    return;
  }
  queue_.push_back(std::move(line) + "\n");
  wake_.notify_one();
}

void Transcript::Writer() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return closing_ || !queue_.empty(); });
    if (queue_.empty()) return;  // closing, everything written
    std::string line = std::move(queue_.front());
    queue_.pop_front();
    if (failed_) continue;
    lock.unlock();
    const int64_t written = file_.Write(line.data(), line.size());
    const int error = file_.error();
    lock.lock();
    if (written != static_cast<int64_t>(line.size())) {
      failed_ = true;
      failure_ = "writing the transcript failed (system error " + std::to_string(error) +
                 "); the run goes on without it";
      queue_.clear();
    }
  }
}

void Transcript::Close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closing_) return;
    closing_ = true;
    wake_.notify_one();
  }
  if (writer_.joinable()) writer_.join();
  SetScaleTrace(ScaleTrace());
  if (!file_.Close()) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!failed_) {
      failed_ = true;
      failure_ =
          "closing the transcript failed (system error " + std::to_string(file_.error()) + ")";
    }
  }
}

std::string Transcript::TakeFailure() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!failed_ || failure_taken_) return std::string();
  failure_taken_ = true;
  return failure_;
}

}  // namespace app
