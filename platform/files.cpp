// The parts of files.h that need no system call of their own: object plumbing and whole-file
// reads, the same on every system.
#include "platform/files.h"

#include <chrono>
#include <thread>
#include <utility>

#include "platform/replace_retry.h"

namespace platform {

File::~File() { Close(); }

File::File(File&& other) noexcept
    : handle_(std::exchange(other.handle_, kNoHandle)),
      name_(std::move(other.name_)),
      error_(std::move(other.error_)) {}

File& File::operator=(File&& other) noexcept {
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

int RetryWhileTargetHeld(const std::function<int(bool* held)>& attempt) {
  for (int waited = 0;; waited += kReplaceRetryStepMs) {
    bool held = false;
    const int result = attempt(&held);
    if (result == 0 || !held || waited >= kReplaceRetryMs) return result;
    std::this_thread::sleep_for(std::chrono::milliseconds(kReplaceRetryStepMs));
  }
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

}  // namespace platform
