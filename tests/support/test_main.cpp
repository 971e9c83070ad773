// The main of every GoogleTest binary: each test starts from a reset process, whether or not its
// fixture resets what it uses, so no test depends on what an earlier one left behind.
#include <gtest/gtest.h>

#include "tests/support/process_state.h"

namespace {

class ResetBeforeEachTest : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    testing_support::ResetProcessStateForTests();
  }
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new ResetBeforeEachTest);
  return RUN_ALL_TESTS();
}
