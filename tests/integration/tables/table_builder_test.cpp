// The table builder against real files: the scratch file's life, busy scratch names (held by
// another workarea or another process), replacing tables, and the change log.
#include "tables/table_builder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "console/console.h"
#include "platform/call_frames.h"
#include "platform/files.h"
#include "platform/testing/fault_injection.h"
#include "tables/lock_protocol.h"
#include "tables/text_helpers.h"
#include "tests/support/forked_child.h"
#include "tests/support/headless_presenter.h"
#include "tests/support/table_fixture.h"

namespace {

using namespace tables;
using table_testing::ReadFile;
using testing_support::ForkedChild;

constexpr char kParameterTable[] =
    "libramat,COM1      ,N,  1,  0,PREDKOSC1 ,N,  5,  0,X_X       ,C,  1,  0";
// A field type the table layer rejects: the build raises "Create error" while its scratch file is
// still on the disk, which lets the error handler look at it.
constexpr char kRejected[] = "rejected,A,X,1,0";

int HeaderNumber(const std::string& bytes, size_t offset, size_t length) {
  int value = 0;
  for (size_t i = length; i-- > 0;)
    value = value * 256 + static_cast<unsigned char>(bytes[offset + i]);
  return value;
}

// Whether an open table holds the file (the sharing-mode byte cannot be locked beside it).
bool HeldOpen(const std::string& name) {
  platform::OpenFlags read_write;
  read_write.write = true;
  platform::File probe = platform::File::Open(name, read_write);
  return probe.valid() &&
         !probe.Lock(lock_protocol::kShareModeByte, 1, platform::LockKind::kShared, false);
}

std::vector<std::string> ScratchFiles() {
  std::vector<std::string> names;
  for (const std::string& name : platform::ListDirectory("")) {
    if (name.rfind("strukt", 0) == 0) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

class Builder : public table_testing::TableTest {
 protected:
  Builder() {
    auto presenter = std::make_unique<console::HeadlessPresenter>();
    presenter_ = presenter.get();
    console::SetPresenter(std::move(presenter));
  }
  // Records, whenever an error is raised, which scratch files exist and whether they are open.
  void WatchScratchFilesOnErrors() {
    tables::SetErrorHandler([this](const ErrorRecord& record) {
      errors_.push_back(record.description + ": " + record.operation);
      std::string seen;
      for (const std::string& name : ScratchFiles()) {
        seen += name + (HeldOpen(name) ? "(open) " : " ");
      }
      scratch_seen_.push_back(seen);
      return ErrorAnswer::kDefault;
    });
  }

  console::HeadlessPresenter* presenter_ = nullptr;
  std::vector<std::string> errors_;
  std::vector<std::string> scratch_seen_;
};

TEST_F(Builder, BuildsTheParameterTable) {
  SELECT_AREA(7);
  EXPECT_TRUE(TWORZ(kParameterTable, true, 1));
  EXPECT_EQ(CURRENT_AREA(), 7);
  const std::string bytes = ReadFile("libramat.dbf");
  ASSERT_EQ(bytes.size(), 131u);
  EXPECT_EQ(HeaderNumber(bytes, 4, 4), 0);    // records
  EXPECT_EQ(HeaderNumber(bytes, 8, 2), 130);  // header length
  EXPECT_EQ(HeaderNumber(bytes, 10, 2), 8);   // record length
  EXPECT_EQ(bytes.substr(32, 4), std::string("COM1", 4));
  EXPECT_EQ(bytes.substr(64, 9), "PREDKOSC1");
  EXPECT_EQ(bytes.substr(96, 3), "X_X");
  EXPECT_TRUE(ScratchFiles().empty());
  EXPECT_FALSE(platform::Exists("dowod.log"));
  EXPECT_TRUE(handler_.seen.empty());
  for (int area = 88; area <= 98; ++area) {
    SELECT_AREA(area);
    EXPECT_FALSE(AREA_USED()) << area;
  }
}

TEST_F(Builder, ScratchFileExistsOnlyDuringTheBuild) {
  WatchScratchFilesOnErrors();
  clock_.SetTimeOfDay({2015, 3, 17, 10, 0, 7, 0});
  struct Case {
    std::optional<long long> station;
    const char* scratch;
  } cases[] = {
      {std::nullopt, "strukt07.dbf"}, {0, "strukt07.dbf"},   {1, "strukt01.dbf"},
      {42, "strukt42.dbf"},           {100, "strukt00.dbf"},
  };
  for (const Case& c : cases) {
    scratch_seen_.clear();
    errors_.clear();
    EXPECT_TRUE(TWORZ(kRejected, true, c.station)) << c.scratch;
    EXPECT_EQ(errors_, std::vector<std::string>{"Create error: rejected.dbf"}) << c.scratch;
    EXPECT_EQ(scratch_seen_, std::vector<std::string>{std::string(c.scratch) + " "});
    EXPECT_TRUE(ScratchFiles().empty()) << c.scratch;
    EXPECT_FALSE(platform::Exists("rejected.dbf"));
  }
}

TEST_F(Builder, DescriptorFaultsCreateNothing) {
  struct Case {
    const char* descriptor;
    const char* error;
  } cases[] = {
      {"bad,", "Argument error"},
      {"bad", "Create error"},
      {"bad,,C,1,0", "Create error"},
      {"bad,A,Q,1,0", "Create error"},
      {"bad,A,C,1,0,B", "Create error"},  // a second group with a name only
      // A last group with a single number takes it as the decimals, with width 0; a table whose
      // every field is 0 wide would count its end marker as a record, and is refused.
      {"bad,NAME,C,5", "Create error"},
  };
  for (const Case& c : cases) {
    handler_.seen.clear();
    SELECT_AREA(3);
    EXPECT_TRUE(TWORZ(c.descriptor, true, 1)) << c.descriptor;
    EXPECT_EQ(CURRENT_AREA(), 3);
    EXPECT_EQ(handler_.Descriptions(), std::vector<std::string>{c.error}) << c.descriptor;
    EXPECT_FALSE(platform::Exists("bad.dbf")) << c.descriptor;
    EXPECT_TRUE(ScratchFiles().empty()) << c.descriptor;
  }
  // Beside a field with data, such a last field is created 0 wide.
  EXPECT_TRUE(TWORZ("short,A,C,3,0,NAME,C,5", true, 1));
  EXPECT_EQ(handler_.seen.size(), 1u);  // nothing new
  const std::string bytes = ReadFile("short.dbf");
  ASSERT_GE(bytes.size(), 97u);
  EXPECT_EQ(bytes.substr(64, 4), std::string("NAME", 4));
  EXPECT_EQ(static_cast<unsigned char>(bytes[64 + 16]), 0);  // width 0
}

TEST_F(Builder, BusyScratchNamesAreSkipped) {
  WatchScratchFilesOnErrors();
  // Held by another workarea of this process.
  SELECT_AREA(5);
  CREATE_STRUCTURE_TABLE("strukt01");
  ASSERT_TRUE(AREA_USED());
  SELECT_AREA(1);
  EXPECT_TRUE(TWORZ(kRejected, true, 1));
  EXPECT_EQ(scratch_seen_.back(), "strukt01.dbf(open) strukt02.dbf ");
  EXPECT_EQ(ScratchFiles(), std::vector<std::string>{"strukt01.dbf"});
  // The wrap from 99 to 00.
  SELECT_AREA(6);
  CREATE_STRUCTURE_TABLE("strukt99");
  SELECT_AREA(1);
  EXPECT_TRUE(TWORZ(kRejected, true, 99));
  EXPECT_EQ(scratch_seen_.back(), "strukt00.dbf strukt01.dbf(open) strukt99.dbf(open) ");
  CloseAllTables();
  // A file left behind by a build that was cut short is erased and its name used again.
  EXPECT_TRUE(TWORZ(kRejected, true, 1));
  EXPECT_EQ(scratch_seen_.back(), "strukt01.dbf strukt99.dbf ");
  EXPECT_EQ(ScratchFiles(), std::vector<std::string>{"strukt99.dbf"});
}

TEST_F(Builder, ScratchHeldByAnotherProcess) {
  CREATE_STRUCTURE_TABLE("strukt01");
  CloseAllTables();
  ForkedChild other([](ForkedChild& child) {
    OPEN_TABLE("strukt01", "", false);
    if (!AREA_USED()) return std::string("open failed");
    child.Signal();
    child.Wait();
    return std::string("held");
  });
  ASSERT_TRUE(other.Wait()) << other.Result();
  WatchScratchFilesOnErrors();
  EXPECT_TRUE(TWORZ(kRejected, true, 1));
  EXPECT_EQ(scratch_seen_, std::vector<std::string>{"strukt01.dbf(open) strukt02.dbf "});
  EXPECT_EQ(ScratchFiles(), std::vector<std::string>{"strukt01.dbf"});
  other.Signal();
  EXPECT_EQ(other.Result(), "held");
}

TEST_F(Builder, NoFreeScratchNameGivesUpAfterOneCycle) {
  ASSERT_TRUE(TWORZ("keep,A,C,3,0", true, 1));
  SELECT_AREA(50);
  OPEN_TABLE("keep", "", false);
  APPEND_BLANK();
  FIELD_PUT("A", Value("old"));
  CLOSE_TABLE();
  const std::string kept = ReadFile("keep.dbf");
  for (int n = 0; n < 100; ++n) {
    SELECT_AREA(101 + n);
    CREATE_STRUCTURE_TABLE("strukt" + STR2(n));
  }
  SELECT_AREA(9);
  EXPECT_FALSE(TWORZ("keep,A,C,3,0", true, 1));
  EXPECT_EQ(CURRENT_AREA(), 9);
  EXPECT_EQ(ReadFile("keep.dbf"), kept);  // the old table is not lost
  EXPECT_EQ(ScratchFiles().size(), 100u);
  bool notice = false;
  for (int row = 15; row <= 20; ++row) {
    notice |= presenter_->last_shown().RowText(row).find("Plik strukt.dbf niedostepny") !=
              std::string::npos;
  }
  EXPECT_TRUE(notice);
  EXPECT_TRUE(handler_.seen.empty());
}

TEST_F(Builder, ReplacesAnExistingTable) {
  ASSERT_TRUE(TWORZ(kParameterTable, true, 1));
  SELECT_AREA(200);
  OPEN_TABLE("libramat", "par1", true);
  APPEND_BLANK();
  APPEND_BLANK();
  ASSERT_EQ(RECORD_COUNT(), 2);
  // Still open in the caller's workarea: it is closed and replaced by an empty table.
  EXPECT_TRUE(TWORZ(kParameterTable, true, 1));
  EXPECT_EQ(CURRENT_AREA(), 200);
  EXPECT_FALSE(AREA_USED());
  EXPECT_EQ(ReadFile("libramat.dbf").size(), 131u);
  EXPECT_TRUE(handler_.seen.empty());
}

TEST_F(Builder, TableOpenInAnotherProcessIsLeftAsItWas) {
  ASSERT_TRUE(TWORZ(kParameterTable, true, 1));
  OPEN_TABLE("libramat", "", false);
  APPEND_BLANK();
  CloseAllTables();
  const std::string before = ReadFile("libramat.dbf");
  ForkedChild other([](ForkedChild& child) {
    OPEN_TABLE("libramat", "par1", true);
    if (!AREA_USED()) return std::string("open failed");
    child.Signal();
    child.Wait();
    return std::to_string(RECORD_COUNT());
  });
  ASSERT_TRUE(other.Wait()) << other.Result();
  EXPECT_TRUE(TWORZ(kParameterTable, true, 1));
  EXPECT_EQ(handler_.Descriptions(), std::vector<std::string>{"Create error"});
  EXPECT_EQ(ReadFile("libramat.dbf"), before);
  other.Signal();
  EXPECT_EQ(other.Result(), "1");  // the other station kept its table and its record
  EXPECT_TRUE(ScratchFiles().empty());
}

// The caller of TWORZ and its caller, as the change log names them.
int tworz_line = 0;
bool BUDUJ(std::string_view descriptor,
           std::source_location call = std::source_location::current()) {
  platform::OpFrame frame("BUDUJ", call);
  tworz_line = __LINE__ + 1;
  return TWORZ(descriptor, true, 1);
}

TEST_F(Builder, ChangeLogKeepsTheNewestElevenEntries) {
  ASSERT_EQ(platform::MakeDirectory("dane"), 0);
  platform::OpFrame outer("ZMIANA", std::source_location::current());
  clock_.SetTimeOfDay({2026, 3, 5, 14, 7, 0, 0});
  std::vector<std::string> entries;
  std::string previous_log;
  for (int build = 1; build <= 12; ++build) {
    previous_log = ReadFile("dowod.log");
    const int buduj_line = __LINE__ + 1;
    ASSERT_TRUE(BUDUJ("dane\\dowody,NR,N,5,0"));
    entries.push_back("03/05/26,14:07:" + STR2(build - 1) + ", plik: dane\\dowody, BUDUJ(" +
                      std::to_string(tworz_line) + "), ZMIANA(" + std::to_string(buduj_line) + ")");
    clock_.Advance(1000);
  }
  std::string expected = entries[11] + "\r\n\r\n";
  for (int i = 10; i >= 1; --i) expected += entries[i] + "\r\n";
  EXPECT_EQ(ReadFile("dowod.log"), expected);
  EXPECT_EQ(ReadFile("dowod_.txt"), previous_log);
  EXPECT_TRUE(platform::IsRegularFile("dane\\dowody.dbf"));
  EXPECT_TRUE(handler_.seen.empty());
}

TEST_F(Builder, OnlyTheLogFamilyIsLogged) {
  for (const char* dir : {"dane", "rob", "x", "x\\rob", "DANE2"}) {
    ASSERT_EQ(platform::MakeDirectory(dir), 0) << dir;
  }
  struct Case {
    const char* table;
    bool logged;
  } cases[] = {
      {"dane\\dowody", true},    {"DANE\\DOWODY", true}, {"dane\\dowod", true},
      {"dane2\\dowodX", true},   {"rob\\dowody", false}, {"ROB\\DOWODY", false},
      {"x\\rob\\dowody", false}, {"dowody", false},      {"dane\\ddowody", false},
  };
  for (const Case& c : cases) {
    platform::RemoveFile("dowod.log");
    ASSERT_TRUE(TWORZ(std::string(c.table) + ",NR,N,5,0", true, 1)) << c.table;
    const std::string log = ReadFile("dowod.log");
    EXPECT_EQ(log.find(std::string(", plik: ") + c.table + ", ") != std::string::npos, c.logged)
        << c.table << ": " << log;
  }
}

// The change log tells of tables that were made: a build whose table could not be created (its
// fields refused, or the old table open at another station) adds no entry, whatever the error
// handler answered. The build still gives true.
TEST_F(Builder, ATableThatWasNotCreatedGetsNoChangeLogEntry) {
  ASSERT_EQ(platform::MakeDirectory("dane"), 0);
  ASSERT_TRUE(TWORZ("dane\\dowody,NR,N,5,0", true, 1));
  const std::string log = ReadFile("dowod.log");
  ASSERT_NE(log.find("plik: dane\\dowody"), std::string::npos);
  const std::string table = ReadFile("dane/dowody.dbf");

  // Refused fields.
  clock_.Advance(1000);
  EXPECT_TRUE(TWORZ("dane\\dowodz,NR,X,5,0", true, 1));
  EXPECT_FALSE(platform::Exists("dane/dowodz.dbf"));
  EXPECT_EQ(handler_.Descriptions(), std::vector<std::string>{"Create error"});
  EXPECT_EQ(ReadFile("dowod.log"), log);
  EXPECT_FALSE(platform::Exists("dowod_.txt"));

  // The table open at another station.
  ForkedChild other([](ForkedChild& child) {
    OPEN_TABLE("dane\\dowody", "", true);
    if (!AREA_USED()) return std::string("open failed");
    child.Signal();
    child.Wait();
    return std::string("held");
  });
  ASSERT_TRUE(other.Wait()) << other.Result();
  handler_.seen.clear();
  clock_.Advance(1000);
  EXPECT_TRUE(TWORZ("dane\\dowody,NR,N,5,0", true, 1));
  EXPECT_EQ(handler_.Descriptions(), std::vector<std::string>{"Create error"});
  other.Signal();
  EXPECT_EQ(other.Result(), "held");
  EXPECT_EQ(ReadFile("dane/dowody.dbf"), table);
  EXPECT_EQ(ReadFile("dowod.log"), log);
  EXPECT_FALSE(platform::Exists("dowod_.txt"));
  EXPECT_TRUE(ScratchFiles().empty());
}

TEST_F(Builder, ChangeLogThatCannotBeCreated) {
  ASSERT_EQ(platform::MakeDirectory("dane"), 0);
  ASSERT_EQ(platform::MakeDirectory("dowod.log"), 0);
  EXPECT_TRUE(TWORZ("dane\\dowody,NR,N,5,0", true, 1));
  ASSERT_EQ(handler_.seen.size(), 1u);
  EXPECT_EQ(handler_.seen[0].description, "Create error");
  EXPECT_EQ(handler_.seen[0].operation, "dowod.log");
  EXPECT_TRUE(handler_.seen[0].can_retry && handler_.seen[0].can_default);
  EXPECT_TRUE(platform::IsRegularFile("dane\\dowody.dbf"));
}

// The disk fills up while the change log is written (the first write of the log, or a later one
// that copies the previous entries): the failure is reported like a failed create, and the good
// log of the build before is kept as the previous log; no empty or cut log stands in its place to
// be rotated over it by the next build.
TEST_F(Builder, AChangeLogThatCannotBeWrittenIsReportedAndItsHistoryKept) {
  namespace faults = platform::fault_injection;
  ASSERT_EQ(platform::MakeDirectory("dane"), 0);
  // The writes of a build before its log: those of a build of a table outside the log family.
  faults::Reset();
  ASSERT_TRUE(TWORZ("dane\\inne,NR,N,5,0", true, 1));
  const int table_writes = faults::CallsOf(faults::Call::kWrite);
  for (int failing_write : {1, 3}) {
    SCOPED_TRACE("log write " + std::to_string(failing_write) + " fails");
    platform::RemoveFile("dowod.log");
    platform::RemoveFile("dowod_.txt");
    for (int build = 0; build < 3; ++build) ASSERT_TRUE(TWORZ("dane\\dowody,NR,N,5,0", true, 1));
    const std::string good_log = ReadFile("dowod.log");

    faults::Reset();
    faults::Arm({faults::Call::kWrite, table_writes + failing_write, 0, ENOSPC});
    handler_.seen.clear();
    EXPECT_TRUE(TWORZ("dane\\dowody,NR,N,5,0", true, 1));
    faults::Reset();
    ASSERT_EQ(handler_.seen.size(), 1u);
    EXPECT_EQ(handler_.seen[0].description, "Create error");
    EXPECT_EQ(handler_.seen[0].operation, "dowod.log");
    EXPECT_EQ(handler_.seen[0].system.code, 112);
    // error.log tells the system's own words and the call that failed.
    EXPECT_EQ(handler_.seen[0].system.native, ENOSPC);
    const std::string report = ErrorReport(handler_.seen[0]);
    EXPECT_NE(report.find("System: errno " + std::to_string(ENOSPC) + " (" +
                          platform::NativeErrorWords(ENOSPC) + ") in write of "),
              std::string::npos)
        << report;
    EXPECT_EQ(ReadFile("dowod_.txt"), good_log);
    EXPECT_FALSE(platform::Exists("dowod.log"));
    EXPECT_FALSE(platform::Exists("dowod.log~00"));

    // The next build finds no log to rotate and copies the good one's entries after its own.
    handler_.seen.clear();
    EXPECT_TRUE(TWORZ("dane\\dowody,NR,N,5,0", true, 1));
    EXPECT_TRUE(handler_.seen.empty());
    const std::string log = ReadFile("dowod.log");
    const size_t first_line_end = log.find("\r\n\r\n");
    ASSERT_NE(first_line_end, std::string::npos);
    // Its lines after the entry are the good log's lines, blank ones dropped.
    std::string good_lines = good_log;
    good_lines.erase(good_lines.find("\r\n\r\n"), 2);
    EXPECT_EQ(log.substr(first_line_end + 4), good_lines);
  }
}

TEST_F(Builder, AChangeLogWriteIsRetriedWhenTheUserAsks) {
  namespace faults = platform::fault_injection;
  ASSERT_EQ(platform::MakeDirectory("dane"), 0);
  ASSERT_TRUE(TWORZ("dane\\dowody,NR,N,5,0", true, 1));
  const std::string first_entry = ReadFile("dowod.log");
  faults::Reset();
  ASSERT_TRUE(TWORZ("dane\\inne,NR,N,5,0", true, 1));
  const int table_writes = faults::CallsOf(faults::Call::kWrite);
  faults::Reset();
  faults::Arm({faults::Call::kWrite, table_writes + 1, 1, EIO});
  handler_.answers = {ErrorAnswer::kRetry};
  EXPECT_TRUE(TWORZ("dane\\dowody,NR,N,5,0", true, 1));
  faults::Reset();
  EXPECT_EQ(handler_.Descriptions(), std::vector<std::string>{"Create error"});
  EXPECT_EQ(handler_.seen[0].system.code, 31);
  const std::string log = ReadFile("dowod.log");
  EXPECT_EQ(log.substr(log.find("\r\n\r\n") + 4), first_entry.substr(0, first_entry.size() - 2));
}

}  // namespace
