// A table is flushed at its close only when this open wrote to it: a table that was only read
// has nothing to flush, and on a file server every flush is a round trip. Every write is still
// flushed (the faults of such flushes: robustness/flush_faults_test.cpp).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/testing/fault_injection.h"
#include "tables/tables.h"
#include "tests/support/table_fixture.h"

namespace {

using namespace tables;
using platform::fault_injection::Call;
using table_testing::ParameterFields;
using table_testing::TableTest;
namespace faults = platform::fault_injection;

// Each test starts from a closed libramat holding two records, speeds 9600 and 2400. The
// constructor writes them itself, so it zeroes the call counts after its own close; otherwise the
// setup's flush would be counted against the test.
class TableSync : public TableTest {
 protected:
  TableSync() {
    CREATE_TABLE("libramat", ParameterFields());
    SELECT_AREA(1);
    OPEN_TABLE("libramat", "", true);
    for (int speed : {9600, 2400}) {
      APPEND_BLANK();
      FIELD_PUT("PREDKOSC1", Value(speed));
    }
    CLOSE_TABLE();
    faults::Reset();
  }
  ~TableSync() override { faults::Reset(); }
};

enum class Mode { kShared, kExclusive, kReadOnly };

void Open(Mode mode) {
  if (mode == Mode::kReadOnly) {
    OPEN_TABLE_READ_ONLY("libramat", "");
  } else {
    OPEN_TABLE("libramat", "", mode == Mode::kShared);
  }
}

// One row of the table below: syncs is the number of sync calls expected from the open through the
// close.
struct Use {
  const char* what;
  Mode mode;
  std::function<void()> work;
  int syncs;
};

// All rows share one table, so changes carry over: the exclusive row writes 4800 over the 4800
// left by the shared row and still expects one sync, because the write counts and not a difference
// in value.
TEST_F(TableSync, AnOpenIsFlushedAtItsCloseOnlyWhenItWrote) {
  const auto read_everything = [] {
    for (GO_TOP(); !AT_EOF(); SKIP()) FIELD_GET("PREDKOSC1");
    RECORD_COUNT();
  };
  const std::vector<Use> uses = {
      {"read, shared", Mode::kShared, read_everything, 0},
      {"read, exclusively", Mode::kExclusive, read_everything, 0},
      {"read, read-only", Mode::kReadOnly, read_everything, 0},
      {"record and file locks taken and let go, nothing changed", Mode::kShared,
       [] {
         GO_TOP();
         LOCK_RECORD();
         FIELD_GET("PREDKOSC1");
         UNLOCK_ALL();
         LOCK_FILE();
         UNLOCK_ALL();
       },
       0},
      {"a record changed under its lock", Mode::kShared,
       [] {
         GO_TOP();
         LOCK_RECORD();
         FIELD_PUT("PREDKOSC1", Value(4800));
         UNLOCK_ALL();
       },
       1},
      {"a record changed, exclusively", Mode::kExclusive,
       [] {
         GO_TOP();
         FIELD_PUT("PREDKOSC1", Value(4800));
       },
       1},
      {"an append to a shared table", Mode::kShared,
       [] {
         APPEND_BLANK();
         UNLOCK_ALL();
       },
       1},
      {"an append to an exclusive table", Mode::kExclusive, [] { APPEND_BLANK(); }, 1},
  };
  for (const Use& use : uses) {
    SCOPED_TRACE(use.what);
    // Counting restarts before the open, so a row sees only its own calls.
    faults::Reset();
    Open(use.mode);
    ASSERT_TRUE(AREA_USED());
    use.work();
    CLOSE_TABLE();
    EXPECT_EQ(faults::CallsOf(Call::kSync), use.syncs);
    // The single close proves that the file was really opened and closed, so a sync count of 0
    // can't come from a row that did nothing.
    EXPECT_EQ(faults::CallsOf(Call::kClose), 1);
  }
  // The streamed text is evaluated only on failure, so front() is never called on an empty list.
  EXPECT_TRUE(handler_.seen.empty()) << handler_.seen.front().description;
}

}  // namespace
