// The records of the modes without a screen: one per reply capture, in the order the captures
// were made, each printed as one line (fields separated by tabs, or a JSON object) once its
// command's captures are done. A
// record holds the bytes that really came from the line (no filler for a quiet read) and when the
// first and the last of them came, counted from the moment the command went out. This file also
// judges a reply (a clean line, something else, or nothing) and turns the judgements of a run's
// commands into its exit code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "app/scale_commands.h"

namespace app {

// The verdicts in the exit code, beside kNoReplyExit (1) and kPortFailureExit (3).
inline constexpr int kUncleanReplyExit = 5;
inline constexpr int kExpectMismatchExit = 6;

struct Record {
  std::string command;    // "C0" for the start-up line
  std::string reply;      // what came, byte for byte; empty when nothing did
  int64_t first_ms = -1;  // from the command's sending to the reply's first byte; -1 for none
  int64_t last_ms = -1;   // ... to its last byte
};

// The record of a capture of the answer to a command sent at sent_ms (monotonic).
Record MakeRecord(std::string command, const Capture& capture, int64_t sent_ms);

// command TAB reply escaped TAB length TAB code of the first byte TAB first ms TAB last ms. A
// record without a reply has an empty reply field, length 0, code 0 and "-" for the times.
std::string RecordLine(const Record& record);

// The record as one JSON object on a line of its own (JSON Lines): "command", "reply" (escaped as
// in RecordLine), "bytes" (the reply's bytes as numbers 0-255), "length", "code" (null without a
// reply), "first_ms" and "last_ms" (null without a reply), "kind" (ReplyKindName). With a
// pattern from --expect, also "expect" and "matched".
std::string RecordJson(const Record& record, const std::optional<std::string>& expect = {});

// A try of the speed finder: the speed and line format it was made at (nullopt through a proxy,
// which sets both), what came back, and the finding at the end. As lines for people:
// "2400 baud 8N1: clean line "S S ...\r\n"" (a proxy's: "the proxy's settings: ..."), and the
// last line "speed=2400 line=8N1", "speed=none" or "speed=proxy". As JSON: the record's object
// with "speed" (a number, or "proxy") and "line" in front, and {"speed":2400,"line":"8N1"},
// {"speed":"none"} or {"speed":"proxy"}.
struct SpeedTry {
  std::optional<int> speed;
  LineFormat line;
  Record record;
};
std::string SpeedTryLine(const SpeedTry& speed_try);
std::string SpeedTryJson(const SpeedTry& speed_try);
// found: the speed and line found; nullopt for none (proxy: through a proxy).
std::string FindingLine(const std::optional<SpeedTry>& found, bool proxy);
std::string FindingJson(const std::optional<SpeedTry>& found, bool proxy);

// What came back for a command: a clean line is printable characters that end in CR LF (or in
// a LF alone, which the capture also takes as a line end) with nothing after it.
enum class ReplyKind { kNothing, kUnclean, kCleanLine };
ReplyKind ClassifyReply(std::string_view reply);
// Whether more bytes could still make a clean line of these (false once one came that no clean
// line holds).
bool MayBecomeCleanLine(std::string_view reply);
// "clean line", "garbage" or "nothing".
std::string_view ReplyKindName(ReplyKind kind);

// Whether the pattern (ECMAScript syntax) is found in the reply with its line end (CR LF or a
// LF alone) taken off.
bool ReplyMatches(const std::string& pattern, std::string_view reply);

// The judgement of one command of --send from its records (the first capture's, and a second
// one when it was taken and something came) and the pattern its reply should match, if any: it
// is matched against the last record.
enum class Verdict { kClean, kNothing, kUnclean, kExpectMismatch };
Verdict JudgeCommand(const std::vector<Record>& records, const std::optional<std::string>& expect);

// The exit code of a run whose commands were judged so: 0 when every command got a clean line
// (that matched what was expected of it), else the code of the first failure in this order:
// nothing came (1), not a clean line (5), no match (6). A fault further up the line hides the
// ones it causes: a scale that gives nothing or noise cannot be expected to match.
int VerdictExit(const std::vector<Verdict>& verdicts);

}  // namespace app
