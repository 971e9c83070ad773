/*
 * Turns Windows error numbers into system codes and readable words, and converts text between code
 * page 852 and UTF-16. Paths go through the host file-name rule before they are widened, and
 * system messages come back through the same narrowing as other text. A conversion that fails
 * gives an empty string, which the error texts answer with the bare number.
 */
#include "win32_util.h"

#include <string>

#include "platform/file_name.h"
#include "platform/system_error.h"

namespace platform::win32 {
namespace {

constexpr UINT kCodePage = 852;

}  // namespace

int SystemErrorFromWindows(DWORD code) {
  namespace se = system_error;
  switch (code) {
    case ERROR_SUCCESS:
      return se::kGeneralFailure;
    case ERROR_OUTOFMEMORY:
      return se::kNotEnoughMemory;
    case ERROR_ALREADY_EXISTS:
      return se::kFileExists;
    case ERROR_HANDLE_DISK_FULL:
      return se::kDiskFull;
    default:
      return static_cast<int>(code);
  }
}

// Call it straight after the failed call, since another Windows call may replace the thread's last
// error.
int LastSystemError() { return SystemErrorFromWindows(GetLastError()); }

std::wstring WideFrom852(std::string_view text) {
  if (text.empty()) return {};
  const int length = static_cast<int>(text.size());
  // The first call only measures. The length is passed explicitly, so text needs no terminating
  // zero and none is counted.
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

namespace platform {

std::string NativeErrorWords(int native) {
  wchar_t buffer[512];
  // Inserts are ignored because a message with %1 in it would ask for arguments that aren't given
  // here.
  const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, static_cast<DWORD>(native), 0, buffer,
                                      sizeof buffer / sizeof buffer[0], nullptr);
  std::string described = win32::Cp852FromWide(std::wstring_view(buffer, length));
  while (!described.empty() &&
         (described.back() == '\r' || described.back() == '\n' || described.back() == ' ')) {
    described.pop_back();
  }
  if (described.empty()) return "Windows error " + std::to_string(native);
  return described;
}

std::string NativeErrorText(int native) {
  const std::string words = NativeErrorWords(native);
  const std::string number = "Windows error " + std::to_string(native);
  // Gives "Windows error 5 (Access is denied.)", but the number only once when there are no words
  // for it.
  return words == number ? number : number + " (" + words + ")";
}

}  // namespace platform
