// The one place where POSIX error numbers become the suite's system codes (system_error.h).
// Private to the POSIX back end.
#pragma once

namespace platform {

int SystemErrorFromErrno(int error_number);

}  // namespace platform
