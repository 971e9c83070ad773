#include "app/scale_commands.h"

#include <cstdio>
#include <string_view>
#include <utility>

#include "app/app_state.h"
#include "console/console.h"
#include "console/message_window.h"
#include "platform/ascii.h"
#include "platform/clock.h"
#include "platform/lifecycle.h"
#include "seriallink/port_facade.h"

namespace app {
namespace {

constexpr int kCommandRow = 15;
constexpr int kReplyAreaTop = 20;
constexpr int kReplyAreaBottom = 24;
constexpr int kFirstReplyRow = 21;
constexpr int kSecondReplyRow = 22;
constexpr int kStatusRow = 24;
constexpr int kLastColumn = 79;
// How long the line may stay quiet inside a reply before the capture takes the reply as ended;
// the reasons for the figure are in docs/performance.md.
constexpr int kReplyPauseMs = 100;
// How long a reply may go on after its first character: a line that never stops delivering
// (endless garbage from a scale at another speed, a flooding proxy) must not hold the program.
// What is left waits for the next capture. 500 ms carry 60 characters at 1200 baud, three times
// a weight line.
constexpr int64_t kReplyLimitMs = 500;

struct ReplyWindow {
  double start = 0;  // seconds since local midnight
  double end = 0;
};

ScaleTrace& Trace() {
  static ScaleTrace trace;
  return trace;
}

ReplyWindow& Window() {
  static ReplyWindow window;
  return window;
}

double SecondsSinceMidnight() { return platform::GetClock().Now().SecondsSinceMidnight(); }

bool IsLineEnd(std::string_view character) { return character == "\r" || character == "\n"; }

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
  SendLine(port, std::string(1, letter) + "\r\n");
  const std::string reply = CollectReply(port);
  console::WriteAt(kFirstReplyRow, 0, ReplyLine(reply));
  if (!reply.empty() && reply[0] == letter) return reply;
  console::WaitKey(0.1);
  const std::string second = CollectReply(port);
  console::WriteAt(kSecondReplyRow, 0, ReplyLine(second));
  return second;
}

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
  WAITPERIOD(1);
  int64_t first_character_ms = 0;
  Capture capture;
  std::string& reply = capture.reply;
  std::string last;
  bool begun = false;  // a character of the reply came (not a quiet read's filler)
  bool quiet = false;  // the last read waited and nothing came
  for (;;) {
    if (begun && platform::GetClock().MonotonicMs() - first_character_ms >= kReplyLimitMs) break;
    // Once a reply has begun, a CR, or the closed window, no longer ends it: the line must also
    // stay quiet for the pause (a LF behind the CR belongs to the reply).
    bool bridge = false;
    if (seriallink::COM_COUNT(port) == 0) {
      if (last == "\n") break;
      if (begun && (last == "\r" || !WAITPERIOD())) {
        if (quiet) break;
        bridge = true;
      } else if (IsLineEnd(last) || !WAITPERIOD()) {
        break;
      }
    }
    int received = 0;
    const std::string text = seriallink::ReadReceived(
        port, 1, bridge ? kReplyPauseMs : seriallink::ReadWaitMs(1), &received);
    if (bridge && received == 0) break;
    last = text;
    reply += text;
    if (received > 0) {
      const int64_t now = platform::GetClock().MonotonicMs();
      if (!begun) {
        begun = true;
        first_character_ms = now;
        capture.first_byte_ms = now;
      }
      capture.last_byte_ms = now;
      capture.received += received;
    }
    quiet = received == 0;
  }
  if (Trace().captured) Trace().captured(port, capture);
  return capture;
}

void SendLine(int port, std::string_view line) {
  if (Trace().sent) Trace().sent(port, line, platform::GetClock().MonotonicMs());
  seriallink::COM_SEND(port, line);
}

void SetScaleTrace(ScaleTrace trace) { Trace() = std::move(trace); }

void TraceSettings(int port, int speed, bool stored) {
  if (Trace().settings) Trace().settings(port, speed, stored);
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
  SendLine(port, TrimBlanks(command) + "\r\n");
  std::string reply = CollectReply(port);
  ShowTypedReply(kFirstReplyRow, reply);
  if (reply.find_first_of(".,") == std::string::npos) {
    reply = CollectReply(port);
    ShowTypedReply(kSecondReplyRow, reply);
  }
  return reply;
}

std::string WAGA_TARA(int port) { return SendLetter(port, 'T'); }

std::string WAGA_ZERO(int port) { return SendLetter(port, 'Z'); }

void AA_() { seriallink::COM_CLOSE(2); }

void RegisterScaleExitStep() { platform::AddExitStep(AA_); }

void ResetReplyWindowForTests() { Window() = ReplyWindow(); }

}  // namespace app
