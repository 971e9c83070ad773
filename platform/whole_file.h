// The one loop that reads a whole small file, for every reader in platform/ whatever opened the
// file: by name (files.h), through a descriptor already held, or a system file read as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace platform {

enum class WholeRead { kRead, kFailed, kTooLarge };

// Reads from the start to the end into *contents, stopping once it holds more than max_bytes.
// read(buffer, length, offset) returns the bytes read, 0 at the end, or -1 on a failure, which the
// reader keeps. *contents holds what was read in every case.
using ReadPart = std::function<int64_t(char* buffer, size_t length, int64_t offset)>;
WholeRead ReadUpTo(std::string* contents, int64_t max_bytes, const ReadPart& read);

}  // namespace platform
