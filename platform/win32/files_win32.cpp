// Files on Windows. Opens share reading, writing and deleting with everybody: who may open a
// table beside whom is decided by the sharing-mode byte lock, which Linux stations see too, and
// other programs must be able to rename over a file we hold (the atomic vat.ini rewrite).
// Positioned reads and writes keep the file position, as pread and pwrite do.
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/files.h"
#include "platform/wait_hook.h"
#include "platform/win32/win32_util.h"

namespace platform {
namespace {

using win32::ErrnoFromWindows;
using win32::HandleOf;
using win32::WidePath;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// A rename over a file that another program holds open without delete sharing is refused for as
// long as it keeps it open; it is tried again for this long before the save is reported failed.
constexpr int kReplaceRetryMs = 2000;
constexpr int kReplaceRetryStepMs = 50;

int LastErrno() { return ErrnoFromWindows(GetLastError()); }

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

}  // namespace

File::~File() { Close(); }

File::File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)), error_(other.error_) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    error_ = other.error_;
  }
  return *this;
}

File File::Open(std::string_view name, const OpenFlags& flags) {
  const std::wstring path = WidePath(name);
  File failed;
  if (path.empty()) {
    failed.error_ = ENOENT;
    return failed;
  }
  DWORD access = 0;
  if (flags.read || !flags.write) access |= GENERIC_READ;
  if (flags.write) access |= GENERIC_WRITE;
  HANDLE handle = CreateFileW(path.c_str(), access, kShareAll, nullptr, Disposition(flags),
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    failed.error_ = LastErrno();
    return failed;
  }
  if (!win32::HandleFitsSlot(reinterpret_cast<uintptr_t>(handle))) {
    CloseHandle(handle);
    failed.error_ = EMFILE;
    return failed;
  }
  return File(win32::SlotOf(handle));
}

int64_t File::ReadAt(void* buffer, size_t length, int64_t offset) {
  HANDLE handle = HandleOf(fd_);
  int64_t kept = 0;
  if (!GetPointer(handle, &kept)) {
    error_ = LastErrno();
    return -1;
  }
  size_t done = 0;
  int64_t result = 0;
  while (done < length) {
    OVERLAPPED at = At(offset + static_cast<int64_t>(done));
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(length - done, 1u << 30));
    DWORD got = 0;
    if (!ReadFile(handle, static_cast<char*>(buffer) + done, chunk, &got, &at)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      error_ = LastErrno();
      result = -1;
      break;
    }
    if (got == 0) break;
    done += got;
  }
  SetPointer(handle, kept);
  return result < 0 ? -1 : static_cast<int64_t>(done);
}

int64_t File::WriteAt(const void* buffer, size_t length, int64_t offset) {
  HANDLE handle = HandleOf(fd_);
  int64_t kept = 0;
  if (!GetPointer(handle, &kept)) {
    error_ = LastErrno();
    return -1;
  }
  size_t done = 0;
  int64_t result = 0;
  while (done < length) {
    OVERLAPPED at = At(offset + static_cast<int64_t>(done));
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(length - done, 1u << 30));
    DWORD put = 0;
    if (!WriteFile(handle, static_cast<const char*>(buffer) + done, chunk, &put, &at) || put == 0) {
      error_ = put == 0 && GetLastError() == ERROR_SUCCESS ? ENOSPC : LastErrno();
      result = -1;
      break;
    }
    done += put;
  }
  SetPointer(handle, kept);
  return result < 0 ? -1 : static_cast<int64_t>(done);
}

int64_t File::Read(void* buffer, size_t length) {
  size_t done = 0;
  while (done < length) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(length - done, 1u << 30));
    DWORD got = 0;
    if (!ReadFile(HandleOf(fd_), static_cast<char*>(buffer) + done, chunk, &got, nullptr)) {
      error_ = LastErrno();
      return -1;
    }
    if (got == 0) break;
    done += got;
  }
  return static_cast<int64_t>(done);
}

int64_t File::Write(const void* buffer, size_t length) {
  size_t done = 0;
  while (done < length) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(length - done, 1u << 30));
    DWORD put = 0;
    if (!WriteFile(HandleOf(fd_), static_cast<const char*>(buffer) + done, chunk, &put, nullptr) ||
        put == 0) {
      error_ = put == 0 && GetLastError() == ERROR_SUCCESS ? ENOSPC : LastErrno();
      return -1;
    }
    done += put;
  }
  return static_cast<int64_t>(done);
}

int64_t File::Seek(int64_t offset) {
  if (!SetPointer(HandleOf(fd_), offset)) {
    error_ = LastErrno();
    return -1;
  }
  return offset;
}

int64_t File::SeekEnd() {
  LARGE_INTEGER zero = {};
  LARGE_INTEGER now = {};
  if (!SetFilePointerEx(HandleOf(fd_), zero, &now, FILE_END)) {
    error_ = LastErrno();
    return -1;
  }
  return now.QuadPart;
}

int64_t File::Position() {
  int64_t position = 0;
  if (!GetPointer(HandleOf(fd_), &position)) {
    error_ = LastErrno();
    return -1;
  }
  return position;
}

int64_t File::Size() {
  LARGE_INTEGER size = {};
  if (!GetFileSizeEx(HandleOf(fd_), &size)) {
    error_ = LastErrno();
    return -1;
  }
  return size.QuadPart;
}

bool File::Truncate(int64_t length) {
  HANDLE handle = HandleOf(fd_);
  int64_t kept = 0;
  if (!GetPointer(handle, &kept) || !SetPointer(handle, length) || !SetEndOfFile(handle)) {
    error_ = LastErrno();
    return false;
  }
  SetPointer(handle, kept);
  return true;
}

bool File::Sync() {
  if (!FlushFileBuffers(HandleOf(fd_))) {
    error_ = LastErrno();
    return false;
  }
  return true;
}

bool File::Lock(int64_t start, int64_t length, LockKind kind, bool wait) {
  DWORD flags = kind == LockKind::kExclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0;
  if (!wait) flags |= LOCKFILE_FAIL_IMMEDIATELY;
  OVERLAPPED at = At(start);
  const uint64_t bytes = static_cast<uint64_t>(length);
  if (wait) BeforeWait();
  if (!LockFileEx(HandleOf(fd_), flags, 0, static_cast<DWORD>(bytes & 0xFFFFFFFFu),
                  static_cast<DWORD>(bytes >> 32), &at)) {
    error_ = LastErrno();
    return false;
  }
  return true;
}

bool File::Unlock(int64_t start, int64_t length) {
  OVERLAPPED at = At(start);
  const uint64_t bytes = static_cast<uint64_t>(length);
  if (!UnlockFileEx(HandleOf(fd_), 0, static_cast<DWORD>(bytes & 0xFFFFFFFFu),
                    static_cast<DWORD>(bytes >> 32), &at)) {
    error_ = LastErrno();
    return false;
  }
  return true;
}

void File::Close() {
  if (fd_ >= 0) {
    CloseHandle(HandleOf(fd_));
    fd_ = -1;
  }
}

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

int RemoveFile(std::string_view name) {
  return DeleteFileW(WidePath(name).c_str()) ? 0 : LastErrno();
}

int RenameFile(std::string_view from, std::string_view to) {
  // Without MOVEFILE_REPLACE_EXISTING an existing target is refused, as the suite expects.
  return MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(), 0) ? 0 : LastErrno();
}

int MakeDirectory(std::string_view name) {
  return CreateDirectoryW(WidePath(name).c_str(), nullptr) ? 0 : LastErrno();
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
  const std::wstring path = WidePath(name);
  if (path.empty()) return ENOENT;
  const std::wstring temporary = path + L".tmp-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                 std::to_wstring(GetTickCount64());
  HANDLE handle = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LastErrno();
  int failure = 0;
  size_t done = 0;
  while (failure == 0 && done < contents.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(contents.size() - done, 1u << 30));
    DWORD put = 0;
    if (!WriteFile(handle, contents.data() + done, chunk, &put, nullptr) || put == 0) {
      failure = put == 0 && GetLastError() == ERROR_SUCCESS ? ENOSPC : LastErrno();
    }
    done += put;
  }
  if (failure == 0 && !FlushFileBuffers(handle)) failure = LastErrno();
  if (!CloseHandle(handle) && failure == 0) failure = LastErrno();
  for (int waited = 0; failure == 0; waited += kReplaceRetryStepMs) {
    if (MoveFileExW(temporary.c_str(), path.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      break;
    }
    const DWORD code = GetLastError();
    const bool held = code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION;
    if (!held || waited >= kReplaceRetryMs) failure = ErrnoFromWindows(code);
    if (failure == 0) Sleep(kReplaceRetryStepMs);
  }
  if (failure != 0) DeleteFileW(temporary.c_str());
  return failure;
}

}  // namespace platform
