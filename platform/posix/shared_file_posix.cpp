#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "errno_map.h"
#include "lock_wait.h"
#include "platform/deadline.h"
#include "platform/fault_seam.h"
#include "platform/file_name.h"
#include "platform/shared_file.h"
#include "platform/wait_hook.h"
#include "platform/whole_file.h"
#include "write_beside.h"

namespace platform {
namespace {

using fault_injection::Call;

// The fault seam (fault_seam.h) for the steps of a save: 0, or the errno to fail with. A
// crash armed for the step ends the process here, before the step.
int Injected(Call call) {
  const fault_injection::Effect effect = fault_injection::Inject(call);
  return effect.fail ? effect.native_error : 0;
}

// The error of the first step that fails; later steps are skipped.
int WriteAll(int fd, std::string_view contents) {
  if (const int injected = Injected(Call::kWrite)) return injected;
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

// An exclusive open-file-description lock on the save byte, without waiting: 0, EAGAIN when held
// elsewhere, or another errno.
int TryLockSaveByte(int fd, struct flock* lock) {
  *lock = {};
  lock->l_type = F_WRLCK;
  lock->l_whence = SEEK_SET;
  lock->l_start = kSaveLockByte;
  lock->l_len = 1;
  lock->l_pid = 0;
  if (::fcntl(fd, F_OFD_SETLK, lock) == 0) return 0;
  return errno == EACCES ? EAGAIN : errno;
}

// Keeps the inode, and with it owner, group, permissions and every hard link. The new text is
// written over the old one in one write, padded with blanks to the old length, and only then is
// the file cut: a saver killed between the two leaves blank lines after the new text, which read
// as nothing, instead of the old text's tail. A kill can cut the write itself only between two
// pages, so a text of up to a page is never torn inside it. A text whose last line has no line end
// could not take the padding; it is written and cut as it is.
int RewriteInPlace(const std::string& path, std::string_view contents) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st = {};
  int failure = 0;
  if (::fstat(fd, &st) != 0) {
    failure = errno;
  } else if (!S_ISREG(st.st_mode)) {
    failure = EINVAL;  // swapped for something else since it was looked at
  }
  std::string padded(contents);
  const bool ends_its_line = contents.empty() || contents.back() == '\n';
  if (ends_its_line && st.st_size > static_cast<off_t>(contents.size())) {
    padded.append(static_cast<size_t>(st.st_size) - contents.size(), ' ');
  }
  if (failure == 0) failure = WriteAll(fd, padded);
  if (failure == 0) failure = Injected(Call::kTruncate);
  if (failure == 0 && ::ftruncate(fd, static_cast<off_t>(contents.size())) != 0) failure = errno;
  if (failure == 0) failure = Injected(Call::kSync);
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
  bool owner_refused = false;
  const BesideResult result = WriteBesideThenRename(
      path, contents, old != nullptr ? old->st_mode & 07777 : NewFileMode(), [&](int fd) {
        // Held while this saver lives: a later save takes a file beside the name for a dead
        // saver's only when it can lock it.
        struct flock own;
        if (const int error = TryLockSaveByte(fd, &own); error != 0) return error;
        if (old != nullptr && ::fchown(fd, old->st_uid, old->st_gid) != 0) {
          owner_refused = true;
          return errno;
        }
        return 0;
      });
  if (result.error == 0) return {Outcome::kSaved, 0};
  // The folder closed to this user, or the old owner and group not to be had: in place.
  const bool folder_closed =
      (result.failed == BesideStep::kMake || result.failed == BesideStep::kRename) &&
      (result.error == EACCES || result.error == EPERM);
  if (old != nullptr && (owner_refused || folder_closed)) {
    return {Outcome::kRewriteInPlace, result.error};
  }
  return {Outcome::kFailed, result.error};
}

// 0 or the errno of the step that failed.
int SaveAs(std::string path, std::string_view contents) {
  if (path.empty()) return ENOENT;
  struct stat st;
  const bool existed = ::stat(path.c_str(), &st) == 0;
  const bool regular = existed && S_ISREG(st.st_mode);
  if (regular && st.st_nlink > 1) return RewriteInPlace(path, contents);
  const Attempt attempt = ReplaceBeside(path, contents, existed ? &st : nullptr);
  if (attempt.outcome == Outcome::kRewriteInPlace && regular) {
    return RewriteInPlace(path, contents);
  }
  return attempt.error;
}

// A symbolic link is saved through: its target is the file.
std::string Resolved(std::string path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) != nullptr) path = resolved;
  }
  return path;
}

// The save's turn: the save byte of the file locked through `fd`. Another saver's rename may
// replace the file while this one waits, and a lock on the replaced file guards nothing, so once
// granted the lock must be on the file that the name holds now, or it is taken again there. A
// missing file is made empty, so that there is a file to lock. 0 with the descriptor, or an errno.
int TakeTurn(const std::string& path, int64_t wait_ms, int* fd_out) {
  const Deadline deadline = Deadline::In(wait_ms);
  for (;;) {
    const int fd =
        ::open(path.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    struct stat locked;
    int failure = ::fstat(fd, &locked) != 0 ? errno : S_ISREG(locked.st_mode) ? 0 : EINVAL;
    struct flock lock;
    if (failure == 0) failure = TryLockSaveByte(fd, &lock);
    if (failure == EAGAIN) {
      const int64_t left = deadline.RemainingMs();
      if (left > 0) BeforeWait();
      failure = left == 0 ? EAGAIN : WaitForLock(fd, &lock, left);
    }
    if (failure != 0) {
      ::close(fd);
      return failure;
    }
    struct stat now;
    if (::stat(path.c_str(), &now) == 0 && now.st_dev == locked.st_dev &&
        now.st_ino == locked.st_ino) {
      *fd_out = fd;
      return 0;
    }
    ::close(fd);
    if (deadline.Passed()) return EAGAIN;
  }
}

// The file's contents read through the descriptor; nullopt when unreadable or over max_bytes.
std::optional<std::string> ReadThrough(int fd, int64_t max_bytes) {
  std::string contents;
  const WholeRead read =
      ReadUpTo(&contents, max_bytes, [fd](char* buffer, size_t length, int64_t offset) {
        for (;;) {
          const ssize_t n = ::pread(fd, buffer, length, static_cast<off_t>(offset));
          if (n >= 0 || errno != EINTR) return static_cast<int64_t>(n);
        }
      });
  if (read != WholeRead::kRead) return std::nullopt;
  return contents;
}

// Removes what savers killed half way left beside the file: "name.tmp-" and six characters, a
// regular file that nobody holds locked. Called during the save's turn.
void RemoveDeadSaversFiles(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string prefix = (slash == std::string::npos ? path : path.substr(slash + 1)) + ".tmp-";
  DIR* listing = ::opendir(folder.empty() ? "." : folder.c_str());
  if (listing == nullptr) return;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string leftover = folder + name;
    const int fd = ::open(leftover.c_str(), O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st;
    struct flock lock;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && TryLockSaveByte(fd, &lock) == 0) {
      ::unlink(leftover.c_str());
    }
    ::close(fd);
  }
  ::closedir(listing);
}

int Update(const std::string& name, int64_t max_bytes, int64_t wait_ms,
           const SharedFileUpdate& update) {
  const std::string path = Resolved(name);
  if (path.empty()) return ENOENT;
  int turn = -1;
  const int refused = TakeTurn(path, wait_ms, &turn);
  // Another saver kept the turn, or the program is ending.
  if (refused == EAGAIN || refused == ECANCELED) return refused;
  if (turn < 0) {
    // Not lockable here (the file may only be read, or is no regular file): saved as before
    // there were turns.
    std::optional<std::string> current;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      struct stat st;
      if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) current = ReadThrough(fd, max_bytes);
      ::close(fd);
    }
    return SaveAs(path, update(current));
  }
  RemoveDeadSaversFiles(path);
  const int failure = SaveAs(path, update(ReadThrough(turn, max_bytes)));
  ::close(turn);
  return failure;
}

}  // namespace

int UpdateSharedFile(std::string_view name, int64_t max_bytes, int64_t wait_ms,
                     const SharedFileUpdate& update, SystemError* failure) {
  const int error = Update(HostPath(name), max_bytes, wait_ms, update);
  const int code = SystemErrorFromErrno(error);
  if (failure != nullptr && code != 0) *failure = {code, error, "save", std::string(name)};
  return code;
}

int SaveSharedFile(std::string_view name, std::string_view contents) {
  const std::string text(contents);
  return UpdateSharedFile(name, 0, kSaveTurnWaitMs,
                          [&text](const std::optional<std::string>&) { return text; });
}

}  // namespace platform
