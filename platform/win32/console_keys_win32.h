// Key records of the Windows console turned into the bytes an xterm sends for the same key, so
// that the console's one key decoder serves both systems: arrows and editing keys as CSI
// sequences (with the xterm modifier parameter), Backspace as DEL and Ctrl+Backspace as ^H,
// Shift+Tab as CSI Z, characters as UTF-8. Pure, so recorded input can be replayed in tests.
#pragma once

#include <windows.h>

#include <string>

namespace platform::win32 {

// The bytes for one input record; empty for key releases, lone modifier keys and other records.
std::string BytesForKeyRecord(const KEY_EVENT_RECORD& key);

}  // namespace platform::win32
