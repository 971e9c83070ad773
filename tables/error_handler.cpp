/*
 * Routes an error record to a decision and builds the texts that describe it. RaiseError passes
 * the record to the installed handler or, when that is empty, to DefaultErrorHandler, which tries
 * the silent rules before it asks the operator. A Quit choice leaves through QuitAfterError, which
 * writes the log, reports and stops the program. The installed handler is the one piece of state
 * held here.
 */
#include "tables/error_handler.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "platform/call_frames.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/operator.h"
#include "platform/process_state.h"
#include "platform/system_error.h"
#include "tables/tables.h"

namespace tables {
namespace {

const platform::StatePiece<ErrorHandler> kHandler(platform::StateLayer::kTables);

// Returns a reference, so that SetErrorHandler can exchange the stored handler in place.
ErrorHandler& InstalledHandler() { return kHandler.Get(); }

}  // namespace

ErrorAnswer RaiseError(const ErrorRecord& record) {
  const ErrorHandler& handler = InstalledHandler();
  const ErrorAnswer answer = handler ? handler(record) : DefaultErrorHandler(record);
  // Retry passes only when the record allows it, so a handler cannot make a caller repeat a step
  // that has no retry. can_default is not consulted: Default comes back even where it is false,
  // and callers must be ready to give up.
  return answer == ErrorAnswer::kRetry && record.can_retry ? ErrorAnswer::kRetry
                                                           : ErrorAnswer::kDefault;
}

ErrorHandler SetErrorHandler(ErrorHandler handler) {
  return std::exchange(InstalledHandler(), std::move(handler));
}

std::optional<ErrorAnswer> SilentAnswer(const ErrorRecord& record) {
  // Tested before anything else, so a record without Default leaves the network-error flag
  // untouched and goes on to the operator.
  if (!record.can_default) return std::nullopt;
  // The generic code alone is not enough: an open that failed because the file is missing has the
  // same kOpen and must still be shown.
  const bool shared_open_refused = record.generic_code == error_code::kOpen &&
                                   record.system.code == platform::system_error::kSharingViolation;
  if (shared_open_refused || record.generic_code == error_code::kAppendLock) {
    SetNetError(true);
    return ErrorAnswer::kDefault;
  }
  return std::nullopt;
}

ErrorAnswer DefaultErrorHandler(const ErrorRecord& record) {
  if (std::optional<ErrorAnswer> answer = SilentAnswer(record)) return *answer;
  switch (platform::GetOperator().ChooseAfterError(ErrorMessage(record), record.can_retry,
                                                   record.can_default)) {
    case platform::ErrorChoice::kQuit:
      // No break is needed, since this call never returns and cannot fall into the Retry case.
      QuitAfterError(record);
    case platform::ErrorChoice::kRetry:
      return ErrorAnswer::kRetry;
    case platform::ErrorChoice::kDefault:
      break;
  }
  return ErrorAnswer::kDefault;
}

void QuitAfterError(const ErrorRecord& record) {
  std::vector<std::string> lines = {ErrorMessage(record)};
  const std::vector<platform::FrameInfo>& frames = platform::CallFrames();
  for (auto frame = frames.rbegin(); frame != frames.rend(); ++frame) {
    lines.push_back("Called from " + frame->name + "(" + std::to_string(frame->call_line) + ")");
  }
  // Anyone may plant a link named error.log in a shared folder: the name itself is replaced.
  // Written before the report, so that the report can say when the record was not kept.
  platform::SystemError not_written;
  // A nonzero result means the log was not written. ErrorReport collects its own call chain, so
  // the line added below reaches the operator only and is never part of the log.
  if (platform::ReplaceFileContents("error.log", ErrorReport(record), platform::Links::kReplace,
                                    &not_written) != 0) {
    lines.push_back("error.log not written: " + platform::SystemErrorText(not_written));
  }
  platform::GetOperator().Report(lines);
  platform::StopProgram(1);
}

// The dialog, the operator's report and the first line of error.log all take their wording from
// here. Empty parts leave no trace: without an operation and with system code 0, the text ends
// after the description.
std::string ErrorMessage(const ErrorRecord& record) {
  std::string message = record.severity == Severity::kWarning ? "Warning" : "Error";
  message +=
      " " + record.subsystem + "/" + std::to_string(record.subcode) + "  " + record.description;
  if (!record.operation.empty()) message += ": " + record.operation;
  if (record.system.code != 0) message += " (DOS Error " + std::to_string(record.system.code) + ")";
  return message;
}

std::string ErrorReport(const ErrorRecord& record) {
  std::string report = ErrorMessage(record) + "\r\n";
  const std::vector<platform::FrameInfo>& frames = platform::CallFrames();
  for (auto frame = frames.rbegin(); frame != frames.rend(); ++frame) {
    report += "Called from " + frame->name + "(" + std::to_string(frame->call_line) + ")\r\n";
  }
  const platform::LocalTime now = platform::GetClock().Now();
  char stamp[64];
  // The fields are padded with zeros, so month 3 prints as 03; with a four-digit year the line
  // takes 34 characters and its end mark, well within the buffer.
  std::snprintf(stamp, sizeof stamp, "Date: %04d-%02d-%02d  Time: %02d:%02d:%02d\r\n", now.year,
                now.month, now.day, now.hour, now.minute, now.second);
  report += stamp;
  // Either a system number or a named operation is enough for this line; the code shown in the
  // message is not what decides.
  if (record.system.native != 0 || !record.system.operation.empty()) {
    report += "System: " + platform::DescribeSystemError(record.system) + "\r\n";
  }
  return report;
}

}  // namespace tables
