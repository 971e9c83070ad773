/*
 * Turns captures into records, prints records and speed tries as text or JSON, and reduces replies
 * to an exit code. ClassifyReply judges a finished reply, and both the printed kind and
 * JudgeCommand's verdict rest on it; MayBecomeCleanLine applies the same rule to a reply that is
 * still arriving, so the two must change together. The verdicts of a run end in VerdictExit. The
 * functions work on their arguments alone and share no state.
 */
#include "app/check_records.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <regex>
#include <utility>

#include "app/one_shot.h"
#include "platform/ascii.h"

namespace app {
namespace {

// Bytes from 0x80 up fail on either kind of char: negative where it is signed, above 126 where it
// is not.
bool IsPrintable(char c) { return c >= 32 && c < 127; }

std::string Milliseconds(int64_t ms) { return ms < 0 ? "-" : std::to_string(ms); }

using Json = nlohmann::ordered_json;

Json RecordObject(const Record& record) {
  const auto time = [](int64_t ms) { return ms < 0 ? Json() : Json(ms); };
  Json bytes = Json::array();
  // Without the cast a byte such as 0xFF would be listed as -1 where char is signed, not as 255.
  for (const char c : record.reply) bytes.push_back(static_cast<unsigned char>(c));
  return {
      {"command", record.command},
      {"reply", platform::ascii::EscapeBytes(record.reply)},
      {"bytes", std::move(bytes)},
      {"length", record.reply.size()},
      {"code", record.reply.empty() ? Json() : Json(static_cast<unsigned char>(record.reply[0]))},
      {"first_ms", time(record.first_ms)},
      {"last_ms", time(record.last_ms)},
      {"kind", ReplyKindName(ClassifyReply(record.reply))},
  };
}

// One line. A command or pattern typed in another encoding than UTF-8 keeps its place, with
// U+FFFD for what JSON cannot hold.
std::string Dump(const Json& object) {
  // Indent -1 keeps the object on one line; the library's default error handler would throw on
  // invalid UTF-8.
  return object.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

Record MakeRecord(std::string command, const Capture& capture, int64_t sent_ms) {
  Record record;
  record.command = std::move(command);
  record.reply = capture.bytes;
  if (!capture.bytes.empty()) {
    // Sent at 1000 with bytes at 1012 and 1020 gives 12 and 20. The lower bounds keep a time from
    // turning negative, which would print as no reply.
    record.first_ms = std::max<int64_t>(0, capture.first_byte_ms - sent_ms);
    record.last_ms = std::max<int64_t>(record.first_ms, capture.last_byte_ms - sent_ms);
  }
  return record;
}

std::string RecordLine(const Record& record) {
  // A reply that begins with a NUL byte also gives code 0; the length field tells it from no
  // reply.
  const int code = record.reply.empty() ? 0 : static_cast<unsigned char>(record.reply[0]);
  return record.command + "\t" + platform::ascii::EscapeBytes(record.reply) + "\t" +
         std::to_string(record.reply.size()) + "\t" + std::to_string(code) + "\t" +
         Milliseconds(record.first_ms) + "\t" + Milliseconds(record.last_ms);
}

std::string RecordJson(const Record& record, const std::optional<std::string>& expect) {
  Json object = RecordObject(record);
  if (expect) {
    object["expect"] = *expect;
    object["matched"] = ReplyMatches(*expect, record.reply);
  }
  return Dump(object);
}

std::string SpeedTryLine(const SpeedTry& speed_try) {
  const std::string& reply = speed_try.record.reply;
  return (speed_try.speed ? std::to_string(*speed_try.speed) + " baud " + speed_try.line.Name()
                          : std::string("the proxy's settings")) +
         ": " + std::string(ReplyKindName(ClassifyReply(reply))) +
         (reply.empty() ? "" : " \"" + platform::ascii::EscapeBytes(reply) + "\"");
}

std::string SpeedTryJson(const SpeedTry& speed_try) {
  Json object = speed_try.speed ? Json{{"speed", *speed_try.speed}, {"line", speed_try.line.Name()}}
                                : Json{{"speed", "proxy"}};
  // The ordered object keeps insertion order, so the record's fields land after speed and line.
  object.update(RecordObject(speed_try.record));
  return Dump(object);
}

std::string FindingLine(const std::optional<SpeedTry>& found, bool proxy) {
  // Tested before found, so a failed try through a proxy also prints speed=proxy; the exit code
  // tells them apart.
  if (proxy) return "speed=proxy";
  if (!found) return "speed=none";
  return "speed=" + std::to_string(found->speed.value_or(0)) + " line=" + found->line.Name();
}

std::string FindingJson(const std::optional<SpeedTry>& found, bool proxy) {
  if (proxy) return Dump(Json{{"speed", "proxy"}});
  if (!found) return Dump(Json{{"speed", "none"}});
  return Dump(Json{{"speed", found->speed.value_or(0)}, {"line", found->line.Name()}});
}

// "ES\r\n" is clean. "\r\n" alone is not, as no text is left, nor is "A\r\nB\r\n", whose inner CR
// is not printable.
ReplyKind ClassifyReply(std::string_view text) {
  if (text.empty()) return ReplyKind::kNothing;
  if (text.back() != '\n') return ReplyKind::kUnclean;
  text.remove_suffix(1);
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), IsPrintable)) {
    return ReplyKind::kUnclean;
  }
  return ReplyKind::kCleanLine;
}

// "S 1" and "S 1\r" may still become clean; "S 1\rX" cannot, nor can a text that starts with a
// line end.
bool MayBecomeCleanLine(std::string_view text) {
  const size_t end = text.find_first_of("\r\n");
  if (!std::all_of(text.begin(), text.begin() + static_cast<ptrdiff_t>(std::min(end, text.size())),
                   IsPrintable)) {
    return false;
  }
  if (end == std::string_view::npos) return true;
  const std::string_view rest = text.substr(end);
  return end > 0 && (rest == "\r" || rest == "\r\n" || rest == "\n");
}

std::string_view ReplyKindName(ReplyKind kind) {
  switch (kind) {
    case ReplyKind::kNothing:
      return "nothing";
    case ReplyKind::kUnclean:
      return "garbage";
    case ReplyKind::kCleanLine:
      return "clean line";
  }
  // Reached only by a value outside the three kinds; without it the function would end with no
  // return value.
  return "nothing";
}

bool ReplyMatches(const std::string& pattern, std::string_view reply) {
  if (!reply.empty() && reply.back() == '\n') reply.remove_suffix(1);
  if (!reply.empty() && reply.back() == '\r') reply.remove_suffix(1);
  // The search accepts a match anywhere, so "S" matches "ES" unless the pattern is anchored. A
  // malformed pattern throws here, which is why the command line is checked for one beforehand.
  return std::regex_search(reply.begin(), reply.end(), std::regex(pattern));
}

Verdict JudgeCommand(const std::vector<Record>& records, const std::optional<std::string>& expect) {
  bool any = false;
  for (const Record& record : records) {
    const ReplyKind kind = ClassifyReply(record.reply);
    // One unclean record settles the command, even after a clean one.
    if (kind == ReplyKind::kUnclean) return Verdict::kUnclean;
    any = any || kind == ReplyKind::kCleanLine;
  }
  // Also returns for an empty list, so back() below has a record to refer to.
  if (!any) return Verdict::kNothing;
  if (expect && !ReplyMatches(*expect, records.back().reply)) return Verdict::kExpectMismatch;
  return Verdict::kClean;
}

// Severity decides, not command order: a mismatch followed by a silent command gives kNoReplyExit.
int VerdictExit(const std::vector<Verdict>& verdicts) {
  const auto any = [&](Verdict verdict) {
    return std::find(verdicts.begin(), verdicts.end(), verdict) != verdicts.end();
  };
  if (any(Verdict::kNothing)) return kNoReplyExit;
  if (any(Verdict::kUnclean)) return kUncleanReplyExit;
  if (any(Verdict::kExpectMismatch)) return kExpectMismatchExit;
  return 0;
}

}  // namespace app
