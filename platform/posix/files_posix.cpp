// Every call here goes through the fault-injection seam first (fault_injection::Inject), and every
// failure leaves through SystemErrorFromErrno: nothing above platform/ sees an errno value as a
// code (File::Fail keeps it beside the code for the logs).
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <utility>

#include "errno_map.h"
#include "lock_wait.h"
#include "platform/fault_injection.h"
#include "platform/file_name.h"
#include "platform/files.h"
#include "platform/system_error.h"
#include "platform/wait_hook.h"
#include "write_beside.h"

namespace platform {
namespace {

using fault_injection::Call;
using fault_injection::Inject;

int Fd(std::intptr_t handle) { return static_cast<int>(handle); }

int LastError() { return SystemErrorFromErrno(errno); }

// Opens without ever blocking (a FIFO would wait for a writer) and keeps only regular files: the
// check is made on what was opened, so a name swapped after an earlier test cannot slip through.
int OpenRegular(const std::string& path, int oflags) {
  if (Inject(Call::kOpen).fail) return -1;
  const int fd = ::open(path.c_str(), oflags | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  struct stat st;
  int refused = 0;
  if (::fstat(fd, &st) != 0) {
    refused = errno;
  } else if (S_ISDIR(st.st_mode)) {
    refused = EISDIR;
  } else if (!S_ISREG(st.st_mode)) {
    refused = ENXIO;
  } else if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    refused = errno;
  }
  if (refused != 0) {
    ::close(fd);
    errno = refused;
    return -1;
  }
  return fd;
}

}  // namespace

namespace fault_injection {

void EndProcessAtOnce() {
  ::kill(::getpid(), SIGKILL);
  std::abort();  // not reached: SIGKILL cannot be caught
}

void SetNativeError(int native) { errno = native; }

}  // namespace fault_injection

void File::Fail(const char* operation, int native) {
  error_ = SystemError{SystemErrorFromErrno(native), native, operation, name_};
}

File File::Open(std::string_view name, const OpenFlags& flags) {
  int oflags = 0;
  if (flags.read && flags.write) {
    oflags |= O_RDWR;
  } else if (flags.write) {
    oflags |= O_WRONLY;
  } else {
    oflags |= O_RDONLY;
  }
  if (flags.create) oflags |= O_CREAT;
  if (flags.truncate) oflags |= O_TRUNC;
  if (flags.create && flags.must_not_exist) oflags |= O_EXCL;
  if (flags.no_follow) oflags |= O_NOFOLLOW;
  const std::string path = HostPath(name);
  int fd = -1;
  if (path.empty()) {
    errno = ENOENT;
  } else {
    fd = OpenRegular(path, oflags);
    if (fd < 0 && flags.no_follow && errno == ELOOP) errno = EACCES;
  }
  File file(fd < 0 ? kNoHandle : fd, ApplyFileNameRule(name));
  if (fd < 0) file.Fail("open", errno);
  return file;
}

File File::CreateHidden(std::string_view beside) {
  const std::string path = HostPath(beside);
  File made(kNoHandle, ApplyFileNameRule(beside));
  if (path.empty()) {
    made.Fail("create", ENOENT);
    return made;
  }
  const size_t slash = path.rfind('/');
  const std::string directory =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const int fd = Inject(Call::kOpen).fail
                     ? -1
                     : ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (fd < 0) {
    made.Fail("create", errno);
    return made;
  }
  made.handle_ = fd;
  return made;
}

int File::Publish(std::string_view name) {
  const std::string path = HostPath(name);
  // The descriptor's entry in /proc names the file that has no name of its own.
  const std::string self = "/proc/self/fd/" + std::to_string(Fd(handle_));
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    name_ = ApplyFileNameRule(name);
    Fail("rename", errno);
    return error_.code;
  }
  name_ = ApplyFileNameRule(name);
  return 0;
}

int64_t File::ReadAt(void* buffer, size_t length, int64_t offset) {
  size_t done = 0;
  while (done < length) {
    const fault_injection::Effect injection = Inject(Call::kRead, length - done);
    ssize_t n = injection.fail ? -1
                               : ::pread(Fd(handle_), static_cast<char*>(buffer) + done,
                                         injection.length, offset + done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Fail("read", errno);
      return -1;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

int64_t File::WriteAt(const void* buffer, size_t length, int64_t offset) {
  size_t done = 0;
  while (done < length) {
    const fault_injection::Effect injection = Inject(Call::kWrite, length - done);
    ssize_t n = injection.fail ? -1
                               : ::pwrite(Fd(handle_), static_cast<const char*>(buffer) + done,
                                          injection.length, offset + done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Fail("write", errno);
      return -1;
    }
    if (n == 0) {
      FailWithCode("write", system_error::kGeneralFailure);
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

int64_t File::Read(void* buffer, size_t length) {
  size_t done = 0;
  while (done < length) {
    const fault_injection::Effect injection = Inject(Call::kRead, length - done);
    ssize_t n = injection.fail
                    ? -1
                    : ::read(Fd(handle_), static_cast<char*>(buffer) + done, injection.length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Fail("read", errno);
      return -1;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

int64_t File::Write(const void* buffer, size_t length) {
  size_t done = 0;
  while (done < length) {
    const fault_injection::Effect injection = Inject(Call::kWrite, length - done);
    ssize_t n = injection.fail ? -1
                               : ::write(Fd(handle_), static_cast<const char*>(buffer) + done,
                                         injection.length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Fail("write", errno);
      return -1;
    }
    if (n == 0) {
      FailWithCode("write", system_error::kGeneralFailure);
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

int64_t File::Seek(int64_t offset) {
  off_t pos = ::lseek(Fd(handle_), offset, SEEK_SET);
  if (pos < 0) Fail("seek", errno);
  return pos;
}

int64_t File::SeekEnd() {
  off_t pos = ::lseek(Fd(handle_), 0, SEEK_END);
  if (pos < 0) Fail("seek", errno);
  return pos;
}

int64_t File::Position() {
  off_t pos = ::lseek(Fd(handle_), 0, SEEK_CUR);
  if (pos < 0) Fail("seek", errno);
  return pos;
}

int64_t File::Size() {
  struct stat st;
  if (::fstat(Fd(handle_), &st) != 0) {
    Fail("size", errno);
    return -1;
  }
  return st.st_size;
}

bool File::Truncate(int64_t length) {
  if (Inject(Call::kTruncate).fail || ::ftruncate(Fd(handle_), length) != 0) {
    Fail("truncate", errno);
    return false;
  }
  return true;
}

bool File::Sync() {
  if (Inject(Call::kSync).fail || ::fsync(Fd(handle_)) != 0) {
    Fail("sync", errno);
    return false;
  }
  return true;
}

bool File::LockWithin(int64_t start, int64_t length, LockKind kind, int64_t wait_ms) {
  struct flock lock = {};
  lock.l_type = kind == LockKind::kShared ? F_RDLCK : F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  lock.l_pid = 0;
  int failure = 0;
  if (Inject(Call::kLock).fail) {
    failure = errno;
  } else if (::fcntl(Fd(handle_), F_OFD_SETLK, &lock) == 0) {
    return true;
  } else {
    failure = errno == EACCES ? EAGAIN : errno;  // both mean: held elsewhere
    if (failure == EAGAIN && wait_ms != kNoWait) {
      BeforeWait();
      failure = WaitForLock(Fd(handle_), &lock, wait_ms);
      if (failure == 0) return true;
    }
  }
  // EINVAL: the kernel has no open-file-description locks. Never fall back to process-owned
  // locks, which would silently break the protocol between workareas; the caller ends the run.
  Fail("lock", failure);
  return false;
}

bool File::Unlock(int64_t start, int64_t length) {
  struct flock lock = {};
  lock.l_type = F_UNLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  lock.l_pid = 0;
  if (::fcntl(Fd(handle_), F_OFD_SETLK, &lock) != 0) {
    Fail("unlock", errno);
    return false;
  }
  return true;
}

bool File::Close() {
  if (handle_ == kNoHandle) return true;
  const int fd = Fd(handle_);
  handle_ = kNoHandle;
  // The descriptor is gone whatever close reports; a failure only tells that data was lost.
  const bool injected = Inject(Call::kClose).fail;
  const int saved = errno;
  if (::close(fd) != 0 || injected) {
    Fail("close", injected ? saved : errno);
    return false;
  }
  return true;
}

bool File::IsAt(std::string_view name) {
  const std::string path = HostPath(name);
  struct stat mine;
  struct stat there;
  if (::fstat(Fd(handle_), &mine) != 0) {
    Fail("check", errno);
    return false;
  }
  if (path.empty() || ::stat(path.c_str(), &there) != 0) return false;
  return mine.st_dev == there.st_dev && mine.st_ino == there.st_ino;
}

bool FileNamesIgnoreCase() { return false; }

FileKind KindOf(std::string_view name) {
  const std::string path = HostPath(name);
  struct stat st;
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return FileKind::kMissing;
  if (S_ISREG(st.st_mode)) return FileKind::kRegular;
  if (S_ISDIR(st.st_mode)) return FileKind::kDirectory;
  return FileKind::kOther;
}

bool Exists(std::string_view name) { return KindOf(name) != FileKind::kMissing; }

bool IsRegularFile(std::string_view name) { return KindOf(name) == FileKind::kRegular; }

bool IsLink(std::string_view name) {
  const std::string path = HostPath(name);
  struct stat st;
  return !path.empty() && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

int RemoveFile(std::string_view name) {
  const std::string path = HostPath(name);
  if (Inject(Call::kRemove).fail || ::unlink(path.c_str()) != 0) return LastError();
  return 0;
}

namespace {

// The code of a failed rename to `to`, given whole in *failure when asked for.
int RenameFailure(int native, std::string_view to, SystemError* failure) {
  const SystemError error{SystemErrorFromErrno(native), native, "rename", ApplyFileNameRule(to)};
  if (failure != nullptr) *failure = error;
  return error.code;
}

}  // namespace

int RenameFile(std::string_view from, std::string_view to, SystemError* failure) {
  const std::string source = HostPath(from);
  const std::string target = HostPath(to);
  if (Inject(Call::kRename).fail) return RenameFailure(errno, to, failure);
  // Like the suite's home platform, a rename never replaces an existing file.
  if (::link(source.c_str(), target.c_str()) != 0) {
    if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP) {
      return RenameFailure(errno, to, failure);
    }
    struct stat st;
    if (::lstat(target.c_str(), &st) == 0) return RenameFailure(EEXIST, to, failure);
    return ::rename(source.c_str(), target.c_str()) == 0 ? 0 : RenameFailure(errno, to, failure);
  }
  if (::unlink(source.c_str()) != 0) {
    const int saved = errno;
    ::unlink(target.c_str());
    return RenameFailure(saved, to, failure);
  }
  return 0;
}

int RenameReplacing(std::string_view from, std::string_view to, SystemError* failure) {
  const std::string source = HostPath(from);
  const std::string target = HostPath(to);
  if (Inject(Call::kRename).fail || ::rename(source.c_str(), target.c_str()) != 0) {
    return RenameFailure(errno, to, failure);
  }
  return 0;
}

int MakeDirectory(std::string_view name) {
  const std::string path = HostPath(name);
  return ::mkdir(path.c_str(), 0777) == 0 ? 0 : LastError();
}

std::vector<std::string> ListDirectory(std::string_view directory) {
  std::string path = HostPath(directory);
  if (path.empty()) path.push_back('.');  // not = ".": GCC 12 warns falsely at -O3
  std::vector<std::string> names;
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return names;
  while (struct dirent* entry = ::readdir(dir)) {
    std::string entry_name = entry->d_name;
    if (entry_name != "." && entry_name != "..") names.push_back(std::move(entry_name));
  }
  ::closedir(dir);
  return names;
}

int ReplaceFileContents(std::string_view name, std::string_view contents, Links links) {
  std::string path = HostPath(name);
  if (path.empty()) return system_error::kFileNotFound;
  char resolved[PATH_MAX];
  struct stat st;
  mode_t mode = 0666;
  bool existed = false;
  const bool is_link = ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  if (is_link && links == Links::kFollow) {
    // The link survives and its target gets the contents.
    if (::realpath(path.c_str(), resolved) != nullptr) path = resolved;
  }
  // A link that is replaced lends nothing, not even its target's permissions.
  if (!(is_link && links == Links::kReplace) && ::stat(path.c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
    existed = true;
  }
  if (!existed) mode = NewFileMode();
  return SystemErrorFromErrno(WriteBesideThenRename(path, contents, mode).error);
}

mode_t NewFileMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

BesideResult WriteBesideThenRename(const std::string& path, std::string_view contents, mode_t mode,
                                   const std::function<int(int fd)>& prepare) {
  std::string temporary = path + ".tmp-XXXXXX";
  const int fd = Inject(Call::kOpen).fail ? -1 : ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return {errno, BesideStep::kMake};
  BesideResult result;
  const auto fail = [&result](int error, BesideStep step) {
    if (result.error == 0) result = {error, step};
  };
  size_t done = 0;
  while (done < contents.size()) {
    const fault_injection::Effect injection = Inject(Call::kWrite, contents.size() - done);
    ssize_t n = injection.fail ? -1 : ::write(fd, contents.data() + done, injection.length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      fail(n < 0 ? errno : EIO, BesideStep::kWrite);
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (result.error == 0 && prepare) {
    if (const int error = prepare(fd); error != 0) fail(error, BesideStep::kPrepare);
  }
  // After a change of owner in prepare, which clears the set-group-ID bit.
  if (result.error == 0 && ::fchmod(fd, mode) != 0) fail(errno, BesideStep::kMode);
  if (result.error == 0 && (Inject(Call::kSync).fail || ::fsync(fd) != 0)) {
    fail(errno, BesideStep::kSync);
  }
  const bool close_injected = Inject(Call::kClose).fail;
  const int injected_error = errno;
  if (::close(fd) != 0) fail(errno, BesideStep::kClose);
  if (close_injected) fail(injected_error, BesideStep::kClose);
  if (result.error == 0 &&
      (Inject(Call::kRename).fail || ::rename(temporary.c_str(), path.c_str()))) {
    fail(errno, BesideStep::kRename);
  }
  if (result.error != 0) ::unlink(temporary.c_str());
  return result;
}

}  // namespace platform
