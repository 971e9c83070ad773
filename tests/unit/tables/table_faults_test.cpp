// The table layer under faults made through the platform's fault seam: system errors that must be
// reported rather than read as another station holding the table, and creates that fail or die
// half way and must never leave a half-made table under the table's name.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/testing/fault_injection.h"
#include "tables/error_handler.h"
#include "tables/tables.h"
#include "tests/support/table_fixture.h"

namespace {

using namespace tables;
using platform::fault_injection::Call;
using platform::fault_injection::Fault;
using table_testing::ParameterFields;
using table_testing::ReadFile;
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
    EXPECT_EQ(record.system.code, c.os_code);
    // Access denied is the one system error the suite reads as a sharing conflict.
    EXPECT_EQ(SilentAnswer(record).has_value(), c.os_code == 32);
  }
}

// The record of a failed system call keeps the system's own number and what failed on what (for
// error.log), while the code the window shows stays the suite's.
TEST_F(TableSystemFaults, ARecordKeepsTheSystemsNumberAndTheFailedCall) {
  struct Case {
    const char* what;
    Fault fault;
    std::function<void()> action;
    std::string description;
    platform::SystemError system;
  };
  const auto store = [] {
    SELECT_AREA(200);
    OPEN_TABLE("libramat", "par1", false);
    FIELD_PUT("COM1", Value(4));
    CLOSE_TABLE();
  };
  const Case cases[] = {
      {"open, EIO",
       Fault{Call::kOpen, 1, 1, EIO},
       [] {
         SELECT_AREA(200);
         OPEN_TABLE("LIBRAMAT", "par1", true);
       },
       "Open error",
       {31, EIO, "open", "libramat.dbf"}},
      {"open, EACCES: shown as a sharing conflict",
       Fault{Call::kOpen, 1, 1, EACCES},
       [] {
         SELECT_AREA(200);
         OPEN_TABLE("libramat", "par1", true);
       },
       "Open error",
       {32, EACCES, "open", "libramat.dbf"}},
      {"record write, disk full",
       Fault{Call::kWrite, 1, 0, ENOSPC},
       store,
       "Write error",
       {112, ENOSPC, "write", "libramat.dbf"}},
      {"flush at the close",
       Fault{Call::kSync, 1, 1, EIO},
       store,
       "Write error",
       {31, EIO, "sync", "libramat.dbf"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CloseAllTables();
    CREATE_TABLE("libramat", ParameterFields());
    SELECT_AREA(1);
    OPEN_TABLE("libramat", "", false);
    APPEND_BLANK();
    CLOSE_TABLE();
    faults::Reset();
    faults::Arm(c.fault);
    handler_.seen.clear();
    c.action();
    faults::Reset();
    ASSERT_FALSE(handler_.seen.empty());
    const ErrorRecord& record = handler_.seen[0];
    EXPECT_EQ(record.description, c.description);
    EXPECT_EQ(record.system.code, c.system.code);
    EXPECT_EQ(record.system.code, c.system.code);
    EXPECT_EQ(record.system.native, c.system.native);
    EXPECT_EQ(record.system.operation, c.system.operation);
    EXPECT_EQ(record.system.subject, c.system.subject);
  }
}

// A system without per-open-file locks ends the program loudly at the first lock the table layer
// asks for, whichever it is: the tables are never used without the lock protocol.
TEST_F(TableSystemFaults, ASystemWithoutPerOpenFileLocksEndsTheProgram) {
  CREATE_TABLE("libramat", ParameterFields());
  const std::function<void()> first_locks[] = {
      [] { OPEN_TABLE("libramat", "par1", true); },         // the sharing-mode byte
      [] { CREATE_TABLE("libramat", ParameterFields()); },  // the claim of the old table
  };
  for (const auto& action : first_locks) {
    EXPECT_DEATH(
        {
          faults::Arm(Fault{Call::kLock, 1, 0, EINVAL});
          action();
        },
        "the kernel refuses open-file-description locks");
  }
}

// A create whose rename into place fails keeps the system's number of the rename.
TEST_F(TableSystemFaults, ACreateWhoseRenameFailsKeepsTheSystemsNumber) {
  faults::Arm(Fault{Call::kRename, 1, 1, EIO});
  CREATE_TABLE("libramat", ParameterFields());
  faults::Reset();
  ASSERT_EQ(handler_.Descriptions(), std::vector<std::string>{"Create error"});
  const ErrorRecord& record = handler_.seen[0];
  EXPECT_EQ(record.system.code, 31);
  EXPECT_EQ(record.system.native, EIO);
  EXPECT_EQ(record.system.operation, "rename");
  EXPECT_EQ(record.system.subject, "libramat.dbf");
}

// A create that fails at the scratch file's write names the scratch file, where the failure was.
TEST_F(TableSystemFaults, AFailedCreateKeepsTheSystemsNumber) {
  faults::Arm(Fault{Call::kWrite, 1, 0, ENOSPC});
  CREATE_TABLE("libramat", ParameterFields());
  faults::Reset();
  ASSERT_EQ(handler_.Descriptions(), std::vector<std::string>{"Create error"});
  const ErrorRecord& record = handler_.seen[0];
  EXPECT_EQ(record.system.code, 112);
  EXPECT_EQ(record.system.native, ENOSPC);
  EXPECT_EQ(record.system.operation, "write");
  EXPECT_EQ(record.system.subject.rfind("libramat.dbf~", 0), 0u) << record.system.subject;
}

std::vector<std::string> DirectoryNow() {
  std::vector<std::string> names = platform::ListDirectory(".");
  std::sort(names.begin(), names.end());
  return names;
}

// A table with one record, to be replaced: "the old table".
std::string MakeOldTable() {
  CREATE_TABLE("libramat", ParameterFields());
  SELECT_AREA(1);
  OPEN_TABLE("libramat", "", true);
  APPEND_BLANK();
  FIELD_PUT("PREDKOSC1", Value(4800));
  CLOSE_TABLE();
  return ReadFile("libramat.dbf");
}

TEST_F(TableSystemFaults, AFailedCreateLeavesTheOldTableOrNoneUnderItsName) {
  struct Case {
    const char* what;
    std::vector<Fault> faults;
    int os_code;
  };
  const std::vector<Case> cases = {
      {"the write fails", {Fault{Call::kWrite, 1, 1, ENOSPC}}, 112},
      {"a short write, then the disk is full",
       {Fault{Call::kWrite, 1, 1, 0, 40}, Fault{Call::kWrite, 2, 1, ENOSPC}},
       112},
      {"the file size limit", {Fault{Call::kWrite, 1, 1, EFBIG}}, 223},
      {"the flush fails", {Fault{Call::kSync, 1, 1, EIO}}, 31},
      {"the rename into place fails", {Fault{Call::kRename, 1, 1, EIO}}, 31},
  };
  for (bool with_old_table : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (with_old_table ? ", over an old table" : ""));
      platform::RemoveFile("libramat.dbf");
      const std::string old_bytes = with_old_table ? MakeOldTable() : "<missing>";
      faults::Reset();
      for (const Fault& fault : c.faults) faults::Arm(fault);
      handler_.seen.clear();
      CREATE_TABLE("libramat", {{"COM1", "N", 1, 0}, {"NEW", "C", 10, 0}});
      faults::Reset();
      ASSERT_EQ(handler_.seen.size(), 1u);
      EXPECT_EQ(handler_.seen[0].description, "Create error");
      EXPECT_EQ(handler_.seen[0].system.code, c.os_code);
      EXPECT_EQ(ReadFile("libramat.dbf"), old_bytes);
      EXPECT_EQ(DirectoryNow(), with_old_table ? std::vector<std::string>{"libramat.dbf"}
                                               : std::vector<std::string>{});
    }
  }
}

// A scratch file that the system will not let its maker hold or mark: the failure is the create's
// (not a quiet move to the other way of making it, or to the next name), and the maker's own file
// is not left under a scratch name: unmarked, nobody else would ever take it away. Where it
// cannot be removed either, the failure names the file left behind.
TEST_F(TableSystemFaults, AScratchFileThatCannotBeHeldOrMarkedFailsTheCreateAndLeavesNothing) {
  // A nameless scratch file is refused by failing its open: the create's second open, after the
  // look at the table's name.
  const Fault named_first{Call::kOpen, 2, 1, EOPNOTSUPP};
  struct Case {
    const char* what;
    std::vector<Fault> faults;
    platform::SystemError system;  // code, native number, operation and the subject's start
    std::vector<std::string> left;
  };
  const std::vector<Case> cases = {
      {"made without a name, its hold fails",
       {Fault{Call::kLock, 1, 1, EIO}},
       {31, EIO, "lock", "libramat.dbf"},
       {}},
      {"made without a name, its mark fails",
       {Fault{Call::kTruncate, 1, 1, ENOSPC}},
       {112, ENOSPC, "truncate", "libramat.dbf"},
       {}},
      {"made under its name, its hold fails",
       {named_first, Fault{Call::kLock, 1, 1, ENOLCK}},
       {36, ENOLCK, "lock", "libramat.dbf~00"},
       {}},
      {"made under its name, its mark fails",
       {named_first, Fault{Call::kTruncate, 1, 1, EIO}},
       {31, EIO, "truncate", "libramat.dbf~00"},
       {}},
      {"made under its name, its mark fails and so does its removal",
       {named_first, Fault{Call::kTruncate, 1, 1, EIO}, Fault{Call::kRemove, 1, 1, EIO}},
       {31, 0, "remove", "libramat.dbf~00"},
       {"libramat.dbf~00"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& name : DirectoryNow()) platform::RemoveFile(name);
    faults::Reset();
    for (const Fault& fault : c.faults) faults::Arm(fault);
    handler_.seen.clear();
    CREATE_TABLE("libramat", ParameterFields());
    faults::Reset();
    EXPECT_EQ(DirectoryNow(), c.left);
    ASSERT_EQ(handler_.seen.size(), 1u);
    const ErrorRecord& record = handler_.seen[0];
    EXPECT_EQ(record.description, "Create error");
    EXPECT_EQ(record.system.code, c.system.code);
    EXPECT_EQ(record.system.native, c.system.native);
    EXPECT_EQ(record.system.operation, c.system.operation);
    EXPECT_EQ(record.system.subject.rfind(c.system.subject, 0), 0u) << record.system.subject;
  }
}

TEST_F(TableSystemFaults, ARetriedCreateSucceedsOnceTheFaultIsGone) {
  MakeOldTable();
  faults::Reset();
  faults::Arm(Fault{Call::kSync, 1, 1, EIO});
  handler_.answers = {ErrorAnswer::kRetry};
  CREATE_TABLE("libramat", ParameterFields());
  EXPECT_EQ(handler_.Descriptions(), std::vector<std::string>{"Create error"});
  EXPECT_EQ(ReadFile("libramat.dbf").size(), 131u);
  EXPECT_EQ(DirectoryNow(), std::vector<std::string>{"libramat.dbf"});
}

// A create killed before its first write: the name still holds the old table (or nothing); the
// scratch file it leaves is taken over by the next create.
TEST_F(TableSystemFaults, ACreateKilledHalfWayLeavesTheNameAloneAndItsScratchIsReused) {
  for (bool with_old_table : {false, true}) {
    SCOPED_TRACE(with_old_table ? "over an old table" : "no old table");
    platform::RemoveFile("libramat.dbf");
    const std::string old_bytes = with_old_table ? MakeOldTable() : "<missing>";
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      faults::Reset();
      faults::Arm(Fault{Call::kWrite, 1, 1, 0, -1, /*crash=*/true});
      CREATE_TABLE("libramat", ParameterFields());
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(ReadFile("libramat.dbf"), old_bytes);

    handler_.seen.clear();
    CREATE_TABLE("libramat", ParameterFields());
    EXPECT_TRUE(handler_.seen.empty());
    EXPECT_EQ(ReadFile("libramat.dbf").size(), 131u);
    EXPECT_EQ(DirectoryNow(), std::vector<std::string>{"libramat.dbf"});
  }
}

// A writer killed in the middle of writing its new record (the system writes a record that
// straddles a page boundary page by page, and SIGKILL may fall in between): the part record never
// counts, the dead writer's locks are gone, and the next append writes a whole record over it.
TEST_F(TableSystemFaults, ANewRecordCutShortByAKillIsWrittenOverByTheNextAppend) {
  CREATE_TABLE("libramat", ParameterFields());
  SELECT_AREA(1);
  OPEN_TABLE("libramat", "", true);
  APPEND_BLANK();
  FIELD_PUT("PREDKOSC1", Value(9600));
  CLOSE_TABLE();
  const std::string one_record = ReadFile("libramat.dbf");
  ASSERT_EQ(one_record.size(), 138u);
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    OPEN_TABLE("libramat", "", true);
    faults::Reset();
    faults::Arm(Fault{Call::kWrite, 1, 1, 0, /*short_length=*/3});
    faults::Arm(Fault{Call::kWrite, 2, 1, 0, -1, /*crash=*/true});
    APPEND_BLANK();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  ASSERT_EQ(ReadFile("libramat.dbf"), one_record + "   ");

  OPEN_TABLE("libramat", "", true);
  EXPECT_EQ(RECORD_COUNT(), 1);
  APPEND_BLANK();
  EXPECT_FALSE(NET_ERROR());
  EXPECT_EQ(RECORD_NO(), 2);
  FIELD_PUT("PREDKOSC1", Value(4800));
  CLOSE_TABLE();
  const std::string bytes = ReadFile("libramat.dbf");
  EXPECT_EQ(bytes.substr(0, 4), one_record.substr(0, 4));
  EXPECT_EQ(bytes[4], 2);
  EXPECT_EQ(bytes.substr(5, 133), one_record.substr(5, 133));
  EXPECT_EQ(bytes.substr(138), "   4800 ");
  EXPECT_TRUE(handler_.seen.empty());
}

// An append lock that the system cannot give (not one that another station holds) is shown as a
// write error; it is not the silent "Append lock failed" of a busy table.
TEST_F(TableSystemFaults, AnAppendLockTheSystemCannotGiveIsShown) {
  CREATE_TABLE("libramat", ParameterFields());
  SELECT_AREA(1);
  OPEN_TABLE("libramat", "", true);
  faults::Reset();
  faults::Arm(Fault{Call::kLock, 1, 1, EIO});  // the append lock is the first lock asked for
  APPEND_BLANK();
  EXPECT_TRUE(NET_ERROR());
  ASSERT_EQ(handler_.seen.size(), 1u);
  EXPECT_EQ(handler_.seen[0].description, "Write error");
  EXPECT_EQ(handler_.seen[0].system.code, 31);
  EXPECT_FALSE(SilentAnswer(handler_.seen[0]).has_value());
  EXPECT_EQ(RECORD_COUNT(), 0);
}

// A scratch name left behind is reused, but what stands there is never written through: it may
// be a link to a file that is not the builder's.
TEST_F(TableSystemFaults, AScratchNameLeftBehindIsReusedWithoutWritingThroughIt) {
  ASSERT_EQ(platform::MakeDirectory("elsewhere"), 0);
  table_testing::WriteFile("elsewhere/precious", "keep me");
  ASSERT_EQ(symlink("elsewhere/precious", "libramat.dbf~00"), 0);
  CREATE_TABLE("libramat", ParameterFields());
  EXPECT_TRUE(handler_.seen.empty());
  EXPECT_EQ(ReadFile("libramat.dbf").size(), 131u);
  EXPECT_EQ(ReadFile("elsewhere/precious"), "keep me");
  EXPECT_EQ(DirectoryNow(), (std::vector<std::string>{"elsewhere", "libramat.dbf"}));
}

}  // namespace
