// Windows error codes as the suite's system codes: one numbering, so a code passes unchanged
// except for the synonyms folded into the suite's code and a failure that reports no code.
#include <gtest/gtest.h>
#include <windows.h>

#include "platform/system_error.h"
#include "win32_util.h"

namespace {

TEST(Win32Errors, EachWindowsCodeShowsAsTheSuitesCode) {
  namespace se = platform::system_error;
  struct Case {
    DWORD windows_code;
    int shown;
  };
  const Case cases[] = {
      {ERROR_FILE_NOT_FOUND, se::kFileNotFound},
      {ERROR_PATH_NOT_FOUND, se::kPathNotFound},
      {ERROR_TOO_MANY_OPEN_FILES, se::kTooManyOpenFiles},
      {ERROR_ACCESS_DENIED, se::kAccessDenied},
      {ERROR_SHARING_VIOLATION, se::kSharingViolation},
      {ERROR_LOCK_VIOLATION, se::kLockViolation},
      {ERROR_INVALID_HANDLE, se::kInvalidHandle},
      {ERROR_NOT_ENOUGH_MEMORY, se::kNotEnoughMemory},
      {ERROR_OUTOFMEMORY, se::kNotEnoughMemory},
      {ERROR_WRITE_PROTECT, se::kWriteProtect},
      {ERROR_GEN_FAILURE, se::kGeneralFailure},
      {ERROR_SHARING_BUFFER_EXCEEDED, se::kSharingBufferExceeded},
      {ERROR_FILE_EXISTS, se::kFileExists},
      {ERROR_ALREADY_EXISTS, se::kFileExists},
      {ERROR_INVALID_PARAMETER, se::kInvalidParameter},
      {ERROR_DISK_FULL, se::kDiskFull},
      {ERROR_HANDLE_DISK_FULL, se::kDiskFull},
      {ERROR_FILENAME_EXCED_RANGE, se::kFilenameTooLong},
      {ERROR_OPERATION_ABORTED, se::kOperationAborted},
      // Codes the suite has no name for are shown as Windows gives them ("DOS Error 21").
      {ERROR_NOT_READY, 21},
      {ERROR_CRC, 23},
      {ERROR_NETNAME_DELETED, 64},
      {ERROR_SEM_TIMEOUT, 121},
      // A failed call that left no code is a failure all the same.
      {ERROR_SUCCESS, se::kGeneralFailure},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::win32::SystemErrorFromWindows(c.windows_code), c.shown)
        << "Windows code " << c.windows_code;
  }
}

TEST(Win32Errors, OnlyTheirOwnCodesReadAsAFileInUse) {
  namespace se = platform::system_error;
  for (DWORD code = 1; code < 1300; ++code) {
    const int shown = platform::win32::SystemErrorFromWindows(code);
    EXPECT_NE(shown, 0) << code;
    EXPECT_EQ(shown == se::kSharingViolation, code == ERROR_SHARING_VIOLATION) << code;
    EXPECT_EQ(shown == se::kLockViolation, code == ERROR_LOCK_VIOLATION) << code;
    EXPECT_EQ(shown == se::kAccessDenied, code == ERROR_ACCESS_DENIED) << code;
  }
}

}  // namespace
