/*
 * Turns the scale commands' trace callbacks into text lines and hands them to a writer thread that
 * appends them to a file. After Attach, each callback puts the header first if none has been
 * queued yet, formats its line and passes it to Queue. The queue, the flags and the failure text
 * are shared between the threads under one mutex, which the writer releases while it appends.
 * Close stops intake, lets the writer drain the queue, finishes the file against a single
 * deadline, and settles the failure that TakeFailure hands out.
 */
#include "app/transcript.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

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
#include "seriallink/tunnel.h"

namespace app {
namespace {

// A writer that falls this far behind (a stalled network drive) is given up rather than let the
// queue grow without end.
constexpr size_t kMostQueuedLines = 10000;

std::string TimeOfDay(const platform::LocalTime& now) {
  char text[32];
  // The milliseconds are padded to three digits, so 7 ms past 09:05:03 reads "09:05:03.007" and
  // the times line up from line to line.
  std::snprintf(text, sizeof(text), "%02d:%02d:%02d.%03d", now.hour, now.minute, now.second,
                now.millisecond);
  return text;
}

// Gives for example "09:05:03.007 com1 9600". The clock is read here, so the time is that of
// formatting the line, not of its reaching the file.
std::string LinePrefix(int port, int speed) {
  return TimeOfDay(platform::GetClock().Now()) + " com" + std::to_string(port) + " " +
         std::to_string(speed);
}

// A negative time means the event never happened, as with last_sent_ms_ before the first command,
// and gives "-" instead of a false difference. From 1000 to 1250 gives "250 ms".
std::string Milliseconds(int64_t from, int64_t to) {
  if (from < 0 || to < 0) return "-";
  return std::to_string(to - from) + " ms";
}

// Where the port leads: the proxy in tunnel mode (its settings exist for ports 1 and 2 only), else
// the device the port name opens.
std::string LinkDescription(int port) {
  const std::string name = "com" + std::to_string(port);
  // Before the first open has settled the mode (a header written for the settings screen's
  // change), the configuration tells it; without vat.ini there is no proxy, and asking would
  // create the file.
  const bool tunnel = seriallink::CurrentLinkMode() == seriallink::LinkMode::kTunnel ||
                      (seriallink::CurrentLinkMode() == seriallink::LinkMode::kUnsettled &&
                       platform::KindOf("vat.ini") != platform::FileKind::kMissing &&
                       seriallink::TunnelModeConfigured());
  if (tunnel) {
    if (port != 1 && port != 2) return name + " over the proxy (no address for this port)";
    const std::string n = std::to_string(port);
    const config::CfgValue address = config::GETCFGVALUE("COM" + n + "_ADDR");
    // The configured number is cut to a whole one before printing, so that the port reads as plain
    // digits without a fraction.
    const config::CfgValue tcp_port = config::GETCFGVALUE("COM" + n + "_PORT");
    return name + " over the proxy " + address.text() + ":" +
           std::to_string(static_cast<long long>(tcp_port.number()));
  }
  const std::string path = platform::SerialDevicePath(name);
  // Without a link target the arrow is left out, and only the name and the device path are shown.
  const std::optional<std::string> target = platform::SerialLinkTarget(path);
  return name + " (" + path + (target ? " -> " + *target : "") + ")";
}

}  // namespace

std::unique_ptr<Transcript> Transcript::Open(std::string_view file, std::string_view version,
                                             std::string* error) {
  platform::SystemError failure;
  std::unique_ptr<platform::LineAppender> opened = platform::LineAppender::Open(file, &failure);
  if (!opened) {
    *error = "cannot open the transcript " + std::string(file) + ": " +
             platform::SystemErrorText(failure);
    return nullptr;
  }
  // The constructor is private, so std::make_unique could not call it; the pointer is built here
  // by hand.
  return std::unique_ptr<Transcript>(new Transcript(std::move(opened), version));
}

Transcript::Transcript(std::unique_ptr<platform::LineAppender> file, std::string_view version)
    : shared_(std::make_shared<Shared>()), version_(version) {
  // The file must be in place before the thread starts, because Writer uses it without checking
  // for null.
  shared_->file = std::move(file);
  // The writer must not take the signals that the screen's and the locks' waits watch for.
  const platform::SignalsBlocked blocked;
  // The thread gets its own copy of the shared_ptr and no pointer to the Transcript, so it can go
  // on after this object is destroyed.
  writer_ = std::thread([shared = shared_] { Writer(shared); });
}

Transcript::~Transcript() { Close(); }

// The callbacks hold a bare `this`, so they must not outlive the object; Close, which the
// destructor also calls, replaces them with an empty trace.
void Transcript::Attach() {
  ScaleTrace trace;
  trace.sent = [this](int port, std::string_view line, int64_t sent_ms,
                      const std::string& failure) { LogSent(port, line, sent_ms, failure); };
  trace.lost = [this](int port, const std::string& reason) {
    WriteHeaderOnce();
    Queue(LinePrefix(port, State().PREDKOSC) + " port lost: " + reason);
  };
  trace.reopened = [this](int port, bool back, const std::string& reason) {
    WriteHeaderOnce();
    Queue(LinePrefix(port, State().PREDKOSC) +
          (back ? " port opened again" : " port still missing: " + reason));
  };
  trace.captured = [this](int port, const Capture& capture) { LogCapture(port, capture); };
  trace.initialised = [this](int port, int speed, int status) { LogInit(port, speed, status); };
  trace.settings = [this](int port, int speed, bool stored) { LogSettings(port, speed, stored); };
  SetScaleTrace(std::move(trace));
}

// The header waits for the first line to be logged, so it shows the port and speed in force then,
// not those at Open. header_written_ is not under the mutex: the logging methods and Note count on
// being called from one thread at a time.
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

void Transcript::LogSent(int port, std::string_view line, int64_t sent_ms,
                         const std::string& failure) {
  WriteHeaderOnce();
  // Kept even when the send failed. There is one value for all ports, so LogCapture measures from
  // the latest command, whichever port it went to.
  last_sent_ms_ = sent_ms;
  Queue(LinePrefix(port, State().PREDKOSC) + " > \"" + platform::ascii::EscapeBytes(line) + "\"" +
        (failure.empty() ? "" : " not sent: " + failure));
}

void Transcript::LogCapture(int port, const Capture& capture) {
  WriteHeaderOnce();
  // The cast keeps bytes above 127 positive: 0xC1 is logged as 193, where a signed char would give
  // -63. An empty reply has code 0, and so does one that begins with a zero byte; the length tells
  // them apart.
  const int code = capture.reply.empty() ? 0 : static_cast<unsigned char>(capture.reply[0]);
  Queue(LinePrefix(port, State().PREDKOSC) + " < \"" + platform::ascii::EscapeBytes(capture.reply) +
        "\" length " + std::to_string(capture.reply.size()) + " code " + std::to_string(code) +
        " received " + std::to_string(capture.received) + " first " +
        Milliseconds(last_sent_ms_, capture.first_byte_ms) + " last " +
        Milliseconds(last_sent_ms_, capture.last_byte_ms));
}

// The speed comes from the caller, not from the application state, for the prefix as well as for
// the text.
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
  // A port that could not be set up: why, as the system told the driver or the proxy's connect.
  if (status != 0) {
    // The reason comes from the side that was in use: the proxy's connect in tunnel mode, the
    // serial driver otherwise. Where neither has one, the line ends at the status.
    if (seriallink::CurrentLinkMode() == seriallink::LinkMode::kTunnel) {
      if (const std::string why = seriallink::DescribeTunnelConnectFailure(); !why.empty()) {
        line += ": " + why;
      }
    } else if (const seriallink::PortError failure = seriallink::LastPortError(0);
               failure.code != 0) {
      line += ": " + platform::DescribeSystemError(failure.system);
    }
  }
  Queue(std::move(line));
}

// Holds the mutex only to look at the flags and move the line in, so the caller does not wait for
// the file. Lines that come after closing or a failure are dropped without a word.
void Transcript::Queue(std::string line) {
  Shared& shared = *shared_;
  std::lock_guard<std::mutex> lock(shared.mutex);
  if (shared.closing || shared.failed) return;
  // With 10000 lines waiting, the next one stops the transcript: it is dropped together with the
  // whole queue, and the failure text is left for TakeFailure.
  if (shared.queue.size() >= kMostQueuedLines) {
    shared.failed = true;
    shared.failure = "the transcript fell behind and was stopped";
    shared.queue.clear();
    return;
  }
  shared.queue.push_back(std::move(line) + "\n");
  // Counted for good, header included, and not lowered when the writer takes a line; Close
  // subtracts the lines written from it to find how many are missing.
  ++shared.queued_lines;
  shared.wake.notify_one();
}

void Transcript::Writer(const std::shared_ptr<Shared>& kept) {
  Shared& shared = *kept;
  std::unique_lock<std::mutex> lock(shared.mutex);
  for (;;) {
    // The condition is tested before sleeping and after each wake, so a line queued while the
    // writer was busy in Append is not missed.
    shared.wake.wait(lock, [&shared] { return shared.closing || !shared.queue.empty(); });
    if (shared.queue.empty()) break;  // closing, everything handed over
    std::string line = std::move(shared.queue.front());
    shared.queue.pop_front();
    if (shared.failed) continue;
    // Append may block for long on a slow file system; with the mutex released, Queue and Close
    // can still get in.
    lock.unlock();
    const bool handed_over = shared.file->Append(line);
    lock.lock();
    if (shared.left_behind) return;  // the run ended without this thread: it does nothing more
    if (!handed_over) {
      shared.failed = true;
      shared.failure = "writing the transcript failed (" +
                       platform::SystemErrorText(shared.file->last_error()) +
                       "); the run goes on without it";
      shared.queue.clear();
    }
  }
  // Set under the mutex, so Close sees either this or its own timeout, and joins the thread only
  // once nothing but its return remains.
  shared.writer_done = true;
  shared.finished.notify_all();
}

void Transcript::Close() {
  Shared& shared = *shared_;
  {
    std::lock_guard<std::mutex> lock(shared.mutex);
    // A second call does nothing, as when the destructor runs after an explicit Close.
    if (shared.closing) return;
    shared.closing = true;
    shared.wake.notify_one();
  }
  SetScaleTrace(ScaleTrace());
  // One deadline covers both waits: if the writer needs 1200 of the 3000 ms, Finish gets the
  // remaining 1800.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCloseWaitMs);
  bool handed_over = false;
  {
    std::unique_lock<std::mutex> lock(shared.mutex);
    handed_over =
        shared.finished.wait_until(lock, deadline, [&shared] { return shared.writer_done; });
    // Set under the same lock as the failed wait, so a writer returning from Append later finds it
    // and leaves the outcome alone.
    if (!handed_over) shared.left_behind = true;
  }
  using End = platform::LineAppender::End;
  End end = End::kTimedOut;
  if (handed_over) {
    writer_.join();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The deadline may have just passed; a negative remainder becomes 0.
    end = shared.file->Finish(std::max<int64_t>(0, left.count()));
  } else {
    // Stuck in a write that may come back at any moment until the process is gone: the thread
    // goes on alone, and what it uses is kept for good (reachable, never destroyed).
    writer_.detach();
    static auto* const left_behind = new std::vector<std::shared_ptr<Shared>>();
    left_behind->push_back(shared_);
  }
  std::lock_guard<std::mutex> lock(shared.mutex);
  // A failure recorded earlier keeps its own reason; what the end of the file brought does not
  // replace it.
  if (end == End::kWritten || shared.failed) return;
  shared.failed = true;
  if (end == End::kFailed) {
    const platform::SystemError& error = shared.file->last_error();
    shared.failure = (error.operation == "close" ? "closing the transcript failed ("
                                                 : "writing the transcript failed (") +
                     platform::SystemErrorText(error) + ")";
    return;
  }
  // With 12 lines queued and 9 written, 3 are reported as missing. At zero all the lines are out
  // and only the close is unconfirmed, which gets a text of its own.
  const int64_t missing = shared.queued_lines - shared.file->LinesWritten();
  if (missing <= 0) {
    shared.failure = "the transcript's file did not confirm its close";
    return;
  }
  const std::string lines = std::to_string(missing) + (missing == 1 ? " line was" : " lines were");
  // A stop request ends the wait at once, however soon the file would have answered.
  shared.failure =
      end == End::kStopped
          ? "the run was stopped while the transcript was written: " + lines + " not yet written"
          : "the transcript did not answer within " + std::to_string(kCloseWaitMs / 1000) +
                " s: " + lines + " not written";
}

std::string Transcript::TakeFailure() {
  Shared& shared = *shared_;
  std::lock_guard<std::mutex> lock(shared.mutex);
  if (!shared.failed || shared.failure_taken) return std::string();
  // A flag apart from failed, which must stay set so that Queue goes on refusing lines after the
  // reason was taken.
  shared.failure_taken = true;
  return shared.failure;
}

}  // namespace app
