// The operating system's handle inside a portable object (an open file, a serial device, a
// socket): wide enough for a POSIX descriptor, a Windows HANDLE and a Windows SOCKET alike. Only
// the back ends look inside; everything above platform/ sees the owning objects.
#pragma once

#include <cstdint>

namespace platform {

using NativeHandle = std::intptr_t;
// No handle: -1 is also INVALID_HANDLE_VALUE and INVALID_SOCKET on Windows.
constexpr NativeHandle kNoHandle = -1;

}  // namespace platform
