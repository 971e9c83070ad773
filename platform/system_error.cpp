/*
 * Puts a failure into words, from the system's own number or, when that is 0, from the suite's
 * code.
 */
#include "platform/system_error.h"

namespace platform {

std::string SystemErrorText(const SystemError& error) {
  return error.native != 0 ? NativeErrorWords(error.native)
                           : "DOS Error " + std::to_string(error.code);
}

std::string DescribeSystemError(const SystemError& error) {
  std::string text =
      error.native != 0 ? NativeErrorText(error.native) : "DOS Error " + std::to_string(error.code);
  if (!error.operation.empty()) text += " in " + error.operation;
  // With no operation the subject follows "in" instead of "of": "DOS Error 2 in x.dbf".
  if (!error.subject.empty()) text += (error.operation.empty() ? " in " : " of ") + error.subject;
  return text;
}

}  // namespace platform
