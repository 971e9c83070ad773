// System errors as they cross the platform boundary. The code is the DOS/Windows code that the
// suite's programs show ("DOS Error 112"); each back end turns its own errors into these in one
// place. An error that has no code of its own becomes kGeneralFailure, which is reported like any
// other failure; it is never read as a sharing conflict. Beside the code a failure keeps the
// system's own number (errno, GetLastError, a WSA code) and what was being done to what, for the
// logs: the screens show only the code.
#pragma once

#include <string>

namespace platform {

struct SystemError {
  int code = 0;           // the suite's code (below); 0: no failure
  int native = 0;         // the system's own number; 0 when the failure had none
  std::string operation;  // "open", "write", "lock" ...
  std::string subject;    // the file or port as the caller named it; may be empty
};

// The system's own number in one line: "errno 28 (No space left on device)" on POSIX,
// "Windows error 112 (...)" on Windows.
std::string NativeErrorText(int native);
// The system's own words for its number alone: "No space left on device".
std::string NativeErrorWords(int native);

// What a person is told of a failure: the system's words, or the suite's code where the system
// gave no number ("DOS Error 2").
std::string SystemErrorText(const SystemError& error);

// The whole failure in one line: "errno 28 (No space left on device) in write of libramat.dbf";
// "DOS Error 2 in open of x.dbf" when there is no native number.
std::string DescribeSystemError(const SystemError& error);

}  // namespace platform

namespace platform::system_error {

constexpr int kNone = 0;
constexpr int kFileNotFound = 2;
constexpr int kPathNotFound = 3;
constexpr int kTooManyOpenFiles = 4;
constexpr int kAccessDenied = 5;
constexpr int kInvalidHandle = 6;
constexpr int kNotEnoughMemory = 8;
constexpr int kWriteProtect = 19;
constexpr int kGeneralFailure = 31;  // every failure without a code of its own
constexpr int kSharingViolation = 32;
constexpr int kLockViolation = 33;          // a lock held elsewhere, also after a time limit
constexpr int kSharingBufferExceeded = 36;  // the system has no room for another lock
constexpr int kFileExists = 80;
constexpr int kInvalidParameter = 87;
constexpr int kDiskFull = 112;
constexpr int kFilenameTooLong = 206;
constexpr int kBadFileType = 222;  // a FIFO, device or socket where a file belongs
constexpr int kFileTooLarge = 223;
constexpr int kOperationAborted = 995;  // a wait ended because the program was asked to stop

}  // namespace platform::system_error
