/*
 * Gives tests plain access to the disk through the standard library, and switches the file-name
 * rule on through a GoogleTest environment.
 */
#include "tests/support/file_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/file_name.h"

namespace testing_support {
namespace {

class RuleOn : public ::testing::Environment {
 public:
  void SetUp() override { platform::EnableFileNameRule(); }
};

}  // namespace

// GoogleTest owns and deletes the environment. Call this before RUN_ALL_TESTS, which runs its
// SetUp ahead of the first test.
void EnableFileNameRuleForAllTests() { ::testing::AddGlobalTestEnvironment(new RuleOn); }

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so the check below also catches a write that fails only then.
  file.close();
  ASSERT_TRUE(file) << "cannot write " << path;
}

std::string ReadFile(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return "<missing>";
  // A directory opens but reads as nothing.
  std::string contents;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) contents.append(buffer, n);
  std::fclose(file);
  return contents;
}

std::vector<std::string> NamesHere() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no fixed order; sorting lets tests compare the list directly.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace testing_support
