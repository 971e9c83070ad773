// Shared by the Windows back end: Windows error codes as the suite's system codes, and the
// conversion of names and texts between the suite's code page 852 and the UTF-16 that Windows
// calls take.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::win32 {

// The suite's system code (system_error.h) for a Windows error code. They are one numbering: only
// synonyms are folded into the suite's code, and a failure that reports no code at all becomes a
// general failure, never success.
int SystemErrorFromWindows(DWORD code);
// The same for GetLastError().
int LastSystemError();

// Code page 852 <-> UTF-16. A byte that has no character (none in 852) or a character outside
// the code page becomes "?" on the way back.
std::wstring WideFrom852(std::string_view text);
std::string Cp852FromWide(std::wstring_view text);

// The wide path Windows opens for a name of the suite: the file-name rule, then code page 852.
std::wstring WidePath(std::string_view name);

}  // namespace platform::win32
