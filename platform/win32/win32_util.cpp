#include "platform/win32/win32_util.h"

#include <cerrno>
#include <climits>

#include "platform/file_name.h"

namespace platform::win32 {
namespace {

constexpr UINT kCodePage = 852;

}  // namespace

bool HandleFitsSlot(uintptr_t value) { return value <= static_cast<uintptr_t>(INT_MAX); }

int SlotOf(HANDLE handle) { return static_cast<int>(reinterpret_cast<uintptr_t>(handle)); }

HANDLE HandleOf(int slot) {
  return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(static_cast<unsigned>(slot)));
}

int ErrnoFromWindows(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return ENOENT;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_SHARING_VIOLATION:
      return EACCES;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_LOCK_VIOLATION:
    case ERROR_IO_PENDING:
      return EAGAIN;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_INVALID_PARAMETER:
      return EINVAL;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    default:
      break;
  }
  // Anything else keeps its Windows number, the code the user should see, unless that number is
  // also an error number the table layer translates (ERROR_NOT_READY is 21, EISDIR too, which
  // would read as "access denied" and then as "busy"): those are moved out of that range.
  const int number = static_cast<int>(code);
  switch (number) {
    case ENOENT:
    case ENOTDIR:
    case EMFILE:
    case ENFILE:
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case EBADF:
    case ENOMEM:
    case EAGAIN:
    case EEXIST:
    case ENOSPC:
    case EIO:
      return kUntranslatedBase + number;
    default:
      return number;
  }
}

std::wstring WideFrom852(std::string_view text) {
  if (text.empty()) return {};
  const int length = static_cast<int>(text.size());
  const int needed = MultiByteToWideChar(kCodePage, 0, text.data(), length, nullptr, 0);
  std::wstring wide(static_cast<size_t>(needed > 0 ? needed : 0), L'\0');
  if (needed > 0) MultiByteToWideChar(kCodePage, 0, text.data(), length, wide.data(), needed);
  return wide;
}

std::string Cp852FromWide(std::wstring_view text) {
  if (text.empty()) return {};
  const int length = static_cast<int>(text.size());
  const int needed =
      WideCharToMultiByte(kCodePage, 0, text.data(), length, nullptr, 0, "?", nullptr);
  std::string narrow(static_cast<size_t>(needed > 0 ? needed : 0), '\0');
  if (needed > 0) {
    WideCharToMultiByte(kCodePage, 0, text.data(), length, narrow.data(), needed, "?", nullptr);
  }
  return narrow;
}

std::wstring WidePath(std::string_view name) { return WideFrom852(HostPath(name)); }

}  // namespace platform::win32
