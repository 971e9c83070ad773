// The parts of files.h that need no system call of their own: object plumbing and whole-file
// reads, the same on every system.
#include "platform/files.h"

#include <chrono>
#include <thread>
#include <utility>

#include "platform/replace_retry.h"
#include "platform/whole_file.h"

namespace platform {

File::~File() { Close(); }

// Leaves the source with kNoHandle, so that two objects never own the same handle.
File::File(File&& other) noexcept
    : handle_(std::exchange(other.handle_, kNoHandle)),
      name_(std::move(other.name_)),
      error_(std::move(other.error_)) {}

File& File::operator=(File&& other) noexcept {
  // Without this test a self-move would close the very file it has to keep.
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, kNoHandle);
    name_ = std::move(other.name_);
    error_ = std::move(other.error_);
  }
  return *this;
}

void File::FailWithCode(const char* operation, int code) {
  error_ = SystemError{code, 0, operation, name_};
}

// Counts only the sleeps, not the time the attempts take. A failure with *held left false returns
// at once. With a step of 10 and a limit of 25, say, attempts run at 0, 10, 20 and 30, and the
// last result is returned.
int RetryWhileTargetHeld(const std::function<int(bool* held)>& attempt) {
  for (int waited = 0;; waited += kReplaceRetryStepMs) {
    bool held = false;
    const int result = attempt(&held);
    if (result == 0 || !held || waited >= kReplaceRetryMs) return result;
    std::this_thread::sleep_for(std::chrono::milliseconds(kReplaceRetryStepMs));
  }
}

// The size gathered so far doubles as the offset passed to read, so contents must start empty for
// offsets to match the file.
WholeRead ReadUpTo(std::string* contents, int64_t max_bytes, const ReadPart& read) {
  char chunk[65536];
  for (;;) {
    const int64_t n = read(chunk, sizeof chunk, static_cast<int64_t>(contents->size()));
    if (n < 0) return WholeRead::kFailed;
    if (n == 0) return WholeRead::kRead;
    contents->append(chunk, static_cast<size_t>(n));
    // Tested after appending, so contents may pass the bound by up to one chunk: with max_bytes
    // 100, a file of 100 bytes is read, one of 101 ends as kTooLarge.
    if (static_cast<int64_t>(contents->size()) > max_bytes) return WholeRead::kTooLarge;
  }
}

std::optional<std::string> ReadWholeFile(std::string_view name, int64_t max_bytes,
                                         SystemError* failure) {
  const auto failed = [failure](const SystemError& error) {
    if (failure != nullptr) *failure = error;
    return std::nullopt;
  };
  // Made by hand because no system call reports this failure, hence the 0 as the system's number.
  const SystemError too_large{system_error::kFileTooLarge, 0, "read", std::string(name)};
  File file = File::Open(name, OpenFlags{});
  if (!file.valid()) return failed(file.last_error());
  // The bound is checked again while reading, in case the file grows meanwhile.
  const int64_t size = file.Size();
  if (size < 0) return failed(file.last_error());
  if (size > max_bytes) return failed(too_large);
  std::string contents;
  // The offset goes unused, as Read carries on from the file's current position.
  switch (ReadUpTo(&contents, max_bytes, [&file](char* buffer, size_t length, int64_t) {
    return file.Read(buffer, length);
  })) {
    case WholeRead::kRead:
      return contents;
    case WholeRead::kFailed:
      return failed(file.last_error());
    case WholeRead::kTooLarge:
      break;
  }
  return failed(too_large);
}

}  // namespace platform
