/*
 * Gives a test its own directory under /tmp as the current one and undoes both on destruction. The
 * current directory belongs to the whole process, so objects that overlap must end in reverse
 * order of their making.
 */
#include "tests/support/temp_dir.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace testing_support {

ScopedWorkDir::ScopedWorkDir() {
  char pattern[] = "/tmp/scaletest-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  // mkdtemp has replaced the X's in place; pattern now names the new directory.
  path_ = pattern;
  previous_ = std::filesystem::current_path().string();
  std::filesystem::current_path(path_);
}

ScopedWorkDir::~ScopedWorkDir() {
  std::error_code ignored;
  // Step out first, so the process does not stay in a removed directory.
  std::filesystem::current_path(previous_, ignored);
  // Make everything removable first: some tests take away write permission.
  for (auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored)) {
    std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
  }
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
