// The retry routines against another process, on the real clock: the pauses really pass.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "console/console.h"
#include "console/headless_presenter.h"
#include "platform/file_name.h"
#include "tables/net_use.h"
#include "tables/tables.h"
#include "tests/support/forked_child.h"
#include "tests/support/table_fixture.h"
#include "tests/support/time_bounds.h"

namespace {

using namespace tables;
using table_testing::ParameterFields;
using testing_support::ForkedChild;

class NetUseRealTime : public ::testing::Test {
 protected:
  NetUseRealTime() {
    platform::EnableFileNameRule();
    console::ResetConsoleForTests();
    console::SetPresenter(std::make_unique<console::HeadlessPresenter>());
    CloseAllTables();
    CREATE_TABLE("libramat", ParameterFields());
  }
  ~NetUseRealTime() override { CloseAllTables(); }

  static double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }

  testing_support::ScopedWorkDir dir_;
};

TEST_F(NetUseRealTime, AnExclusiveOpenGivesUpAfterAboutOneSecond) {
  ForkedChild other([](ForkedChild& child) {
    OPEN_TABLE("libramat", "par1", true);
    child.Signal();
    child.Wait();
    return std::string("held");
  });
  ASSERT_TRUE(other.Wait());
  SELECT_AREA(200);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(NET_USE("libramat", "par1", true, 1));
  const double seconds = SecondsSince(start);
  EXPECT_GE(seconds, 0.95);
  EXPECT_LT(seconds, 1.0 + testing_support::kHangSlackMs / 1000.0);
  EXPECT_FALSE(AREA_USED());
  other.Signal();
  EXPECT_EQ(other.Result(), "held");
}

TEST_F(NetUseRealTime, ARecordLockHeldElsewhereIsRetriedForTheGivenTime) {
  ForkedChild other([](ForkedChild& child) {
    OPEN_TABLE("libramat", "par1", true);
    APPEND_BLANK();  // record 1, locked until told
    child.Signal();
    child.Wait();
    return std::string("held");
  });
  ASSERT_TRUE(other.Wait());
  ASSERT_TRUE(NET_USE("libramat", "par1", false, 1));
  GO_TOP();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(REC_LOCK(1));
  const double seconds = SecondsSince(start);
  EXPECT_GE(seconds, 0.95);
  EXPECT_LT(seconds, 1.0 + testing_support::kHangSlackMs / 1000.0);
  other.Signal();
  EXPECT_EQ(other.Result(), "held");
  EXPECT_TRUE(REC_LOCK(1));  // the other process is gone, and its lock with it
}

}  // namespace
