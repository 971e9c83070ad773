/*
 * Puts failures of the table layer into the record form that the error handler takes, and hands
 * them over. Both raising functions build on TableError, one with a bare system code, the other
 * with a whole system failure.
 */
#include "tables/table_errors.h"

namespace tables {

ErrorRecord TableError(int generic_code, std::string_view description, std::string_view operation,
                       Allowed allowed, int system_code) {
  ErrorRecord record;
  record.generic_code = generic_code;
  record.subsystem = "DBF";
  record.subcode = 1000 + generic_code;
  record.description = std::string(description);
  record.operation = std::string(operation);
  record.system.code = system_code;
  record.can_retry = allowed.retry;
  record.can_default = allowed.default_answer;
  return record;
}

ErrorAnswer RaiseTableError(int generic_code, std::string_view description,
                            std::string_view operation, Allowed allowed, int system_code) {
  return RaiseError(TableError(generic_code, description, operation, allowed, system_code));
}

ErrorAnswer RaiseTableError(int generic_code, std::string_view description,
                            std::string_view operation, Allowed allowed,
                            const platform::SystemError& system) {
  // Made with system code 0 first; the assignment below replaces the whole system part, so the
  // code stays together with the details of the call that failed.
  ErrorRecord record = TableError(generic_code, description, operation, allowed);
  record.system = system;
  return RaiseError(record);
}

}  // namespace tables
