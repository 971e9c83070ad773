#include <cerrno>
#include <cstring>
#include <string>

#include "errno_map.h"
#include "platform/system_error.h"

namespace platform {

int SystemErrorFromErrno(int error_number) {
  namespace se = system_error;
  switch (error_number) {
    case 0:
      return se::kNone;
    case ENOENT:
      return se::kFileNotFound;
    case ENOTDIR:
    case ELOOP:
      return se::kPathNotFound;
    case EMFILE:
    case ENFILE:
      return se::kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:  // the suite's home platform refuses to open a directory as a file this way
      return se::kAccessDenied;
    case EBADF:
      return se::kInvalidHandle;
    case ENOMEM:
      return se::kNotEnoughMemory;
    case EROFS:
      return se::kWriteProtect;
    case ETXTBSY:
      return se::kSharingViolation;
    case EAGAIN:
      return se::kLockViolation;
    case ENOLCK:
      return se::kSharingBufferExceeded;
    case EEXIST:
      return se::kFileExists;
    case EINVAL:
      return se::kInvalidParameter;
    case ENOSPC:
    case EDQUOT:
      return se::kDiskFull;
    case ENAMETOOLONG:
      return se::kFilenameTooLong;
    case ENXIO:  // a FIFO without a reader, a device that is not there, a socket
      return se::kBadFileType;
    case EFBIG:
      return se::kFileTooLarge;
    case ECANCELED:
      return se::kOperationAborted;
    default:  // EIO and everything else: a failure to report, never a conflict
      return se::kGeneralFailure;
  }
}

std::string NativeErrorWords(int native) { return std::strerror(native); }

std::string NativeErrorText(int native) {
  return "errno " + std::to_string(native) + " (" + NativeErrorWords(native) + ")";
}

}  // namespace platform
