// System error codes as they cross the platform boundary: the DOS/Windows codes that the suite's
// programs show and log ("DOS Error 112"). Each back end turns its own errors into these in one
// place. An error that has no code of its own becomes kGeneralFailure, which is reported like any
// other failure; it is never read as a sharing conflict.
#pragma once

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
