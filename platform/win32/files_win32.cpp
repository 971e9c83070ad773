// Files on Windows. Opens share reading, writing and deleting with everybody unless the caller
// denies others (share mode 0, which the suite's Windows programs see): who may open a table
// beside whom is otherwise decided by the sharing-mode byte lock, which Linux stations see too,
// and other programs must be able to rename over a file we hold (the atomic vat.ini rewrite).
// Positioned reads and writes keep the file position, as pread and pwrite do.
//
// Every call goes through the fault-injection seam first (fault_injection::Inject), at the same
// points as on POSIX, and every failure leaves as the suite's system code (File::Fail keeps
// GetLastError's number beside it).
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <utility>

#include "console_events_win32.h"
#include "platform/deadline.h"
#include "platform/fault_seam.h"
#include "platform/file_name.h"
#include "platform/files.h"
#include "platform/replace_retry.h"
#include "platform/system_error.h"
#include "platform/wait_hook.h"
#include "win32_util.h"

namespace platform {
namespace {

using fault_injection::Call;
using fault_injection::Inject;
using win32::LastSystemError;
using win32::WidePath;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// A waiting LockFileEx cannot be interrupted (wine's even polls the holder itself), so a lock
// wait asks without waiting and sleeps on the stop event between tries.
constexpr DWORD kLockRetryMs = 10;
constexpr DWORD kChunk = 1u << 30;

HANDLE HandleOf(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

OVERLAPPED At(int64_t offset) {
  OVERLAPPED overlapped = {};
  overlapped.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset) & 0xFFFFFFFFu);
  overlapped.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  return overlapped;
}

bool GetPointer(HANDLE handle, int64_t* position) {
  LARGE_INTEGER zero = {};
  LARGE_INTEGER now = {};
  if (!SetFilePointerEx(handle, zero, &now, FILE_CURRENT)) return false;
  *position = now.QuadPart;
  return true;
}

bool SetPointer(HANDLE handle, int64_t position, DWORD method = FILE_BEGIN) {
  LARGE_INTEGER to = {};
  to.QuadPart = position;
  return SetFilePointerEx(handle, to, nullptr, method) != 0;
}

DWORD Disposition(const OpenFlags& flags) {
  if (flags.create && flags.must_not_exist) return CREATE_NEW;
  if (flags.create && flags.truncate) return CREATE_ALWAYS;
  if (flags.create) return OPEN_ALWAYS;
  if (flags.truncate) return TRUNCATE_EXISTING;
  return OPEN_EXISTING;
}

// Reads up to length bytes at the offset, or at the position when offset < 0. The byte count, or
// -1 with GetLastError set.
int64_t ReadSome(HANDLE handle, char* buffer, size_t length, int64_t offset) {
  size_t done = 0;
  while (done < length) {
    const fault_injection::Effect injection =
        Inject(Call::kRead, std::min<size_t>(length - done, kChunk));
    OVERLAPPED at = At(offset + static_cast<int64_t>(done));
    DWORD got = 0;
    if (injection.fail || !ReadFile(handle, buffer + done, static_cast<DWORD>(injection.length),
                                    &got, offset >= 0 ? &at : nullptr)) {
      if (!injection.fail && GetLastError() == ERROR_HANDLE_EOF) break;
      return -1;
    }
    if (got == 0) break;
    done += got;
  }
  return static_cast<int64_t>(done);
}

// The same for writes; a write that moved nothing without a code of its own is a full disk.
int64_t WriteSome(HANDLE handle, const char* buffer, size_t length, int64_t offset) {
  size_t done = 0;
  while (done < length) {
    const fault_injection::Effect injection =
        Inject(Call::kWrite, std::min<size_t>(length - done, kChunk));
    OVERLAPPED at = At(offset + static_cast<int64_t>(done));
    DWORD put = 0;
    if (injection.fail ||
        !WriteFile(handle, buffer + done, static_cast<DWORD>(injection.length), &put,
                   offset >= 0 ? &at : nullptr) ||
        put == 0) {
      if (!injection.fail && put == 0 && GetLastError() == ERROR_SUCCESS) {
        SetLastError(ERROR_DISK_FULL);
      }
      return -1;
    }
    done += put;
  }
  return static_cast<int64_t>(done);
}

// Moves a file over another, tried again while a holder keeps the target open without delete
// sharing (replace_retry.h). 0 or the system code.
int MoveReplacing(const std::wstring& from, const std::wstring& to, DWORD* native = nullptr) {
  return RetryWhileTargetHeld([&](bool* held) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return 0;
    }
    const DWORD code = GetLastError();
    if (native != nullptr) *native = code;
    *held = code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION;
    return win32::SystemErrorFromWindows(code);
  });
}

}  // namespace

// The back end's half of the fault seam, in the test build only.
#ifdef SCALETEST_TEST_SEAMS
namespace fault_injection {

void EndProcessAtOnce() {
  TerminateProcess(GetCurrentProcess(), 9);
  std::abort();  // not reached: the process ends inside TerminateProcess
}

void SetNativeError(int native) { SetLastError(static_cast<DWORD>(native)); }

}  // namespace fault_injection
#endif

void File::Fail(const char* operation, int native) {
  error_ = SystemError{win32::SystemErrorFromWindows(static_cast<DWORD>(native)), native, operation,
                       name_};
}

File File::Open(std::string_view name, const OpenFlags& flags) {
  const std::wstring path = WidePath(name);
  File failed(kNoHandle, ApplyFileNameRule(name));
  if (path.empty()) {
    failed.Fail("open", ERROR_FILE_NOT_FOUND);
    return failed;
  }
  if (Inject(Call::kOpen).fail) {
    failed.Fail("open", GetLastError());
    return failed;
  }
  DWORD access = 0;
  if (flags.read || !flags.write) access |= GENERIC_READ;
  // Append data without write data: every write goes to the end of the file, whatever offset.
  if (flags.write) access |= flags.append ? FILE_APPEND_DATA | SYNCHRONIZE : GENERIC_WRITE;
  const DWORD attributes =
      FILE_ATTRIBUTE_NORMAL | (flags.no_follow ? FILE_FLAG_OPEN_REPARSE_POINT : DWORD{0});
  HANDLE handle = CreateFileW(path.c_str(), access, flags.deny_others ? 0 : kShareAll, nullptr,
                              Disposition(flags), attributes, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    failed.Fail("open", GetLastError());
    return failed;
  }
  // A link (a reparse point) opened as itself is not the file it leads to: refused.
  BY_HANDLE_FILE_INFORMATION info;
  if (flags.no_follow && GetFileInformationByHandle(handle, &info) &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    CloseHandle(handle);
    failed.Fail("open", ERROR_ACCESS_DENIED);
    return failed;
  }
  // Only files on a disk: a pipe or a device ("\\.\pipe\x", "con") is refused without a wait.
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    failed.FailWithCode("open", system_error::kBadFileType);
    return failed;
  }
  failed.handle_ = reinterpret_cast<std::intptr_t>(handle);
  return failed;
}

// Windows has no file without a name: callers make theirs under its name instead.
File File::CreateHidden(std::string_view beside) {
  File none(kNoHandle, ApplyFileNameRule(beside));
  none.FailWithCode("create", system_error::kInvalidParameter);
  return none;
}

int File::Publish(std::string_view /*name*/) { return system_error::kInvalidParameter; }

int64_t File::ReadAt(void* buffer, size_t length, int64_t offset) {
  HANDLE handle = HandleOf(handle_);
  int64_t kept = 0;
  if (!GetPointer(handle, &kept)) {
    Fail("read", GetLastError());
    return -1;
  }
  const int64_t result = ReadSome(handle, static_cast<char*>(buffer), length, offset);
  if (result < 0) Fail("read", GetLastError());
  SetPointer(handle, kept);
  return result;
}

int64_t File::WriteAt(const void* buffer, size_t length, int64_t offset) {
  HANDLE handle = HandleOf(handle_);
  int64_t kept = 0;
  if (!GetPointer(handle, &kept)) {
    Fail("write", GetLastError());
    return -1;
  }
  const int64_t result = WriteSome(handle, static_cast<const char*>(buffer), length, offset);
  if (result < 0) Fail("write", GetLastError());
  SetPointer(handle, kept);
  return result;
}

int64_t File::Read(void* buffer, size_t length) {
  const int64_t result = ReadSome(HandleOf(handle_), static_cast<char*>(buffer), length, -1);
  if (result < 0) Fail("read", GetLastError());
  return result;
}

int64_t File::Write(const void* buffer, size_t length) {
  const int64_t result = WriteSome(HandleOf(handle_), static_cast<const char*>(buffer), length, -1);
  if (result < 0) Fail("write", GetLastError());
  return result;
}

int64_t File::Seek(int64_t offset) {
  if (!SetPointer(HandleOf(handle_), offset)) {
    Fail("seek", GetLastError());
    return -1;
  }
  return offset;
}

int64_t File::SeekEnd() {
  LARGE_INTEGER zero = {};
  LARGE_INTEGER now = {};
  if (!SetFilePointerEx(HandleOf(handle_), zero, &now, FILE_END)) {
    Fail("seek", GetLastError());
    return -1;
  }
  return now.QuadPart;
}

int64_t File::Position() {
  int64_t position = 0;
  if (!GetPointer(HandleOf(handle_), &position)) {
    Fail("seek", GetLastError());
    return -1;
  }
  return position;
}

int64_t File::Size() {
  LARGE_INTEGER size = {};
  if (!GetFileSizeEx(HandleOf(handle_), &size)) {
    Fail("size", GetLastError());
    return -1;
  }
  return size.QuadPart;
}

bool File::Truncate(int64_t length) {
  HANDLE handle = HandleOf(handle_);
  int64_t kept = 0;
  if (Inject(Call::kTruncate).fail || !GetPointer(handle, &kept) || !SetPointer(handle, length) ||
      !SetEndOfFile(handle)) {
    Fail("truncate", GetLastError());
    return false;
  }
  SetPointer(handle, kept);
  return true;
}

bool File::Sync() {
  if (Inject(Call::kSync).fail || !FlushFileBuffers(HandleOf(handle_))) {
    Fail("sync", GetLastError());
    return false;
  }
  return true;
}

bool File::LockWithin(int64_t start, int64_t length, LockKind kind, int64_t wait_ms) {
  const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY |
                      (kind == LockKind::kExclusive ? LOCKFILE_EXCLUSIVE_LOCK : DWORD{0});
  const uint64_t bytes = static_cast<uint64_t>(length);
  const auto try_lock = [&] {
    OVERLAPPED at = At(start);
    return LockFileEx(HandleOf(handle_), flags, 0, static_cast<DWORD>(bytes & 0xFFFFFFFFu),
                      static_cast<DWORD>(bytes >> 32), &at) != 0;
  };
  if (Inject(Call::kLock).fail) {
    Fail("lock", GetLastError());
    return false;
  }
  if (try_lock()) return true;
  Fail("lock", GetLastError());
  if (error_.code != system_error::kLockViolation || wait_ms == kNoWait) return false;

  win32::WatchConsoleEvents();
  const HANDLE stop = win32::StopEvent();
  const Deadline deadline = Deadline::In(wait_ms);
  BeforeWait();
  for (;;) {
    DWORD step = kLockRetryMs;
    if (!deadline.never()) {
      if (deadline.Passed()) break;
      step = static_cast<DWORD>(std::min<int64_t>(step, deadline.RemainingMs()));
    }
    if (WaitForSingleObject(stop, step) == WAIT_OBJECT_0) {
      Fail("lock", ERROR_OPERATION_ABORTED);
      return false;
    }
    if (try_lock()) return true;
    Fail("lock", GetLastError());
    if (error_.code != system_error::kLockViolation) return false;
  }
  Fail("lock", ERROR_LOCK_VIOLATION);
  return false;
}

bool File::Unlock(int64_t start, int64_t length) {
  OVERLAPPED at = At(start);
  const uint64_t bytes = static_cast<uint64_t>(length);
  if (!UnlockFileEx(HandleOf(handle_), 0, static_cast<DWORD>(bytes & 0xFFFFFFFFu),
                    static_cast<DWORD>(bytes >> 32), &at)) {
    Fail("unlock", GetLastError());
    return false;
  }
  return true;
}

bool File::Close() {
  if (handle_ == kNoHandle) return true;
  HANDLE handle = HandleOf(std::exchange(handle_, kNoHandle));
  // The handle is gone whatever CloseHandle reports; a failure only tells that data was lost.
  const bool injected = Inject(Call::kClose).fail;
  const DWORD injected_error = injected ? GetLastError() : 0;
  if (!CloseHandle(handle) || injected) {
    Fail("close", injected ? injected_error : GetLastError());
    return false;
  }
  return true;
}

bool File::IsAt(std::string_view name) {
  BY_HANDLE_FILE_INFORMATION mine;
  if (!GetFileInformationByHandle(HandleOf(handle_), &mine)) {
    Fail("check", GetLastError());
    return false;
  }
  const std::wstring path = WidePath(name);
  if (path.empty()) return false;
  HANDLE there = CreateFileW(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (there == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION theirs;
  const bool known = GetFileInformationByHandle(there, &theirs) != 0;
  CloseHandle(there);
  return known && mine.dwVolumeSerialNumber == theirs.dwVolumeSerialNumber &&
         mine.nFileIndexHigh == theirs.nFileIndexHigh && mine.nFileIndexLow == theirs.nFileIndexLow;
}

namespace {

// Windows writes the lines in the calling thread, which bounds its own wait for them.
class FileAppender final : public LineAppender {
 public:
  explicit FileAppender(File file) : file_(std::move(file)) {}

  bool Append(std::string_view lines) override {
    if (file_.Write(lines.data(), lines.size()) != static_cast<int64_t>(lines.size())) {
      error_ = file_.last_error();
      return false;
    }
    lines_ += std::count(lines.begin(), lines.end(), '\n');
    return true;
  }
  int64_t LinesWritten() const override { return lines_.load(); }
  End Finish(int64_t /*wait_ms*/) override {
    if (file_.Close()) return End::kWritten;
    error_ = file_.last_error();
    return End::kFailed;
  }
  const SystemError& last_error() const override { return error_; }

 private:
  File file_;
  std::atomic<int64_t> lines_{0};
  SystemError error_;
};

}  // namespace

std::unique_ptr<LineAppender> LineAppender::Open(std::string_view name, SystemError* error) {
  OpenFlags flags;
  flags.read = false;
  flags.write = true;
  flags.create = true;
  flags.append = true;
  File file = File::Open(name, flags);
  if (!file.valid()) {
    *error = file.last_error();
    return nullptr;
  }
  return std::make_unique<FileAppender>(std::move(file));
}

bool FileNamesIgnoreCase() { return true; }

FileKind KindOf(std::string_view name) {
  const std::wstring path = WidePath(name);
  if (path.empty()) return FileKind::kMissing;
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return FileKind::kMissing;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return FileKind::kDirectory;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return FileKind::kOther;
  return FileKind::kRegular;
}

bool Exists(std::string_view name) { return KindOf(name) != FileKind::kMissing; }

bool IsRegularFile(std::string_view name) { return KindOf(name) == FileKind::kRegular; }

bool IsLink(std::string_view name) {
  const std::wstring path = WidePath(name);
  if (path.empty()) return false;
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

namespace {

// The code of a failed operation on `name`, given whole in *failure when asked for.
int Failure(DWORD native, const char* operation, std::string_view name, SystemError* failure) {
  const SystemError error{win32::SystemErrorFromWindows(native), static_cast<int>(native),
                          operation, ApplyFileNameRule(name)};
  if (failure != nullptr) *failure = error;
  return error.code;
}

int RenameFailure(DWORD native, std::string_view to, SystemError* failure) {
  return Failure(native, "rename", to, failure);
}

}  // namespace

int RemoveFile(std::string_view name, SystemError* failure) {
  if (Inject(Call::kRemove).fail || !DeleteFileW(WidePath(name).c_str())) {
    return Failure(GetLastError(), "remove", name, failure);
  }
  return 0;
}

int RenameFile(std::string_view from, std::string_view to, SystemError* failure) {
  if (Inject(Call::kRename).fail) return RenameFailure(GetLastError(), to, failure);
  // Without MOVEFILE_REPLACE_EXISTING an existing target is refused, as the suite expects.
  if (MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(), 0)) return 0;
  return RenameFailure(GetLastError(), to, failure);
}

int RenameReplacing(std::string_view from, std::string_view to, SystemError* failure) {
  if (Inject(Call::kRename).fail) return RenameFailure(GetLastError(), to, failure);
  DWORD native = 0;
  const int code = MoveReplacing(WidePath(from), WidePath(to), &native);
  return code == 0 ? 0 : RenameFailure(native, to, failure);
}

int MakeDirectory(std::string_view name, SystemError* failure) {
  if (CreateDirectoryW(WidePath(name).c_str(), nullptr)) return 0;
  return Failure(GetLastError(), "make directory", name, failure);
}

std::vector<std::string> ListDirectory(std::string_view directory) {
  std::wstring pattern = WidePath(directory);
  if (pattern.empty()) pattern = L".";
  pattern += L"\\*";
  std::vector<std::string> names;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring_view entry = found.cFileName;
    if (entry != L"." && entry != L"..") names.push_back(win32::Cp852FromWide(entry));
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return names;
}

// MoveFileEx replaces a link at the target name itself, so both ways of treating links end the
// same here: the name holds the new file.
int ReplaceFileContents(std::string_view name, std::string_view contents, Links /*links*/,
                        SystemError* failure) {
  const std::wstring path = WidePath(name);
  if (path.empty()) {
    if (failure != nullptr) *failure = {system_error::kFileNotFound, 0, "save", std::string(name)};
    return system_error::kFileNotFound;
  }
  const std::wstring temporary = path + L".tmp-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                 std::to_wstring(GetTickCount64());
  if (Inject(Call::kOpen).fail) return Failure(GetLastError(), "save", name, failure);
  HANDLE handle = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return Failure(GetLastError(), "save", name, failure);
  bool failed = false;
  DWORD native = 0;  // the first failure's
  const auto fail = [&failed, &native](DWORD error) {
    if (!failed) native = error;
    failed = true;
  };
  const bool written = WriteSome(handle, contents.data(), contents.size(), -1) >= 0;
  if (!written) fail(GetLastError());
  if (written && (Inject(Call::kSync).fail || !FlushFileBuffers(handle))) fail(GetLastError());
  const bool close_injected = Inject(Call::kClose).fail;
  const DWORD injected_error = close_injected ? GetLastError() : 0;
  if (!CloseHandle(handle)) fail(GetLastError());
  if (close_injected) fail(injected_error);
  if (!failed) {
    DWORD moved = 0;
    if (Inject(Call::kRename).fail) {
      fail(GetLastError());
    } else if (MoveReplacing(temporary, path, &moved) != 0) {
      fail(moved);
    }
  }
  if (!failed) return 0;
  DeleteFileW(temporary.c_str());
  return Failure(native, "save", name, failure);
}

}  // namespace platform
