#include "app/check_modes.h"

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
#include "seriallink/port_facade.h"

namespace app {
namespace {

int64_t Now() { return platform::GetClock().MonotonicMs(); }

LineFormat FormatOf(const CommandLine& line) { return line.line_format.value_or(LineFormat{}); }

// Sends C0 and takes what answers it, waiting only briefly for its first byte.
Record ExchangeStartupLine(int port, int speed, const LineFormat& format) {
  const int64_t sent = Now();
  SendLine(port, "C0\r\n");
  CaptureLimits limits;
  limits.first_byte_ms = StartupAnswerWaitMs(speed, format);
  limits.quiet_ms = kReplyPauseMs;
  limits.quiet_after_unclean_ms = kReplyPauseMs;
  return MakeRecord("C0", CaptureWithin(port, limits), sent);
}

// Sends the command and captures its reply as the screen's typed command does: a reply without
// a decimal point or comma may be followed by a second one, which has a record only when
// something came.
std::vector<Record> ExchangeCommand(int port, const std::string& command) {
  const int64_t sent = Now();
  SendLine(port, command + "\r\n");
  std::vector<Record> records = {MakeRecord(command, CollectReplyCapture(port), sent)};
  if (records[0].reply.find_first_of(".,") == std::string::npos) {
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
  DiscardWaiting(port, transcript);
  const auto print = [&](const Record& record, const std::optional<std::string>& expect) {
    PrintOut(line.json ? RecordJson(record, expect) : RecordLine(record));
  };
  print(ExchangeStartupLine(port, speed, format), std::nullopt);
  std::vector<Verdict> verdicts;
  for (size_t i = 0; i < line.commands.size(); ++i) {
    const std::vector<Record> records = ExchangeCommand(port, line.commands[i]);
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
  const LineFormat format = FormatOf(line);
  SettleLinkWithoutConfigFile();
  std::optional<int> found;
  bool clean_through_proxy = false;
  for (const int speed : kSpeedsToTry) {
    State().PREDKOSC = speed;
    if (!OpenCheckPort(port, speed, format, transcript)) return kPortFailureExit;
    const bool tunnel = seriallink::CurrentLinkMode() == seriallink::LinkMode::kTunnel;
    DiscardWaiting(port, transcript);
    ExchangeStartupLine(port, speed, format);  // whatever answers C0 is not the answer to SI
    SendLine(port, "SI\r\n");
    const Capture capture = CollectReplyCapture(port);
    std::string verdict;
    switch (ClassifyReply(capture.bytes)) {
      case ReplyKind::kNothing:
        verdict = "nothing";
        break;
      case ReplyKind::kUnclean:
        verdict = "garbage \"" + platform::ascii::EscapeBytes(capture.bytes) + "\"";
        break;
      case ReplyKind::kCleanLine:
        verdict = "clean line \"" + platform::ascii::EscapeBytes(capture.bytes) + "\"";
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

}  // namespace app
