// Every call here goes through the fault-injection seam first (fault_injection::Inject), and every
// failure leaves through SystemErrorFromErrno: nothing above platform/ sees an errno value as a
// code (File::Fail keeps it beside the code for the logs).
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "errno_map.h"
#include "forked_end.h"
#include "lock_wait.h"
#include "platform/deadline.h"
#include "platform/fault_seam.h"
#include "platform/file_name.h"
#include "platform/files.h"
#include "platform/system_error.h"
#include "platform/wait_hook.h"
#include "stop_watch.h"
#include "write_beside.h"

namespace platform {
namespace {

using fault_injection::Call;
using fault_injection::Inject;

int Fd(std::intptr_t handle) { return static_cast<int>(handle); }

// Opens without ever blocking (a FIFO would wait for a writer) and keeps only regular files: the
// check is made on what was opened, so a name swapped after an earlier test cannot slip through.
// System calls only, so that a freshly forked process can use it too.
int OpenRegularFile(const char* path, int oflags) {
  const int fd = ::open(path, oflags | O_NONBLOCK | O_CLOEXEC, 0666);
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

int OpenRegular(const std::string& path, int oflags) {
  if (Inject(Call::kOpen).fail) return -1;
  return OpenRegularFile(path.c_str(), oflags);
}

}  // namespace

// The back end's half of the fault seam, in the test build only.
#ifdef SCALETEST_TEST_SEAMS
namespace fault_injection {

void EndProcessAtOnce() {
  ::kill(::getpid(), SIGKILL);
  std::abort();  // not reached: SIGKILL cannot be caught
}

void SetNativeError(int native) { errno = native; }

}  // namespace fault_injection
#endif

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
  if (flags.append) oflags |= O_APPEND;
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

namespace {

// What a write that moved nothing reports: no errno of its own.
constexpr int kNothingWritten = -1;

// Repeats one read or write call (step: bytes already moved, bytes asked for) until length bytes
// have moved, a read reaches the end of the file, or a call fails. 0, an errno value, or
// kNothingWritten; *moved is what moved before that.
template <typename Step>
int MoveAll(Call call, size_t length, size_t* moved, const Step& step) {
  size_t done = 0;
  int failure = 0;
  while (done < length) {
    const fault_injection::Effect injection = Inject(call, length - done);
    const ssize_t n = injection.fail ? -1 : step(done, injection.length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failure = errno;
      break;
    }
    if (n == 0) {
      if (call == Call::kWrite) failure = kNothingWritten;
      break;
    }
    done += static_cast<size_t>(n);
  }
  *moved = done;
  return failure;
}

}  // namespace

int64_t File::Moved(const char* operation, int failure, size_t moved) {
  if (failure == kNothingWritten) {
    FailWithCode(operation, system_error::kGeneralFailure);
    return -1;
  }
  if (failure != 0) {
    Fail(operation, failure);
    return -1;
  }
  return static_cast<int64_t>(moved);
}

int64_t File::ReadAt(void* buffer, size_t length, int64_t offset) {
  char* const bytes = static_cast<char*>(buffer);
  size_t moved = 0;
  const int failure = MoveAll(Call::kRead, length, &moved, [&](size_t done, size_t part) {
    return ::pread(Fd(handle_), bytes + done, part, offset + static_cast<int64_t>(done));
  });
  return Moved("read", failure, moved);
}

int64_t File::WriteAt(const void* buffer, size_t length, int64_t offset) {
  const char* const bytes = static_cast<const char*>(buffer);
  size_t moved = 0;
  const int failure = MoveAll(Call::kWrite, length, &moved, [&](size_t done, size_t part) {
    return ::pwrite(Fd(handle_), bytes + done, part, offset + static_cast<int64_t>(done));
  });
  return Moved("write", failure, moved);
}

int64_t File::Read(void* buffer, size_t length) {
  char* const bytes = static_cast<char*>(buffer);
  size_t moved = 0;
  const int failure = MoveAll(Call::kRead, length, &moved, [&](size_t done, size_t part) {
    return ::read(Fd(handle_), bytes + done, part);
  });
  return Moved("read", failure, moved);
}

int64_t File::Write(const void* buffer, size_t length) {
  const char* const bytes = static_cast<const char*>(buffer);
  size_t moved = 0;
  const int failure = MoveAll(Call::kWrite, length, &moved, [&](size_t done, size_t part) {
    return ::write(Fd(handle_), bytes + done, part);
  });
  return Moved("write", failure, moved);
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

namespace {

// What the helper tells the program while it runs, in memory both processes share.
struct AppenderReport {
  std::atomic<int64_t> lines{0};    // lines in the file
  std::atomic<int> write_error{0};  // errno of a failed write: nothing more is written
  std::atomic<int> close_error{0};  // errno of a failed close
};
static_assert(std::atomic<int64_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the report is shared between processes");

// Lines written together in one write: small enough for every file system to take in one request
// (a FUSE or network client splits larger writes, and another writer's lines could come between
// the parts).
constexpr size_t kAppendBatch = 4096;
constexpr size_t kHelperBuffer = 1 << 20;
constexpr int kHelperInput = 3;  // the lines, from the program
constexpr int kHelperDone = 4;   // the open's result, then closed when everything is written

bool WriteWhole(int fd, const char* data, size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

// The helper process, from its fork on: system calls only, nothing of the program's state. It
// keeps none of the program's descriptors (a terminal, a pipe a script waits on, a locked table)
// and no terminal, so that neither waits for it; it ends when the program's side is closed (by
// the program or by its end, however it came) and everything given has been written.
[[noreturn]] void RunAppendHelper(const char* path, int input, int done, AppenderReport* report) {
  ::setsid();
  ::prctl(PR_SET_NAME, "scaletest-log");
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    ::sigaction(signal_number, &action, nullptr);  // the program's handlers are not for here
  }
  action.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &action, nullptr);
  ::sigaction(SIGXFSZ, &action, nullptr);  // a write past a size limit fails and is reported
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // Its two descriptors at 3 and 4, /dev/null for the standard ones, nothing else.
  input = ::fcntl(input, F_DUPFD, 10);
  done = ::fcntl(done, F_DUPFD, 10);
  if (input < 0 || done < 0 || ::dup2(input, kHelperInput) < 0 || ::dup2(done, kHelperDone) < 0) {
    EndForkedProcess(1);
  }
  const int null = ::open("/dev/null", O_RDWR);
  for (int standard = 0; standard < 3 && null >= 0; ++standard) ::dup2(null, standard);
  if (::close_range(kHelperDone + 1, ~0U, 0) != 0) {
    struct rlimit limit;
    const rlim_t most =
        ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536 ? limit.rlim_cur : 65536;
    for (int fd = kHelperDone + 1; fd < static_cast<int>(most); ++fd) ::close(fd);
  }
  void* memory =
      ::mmap(nullptr, kHelperBuffer, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  const int fd =
      memory == MAP_FAILED ? -1 : OpenRegularFile(path, O_WRONLY | O_CREAT | O_APPEND | O_NOCTTY);
  const int opened = fd < 0 ? errno : 0;
  WriteWhole(kHelperDone, reinterpret_cast<const char*>(&opened), sizeof opened);
  if (fd < 0) EndForkedProcess(0);
  char* const buffer = static_cast<char*>(memory);
  size_t held = 0;
  bool failed = false;
  bool ended = false;
  while (!ended) {
    const ssize_t n = ::read(kHelperInput, buffer + held, kHelperBuffer - held);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ended = true;
    } else {
      held += static_cast<size_t>(n);
    }
    // Whole lines, as many as fit in a batch (a longer line alone); the start of a line waits for
    // its end. A line longer than the buffer, or one left unfinished at the end, goes as it is.
    while (held > 0 && !failed) {
      size_t length = 0;
      if (const void* last = ::memrchr(buffer, '\n', std::min(held, kAppendBatch))) {
        length = static_cast<size_t>(static_cast<const char*>(last) - buffer) + 1;
      } else if (const void* first = ::memchr(buffer, '\n', held)) {
        length = static_cast<size_t>(static_cast<const char*>(first) - buffer) + 1;
      } else if (ended || held == kHelperBuffer) {
        length = held;
      } else {
        break;
      }
      if (!WriteWhole(fd, buffer, length)) {
        report->write_error.store(errno);
        failed = true;
        break;
      }
      report->lines.fetch_add(std::count(buffer, buffer + length, '\n'));
      std::memmove(buffer, buffer + length, held - length);
      held -= length;
    }
    if (failed) held = 0;  // the rest is read and dropped, so that the program never waits
  }
  if (::close(fd) != 0) report->close_error.store(errno);
  ::close(kHelperDone);
  EndForkedProcess(0);
}

class HelperAppender final : public LineAppender {
 public:
  HelperAppender(int socket, int done, AppenderReport* report, std::string name)
      : socket_(socket), done_(done), report_(report), name_(std::move(name)) {}
  ~HelperAppender() override {
    if (socket_ >= 0) ::close(socket_);
    if (done_ >= 0) ::close(done_);
    ::munmap(report_, sizeof *report_);
  }

  bool Append(std::string_view lines) override {
    if (const int failed = report_->write_error.load()) return Failed("write", failed);
    if (socket_ < 0) return Failed("write", EBADF);
    size_t done = 0;
    while (done < lines.size()) {
      const fault_injection::Effect injection = Inject(Call::kWrite, lines.size() - done);
      const ssize_t n = injection.fail
                            ? -1
                            : ::send(socket_, lines.data() + done, injection.length, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        const int failed = report_->write_error.load();  // why the helper stopped, if it did
        return Failed("write", failed != 0 ? failed : errno);
      }
      done += static_cast<size_t>(n);
    }
    return true;
  }

  int64_t LinesWritten() const override { return report_->lines.load(); }

  End Finish(int64_t wait_ms) override {
    if (socket_ >= 0) {
      ::close(socket_);  // the helper reads to the end, writes it, and closes its side of done_
      socket_ = -1;
    }
    if (done_ >= 0) {
      struct pollfd end = {done_, POLLIN, 0};
      const int rc = PollUnlessStopped(&end, 1, Deadline::In(wait_ms));
      if (rc < 0 && errno == ECANCELED) return End::kStopped;
      if (rc < 0) {
        Failed("close", errno);
        return End::kFailed;
      }
      if (rc == 0) return End::kTimedOut;
      ::close(done_);
      done_ = -1;
    }
    if (const int failed = report_->write_error.load()) {
      Failed("write", failed);
      return End::kFailed;
    }
    if (const int failed = report_->close_error.load()) {
      Failed("close", failed);
      return End::kFailed;
    }
    return End::kWritten;
  }

  const SystemError& last_error() const override { return error_; }

 private:
  bool Failed(const char* operation, int native) {
    error_ = SystemError{SystemErrorFromErrno(native), native, operation, name_};
    return false;
  }

  int socket_;
  int done_;
  AppenderReport* report_;
  std::string name_;
  SystemError error_;
};

// Reads the helper's first word (the errno of its open, 0 when it opened the file). A stop
// request ends the wait.
int HelperOpenResult(int done) {
  struct pollfd ready = {done, POLLIN, 0};
  if (PollUnlessStopped(&ready, 1, Deadline::Never()) < 0) return errno;
  int result = 0;
  size_t got = 0;
  while (got < sizeof result) {
    const ssize_t n = ::read(done, reinterpret_cast<char*>(&result) + got, sizeof result - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n == 0 ? EIO : errno;  // the helper ended before it could say
    got += static_cast<size_t>(n);
  }
  return result;
}

}  // namespace

std::unique_ptr<LineAppender> LineAppender::Open(std::string_view name, SystemError* error) {
  const std::string path = HostPath(name);
  const auto fail = [error, name](int native) {
    *error = SystemError{SystemErrorFromErrno(native), native, "open", ApplyFileNameRule(name)};
    return nullptr;
  };
  if (path.empty()) return fail(ENOENT);
  if (Inject(Call::kOpen).fail) return fail(errno);
  void* memory = ::mmap(nullptr, sizeof(AppenderReport), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return fail(errno);
  AppenderReport* report = new (memory) AppenderReport;
  int lines[2] = {-1, -1};
  int done[2] = {-1, -1};
  const auto undo = [&](int native) {
    for (int fd : {lines[0], lines[1], done[0], done[1]}) {
      if (fd >= 0) ::close(fd);
    }
    ::munmap(memory, sizeof(AppenderReport));
    return fail(native);
  };
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, lines) != 0 ||
      ::pipe2(done, O_CLOEXEC) != 0) {
    return undo(errno);
  }
  // Forked twice: the helper belongs to no process of the program, so it is never waited for
  // and never left as a zombie, whichever of the two ends first.
  const pid_t middle = ::fork();
  if (middle < 0) return undo(errno);
  if (middle == 0) {
    ::close(lines[0]);
    ::close(done[0]);
    const pid_t helper = ::fork();
    if (helper == 0) RunAppendHelper(path.c_str(), lines[1], done[1], report);
    if (helper < 0) {
      const int failed = errno;
      WriteWhole(done[1], reinterpret_cast<const char*>(&failed), sizeof failed);
    }
    EndForkedProcess(0);
  }
  ::close(lines[1]);
  ::close(done[1]);
  lines[1] = done[1] = -1;
  while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
  }
  if (const int opened = HelperOpenResult(done[0]); opened != 0) return undo(opened);
  return std::make_unique<HelperAppender>(lines[0], done[0], report, ApplyFileNameRule(name));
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

namespace {

// The code of a failed operation on `name`, given whole in *failure when asked for.
int Failure(int native, const char* operation, std::string_view name, SystemError* failure) {
  const SystemError error{SystemErrorFromErrno(native), native, operation, ApplyFileNameRule(name)};
  if (failure != nullptr) *failure = error;
  return error.code;
}

int RenameFailure(int native, std::string_view to, SystemError* failure) {
  return Failure(native, "rename", to, failure);
}

}  // namespace

int RemoveFile(std::string_view name, SystemError* failure) {
  const std::string path = HostPath(name);
  if (Inject(Call::kRemove).fail || ::unlink(path.c_str()) != 0) {
    return Failure(errno, "remove", name, failure);
  }
  return 0;
}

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

int MakeDirectory(std::string_view name, SystemError* failure) {
  const std::string path = HostPath(name);
  return ::mkdir(path.c_str(), 0777) == 0 ? 0 : Failure(errno, "make directory", name, failure);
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

int ReplaceFileContents(std::string_view name, std::string_view contents, Links links,
                        SystemError* failure) {
  std::string path = HostPath(name);
  if (path.empty()) {
    if (failure != nullptr) *failure = {system_error::kFileNotFound, 0, "save", std::string(name)};
    return system_error::kFileNotFound;
  }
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
  const int native = WriteBesideThenRename(path, contents, mode).error;
  return native == 0 ? 0 : Failure(native, "save", name, failure);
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
  size_t written = 0;
  const int failure =
      MoveAll(Call::kWrite, contents.size(), &written,
              [&](size_t done, size_t part) { return ::write(fd, contents.data() + done, part); });
  if (failure != 0) fail(failure == kNothingWritten ? EIO : failure, BesideStep::kWrite);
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
