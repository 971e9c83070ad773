// The working-directory helpers of temp_dir.h without mkdtemp or /tmp: the system's temporary
// directory (GetTempPath on Windows) and a new directory of a unique name in it.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>

#include "tests/support/temp_dir.h"

namespace testing_support {

ScopedWorkDir::ScopedWorkDir() {
  namespace fs = std::filesystem;
  std::random_device random;
  std::mt19937_64 generator(
      random() ^
      static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  const fs::path base = fs::temp_directory_path();
  for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
    const fs::path candidate = base / ("scaletest-" + std::to_string(generator() % 1000000000));
    std::error_code error;
    if (fs::create_directory(candidate, error)) path_ = candidate.string();
  }
  if (path_.empty()) throw std::runtime_error("cannot make a temporary directory");
  previous_ = fs::current_path().string();
  fs::current_path(path_);
}

ScopedWorkDir::~ScopedWorkDir() {
  std::error_code ignored;
  std::filesystem::current_path(previous_, ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::string BuildDir() {
  const char* dir = std::getenv("SCALETEST_BUILD_DIR");
  return dir != nullptr ? dir : "build";
}

std::string SourceDir() {
  const char* dir = std::getenv("SCALETEST_SOURCE_DIR");
  return dir != nullptr ? dir : ".";
}

}  // namespace testing_support
