#include "app/scale_commands.h"

#include <array>
#include <cstdio>
#include <optional>
#include <string_view>
#include <utility>

#include "app/app_state.h"
#include "console/console.h"
#include "console/message_window.h"
#include "platform/ascii.h"
#include "platform/clock.h"
#include "platform/lifecycle.h"
#include "platform/process_state.h"
#include "seriallink/port_facade.h"
#include "seriallink/serial_driver.h"
#include "seriallink/tunnel.h"

namespace app {
namespace {

constexpr int kCommandRow = 15;
constexpr int kReplyAreaTop = 20;
constexpr int kReplyAreaBottom = 24;
constexpr int kFirstReplyRow = 21;
constexpr int kSecondReplyRow = 22;
constexpr int kStatusRow = 24;
constexpr int kLastColumn = 79;

struct ReplyWindow {
  double start = 0;  // seconds since local midnight
  double end = 0;
};

const platform::StatePiece<ScaleTrace> kTrace(platform::StateLayer::kApp);
const platform::StatePiece<ReplyWindow> kWindow(platform::StateLayer::kApp);
ScaleTrace& Trace() { return kTrace.Get(); }

ReplyWindow& Window() { return kWindow.Get(); }

// Ports whose loss the screen told, until they are opened again.
const platform::StatePiece<std::array<bool, seriallink::kLogicalPorts + 1>> kToldLost(
    platform::StateLayer::kApp);

bool WasToldLost(int port) {
  return port >= 1 && port <= seriallink::kLogicalPorts &&
         kToldLost.Get()[static_cast<size_t>(port)];
}

void MarkToldLost(int port, bool told) {
  if (port >= 1 && port <= seriallink::kLogicalPorts) {
    kToldLost.Get()[static_cast<size_t>(port)] = told;
  }
}

std::string PortLabel(int port) { return "COM" + std::to_string(port); }

// Before a command: a lost port is opened again, and the window says whether it came back.
// False when it is still missing: the command is then not sent.
bool PortBack(int port) {
  if (!seriallink::LinkLost(port)) return true;
  platform::SystemError why;
  const bool back = seriallink::ReopenLost(port, &why);
  const std::string reason = back ? "" : seriallink::LinkFailureText(why);
  if (Trace().reopened) Trace().reopened(port, back, reason);
  if (back) MarkToldLost(port, false);
  console::OKNO_(back ? "Port " + PortLabel(port) + " otwarty ponownie"
                      : "Brak " + PortLabel(port) + ": " + reason);
  return back;
}

// After a send or a capture: a port lost meanwhile is told in a window. True when it was lost.
bool TellIfLost(int port) {
  const std::optional<platform::SystemError> lost = seriallink::LinkLost(port);
  if (!lost) return false;
  const std::string reason = seriallink::LinkFailureText(*lost);
  TraceLost(port, reason);
  MarkToldLost(port, true);
  console::OKNO_(PortLabel(port) + " utracony: " + reason);
  return true;
}

// Why the last send on the port did not go out; empty when it did.
std::string SendFailure(int port, int result) {
  const int handle = seriallink::COMHANDLE(port);
  if (handle == 0) return "the port is not open";
  if (const std::optional<platform::SystemError> lost = seriallink::LinkLost(port)) {
    return seriallink::LinkFailureText(*lost);
  }
  if (seriallink::CurrentLinkMode() == seriallink::LinkMode::kTunnel) {
    const platform::SystemError& failure = seriallink::TunnelSendFailure();
    if (failure.code == 0) return "";
    if (failure.code == seriallink::kTunnelNotConnectedCode) return "not connected";
    if (failure.code == seriallink::kTunnelSendTimedOutCode)
      return "the proxy took no more in time";
    return seriallink::LinkFailureText(failure);
  }
  if (result != 0) return "";
  return seriallink::LinkFailureText(seriallink::LastPortError(handle).system);
}

double SecondsSinceMidnight() { return platform::GetClock().Now().SecondsSinceMidnight(); }

// Blank, tab, CR and LF only (an empty reply included).
bool HoldsNothing(const std::string& reply) { return platform::ascii::IsBlankText(reply); }

std::string TrimBlanks(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

void ClearReplyArea() { console::ClearArea(kReplyAreaTop, 0, kReplyAreaBottom, kLastColumn); }

// The reply line, or the nothing-read line when the reply holds only blanks and line ends.
void ShowTypedReply(int row, const std::string& reply) {
  console::WriteAt(row, 0, HoldsNothing(reply) ? NothingReadLine() : ReplyLine(reply));
}

// Tare and zero: one command letter, and a second capture unless the reply begins with it.
std::string SendLetter(int port, char letter) {
  ClearReplyArea();
  if (!PortBack(port)) return std::string();
  SendLine(port, std::string(1, letter) + "\r\n");
  // On a lost port the capture ends at once with what really came.
  const std::string reply = CollectReply(port);
  console::WriteAt(kFirstReplyRow, 0, ReplyLine(reply));
  if (TellIfLost(port)) return reply;
  if (!reply.empty() && reply[0] == letter) return reply;
  console::WaitKey(0.1);
  const std::string second = CollectReply(port);
  console::WriteAt(kSecondReplyRow, 0, ReplyLine(second));
  TellIfLost(port);
  return second;
}

// One capture as a small state machine. The state is what the last read gave; each step either
// reads one more character (waiting the read limit, or only the quiet pause once the reply may be
// over) or ends the capture. Characters already waiting are always taken, unless the reply has run
// too long. The capture ends:
//   - when nothing came before the window closed;
//   - at a LF, once nothing more is waiting;
//   - after a read that waited in vain inside a reply, once the window has closed;
//   - when the quiet pause passes without a character (after a CR, or after the window closed);
//   - when the reply has gone on for kReplyLimitMs.
class ReplyCapture {
 public:
  explicit ReplyCapture(int port) : port_(port) {}

  void Run() {
    WAITPERIOD(1);
    for (;;) {
      // Nothing more can come from a lost port, and its filler is no reply.
      if (seriallink::LinkLost(port_)) return;
      const Step step = Next();
      if (step.action == Action::kEnd) return;
      int received = 0;
      const std::string text = seriallink::ReadReceived(port_, 1, step.wait_ms, &received);
      if (received == 0 && seriallink::LinkLost(port_)) return;
      // A quiet pause ends the reply; its filler is not part of it.
      if (step.action == Action::kReadPause && received == 0) return;
      Take(text, received);
    }
  }

  const Capture& result() const { return capture_; }

 private:
  enum class State {
    kAwaitingReply,        // nothing came yet (a quiet read adds only its filler)
    kInReply,              // a character other than a line end came last
    kAfterCarriageReturn,  // a LF may still follow
    kAfterLineFeed,        // the line has ended
    kAfterQuietRead,       // the reply had begun and the last read waited in vain
  };
  enum class Action { kRead, kReadPause, kEnd };
  struct Step {
    Action action;
    int wait_ms = 0;
  };

  static Step Read() { return {Action::kRead, seriallink::ReadWaitMs(1)}; }
  static Step ReadPause() { return {Action::kReadPause, kReplyPauseMs}; }
  static Step End() { return {Action::kEnd}; }

  bool Begun() const { return state_ != State::kAwaitingReply; }

  Step Next() const {
    // The clock counts whole milliseconds and the first byte's time is rounded down: only a
    // millisecond past the limit is sure to lie at or after the limit's true end.
    if (Begun() && platform::GetClock().MonotonicMs() - capture_.first_byte_ms > kReplyLimitMs) {
      return End();  // the line never stops delivering
    }
    if (seriallink::COM_COUNT(port_) > 0) return Read();
    // Nothing is waiting: once the window has closed, a reply that has begun may still continue
    // after a short pause (real lines have gaps), but a line end or a read in vain ends it.
    switch (state_) {
      case State::kAwaitingReply:
        return WAITPERIOD() ? Read() : End();  // no reply within the window
      case State::kInReply:
        return WAITPERIOD() ? Read() : ReadPause();
      case State::kAfterCarriageReturn:
        return ReadPause();  // a LF behind the CR belongs to the reply
      case State::kAfterLineFeed:
        return End();  // the line has ended
      case State::kAfterQuietRead:
        return WAITPERIOD() ? Read() : End();  // the scale has stopped
    }
    return End();
  }

  void Take(const std::string& text, int received) {
    capture_.reply += text;
    if (received == 0) {
      if (Begun()) state_ = State::kAfterQuietRead;
      return;
    }
    const int64_t now = platform::GetClock().MonotonicMs();
    if (!Begun()) capture_.first_byte_ms = now;
    capture_.last_byte_ms = now;
    capture_.received += received;
    capture_.bytes += text.substr(0, static_cast<size_t>(received));
    if (text == "\r") {
      state_ = State::kAfterCarriageReturn;
    } else if (text == "\n") {
      state_ = State::kAfterLineFeed;
    } else {
      state_ = State::kInReply;
    }
  }

  const int port_;
  State state_ = State::kAwaitingReply;
  Capture capture_;
};

}  // namespace

bool WAITPERIOD(double hundredths) {
  ReplyWindow& window = Window();
  const double now = SecondsSinceMidnight();
  window.start = now;
  window.end = now + hundredths * 0.01;
  return now < window.end;
}

bool WAITPERIOD() {
  const ReplyWindow& window = Window();
  double now = SecondsSinceMidnight();
  if (now < window.start) now += 86400;  // midnight has passed since the start
  return now < window.end;
}

std::string CollectReply(int port) { return CollectReplyCapture(port).reply; }

Capture CollectReplyCapture(int port) {
  ReplyCapture capture(port);
  capture.Run();
  if (Trace().captured) Trace().captured(port, capture.result());
  return capture.result();
}

bool SendLine(int port, std::string_view line) {
  const int64_t sent_ms = platform::GetClock().MonotonicMs();
  const std::string failure = SendFailure(port, seriallink::COM_SEND(port, line));
  if (Trace().sent) Trace().sent(port, line, sent_ms, failure);
  return failure.empty();
}

void SetScaleTrace(ScaleTrace trace) { Trace() = std::move(trace); }

void TraceSettings(int port, int speed, bool stored) {
  if (Trace().settings) Trace().settings(port, speed, stored);
}

void TraceCapture(int port, const Capture& capture) {
  if (Trace().captured) Trace().captured(port, capture);
}

void TraceLost(int port, const std::string& reason) {
  if (Trace().lost) Trace().lost(port, reason);
}

void TraceInitialised(int port, int speed, int status) {
  if (Trace().initialised) Trace().initialised(port, speed, status);
}

std::string ReplyLine(const std::string& reply) {
  const int code = reply.empty() ? 0 : static_cast<unsigned char>(reply[0]);
  char tail[64];
  std::snprintf(tail, sizeof(tail), "%11s%10zu znakow, ASC: %3d", "", reply.size(), code);
  return reply + tail;
}

std::string NothingReadLine() {
  const platform::LocalTime now = platform::GetClock().Now();
  char text[40];
  std::snprintf(text, sizeof(text), "nic nie odczytalem %02d:%02d:%02d", now.hour, now.minute,
                now.second);
  return text;
}

int WAGA_INIT(int port) {
  int status = 0;
  const bool was_lost = WasToldLost(port) || seriallink::LinkLost(port).has_value();
  seriallink::COM_CLOSE(port);
  if (!seriallink::COM_OPEN(port, 1000)) {
    console::OKNO_("Blad otwarcia portu COM" + std::to_string(port));
    status = 1;
  } else if (seriallink::COM_INIT(port, State().PREDKOSC, "N", 8, 1)) {
    SendLine(port, "C0\r\n");
  } else {
    console::OKNO_("Blad inicjacji portu COM" + std::to_string(port));
    status = 2;
  }
  if (Trace().initialised) Trace().initialised(port, State().PREDKOSC, status);
  if (was_lost && status == 0) {
    MarkToldLost(port, false);
    if (Trace().reopened) Trace().reopened(port, true, "");
    console::OKNO_("Port " + PortLabel(port) + " otwarty ponownie");
  }
  console::ClearArea(kStatusRow, 0, kStatusRow, kLastColumn);
  console::WriteAt(kStatusRow, 0, status);
  console::WaitKey(0.01);
  return status;
}

bool WAGA_CLOSE(int port) {
  const bool closed = seriallink::COM_CLOSE(port);
  console::ClearArea(kStatusRow, 0, kStatusRow, kLastColumn);
  console::WriteAt(kStatusRow, 0, closed);
  return closed;
}

std::string WAGA_READ(int port) {
  console::DiscardFields();
  std::string command = "SI" + std::string(18, ' ');
  console::WriteAt(kCommandRow, 0, "Co wyslac:");
  console::SetCursorPos(console::CursorRow(), console::CursorColumn() + 1);
  console::Field& field =
      console::DefineField(console::Bind(command), "command", std::string(20, '!'));
  console::DisplayField(field);
  console::SetCursorState(1);
  console::ReadFields();
  console::DiscardFields();
  console::SetCursorState(0);

  ClearReplyArea();
  if (!PortBack(port)) return std::string();
  SendLine(port, TrimBlanks(command) + "\r\n");
  std::string reply = CollectReply(port);
  ShowTypedReply(kFirstReplyRow, reply);
  if (TellIfLost(port)) return reply;
  if (reply.find_first_of(".,") == std::string::npos) {
    reply = CollectReply(port);
    ShowTypedReply(kSecondReplyRow, reply);
    TellIfLost(port);
  }
  return reply;
}

std::string WAGA_TARA(int port) { return SendLetter(port, 'T'); }

std::string WAGA_ZERO(int port) { return SendLetter(port, 'Z'); }

void AA_() { seriallink::COM_CLOSE(2); }

void RegisterScaleExitStep() { platform::AddExitStep(AA_); }

}  // namespace app
