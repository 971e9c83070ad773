#include "tests/support/file_helpers.h"

#include <gtest/gtest.h>

#include "platform/file_name.h"
#include "platform/files.h"

namespace testing_support {
namespace {

class RuleOn : public ::testing::Environment {
 public:
  void SetUp() override { platform::EnableFileNameRule(); }
};

}  // namespace

void EnableFileNameRuleForAllTests() { ::testing::AddGlobalTestEnvironment(new RuleOn); }

void WriteFile(const std::string& name, const std::string& bytes) {
  ASSERT_EQ(platform::ReplaceFileContents(name, bytes), 0) << name;
}

std::string ReadFile(const std::string& name) {
  auto contents = platform::ReadWholeFile(name);
  return contents ? *contents : "<missing>";
}

}  // namespace testing_support
