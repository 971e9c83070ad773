// The one map from POSIX error numbers to the suite's system codes.
#include "platform/system_error.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "errno_map.h"

namespace {

TEST(SystemErrorMap, EveryErrorNumberGetsAnExplicitCode) {
  struct Case {
    int error_number;
    int code;
  };
  const Case cases[] = {
      {0, 0},
      {ENOENT, 2},
      {ENOTDIR, 3},
      {ELOOP, 3},
      {EMFILE, 4},
      {ENFILE, 4},
      {EACCES, 5},
      {EPERM, 5},
      {EISDIR, 5},
      {EBADF, 6},
      {ENOMEM, 8},
      {EROFS, 19},
      {ETXTBSY, 32},
      {EAGAIN, 33},
      {ENOLCK, 36},
      {EEXIST, 80},
      {EINVAL, 87},
      {ENOSPC, 112},
      {EDQUOT, 112},
      {ENAMETOOLONG, 206},
      {ENXIO, 222},
      {EFBIG, 223},
      {ECANCELED, 995},
      // Failures with no meaning of their own are a general failure, never "access denied" or
      // a sharing conflict, which the table layer would report as someone else holding the file.
      {EIO, 31},
      {ENODEV, 31},
      {EPROTO, 31},
      {ESTALE, 31},
      {12345, 31},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::SystemErrorFromErrno(c.error_number), c.code) << "errno " << c.error_number;
  }
}

TEST(SystemErrorMap, OnlyTheirOwnErrorsReadAsAccessDeniedOrAFileInUse) {
  for (int error_number = 1; error_number < 134; ++error_number) {
    const int code = platform::SystemErrorFromErrno(error_number);
    const bool denied = error_number == EACCES || error_number == EPERM || error_number == EISDIR;
    EXPECT_NE(code, 0) << "errno " << error_number;
    EXPECT_EQ(code == platform::system_error::kAccessDenied, denied) << "errno " << error_number;
    EXPECT_EQ(code == platform::system_error::kSharingViolation, error_number == ETXTBSY)
        << "errno " << error_number;
  }
}

}  // namespace
