// The table layer under faults that the unit tests do not make: a writer killed in mid-append, a
// file system that fills up, and a directory and a table the user may not write.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_name.h"
#include "platform/files.h"
#include "tables/error_handler.h"
#include "tables/tables.h"
#include "tests/robustness/fault_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/table_fixture.h"

namespace {

using namespace tables;
using robustness::RunOnSmallFileSystem;
using robustness::RunUnprivileged;
using table_testing::ReadFile;
using table_testing::RecordingHandler;

constexpr int kHeaderLength = 32 + 2 * 32 + 2;
constexpr int kRecordLength = 1 + 8 + 40;

std::vector<FieldRow> Fields() { return {{"N", "N", 8, 0}, {"TEXT", "C", 40, 0}}; }

std::string TextOf(long long n) { return "record " + std::to_string(n); }

// Appends records forever, each holding its own number, as a station adding log lines would.
[[noreturn]] void AppendForever() {
  SetErrorHandler([](const ErrorRecord&) { return ErrorAnswer::kDefault; });
  OPEN_TABLE("log", "", true);
  for (;;) {
    APPEND_BLANK();
    if (NET_ERROR()) continue;
    FIELD_PUT("N", Value(static_cast<double>(RECORD_NO())));
    FIELD_PUT("TEXT", Value(TextOf(RECORD_NO())));
    UNLOCK_ALL();
  }
}

int64_t FileSize(const char* name) {
  struct stat st;
  return stat(name, &st) == 0 ? st.st_size : -1;
}

// What the table holds, checked record by record: every record carries its number, except that
// the last one when a writer died may still be blank (it died between append and change).
std::string CheckRecords(long long count, const std::vector<long long>& last_at_kill = {}) {
  for (long long n = 1; n <= count; ++n) {
    GO_TO(n);
    const Value number = FIELD_GET("N");
    const std::string text = FIELD_GET("TEXT").text();
    const bool carries = number == Value(static_cast<double>(n)) &&
                         text == TextOf(n) + std::string(40 - TextOf(n).size(), ' ');
    const bool blank = number == Value(0) && text == std::string(40, ' ');
    const bool may_be_blank =
        n == count || std::find(last_at_kill.begin(), last_at_kill.end(), n) != last_at_kill.end();
    if (!carries && !(may_be_blank && blank)) return "record " + std::to_string(n) + " is damaged";
  }
  return "";
}

class TableFaults : public ::testing::Test {
 protected:
  TableFaults() {
    platform::EnableFileNameRule();
    CloseAllTables();
    SetNetError(false);
  }
  ~TableFaults() override { CloseAllTables(); }

  testing_support::ScopedWorkDir dir_;
};

TEST_F(TableFaults, AWriterKilledInMidAppendLeavesWholeRecordsAndNoLocks) {
  CREATE_TABLE("log", Fields());
  std::mt19937 random(7);
  std::vector<long long> last_at_kill;
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const int64_t start_size = FileSize("log.dbf");
    std::fflush(nullptr);
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) AppendForever();
    // Let it append a while, then kill it at some moment of its loop.
    while (FileSize("log.dbf") < start_size + 200 * kRecordLength) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
    ASSERT_EQ(kill(writer, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFSIGNALED(status));

    // Only whole records reach the file; the header's count lags by at most the one record
    // whose header write the kill prevented.
    const int64_t size = FileSize("log.dbf");
    EXPECT_EQ((size - kHeaderLength) % kRecordLength, 0) << size;
    const long long count = (size - kHeaderLength) / kRecordLength;
    const std::string bytes = ReadFile("log.dbf");
    const long long header_count = static_cast<unsigned char>(bytes[4]) |
                                   static_cast<unsigned char>(bytes[5]) << 8 |
                                   static_cast<unsigned char>(bytes[6]) << 16;
    EXPECT_TRUE(header_count == count || header_count == count - 1)
        << header_count << " of " << count;

    RecordingHandler handler;
    SELECT_AREA(1);
    OPEN_TABLE("log", "", true);
    ASSERT_TRUE(AREA_USED());
    EXPECT_EQ(RECORD_COUNT(), count);
    EXPECT_EQ(CheckRecords(count, last_at_kill), "");
    last_at_kill.push_back(count);
    // The dead writer's locks went with it: its last record and the append lock are free.
    GO_TO(count);
    EXPECT_TRUE(LOCK_RECORD());
    APPEND_BLANK();
    EXPECT_FALSE(NET_ERROR());
    EXPECT_EQ(RECORD_NO(), count + 1);
    FIELD_PUT("N", Value(static_cast<double>(count + 1)));
    FIELD_PUT("TEXT", Value(TextOf(count + 1)));
    UNLOCK_ALL();
    CLOSE_TABLE();
    EXPECT_TRUE(handler.seen.empty()) << handler.seen.front().description;
  }
}

// A tmpfs of 64 KiB: appends run until the disk is full, and what was written stays readable.
TEST_F(TableFaults, AFullFileSystemRaisesWriteErrorsAndKeepsTheWholeRecords) {
  const std::string result = RunOnSmallFileSystem(64 * 1024, [] {
    platform::EnableFileNameRule();
    RecordingHandler handler;
    CREATE_TABLE("log", Fields());
    if (!handler.seen.empty()) return "create: " + handler.seen[0].description;
    SELECT_AREA(1);
    OPEN_TABLE("log", "", true);
    long long written = 0;
    while (handler.seen.empty() && written < 100000) {
      APPEND_BLANK();
      if (!handler.seen.empty()) break;
      FIELD_PUT("N", Value(static_cast<double>(RECORD_NO())));
      FIELD_PUT("TEXT", Value(TextOf(RECORD_NO())));
      UNLOCK_ALL();
      if (handler.seen.empty()) ++written;
    }
    if (handler.seen.empty()) return std::string("the disk never filled");
    std::string seen = handler.seen[0].description + " " + handler.seen[0].operation +
                       " (DOS Error " + std::to_string(handler.seen[0].os_code) + ")";
    CLOSE_TABLE();
    handler.seen.clear();
    // Another station opening the table afterwards reads every record that was written.
    OPEN_TABLE("log", "", true);
    if (!AREA_USED()) return seen + "; the full table no longer opens";
    const long long count = RECORD_COUNT();
    seen += count >= written && count <= written + 1 ? "; records kept" : "; records lost";
    seen += CheckRecords(count).empty() ? ", intact" : ", " + CheckRecords(count);
    if (written < 1000) seen += "; only " + std::to_string(written) + " appends fitted";
    // A new table cannot be made there either; the failure is reported, not hidden.
    CLOSE_TABLE();
    handler.seen.clear();
    CREATE_TABLE("other", Fields());
    seen +=
        "; create: " + (handler.seen.empty() ? std::string("no error")
                                             : handler.seen[0].description + " (DOS Error " +
                                                   std::to_string(handler.seen[0].os_code) + ")");
    return seen;
  });
  EXPECT_EQ(result,
            "Write error log.dbf (DOS Error 112); records kept, intact; create: Create error (DOS "
            "Error 112)");
}

// As an ordinary user: a table in a read-only directory cannot be created, and a read-only table
// file cannot be opened for the shared read-write use the suite makes of it.
TEST_F(TableFaults, ReadOnlyDirectoryAndTableAreReportedNotWritten) {
  CREATE_TABLE("libramat", table_testing::ParameterFields());
  const std::string original = ReadFile("libramat.dbf");
  ASSERT_EQ(chmod("libramat.dbf", 0444), 0);
  const std::string result = RunUnprivileged([] {
    chmod(".", 0555);  // fails unless we own it, which as nobody we do not: it stays 0777
    RecordingHandler handler;
    std::string seen;
    // A directory that is read-only for this user.
    platform::MakeDirectory("ro");
    if (chmod("ro", 0555) != 0) return std::string("cannot make ro/ read-only");
    CREATE_TABLE("ro\\new", table_testing::ParameterFields());
    for (const auto& record : handler.seen) {
      seen += record.description + " (DOS Error " + std::to_string(record.os_code) + ") ";
    }
    seen += platform::Exists("ro/new.dbf") ? "created; " : "nothing created; ";
    handler.seen.clear();
    SELECT_AREA(200);
    OPEN_TABLE("libramat", "par1", true);
    seen += AREA_USED() ? "opened " : "not opened ";
    seen += NET_ERROR() ? "(network flag) " : "";
    for (const auto& record : handler.seen) {
      seen += record.description + " (DOS Error " + std::to_string(record.os_code) + ")";
    }
    return seen;
  });
  EXPECT_EQ(result,
            "Create error (DOS Error 5) nothing created; not opened (network flag) Open error "
            "(DOS Error 32)");
  EXPECT_EQ(ReadFile("libramat.dbf"), original);
}

}  // namespace
