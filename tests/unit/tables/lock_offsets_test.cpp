// The lock offsets as another program of the suite meets them: a holder in another process locks
// the bytes that docs/file-protocol.md gives, by hand and with the numbers written out (not through
// the library's offsets), and the library must be refused, or wait, exactly where the page says.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "tables/tables.h"
#include "tests/support/forked_child.h"
#include "tests/support/table_fixture.h"
#include "tests/support/time_bounds.h"

namespace {

using namespace tables;
using table_testing::ParameterFields;
using table_testing::ReadFile;
using testing_support::ForkedChild;

// Header of the parameter table (three fields) and its record length.
constexpr size_t kHeader = 130;
constexpr size_t kRecord = 8;

// Another program's lock on libramat.dbf: an open-file-description lock of `length` bytes from
// `start`, a write lock or a read lock, held until Release().
class ForeignLock {
 public:
  ForeignLock(int64_t start, int64_t length, bool write)
      : child_(std::make_unique<ForkedChild>([=](ForkedChild& child) {
          const int fd = open("libramat.dbf", O_RDWR | O_CLOEXEC);
          struct flock lock = {};
          lock.l_type = write ? F_WRLCK : F_RDLCK;
          lock.l_whence = SEEK_SET;
          lock.l_start = start;
          lock.l_len = length;
          if (fd < 0 || fcntl(fd, F_OFD_SETLK, &lock) != 0) return std::string("not locked");
          child.Signal();
          child.Wait();
          close(fd);
          return std::string("held");
        })) {
    held_ = child_->Wait();
  }
  ~ForeignLock() { Release(); }

  bool held() const { return held_; }
  void Release() {
    if (released_) return;
    released_ = true;
    child_->Signal();
    result_ = child_->Result();
  }
  const std::string& result() const { return result_; }

 private:
  std::unique_ptr<ForkedChild> child_;
  bool held_ = false;
  bool released_ = false;
  std::string result_;
};

class LockOffsets : public table_testing::TableTest {
 protected:
  // libramat with `records` records, PREDKOSC1 = 100 * k in record k, closed again: a holder is
  // forked while this process has no table open.
  void MakeTable(int records) {
    CREATE_TABLE("libramat", ParameterFields());
    SELECT_AREA(1);
    OPEN_TABLE("libramat", "", false);
    for (int k = 1; k <= records; ++k) {
      APPEND_BLANK();
      FIELD_PUT("PREDKOSC1", Value(100 * k));
    }
    CLOSE_TABLE();
    ASSERT_TRUE(handler_.seen.empty());
  }
  void OpenShared() {
    SELECT_AREA(1);
    OPEN_TABLE("libramat", "par1", true);
    ASSERT_TRUE(AREA_USED());
  }
  static std::string RecordBytes(int k) {
    return ReadFile("libramat.dbf").substr(kHeader + (k - 1) * kRecord, kRecord);
  }
};

// Record k is locked at 1,000,000,000 + k: another program holding that byte keeps this one from
// locking record k and from storing into it, and from nothing else around it.
TEST_F(LockOffsets, ARecordHeldAtItsDocumentedByteRefusesItsLockAndItsStore) {
  MakeTable(5);
  for (const int k : {1, 3, 5}) {
    SCOPED_TRACE("record " + std::to_string(k));
    const std::string before = RecordBytes(k);
    ForeignLock holder(1'000'000'000 + k, 1, true);
    ASSERT_TRUE(holder.held());
    OpenShared();
    handler_.seen.clear();
    GO_TO(k);
    EXPECT_FALSE(LOCK_RECORD());
    FIELD_PUT("PREDKOSC1", Value(9600));
    EXPECT_EQ(handler_.Descriptions(), std::vector<std::string>{"Lock required"});
    EXPECT_EQ(RecordBytes(k), before);
    for (const int neighbour : {k - 1, k + 1}) {
      if (neighbour < 1 || neighbour > 5) continue;
      GO_TO(neighbour);
      EXPECT_TRUE(LOCK_RECORD()) << "record " << neighbour;
    }
    UNLOCK_ALL();
    holder.Release();
    EXPECT_EQ(holder.result(), "held");
    GO_TO(k);
    ASSERT_TRUE(LOCK_RECORD());
    FIELD_PUT("PREDKOSC1", Value(9600));
    UNLOCK_ALL();
    EXPECT_EQ(RecordBytes(k), "   9600 ");
    CLOSE_TABLE();
  }
}

// The file lock covers 1,000,000,001 to 2,000,000,000 (records 1 to 1,000,000,000), not the append
// byte below it nor the byte after it.
TEST_F(LockOffsets, TheFileLockCoversExactlyTheRecordBytes) {
  MakeTable(2);
  const struct {
    int64_t held;
    bool refused;
  } cases[] = {
      {1'000'000'000, false}, {1'000'000'001, true},  {1'500'000'000, true},
      {2'000'000'000, true},  {2'000'000'001, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("byte " + std::to_string(c.held) + " held");
    ForeignLock holder(c.held, 1, true);
    ASSERT_TRUE(holder.held());
    OpenShared();
    EXPECT_EQ(LOCK_FILE(), !c.refused);
    UNLOCK_ALL();
    CLOSE_TABLE();
  }
}

// The append lock is byte 1,000,000,000, waited for: an append waits as long as another program
// holds that byte, then appends.
TEST_F(LockOffsets, AnAppendWaitsWhileAnotherHoldsTheAppendByte) {
  MakeTable(2);
  ForeignLock holder(1'000'000'000, 1, true);
  ASSERT_TRUE(holder.held());
  OpenShared();
  constexpr auto kHeld = std::chrono::milliseconds(300);
  const auto start = std::chrono::steady_clock::now();
  std::thread releaser([&] {
    std::this_thread::sleep_until(start + kHeld);
    holder.Release();
  });
  APPEND_BLANK();
  const auto took = std::chrono::steady_clock::now() - start;
  releaser.join();
  EXPECT_EQ(holder.result(), "held");
  EXPECT_FALSE(NET_ERROR());
  EXPECT_EQ(RECORD_NO(), 3);
  EXPECT_GE(took, kHeld);
  EXPECT_LT(took, kHeld + std::chrono::milliseconds(testing_support::kHangSlackMs));
}

// The sharing modes are byte 2,100,000,000: a shared open holds a read lock there, an exclusive
// open a write lock. Another program's read lock refuses only an exclusive open, its write lock
// both; the byte beside it refuses nothing.
TEST_F(LockOffsets, TheSharingModeByteDecidesWhichOpensAreRefused) {
  MakeTable(1);
  const struct {
    int64_t held;
    bool write;
    bool shared_refused;
    bool exclusive_refused;
  } cases[] = {
      {2'100'000'000, false, false, true},
      {2'100'000'000, true, true, true},
      {2'099'999'999, true, false, false},
      {2'100'000'001, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("byte " + std::to_string(c.held) + (c.write ? " write-locked" : " read-locked"));
    ForeignLock holder(c.held, 1, c.write);
    ASSERT_TRUE(holder.held());
    for (const bool shared : {true, false}) {
      handler_.seen.clear();
      SetNetError(false);
      SELECT_AREA(1);
      OPEN_TABLE("libramat", "", shared);
      const bool refused = shared ? c.shared_refused : c.exclusive_refused;
      EXPECT_EQ(AREA_USED(), !refused) << (shared ? "shared" : "exclusive");
      if (refused) {
        ASSERT_EQ(handler_.seen.size(), 1u);
        EXPECT_EQ(handler_.seen[0].system.code, 32);  // the sharing violation
      }
      if (AREA_USED()) CLOSE_TABLE();
    }
  }
}

}  // namespace
