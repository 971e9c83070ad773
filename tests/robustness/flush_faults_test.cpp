// A table whose flush or close fails after its bytes were written: the system has told that they
// may never reach the disk, so the close reports a write error with the system's code instead of
// passing for success.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "platform/testing/fault_injection.h"
#include "tables/error_handler.h"
#include "tables/tables.h"
#include "tests/support/table_fixture.h"

namespace {

using namespace tables;
using platform::fault_injection::Call;
using platform::fault_injection::Fault;
using table_testing::ParameterFields;
using table_testing::TableTest;
namespace faults = platform::fault_injection;

class FlushFaults : public TableTest {
 protected:
  FlushFaults() { faults::Reset(); }
  ~FlushFaults() override { faults::Reset(); }
};

void AppendRecord() {
  APPEND_BLANK();
  FIELD_PUT("COM1", Value(2));
  FIELD_PUT("PREDKOSC1", Value(2400));
}

TEST_F(FlushFaults, AFailedFlushOrCloseAfterAWriteIsAWriteErrorWithItsCode) {
  struct Work {
    const char* what;
    bool shared;
    std::function<void()> write;
  };
  const std::vector<Work> works = {
      {"append to a shared table", true,
       [] {
         AppendRecord();
         UNLOCK_ALL();
       }},
      {"append to an exclusive table (header and end marker at the close)", false, AppendRecord},
      {"change of a record under its lock", true,
       [] {
         GO_TOP();
         LOCK_RECORD();
         FIELD_PUT("PREDKOSC1", Value(4800));
       }},
  };
  struct Fail {
    Call call;
    int native_error;
    int os_code;
  };
  const Fail fails[] = {
      {Call::kSync, EIO, 31}, {Call::kSync, ENOSPC, 112}, {Call::kClose, EIO, 31}};
  for (const Work& work : works) {
    for (const Fail& fail : fails) {
      SCOPED_TRACE(std::string(work.what) + (fail.call == Call::kSync ? ", flush " : ", close ") +
                   std::to_string(fail.os_code));
      CREATE_TABLE("libramat", ParameterFields());
      SELECT_AREA(1);
      OPEN_TABLE("libramat", "", true);
      AppendRecord();
      CLOSE_TABLE();
      OPEN_TABLE("libramat", "", work.shared);
      work.write();
      handler_.seen.clear();
      faults::Reset();
      faults::Arm(Fault{fail.call, 1, 1, fail.native_error});
      CLOSE_TABLE();
      faults::Reset();
      ASSERT_EQ(handler_.Descriptions(), std::vector<std::string>{"Write error"});
      EXPECT_EQ(handler_.seen[0].operation, "libramat.dbf");
      EXPECT_EQ(handler_.seen[0].system.code, fail.os_code);
      EXPECT_FALSE(AREA_USED());  // the workarea is free all the same
    }
  }
}

// A table only read: its close has nothing to lose.
TEST_F(FlushFaults, AReadOnlyCopySourceIgnoresAFailedClose) {
  CREATE_TABLE("source", ParameterFields());
  SELECT_AREA(1);
  OPEN_TABLE("source", "", false);
  AppendRecord();
  CLOSE_TABLE();
  CREATE_TABLE("target", ParameterFields());
  OPEN_TABLE("target", "", false);
  handler_.seen.clear();
  faults::Reset();
  faults::Arm(Fault{Call::kClose, 1, 1, EIO});  // the first close is the source's
  APPEND_FROM("source");
  EXPECT_EQ(faults::CallsOf(Call::kClose), 1);
  faults::Reset();
  EXPECT_TRUE(handler_.seen.empty());
  CLOSE_TABLE();
  EXPECT_TRUE(handler_.seen.empty());
}

}  // namespace
