// Record and file locks, their release, appends and APPEND_FROM inside one process. Two workareas
// holding the same table are two holders, exactly like two processes.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/files.h"
#include "platform/system_error.h"
#include "tables/lock_protocol.h"
#include "tables/lock_set.h"
#include "tables/tables.h"
#include "tests/support/table_fixture.h"

namespace {

using namespace tables;
using platform::LockKind;
using table_testing::Hex;
using table_testing::ParameterFields;
using table_testing::ReadFile;
using table_testing::TableTest;
namespace lp = tables::lock_protocol;

class TableLocks : public TableTest {
 protected:
  // Workareas 1 and 2 hold libramat shared, with `records` records appended by workarea 1.
  void OpenTwice(int records) {
    CREATE_TABLE("libramat", ParameterFields());
    SELECT_AREA(1);
    OPEN_TABLE("libramat", "one", true);
    for (int i = 0; i < records; ++i) APPEND_BLANK();
    UNLOCK_ALL();
    SELECT_AREA(2);
    OPEN_TABLE("libramat", "two", true);
    ASSERT_TRUE(AREA_USED());
  }
};

// A probe from outside: can another open file description take this range now?
bool Free(int64_t start, int64_t length) {
  platform::OpenFlags flags;
  flags.write = true;
  platform::File probe = platform::File::Open("libramat.dbf", flags);
  EXPECT_TRUE(probe.valid());
  const bool free = probe.Lock(start, length, LockKind::kExclusive, false);
  if (free) probe.Unlock(start, length);
  return free;
}

TEST_F(TableLocks, ARecordLockKeepsOthersOutButNotTheirAppends) {
  OpenTwice(1);
  SELECT_AREA(1);
  GO_TOP();
  ASSERT_TRUE(LOCK_RECORD());
  EXPECT_FALSE(Free(lp::RecordByte(1), 1));
  SELECT_AREA(2);
  GO_TOP();
  EXPECT_FALSE(LOCK_RECORD());
  EXPECT_FALSE(LOCK_FILE());
  APPEND_BLANK();
  EXPECT_FALSE(NET_ERROR());
  EXPECT_EQ(RECORD_NO(), 2);
  EXPECT_FALSE(Free(lp::RecordByte(2), 1));
  EXPECT_TRUE(handler_.seen.empty());
  SELECT_AREA(1);
  EXPECT_EQ(RECORD_COUNT(), 2);
  UNLOCK_ALL();
  SELECT_AREA(2);
  GO_TOP();
  EXPECT_TRUE(LOCK_RECORD());  // record 1 is free now; record 2's lock went with it
  EXPECT_TRUE(Free(lp::RecordByte(2), 1));
}

TEST_F(TableLocks, LockingAnotherRecordLosesTheFirstEvenWhenRefused) {
  OpenTwice(3);
  SELECT_AREA(2);
  GO_TO(3);
  ASSERT_TRUE(LOCK_RECORD());
  SELECT_AREA(1);
  GO_TO(1);
  ASSERT_TRUE(LOCK_RECORD());
  GO_TO(2);
  ASSERT_TRUE(LOCK_RECORD());
  EXPECT_TRUE(Free(lp::RecordByte(1), 1));
  GO_TO(3);
  EXPECT_FALSE(LOCK_RECORD());
  EXPECT_TRUE(Free(lp::RecordByte(2), 1));
  FIELD_PUT("COM1", Value(1));
  EXPECT_EQ(handler_.Descriptions(), std::vector<std::string>{"Lock required"});
}

TEST_F(TableLocks, FileLockExcludesRecordLocksBothWays) {
  OpenTwice(2);
  SELECT_AREA(1);
  ASSERT_TRUE(LOCK_FILE());
  EXPECT_TRUE(LOCK_FILE());
  GO_TO(2);
  EXPECT_TRUE(LOCK_RECORD());  // covered by the file lock, nothing changes
  FIELD_PUT("COM1", Value(7));
  SELECT_AREA(2);
  GO_TO(2);
  EXPECT_FALSE(LOCK_RECORD());
  EXPECT_FALSE(LOCK_FILE());
  // An append still works under a foreign file lock: the append byte lies below the region, and
  // the new record's own lock is what the file lock refuses.
  APPEND_BLANK();
  EXPECT_TRUE(NET_ERROR());
  ASSERT_EQ(handler_.seen.size(), 1u);
  EXPECT_EQ(handler_.seen[0].description, "Append lock failed");
  EXPECT_EQ(handler_.seen[0].generic_code, 40);
  EXPECT_TRUE(handler_.seen[0].can_default);
  EXPECT_EQ(ReadFile("libramat.dbf").size(), 130u + 16);
  SELECT_AREA(1);
  UNLOCK_ALL();
  EXPECT_TRUE(Free(lp::kFileStart, lp::kFileLength));
  SELECT_AREA(2);
  GO_TO(2);
  ASSERT_TRUE(LOCK_RECORD());
  // The change reached the file before the file lock was released.
  EXPECT_EQ(FIELD_GET("COM1"), Value(7));
}

TEST_F(TableLocks, AChangeReachesTheFileBeforeItsLockGoes) {
  OpenTwice(1);
  SELECT_AREA(1);
  GO_TOP();
  ASSERT_TRUE(LOCK_RECORD());
  EXPECT_EQ(FIELD_GET("PREDKOSC1"), Value(0));
  FIELD_PUT("PREDKOSC1", Value(2400));
  UNLOCK_ALL();
  EXPECT_EQ(ReadFile("libramat.dbf").substr(130, 8), "   2400 ");
  // The other holder read record 1 before; locking reads it again.
  SELECT_AREA(2);
  GO_TOP();
  EXPECT_EQ(FIELD_GET("PREDKOSC1"), Value(0 + 2400));
  SELECT_AREA(1);
  ASSERT_TRUE(LOCK_RECORD());
  FIELD_PUT("PREDKOSC1", Value(4800));
  UNLOCK_ALL();
  SELECT_AREA(2);
  ASSERT_TRUE(LOCK_RECORD());
  EXPECT_EQ(FIELD_GET("PREDKOSC1"), Value(4800));
}

TEST_F(TableLocks, ExclusiveTablesTakeNoOperatingSystemLocks) {
  CREATE_TABLE("libramat", ParameterFields());
  OPEN_TABLE("libramat", "", false);
  APPEND_BLANK();
  EXPECT_FALSE(NET_ERROR());
  EXPECT_TRUE(LOCK_RECORD());
  EXPECT_TRUE(LOCK_FILE());
  platform::OpenFlags read_write;
  read_write.write = true;
  if (platform::File other = platform::File::Open("libramat.dbf", read_write); !other.valid()) {
    // Windows itself keeps every other open out of an exclusive table: there is nothing to probe.
    EXPECT_EQ(other.error(), platform::system_error::kSharingViolation);
    return;
  }
  for (int64_t start : {lp::kAppendByte, lp::RecordByte(1), lp::kFileStart}) {
    EXPECT_TRUE(Free(start, 1)) << start;
  }
  EXPECT_FALSE(Free(lp::kShareModeByte, 1));
}

TEST_F(TableLocks, AppendFromCopiesByNameAndKeepsDeletedRecordsDeleted) {
  CREATE_TABLE("old", {{"PREDKOSC1", "N", 5, 0}, {"OLD", "C", 3, 0}});
  OPEN_TABLE("old", "", false);
  for (int speed : {4800, 1200, 2400}) {
    APPEND_BLANK();
    FIELD_PUT("PREDKOSC1", Value(speed));
    FIELD_PUT("OLD", Value("abc"));
  }
  CLOSE_TABLE();
  std::string old = ReadFile("old.dbf");
  old[32 * 3 + 2 + 9] = '*';  // record 2 deleted
  table_testing::WriteFile("old.dbf", old);

  CREATE_TABLE("libramat", ParameterFields());
  SELECT_AREA(200);
  OPEN_TABLE("libramat", "par1", false);
  SELECT_AREA(1);
  OPEN_TABLE("libramat", "blocker", true);  // refused (exclusive elsewhere), area 1 stays free
  SELECT_AREA(200);
  APPEND_FROM("old");
  EXPECT_EQ(CURRENT_AREA(), 200);
  EXPECT_EQ(AREA_OF("old"), 0);
  EXPECT_EQ(RECORD_COUNT(), 3);
  CLOSE_TABLE();
  const std::string bytes = ReadFile("libramat.dbf");
  ASSERT_EQ(bytes.size(), 130u + 3 * 8 + 1);
  EXPECT_EQ(bytes.substr(130, 24), "   4800 *  1200    2400 ");
  EXPECT_EQ(handler_.Descriptions(), std::vector<std::string>{"Open error"});  // the blocker

  handler_.seen.clear();
  APPEND_FROM("old");
  EXPECT_EQ(handler_.Descriptions(), std::vector<std::string>{"Workarea not in use"});
  OPEN_TABLE("libramat", "par1", false);
  handler_.seen.clear();
  APPEND_FROM("nosuch");
  EXPECT_EQ(CURRENT_AREA(), 200);
  ASSERT_EQ(handler_.seen.size(), 2u);  // the open's own error, then the copy's
  EXPECT_EQ(handler_.seen[1].description, "Open error");
  EXPECT_FALSE(handler_.seen[1].can_retry || handler_.seen[1].can_default);
  EXPECT_EQ(RECORD_COUNT(), 3);
}

// Every sequence of the protocol that holds two locks at once, on one open: none of them asks
// for a range overlapping one it holds (the lock set would end the program if it did).
TEST_F(TableLocks, TheProtocolNeverOverlapsLocksOfOneOpen) {
  OpenTwice(2);
  SELECT_AREA(1);
  GO_TOP();
  ASSERT_TRUE(LOCK_RECORD());
  APPEND_BLANK_KEEPING_LOCKS();  // record 3 beside record 1, under the append byte
  ASSERT_FALSE(NET_ERROR());
  EXPECT_FALSE(Free(lp::RecordByte(1), 1));
  EXPECT_FALSE(Free(lp::RecordByte(3), 1));
  ASSERT_TRUE(LOCK_RECORD());  // record 3 again: released first, then taken
  ASSERT_TRUE(LOCK_FILE());    // over the record bytes: the record locks go first
  EXPECT_TRUE(LOCK_FILE());
  APPEND_BLANK();  // under the file lock: no record lock of its own
  ASSERT_FALSE(NET_ERROR());
  EXPECT_EQ(RECORD_NO(), 4);
  FIELD_PUT("PREDKOSC1", Value(2400));
  UNLOCK_ALL();
  EXPECT_TRUE(Free(lp::kFileStart, lp::kFileLength));
  GO_TO(2);
  ASSERT_TRUE(LOCK_RECORD());
  APPEND_BLANK_KEEPING_LOCKS();
  APPEND_BLANK_KEEPING_LOCKS();
  EXPECT_EQ(RECORD_NO(), 6);
  CLOSE_TABLE();  // the header rewrite takes the append byte beside the held records
  EXPECT_TRUE(Free(lp::kAppendByte, lp::kFileLength + 1));
}

TEST(LockSet, ReleasesExactlyTheRangeItTook) {
  testing_support::ScopedWorkDir dir;
  platform::OpenFlags flags;
  flags.write = true;
  flags.create = true;
  platform::File mine = platform::File::Open("libramat.dbf", flags);
  platform::File other = platform::File::Open("libramat.dbf", flags);
  tables::LockSet locks;
  // Adjacent ranges merge in the Linux kernel; releasing one keeps its neighbours.
  ASSERT_TRUE(locks.Acquire(mine, lp::kAppendByte, 1, LockKind::kExclusive, false));
  ASSERT_TRUE(locks.Acquire(mine, lp::RecordByte(1), 1, LockKind::kExclusive, false));
  ASSERT_TRUE(locks.Acquire(mine, lp::RecordByte(2), 1, LockKind::kExclusive, false));
  locks.Release(mine, lp::RecordByte(1), 1);
  EXPECT_FALSE(other.Lock(lp::kAppendByte, 1, LockKind::kExclusive, false));
  EXPECT_TRUE(other.Lock(lp::RecordByte(1), 1, LockKind::kExclusive, false));
  EXPECT_FALSE(other.Lock(lp::RecordByte(2), 1, LockKind::kExclusive, false));
  // A range never listed is not unlocked, even where it covers listed ones.
  locks.Release(mine, lp::kAppendByte, 3);
  EXPECT_FALSE(other.Lock(lp::kAppendByte, 1, LockKind::kExclusive, false));
  EXPECT_TRUE(locks.Holds(lp::RecordByte(2), 1));
  locks.Release(mine, lp::kAppendByte, 1);
  EXPECT_TRUE(other.Lock(lp::kAppendByte, 1, LockKind::kExclusive, false));
  EXPECT_FALSE(other.Lock(lp::RecordByte(2), 1, LockKind::kExclusive, false));
  ASSERT_EQ(locks.held().size(), 1u);
}

TEST(LockSetDeathTest, AnOverlappingRequestNeverReachesTheSystem) {
  testing_support::ScopedWorkDir dir;
  platform::OpenFlags flags;
  flags.write = true;
  flags.create = true;
  platform::File mine = platform::File::Open("libramat.dbf", flags);
  tables::LockSet locks;
  ASSERT_TRUE(locks.Acquire(mine, lp::RecordByte(5), 1, LockKind::kExclusive, false));
  EXPECT_DEATH(locks.Acquire(mine, lp::kFileStart, lp::kFileLength, LockKind::kExclusive, false),
               "overlaps lock 1000000005.1 ");
  EXPECT_DEATH(locks.Acquire(mine, lp::RecordByte(5), 1, LockKind::kShared, false), "overlaps");
  EXPECT_TRUE(locks.Acquire(mine, lp::RecordByte(6), 1, LockKind::kExclusive, false));
}

// A sparse table of 1,100,000,000 two-byte records: record k's lock byte is 1,000,000,000 + k, so
// the last one's is the sharing-mode byte. Only records the file lock covers may be locked.
TEST_F(TableLocks, RecordsBeyondTheFileLocksRangeAreNeverLocked) {
  constexpr long long kLastLockable = 1000000000;
  constexpr long long kHeader = 32 + 32 + 2;
  CREATE_TABLE("big", {{"X", "C", 1, 0}});
  std::filesystem::resize_file("big.dbf", kHeader + 2 * 1100000000LL);
  SELECT_AREA(1);
  OPEN_TABLE("big", "", true);
  ASSERT_EQ(RECORD_COUNT(), 1100000000);
  GO_TO(kLastLockable);
  EXPECT_TRUE(LOCK_RECORD());
  for (long long record : {kLastLockable + 1, 1099999999LL, 1100000000LL}) {
    GO_TO(record);
    EXPECT_FALSE(LOCK_RECORD()) << record;
  }
  // The sharing-mode byte is still only read-locked: another shared open goes on beside this one.
  SELECT_AREA(2);
  OPEN_TABLE("big", "two", true);
  EXPECT_TRUE(AREA_USED());
  CLOSE_TABLE();

  // An append past the last lockable record is refused like one whose record is held.
  SELECT_AREA(1);
  CLOSE_TABLE();
  std::filesystem::resize_file("big.dbf", kHeader + 2 * kLastLockable);
  OPEN_TABLE("big", "", true);
  APPEND_BLANK();
  EXPECT_TRUE(NET_ERROR());
  EXPECT_EQ(handler_.Descriptions(), std::vector<std::string>{"Append lock failed"});
  EXPECT_EQ(RECORD_COUNT(), kLastLockable);
}

}  // namespace
