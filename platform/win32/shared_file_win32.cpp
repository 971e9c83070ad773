// Saving a shared file on Windows: a new file beside the old one renamed over it, waiting a little
// for a holder that keeps the old one open without delete sharing. Windows has no owner or group
// to carry over; the new file takes the folder's permissions. Savers take no turns here yet: the
// update starts from the file as read just before the save.
#include "platform/files.h"
#include "platform/shared_file.h"

namespace platform {

int UpdateSharedFile(std::string_view name, int64_t max_bytes, int64_t,
                     const SharedFileUpdate& update, SystemError* failure) {
  return ReplaceFileContents(name, update(ReadWholeFile(name, max_bytes)), Links::kFollow, failure);
}

int SaveSharedFile(std::string_view name, std::string_view contents) {
  return ReplaceFileContents(name, contents);
}

}  // namespace platform
