// How the table layer fills its error records: subsystem "DBF", subcode 1000 + generic code, and
// the system code that platform/ reported. Private to the table layer.
#pragma once

#include <string>
#include <string_view>

#include "platform/system_error.h"
#include "tables/error_handler.h"

namespace tables {

struct Allowed {
  bool retry = false;
  bool default_answer = false;
};

ErrorRecord TableError(int generic_code, std::string_view description, std::string_view operation,
                       Allowed allowed, int system_code = 0);

// Raises the error and returns the answer.
ErrorAnswer RaiseTableError(int generic_code, std::string_view description,
                            std::string_view operation, Allowed allowed, int system_code = 0);
// The same for a failed system call: its code is the record's system code, and the record keeps
// the whole report for error.log.
ErrorAnswer RaiseTableError(int generic_code, std::string_view description,
                            std::string_view operation, Allowed allowed,
                            const platform::SystemError& system);

}  // namespace tables
