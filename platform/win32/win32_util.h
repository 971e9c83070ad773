// Shared by the Windows back end: handles kept in the portable headers' int slots, the mapping of
// Windows error codes to the error numbers the portable code reads today, and the conversion of
// names and texts between the suite's code page 852 and the UTF-16 that Windows calls take.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::win32 {

// Kernel handles (files, devices, sockets) carry only 32 significant bits, so that 32- and 64-bit
// processes can share them; the portable objects keep them in an int until they hold a handle
// type of their own. A value that does not fit is refused rather than cut.
bool HandleFitsSlot(uintptr_t value);
int SlotOf(HANDLE handle);
HANDLE HandleOf(int slot);

// The error number (errno names) that the portable code maps to the suite's codes. A Windows code
// without an equivalent is passed on as itself, or as kUntranslatedBase + itself where its number
// would be taken for another failure: never silent, never a wrong "busy".
constexpr int kUntranslatedBase = 0x10000;
int ErrnoFromWindows(DWORD code);

// Code page 852 <-> UTF-16. A byte that has no character (none in 852) or a character outside
// the code page becomes "?" on the way back.
std::wstring WideFrom852(std::string_view text);
std::string Cp852FromWide(std::wstring_view text);

// The wide path Windows opens for a name of the suite: the file-name rule, then code page 852.
std::wstring WidePath(std::string_view name);

}  // namespace platform::win32
