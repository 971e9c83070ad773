#include "app/check_port.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/check_records.h"
#include "app/one_shot.h"
#include "app/port_list.h"
#include "platform/ascii.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/process_state.h"
#include "platform/serial.h"
#include "seriallink/comm_port.h"
#include "seriallink/port_facade.h"
#include "seriallink/serial_driver.h"
#include "seriallink/tunnel.h"

namespace app {
namespace {

// A scale answers a command within a few milliseconds; this leaves room for a busy machine and a
// proxy's network hop. The answer to C0 that a scale gives, when it gives one, is short ("ES").
constexpr int kAnswerDelayMs = 30;
constexpr int kShortReplyChars = 4;

// Why a serial port could not be set up, as the driver kept it from the failed INIT_PORT: the
// device the system refused to open (a system console is refused as busy), or the settings it
// refused. Empty when the driver kept no reason (no free slot).
std::string SerialFailure(int port, int speed, const LineFormat& line) {
  const seriallink::PortError failure = seriallink::LastPortError(0);
  if (failure.code == 0) return "";
  const std::string where = PortDescription(port);
  const std::string why = platform::SystemErrorText(failure.system);
  if (failure.code != seriallink::ECommError::kOpen) {
    return where + " opens but does not take " + std::to_string(speed) + " " + line.Name() +
           (failure.system.native != 0 ? ": " + why : "");
  }
  const std::string holder = PortHolderNote(port);
  return where + " cannot be opened: " + why + (holder.empty() ? "" : "; " + holder);
}

// The port as it was described when it was set up: once lost, its entry may be gone.
const platform::StatePiece<std::string> kOpenedPort(platform::StateLayer::kApp);

// The configuration store's file.
constexpr std::string_view kConfigFile = "vat.ini";

}  // namespace

void SettleLinkWithoutConfigFile() {
  if (platform::KindOf(kConfigFile) == platform::FileKind::kMissing) {
    seriallink::SettleLinkMode(seriallink::LinkMode::kSerial);
  }
}

bool OpenCheckPort(int port, int speed, const LineFormat& line, Transcript* transcript) {
  std::vector<std::string> window;
  int status = 0;
  try {
    seriallink::COM_CLOSE(port);
    if (!seriallink::COM_OPEN(port, 1000)) {
      status = 1;
    } else if (!seriallink::COM_INIT(port, speed, std::string(1, line.parity), line.data_bits,
                                     line.stop_bits)) {
      status = 2;
    }
  } catch (const KeyWaitRefused& refused) {
    window = WindowText(refused.lines);
    status = 2;
  }
  TraceInitialised(port, speed, status);
  if (status == 0) {
    kOpenedPort.Get() = PortDescription(port);
    return true;
  }
  std::string reason;
  for (const std::string& text : window) reason += (reason.empty() ? "" : "; ") + text;
  if (seriallink::CurrentLinkMode() == seriallink::LinkMode::kTunnel) {
    // The screen's lines name the failure as the suite always has; the system's words, where it
    // gave some, say more ("Connection refused" behind "Connection failed").
    if (const platform::SystemError& failure = seriallink::TunnelConnectFailure();
        !reason.empty() && failure.native != 0) {
      reason += "; " + platform::SystemErrorText(failure);
    }
  } else if (reason.empty()) {
    reason = SerialFailure(port, speed, line);
  }
  if (reason.empty()) reason = "port " + std::to_string(port) + " could not be set up";
  Note(transcript, "port not set up: " + reason);
  PrintError(reason);
  return false;
}

bool ReportIfLost(int port, Transcript* transcript) {
  const std::optional<platform::SystemError> lost = seriallink::LinkLost(port);
  if (!lost) return false;
  const std::string reason = seriallink::LinkFailureText(*lost);
  TraceLost(port, reason);
  ReportTranscriptFailure(transcript);
  const std::string where =
      seriallink::CurrentLinkMode() == seriallink::LinkMode::kTunnel
          ? "com" + std::to_string(port) + " through the proxy " + lost->subject
          : kOpenedPort.Get();
  PrintError(where + " lost: " + reason);
  return true;
}

std::string DiscardWaiting(int port, Transcript* transcript) {
  std::string dropped;
  // What is waiting is taken in a few reads; a line that keeps delivering gets no more than these.
  for (int read = 0; read < 16; ++read) {
    const int waiting = seriallink::COM_COUNT(port);
    if (waiting <= 0) break;
    int received = 0;
    // Bytes already waiting are read at once; a wait of 0 would not look at the line at all.
    const std::string text = seriallink::ReadReceived(port, waiting, 1, &received);
    if (received <= 0) break;
    dropped += text.substr(0, static_cast<size_t>(received));
  }
  if (!dropped.empty()) {
    Note(transcript, "discarded what was waiting on the port (" + std::to_string(dropped.size()) +
                         (dropped.size() == 1 ? " byte" : " bytes") + "): \"" +
                         platform::ascii::EscapeBytes(dropped) + "\"");
  }
  return dropped;
}

Capture CaptureWithin(int port, const CaptureLimits& limits) {
  platform::Clock& clock = platform::GetClock();
  const int64_t start = clock.MonotonicMs();
  Capture capture;
  bool unclean = false;
  for (;;) {
    const int64_t now = clock.MonotonicMs();
    const int waiting = seriallink::COM_COUNT(port);
    int64_t wait_ms = 0;
    if (capture.bytes.empty()) {
      wait_ms = limits.first_byte_ms - (now - start);
      if (wait_ms <= 0 && waiting <= 0) break;
    } else {
      // Whole milliseconds, the first rounded down: only past the limit is it surely reached.
      if (now - capture.first_byte_ms > kReplyLimitMs) break;
      if (waiting <= 0 && capture.bytes.back() == '\n') break;
      wait_ms = unclean ? limits.quiet_after_unclean_ms : limits.quiet_ms;
    }
    int received = 0;
    const std::string text = seriallink::ReadReceived(
        port, std::max(1, waiting), static_cast<int>(std::max<int64_t>(wait_ms, 1)), &received);
    if (received <= 0) break;
    const int64_t at = clock.MonotonicMs();
    if (capture.bytes.empty()) capture.first_byte_ms = at;
    capture.last_byte_ms = at;
    capture.bytes += text.substr(0, static_cast<size_t>(received));
    unclean = unclean || !MayBecomeCleanLine(capture.bytes);
  }
  capture.reply = capture.bytes;
  capture.received = static_cast<int>(capture.bytes.size());
  TraceCapture(port, capture);
  return capture;
}

int FrameBits(const LineFormat& line) {
  return 1 + line.data_bits + (line.parity == 'N' ? 0 : 1) + line.stop_bits;
}

int StartupAnswerWaitMs(int speed, const LineFormat& line) {
  const int64_t bits = static_cast<int64_t>(kShortReplyChars) * FrameBits(line);
  return kAnswerDelayMs + static_cast<int>((bits * 1000 + speed - 1) / std::max(speed, 1));
}

}  // namespace app
