// The global error handler. A failing operation builds an ErrorRecord and calls RaiseError, which
// asks the installed handler and answers Retry (repeat the failing step) or Default (give up the
// operation quietly); a Quit answer never comes back, it ends the program. The default handler
// turns the two "someone else has the table" errors into the network-error flag without a word and
// asks the operator (platform/operator.h) about every other error. Tests install their own handler.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/system_error.h"

namespace tables {

enum class Severity { kError, kWarning };
enum class ErrorAnswer { kRetry, kDefault };

// Generic codes of the errors raised by the table layer.
namespace error_code {
constexpr int kArgument = 1;
constexpr int kIllegalAlias = 17;
constexpr int kAliasInUse = 18;
constexpr int kCreate = 20;
constexpr int kOpen = 21;
constexpr int kRead = 23;
constexpr int kWrite = 24;
constexpr int kCorruption = 32;
constexpr int kDataType = 33;
constexpr int kDataWidth = 34;
constexpr int kNotInUse = 35;
constexpr int kLockRequired = 38;
constexpr int kReadOnly = 39;
constexpr int kAppendLock = 40;
}  // namespace error_code

struct ErrorRecord {
  int generic_code = 0;
  std::string subsystem;  // such as "DBF"
  int subcode = 0;
  std::string description;  // such as "Open error"
  std::string operation;    // the file name or the operation; may be empty
  // The failed system call: the suite's (DOS-style) code that the message shows (0 when none
  // applies) and, for error.log, the system's own number and what failed on what.
  platform::SystemError system;
  bool can_retry = false;
  bool can_default = false;
  Severity severity = Severity::kError;
};

using ErrorHandler = std::function<ErrorAnswer(const ErrorRecord&)>;

// Asks the installed handler. An answer the record does not allow comes back as Default, so the
// caller either repeats its step (Retry) or gives up; it never has to handle anything else.
ErrorAnswer RaiseError(const ErrorRecord& record);

// Installs a handler and returns the one in force before; an empty handler restores the default.
ErrorHandler SetErrorHandler(ErrorHandler handler);

// The handler in force when none is installed: the silent rules, else the operator's choice.
ErrorAnswer DefaultErrorHandler(const ErrorRecord& record);

// The two silent rules: "Open error" with system code 32 and "Append lock failed", each with
// default allowed, set the network-error flag and answer Default. nullopt for every other error.
std::optional<ErrorAnswer> SilentAnswer(const ErrorRecord& record);

// "Error DBF/1021  Open error: libramat.dbf (DOS Error 2)"; "Warning ..." for a warning.
std::string ErrorMessage(const ErrorRecord& record);

// Ends the program after the operator chose Quit: the message and the chain of calling operations
// reported to the operator, the same with date and time in "error.log", then the exit steps, the
// tables closed and the console released, exit code 1.
[[noreturn]] void QuitAfterError(const ErrorRecord& record);

// The text of "error.log" for the record (message, call chain, date and time, then the system's
// report when a system call failed: "System: errno 28 (No space left on device) in write of
// libramat.dbf").
std::string ErrorReport(const ErrorRecord& record);

}  // namespace tables
