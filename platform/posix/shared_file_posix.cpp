#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "platform/file_name.h"
#include "platform/posix/errno_map.h"
#include "platform/shared_file.h"

namespace platform {
namespace {

// The error of the first step that fails; later steps are skipped.
int WriteAll(int fd, std::string_view contents) {
  size_t done = 0;
  while (done < contents.size()) {
    const ssize_t n =
        ::pwrite(fd, contents.data() + done, contents.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    done += static_cast<size_t>(n);
  }
  return 0;
}

// Keeps the inode, and with it owner, group, permissions and every hard link. The file is
// written over from the start and then cut to the new length.
int RewriteInPlace(const std::string& path, std::string_view contents) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st;
  int failure = 0;
  if (::fstat(fd, &st) != 0) {
    failure = errno;
  } else if (!S_ISREG(st.st_mode)) {
    failure = EINVAL;  // swapped for something else since it was looked at
  }
  if (failure == 0) failure = WriteAll(fd, contents);
  if (failure == 0 && ::ftruncate(fd, static_cast<off_t>(contents.size())) != 0) failure = errno;
  if (failure == 0 && ::fsync(fd) != 0) failure = errno;
  if (::close(fd) != 0 && failure == 0) failure = errno;
  return failure;
}

enum class Outcome { kSaved, kFailed, kRewriteInPlace };

struct Attempt {
  Outcome outcome;
  int error;
};

// Writes a new file beside the old one and renames it over it. The old file's owner and group
// must be kept, or its owner could lose access to it: when the system refuses, nothing is renamed
// and the caller rewrites in place.
Attempt ReplaceBeside(const std::string& path, std::string_view contents, const struct stat* old) {
  std::string temporary = path + ".tmp-XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    const bool folder_closed = error == EACCES || error == EPERM;
    return {folder_closed && old != nullptr ? Outcome::kRewriteInPlace : Outcome::kFailed, error};
  }
  Attempt attempt{Outcome::kSaved, WriteAll(fd, contents)};
  mode_t mode;
  if (old != nullptr) {
    mode = old->st_mode & 07777;
    if (attempt.error == 0 && ::fchown(fd, old->st_uid, old->st_gid) != 0) {
      attempt = {Outcome::kRewriteInPlace, errno};
    }
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  // After the owner: a change of owner clears the set-group-ID bit.
  if (attempt.error == 0 && ::fchmod(fd, mode) != 0) attempt.error = errno;
  if (attempt.error == 0 && ::fsync(fd) != 0) attempt.error = errno;
  if (::close(fd) != 0 && attempt.error == 0) attempt.error = errno;
  if (attempt.error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) {
    attempt.error = errno;
    if ((attempt.error == EACCES || attempt.error == EPERM) && old != nullptr) {
      attempt.outcome = Outcome::kRewriteInPlace;
    }
  }
  if (attempt.error != 0) {
    ::unlink(temporary.c_str());
    if (attempt.outcome == Outcome::kSaved) attempt.outcome = Outcome::kFailed;
  }
  return attempt;
}

// 0 or the errno of the step that failed.
int SaveAs(std::string path, std::string_view contents) {
  if (path.empty()) return ENOENT;
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) != nullptr) path = resolved;
  }
  const bool existed = ::stat(path.c_str(), &st) == 0;
  const bool regular = existed && S_ISREG(st.st_mode);
  if (regular && st.st_nlink > 1) return RewriteInPlace(path, contents);
  const Attempt attempt = ReplaceBeside(path, contents, existed ? &st : nullptr);
  if (attempt.outcome == Outcome::kRewriteInPlace && regular) {
    return RewriteInPlace(path, contents);
  }
  return attempt.error;
}

}  // namespace

int SaveSharedFile(std::string_view name, std::string_view contents) {
  return SystemErrorFromErrno(SaveAs(HostPath(name), contents));
}

}  // namespace platform
