#include "tables/table_errors.h"

#include <cerrno>

namespace tables {

ErrorRecord TableError(int generic_code, std::string_view description, std::string_view operation,
                       Allowed allowed, int os_code) {
  ErrorRecord record;
  record.generic_code = generic_code;
  record.subsystem = "DBF";
  record.subcode = 1000 + generic_code;
  record.description = std::string(description);
  record.operation = std::string(operation);
  record.os_code = os_code;
  record.can_retry = allowed.retry;
  record.can_default = allowed.default_answer;
  return record;
}

ErrorAnswer RaiseTableError(int generic_code, std::string_view description,
                            std::string_view operation, Allowed allowed, int os_code) {
  return RaiseError(TableError(generic_code, description, operation, allowed, os_code));
}

// The programs of the suite show and log DOS error codes, so errno values are mapped where the
// two systems name the same failure: ENOENT -> 2 (file not found), ENOTDIR -> 3 (path not found),
// EMFILE/ENFILE -> 4 (too many open files), EACCES/EPERM/EROFS/EISDIR -> 5 (access denied),
// EBADF -> 6 (invalid handle), ENOMEM -> 8, EEXIST -> 80 (file exists), ENOSPC -> 112 (disk full),
// EAGAIN -> 33 (lock violation). The sharing violation (32) never comes from errno: the table layer
// reports it itself when a sharing-mode lock is refused. Anything else is passed on as its errno.
int SystemCode(int error_number) {
  switch (error_number) {
    case ENOENT:
      return 2;
    case ENOTDIR:
      return 3;
    case EMFILE:
    case ENFILE:
      return 4;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return 5;
    case EBADF:
      return 6;
    case ENOMEM:
      return 8;
    case EAGAIN:
      return 33;
    case EEXIST:
      return 80;
    case ENOSPC:
      return 112;
    default:
      return error_number;
  }
}

}  // namespace tables
