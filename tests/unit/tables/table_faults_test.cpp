// The table layer under faults made through the platform's fault seam: system errors that must be
// reported rather than read as another station holding the table.
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/fault_injection.h"
#include "tables/error_handler.h"
#include "tables/tables.h"
#include "tests/unit/tables/table_fixture.h"

namespace {

using namespace tables;
using platform::fault_injection::Call;
using platform::fault_injection::Fault;
using table_testing::ParameterFields;
using table_testing::TableTest;
namespace faults = platform::fault_injection;

class TableSystemFaults : public TableTest {
 protected:
  TableSystemFaults() { faults::Reset(); }
  ~TableSystemFaults() override { faults::Reset(); }
};

// A failing disk (EIO) or a lock the system cannot give (ENOLCK) is an error the user sees, with
// its own code; only a real sharing conflict turns silently into the network-error flag.
TEST_F(TableSystemFaults, SystemErrorsOnOpenAreShownNotTakenForABusyTable) {
  struct Case {
    const char* what;
    Fault fault;
    int os_code;
  };
  const Case cases[] = {
      {"open fails with EIO", Fault{Call::kOpen, 1, 1, EIO}, 31},
      {"sharing lock fails with EIO", Fault{Call::kLock, 1, 1, EIO}, 31},
      {"sharing lock fails with ENOLCK", Fault{Call::kLock, 1, 1, ENOLCK}, 36},
      {"open fails with EACCES", Fault{Call::kOpen, 1, 1, EACCES}, 32},
  };
  CREATE_TABLE("libramat", ParameterFields());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    faults::Reset();
    faults::Arm(c.fault);
    handler_.seen.clear();
    SELECT_AREA(200);
    OPEN_TABLE("libramat", "par1", true);
    EXPECT_FALSE(AREA_USED());
    ASSERT_EQ(handler_.seen.size(), 1u);
    const ErrorRecord& record = handler_.seen[0];
    EXPECT_EQ(record.description, "Open error");
    EXPECT_EQ(record.os_code, c.os_code);
    // Access denied is the one system error the suite reads as a sharing conflict.
    EXPECT_EQ(SilentAnswer(record).has_value(), c.os_code == 32);
  }
}

}  // namespace
