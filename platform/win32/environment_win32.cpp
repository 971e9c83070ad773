/*
 * Reads environment variables and the current folder by asking Windows for the size first, then
 * for the text, converting between code page 852 and UTF-16.
 */
#include <windows.h>

#include "platform/environment.h"
#include "win32_util.h"

namespace platform {

std::optional<std::string> GetEnvironment(std::string_view name) {
  const std::wstring wide_name = win32::WideFrom852(name);
  const DWORD needed = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (needed == 0) return std::nullopt;
  std::wstring value(needed, L'\0');
  const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), value.data(), needed);
  // The size counts the closing null, the length does not: "abc" gives needed 4, then length 3.
  if (length >= needed) return std::nullopt;  // changed meanwhile
  value.resize(length);
  return win32::Cp852FromWide(value);
}

std::string CurrentFolder() {
  const DWORD needed = GetCurrentDirectoryW(0, nullptr);
  // Failure shows as an empty string.
  if (needed == 0) return std::string();
  std::wstring folder(needed, L'\0');
  const DWORD length = GetCurrentDirectoryW(needed, folder.data());
  if (length == 0 || length >= needed) return std::string();  // changed meanwhile
  folder.resize(length);
  return win32::Cp852FromWide(folder);
}

}  // namespace platform
