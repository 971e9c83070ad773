#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/file_name.h"
#include "platform/files.h"
#include "platform/wait_hook.h"

namespace platform {

File::~File() { Close(); }

File::File(File&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), error_(other.error_) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    error_ = other.error_;
  }
  return *this;
}

File File::Open(std::string_view name, const OpenFlags& flags) {
  int oflags = O_CLOEXEC;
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
  const std::string path = HostPath(name);
  int fd = path.empty() ? -1 : ::open(path.c_str(), oflags, flags.mode);
  if (path.empty()) errno = ENOENT;
  if (fd < 0) {
    File failed;
    failed.error_ = errno;
    return failed;
  }
  return File(fd);
}

int64_t File::ReadAt(void* buffer, size_t length, int64_t offset) {
  size_t done = 0;
  while (done < length) {
    ssize_t n = ::pread(fd_, static_cast<char*>(buffer) + done, length - done, offset + done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error_ = errno;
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
    ssize_t n =
        ::pwrite(fd_, static_cast<const char*>(buffer) + done, length - done, offset + done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error_ = n < 0 ? errno : EIO;
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

int64_t File::Read(void* buffer, size_t length) {
  size_t done = 0;
  while (done < length) {
    ssize_t n = ::read(fd_, static_cast<char*>(buffer) + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error_ = errno;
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
    ssize_t n = ::write(fd_, static_cast<const char*>(buffer) + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error_ = n < 0 ? errno : EIO;
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

int64_t File::Seek(int64_t offset) {
  off_t pos = ::lseek(fd_, offset, SEEK_SET);
  if (pos < 0) error_ = errno;
  return pos;
}

int64_t File::SeekEnd() {
  off_t pos = ::lseek(fd_, 0, SEEK_END);
  if (pos < 0) error_ = errno;
  return pos;
}

int64_t File::Position() {
  off_t pos = ::lseek(fd_, 0, SEEK_CUR);
  if (pos < 0) error_ = errno;
  return pos;
}

int64_t File::Size() {
  struct stat st;
  if (::fstat(fd_, &st) != 0) {
    error_ = errno;
    return -1;
  }
  return st.st_size;
}

bool File::Truncate(int64_t length) {
  if (::ftruncate(fd_, length) != 0) {
    error_ = errno;
    return false;
  }
  return true;
}

bool File::Sync() {
  if (::fsync(fd_) != 0) {
    error_ = errno;
    return false;
  }
  return true;
}

bool File::Lock(int64_t start, int64_t length, LockKind kind, bool wait) {
  struct flock lock = {};
  lock.l_type = kind == LockKind::kShared ? F_RDLCK : F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  lock.l_pid = 0;
  if (wait) BeforeWait();
  for (;;) {
    if (::fcntl(fd_, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) == 0) return true;
    if (errno == EINTR) continue;
    error_ = errno;
    if (errno == EINVAL) {
      // Falling back to process-owned locks would silently break the protocol between workareas.
      std::fputs("scaletest: the kernel refuses open-file-description locks\n", stderr);
      std::abort();
    }
    return false;
  }
}

bool File::Unlock(int64_t start, int64_t length) {
  struct flock lock = {};
  lock.l_type = F_UNLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  lock.l_pid = 0;
  if (::fcntl(fd_, F_OFD_SETLK, &lock) != 0) {
    error_ = errno;
    return false;
  }
  return true;
}

void File::Close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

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

int RemoveFile(std::string_view name) {
  const std::string path = HostPath(name);
  return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

int RenameFile(std::string_view from, std::string_view to) {
  const std::string source = HostPath(from);
  const std::string target = HostPath(to);
  // Like the suite's home platform, a rename never replaces an existing file.
  if (::link(source.c_str(), target.c_str()) != 0) {
    if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP) return errno;
    struct stat st;
    if (::lstat(target.c_str(), &st) == 0) return EEXIST;
    return ::rename(source.c_str(), target.c_str()) == 0 ? 0 : errno;
  }
  if (::unlink(source.c_str()) != 0) {
    int saved = errno;
    ::unlink(target.c_str());
    return saved;
  }
  return 0;
}

int MakeDirectory(std::string_view name) {
  const std::string path = HostPath(name);
  return ::mkdir(path.c_str(), 0777) == 0 ? 0 : errno;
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

std::optional<std::string> ReadWholeFile(std::string_view name) {
  File file = File::Open(name, OpenFlags{});
  if (!file.valid()) return std::nullopt;
  std::string contents;
  char chunk[65536];
  for (;;) {
    int64_t n = file.Read(chunk, sizeof chunk);
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    contents.append(chunk, static_cast<size_t>(n));
  }
  return contents;
}

int ReplaceFileContents(std::string_view name, std::string_view contents) {
  std::string path = HostPath(name);
  if (path.empty()) return ENOENT;
  // Write through a symbolic link to its target, so the link itself survives.
  char resolved[PATH_MAX];
  struct stat st;
  mode_t mode = 0666;
  bool existed = false;
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (::realpath(path.c_str(), resolved) != nullptr) path = resolved;
  }
  if (::stat(path.c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
    existed = true;
  }
  std::string temporary = path + ".tmp-XXXXXX";
  int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  size_t done = 0;
  int failure = 0;
  while (done < contents.size()) {
    ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failure = n < 0 ? errno : EIO;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (failure == 0) {
    if (!existed) {
      mode_t mask = ::umask(0);
      ::umask(mask);
      mode = 0666 & ~mask;
    }
    if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) failure = errno;
  }
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) failure = errno;
  if (failure != 0) ::unlink(temporary.c_str());
  return failure;
}

}  // namespace platform
