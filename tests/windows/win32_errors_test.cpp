// What a Windows failure becomes on its way to the user: the code the table layer shows (and
// from which the error handler decides whether to stay silent) for each Windows error code.
#include <gtest/gtest.h>
#include <windows.h>

#include "platform/win32/win32_util.h"
#include "tables/table_errors.h"

namespace {

TEST(Win32Errors, EachWindowsCodeShowsAsTheSuitesCode) {
  struct Case {
    DWORD windows_code;
    int shown;
  };
  const Case cases[] = {
      {ERROR_FILE_NOT_FOUND, 2},
      {ERROR_PATH_NOT_FOUND, 3},
      {ERROR_TOO_MANY_OPEN_FILES, 4},
      {ERROR_ACCESS_DENIED, 5},
      {ERROR_SHARING_VIOLATION, 5},  // the table layer reports it as 32 itself
      {ERROR_INVALID_HANDLE, 6},
      {ERROR_NOT_ENOUGH_MEMORY, 8},
      {ERROR_LOCK_VIOLATION, 33},
      {ERROR_FILE_EXISTS, 80},
      {ERROR_ALREADY_EXISTS, 80},
      {ERROR_DISK_FULL, 112},
      {ERROR_HANDLE_DISK_FULL, 112},
      // Codes without an equivalent keep their own number...
      {ERROR_NETNAME_DELETED, 64},
      {ERROR_SEM_TIMEOUT, 121},
      {ERROR_DEV_NOT_EXIST, 55},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tables::SystemCode(platform::win32::ErrnoFromWindows(c.windows_code)), c.shown)
        << "Windows code " << c.windows_code;
  }
}

TEST(Win32Errors, AnUnknownCodeIsNeverSilentNorReadAsAnotherFailure) {
  // ...and those whose number is also an error number the table layer translates (a drive not
  // ready is 21, EISDIR too) must not come out as "access denied", "busy" or anything else.
  for (DWORD code : {DWORD{ERROR_NOT_READY}, DWORD{ERROR_CRC}, DWORD{ERROR_READ_FAULT},
                     DWORD{ERROR_WRITE_FAULT}, DWORD{ERROR_GEN_FAILURE}, DWORD{ERROR_INVALID_DATA},
                     DWORD{ERROR_BAD_LENGTH}, DWORD{ERROR_NOT_SAME_DEVICE}}) {
    const int shown = tables::SystemCode(platform::win32::ErrnoFromWindows(code));
    EXPECT_NE(shown, 0) << code;
    for (int other : {2, 3, 4, 5, 6, 8, 32, 33, 80, 112}) EXPECT_NE(shown, other) << code;
  }
}

}  // namespace
