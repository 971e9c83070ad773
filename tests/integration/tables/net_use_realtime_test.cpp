// The retry routines against another process, on the real clock: the pauses really pass.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "console/console.h"
#include "platform/file_name.h"
#include "platform/files.h"
#include "tables/lock_protocol.h"
#include "tables/net_use.h"
#include "tables/tables.h"
#include "tests/support/forked_child.h"
#include "tests/support/headless_presenter.h"
#include "tests/support/table_fixture.h"
#include "tests/support/time_bounds.h"

namespace {

using namespace tables;
using table_testing::ParameterFields;
using testing_support::ForkedChild;

// dir_ is constructed before the constructor's body runs, so the table is created inside the work
// directory. The destructor's body runs before dir_ is destroyed, so the tables are closed while
// their directory still exists.
class NetUseRealTime : public ::testing::Test {
 protected:
  NetUseRealTime() {
    platform::EnableFileNameRule();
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
  // The child holds the table open in shared mode, which is enough to refuse an exclusive open. It
  // signals only after its open and then waits, so the table stays in use during the whole
  // measurement.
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
  // The lower bound sits 50 ms under the limit of one second; the upper one adds the slack,
  // converted from milliseconds to seconds.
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
  // The shared open succeeds beside the other's shared open; only the lock on record 1 is in
  // dispute. GO_TOP then moves to that record.
  ASSERT_TRUE(NET_USE("libramat", "par1", false, 1));
  GO_TOP();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(REC_LOCK(1));
  const double seconds = SecondsSince(start);
  EXPECT_GE(seconds, 0.95);
  EXPECT_LT(seconds, 1.0 + testing_support::kHangSlackMs / 1000.0);
  other.Signal();
  // The result is collected before the next lock attempt, since that attempt relies on the child
  // having ended.
  EXPECT_EQ(other.Result(), "held");
  EXPECT_TRUE(REC_LOCK(1));  // the other process is gone, and its lock with it
}

// Another station holds the append lock (a station that hangs in mid-append): ADD_REC's time
// limit also ends its wait for that lock, and a lock let go within the limit is taken at once.
TEST_F(NetUseRealTime, AnAppendLockHeldElsewhereIsWaitedForOnlyWithinTheLimit) {
  // A negative value means the child keeps the lock until it is told to end; 1.0 means it lets go
  // after one second by itself.
  for (double release_after : {-1.0, 1.0}) {
    SCOPED_TRACE(release_after < 0 ? "held for good" : "let go after 1 s");
    ForkedChild other([release_after](ForkedChild& child) {
      platform::OpenFlags read_write;
      read_write.write = true;
      // The child locks the byte in the file directly, without opening a table, so it holds the
      // append lock and nothing else that could get in the way of the shared open.
      platform::File file = platform::File::Open("libramat.dbf", read_write);
      if (!file.Lock(lock_protocol::kAppendByte, 1, platform::LockKind::kExclusive, false)) {
        return std::string("not locked");
      }
      child.Signal();
      if (release_after > 0) {
        std::this_thread::sleep_for(std::chrono::duration<double>(release_after));
        file.Unlock(lock_protocol::kAppendByte, 1);
      }
      child.Wait();
      return std::string("held");
    });
    ASSERT_TRUE(other.Wait());
    SELECT_AREA(200);
    ASSERT_TRUE(NET_USE("libramat", "par1", false, 1));
    // The child's second began with its signal, before the table was opened here. The measured
    // wait can therefore be a little under one second, which is why the bound below is 0.9.
    const auto start = std::chrono::steady_clock::now();
    const bool added = ADD_REC(3);
    const double seconds = SecondsSince(start);
    if (release_after < 0) {
      EXPECT_FALSE(added);
      EXPECT_TRUE(NET_ERROR());
      EXPECT_GE(seconds, 3.0);
      // A second round of three seconds would bring the total to 6.0.
      EXPECT_LT(seconds, 6.0);  // not a second round of waits after the first
      EXPECT_EQ(RECORD_COUNT(), 0);
    } else {
      EXPECT_TRUE(added);
      EXPECT_GE(seconds, 0.9);
      EXPECT_LT(seconds, 3.0);
      EXPECT_EQ(RECORD_NO(), 1);
    }
    CLOSE_TABLE();
    other.Signal();
    EXPECT_EQ(other.Result(), "held");
    // The table is closed and the child has ended by now. A fresh, empty table makes the next
    // round's first append record 1 again, whatever this round added.
    platform::RemoveFile("libramat.dbf");
    CREATE_TABLE("libramat", ParameterFields());
  }
}

}  // namespace
