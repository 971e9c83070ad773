#include "app/check_modes.h"

#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/check_port.h"
#include "app/check_records.h"
#include "app/one_shot.h"
#include "app/scale_commands.h"
#include "platform/ascii.h"
#include "platform/clock.h"
#include "seriallink/link_limits.h"
#include "seriallink/port_facade.h"

namespace app {
namespace {

int64_t Now() { return platform::GetClock().MonotonicMs(); }

LineFormat FormatOf(const CommandLine& line) { return line.line_format.value_or(LineFormat{}); }

// The line formats the finder tries when --line names none, the most usual first.
constexpr LineFormat kFormatsToTry[] = {{8, 'N', 1}, {7, 'E', 1}, {7, 'O', 1}};

// Once the finder has seen noise the verdict is settled; the rest of the noise is waited for only
// until the line has been quiet this long. Bytes on the line come at most 8.3 ms apart at 1200
// baud, and a USB adapter hands them over every 16 ms: 30 ms of quiet is past both.
constexpr int kQuietAfterNoiseMs = 30;

// Sends C0 and takes what answers it, waiting only briefly for its first byte.
Record ExchangeStartupLine(int port, int speed, const LineFormat& format,
                           int quiet_after_noise_ms = kReplyPauseMs) {
  const int64_t sent = Now();
  SendLine(port, "C0\r\n");
  CaptureLimits limits;
  limits.first_byte_ms = StartupAnswerWaitMs(speed, format);
  limits.quiet_ms = kReplyPauseMs;
  limits.quiet_after_unclean_ms = quiet_after_noise_ms;
  return MakeRecord("C0", CaptureWithin(port, limits), sent);
}

// The finder's probe: SI, and its reply awaited as long as a read waits.
Record ExchangeProbe(int port) {
  const int64_t sent = Now();
  SendLine(port, "SI\r\n");
  CaptureLimits limits;
  limits.first_byte_ms = seriallink::ReadWaitMs(1);
  limits.quiet_ms = kReplyPauseMs;
  limits.quiet_after_unclean_ms = kQuietAfterNoiseMs;
  return MakeRecord("SI", CaptureWithin(port, limits), sent);
}

// Sends the command and captures its reply as the screen's typed command does: a reply without
// a decimal point or comma may be followed by a second one, which has a record only when
// something came.
std::vector<Record> ExchangeCommand(int port, const std::string& command) {
  const int64_t sent = Now();
  SendLine(port, command + "\r\n");
  std::vector<Record> records = {MakeRecord(command, CollectReplyCapture(port), sent)};
  if (records[0].reply.find_first_of(".,") == std::string::npos && !seriallink::LinkLost(port)) {
    const Capture second = CollectReplyCapture(port);
    if (!second.bytes.empty()) records.push_back(MakeRecord(command, second, sent));
  }
  return records;
}

}  // namespace

int SendChecks(const CommandLine& line, Transcript* transcript) {
  const int port = State().NCOM;
  const int speed = State().PREDKOSC;
  const LineFormat format = FormatOf(line);
  SettleLinkWithoutConfigFile();
  if (!OpenCheckPort(port, speed, format, transcript)) return kPortFailureExit;
  if (line.line_format && seriallink::CurrentLinkMode() == seriallink::LinkMode::kTunnel) {
    PrintError("the proxy sets the line: --line " + format.Name() + " is not used");
  }
  DiscardWaiting(port, transcript);
  const auto print = [&](const Record& record, const std::optional<std::string>& expect) {
    PrintOut(line.json ? RecordJson(record, expect) : RecordLine(record));
  };
  // A port lost on the way ends the run: what came before it stands as printed.
  const Record startup = ExchangeStartupLine(port, speed, format);
  if (ReportIfLost(port, transcript)) return kPortFailureExit;
  print(startup, std::nullopt);
  std::vector<Verdict> verdicts;
  for (size_t i = 0; i < line.commands.size(); ++i) {
    const std::vector<Record> records = ExchangeCommand(port, line.commands[i]);
    if (ReportIfLost(port, transcript)) return kPortFailureExit;
    const std::optional<std::string> expect =
        i < line.expects.size() ? line.expects[i] : std::nullopt;
    // The pattern is matched against the command's last record.
    for (size_t r = 0; r < records.size(); ++r) {
      print(records[r], r + 1 == records.size() ? expect : std::nullopt);
    }
    ReportTranscriptFailure(transcript);
    verdicts.push_back(JudgeCommand(records, expect));
  }
  seriallink::COM_CLOSE(port);
  return VerdictExit(verdicts);
}

int FindLineSettings(const CommandLine& line, Transcript* transcript) {
  const int port = State().NCOM;
  SettleLinkWithoutConfigFile();
  std::vector<LineFormat> formats(std::begin(kFormatsToTry), std::end(kFormatsToTry));
  if (line.line_format) formats = {*line.line_format};
  std::optional<SpeedTry> found;
  bool anything_came = false;
  bool proxy = false;
  for (const LineFormat& format : formats) {
    for (const int speed : kSpeedsToTry) {
      State().PREDKOSC = speed;
      if (!OpenCheckPort(port, speed, format, transcript)) return kPortFailureExit;
      proxy = seriallink::CurrentLinkMode() == seriallink::LinkMode::kTunnel;
      DiscardWaiting(port, transcript);
      // Whatever answers C0 is not the answer to SI, and noise from a try before ends up there.
      ExchangeStartupLine(port, speed, format, kQuietAfterNoiseMs);
      if (ReportIfLost(port, transcript)) return kPortFailureExit;
      SpeedTry speed_try{proxy ? std::nullopt : std::optional<int>(speed), format,
                         ExchangeProbe(port)};
      if (ReportIfLost(port, transcript)) return kPortFailureExit;
      PrintOut(line.json ? SpeedTryJson(speed_try) : SpeedTryLine(speed_try));
      Note(transcript, SpeedTryLine(speed_try));
      const ReplyKind kind = ClassifyReply(speed_try.record.reply);
      anything_came = anything_came || kind != ReplyKind::kNothing;
      if (kind == ReplyKind::kCleanLine) found = std::move(speed_try);
      // The proxy sets the serial line; the program cannot change it through the tunnel, so one
      // try tells everything there is to tell.
      if (found || proxy) break;
    }
    if (found || proxy) break;
  }
  seriallink::COM_CLOSE(port);
  PrintOut(line.json ? FindingJson(found, proxy) : FindingLine(found, proxy));
  if (found) return 0;
  PrintError(proxy
                 ? "no clean line through the proxy: set the proxy's speed and line to the scale's"
                 : "the scale gave a clean line at none of the speeds and line formats tried");
  return anything_came ? kUncleanReplyExit : kNoReplyExit;
}

}  // namespace app
