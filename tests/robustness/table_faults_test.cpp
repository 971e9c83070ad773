// The table layer under faults that the unit tests do not make: a writer killed in mid-append or
// mid-create, a file system that fills up, a file-size limit, and a directory and a table the user
// may not write.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_name.h"
#include "platform/files.h"
#include "tables/error_handler.h"
#include "tables/tables.h"
#include "tables/text_helpers.h"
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

// Record n as it lies in the file, for failure messages.
std::string RecordBytes(long long n) {
  return ReadFile("log.dbf").substr(kHeaderLength + (n - 1) * kRecordLength, kRecordLength);
}

// Record n as the writer fills it in: " ", N right-aligned in 8 places, TEXT padded to 40.
std::string Carrying(long long n) {
  const std::string number = std::to_string(n);
  const std::string text = TextOf(n);
  return " " + std::string(8 - number.size(), ' ') + number + text +
         std::string(40 - text.size(), ' ');
}

// A record the system wrote only in part: the kernel copies a write into the file page by page
// and stops between two pages when SIGKILL arrives, so a record that straddles a page boundary
// can end up with the new bytes up to the boundary and the old blank ones after it.
bool CutAtAPageBoundary(long long n, const std::string& bytes) {
  const int64_t page = sysconf(_SC_PAGESIZE);
  const int64_t offset = kHeaderLength + (n - 1) * kRecordLength;
  const int64_t boundary = page - offset % page;  // bytes of the record before the next page
  return boundary < kRecordLength &&
         bytes == Carrying(n).substr(0, boundary) + std::string(kRecordLength - boundary, ' ');
}

// What the table holds, checked record by record: every record carries its number, except the
// one a writer was writing when it died, which may still be blank (it died between append and
// change) or cut at a page boundary (it died in the middle of writing the change back).
std::string CheckRecords(long long count, const std::vector<long long>& last_at_kill = {}) {
  for (long long n = 1; n <= count; ++n) {
    GO_TO(n);
    const Value number = FIELD_GET("N");
    const std::string text = FIELD_GET("TEXT").text();
    const bool carries = number == Value(static_cast<double>(n)) &&
                         text == TextOf(n) + std::string(40 - TextOf(n).size(), ' ');
    const bool blank = number == Value(0) && text == std::string(40, ' ');
    const bool at_a_kill =
        n == count || std::find(last_at_kill.begin(), last_at_kill.end(), n) != last_at_kill.end();
    if (!carries && !(at_a_kill && (blank || CutAtAPageBoundary(n, RecordBytes(n))))) {
      return "record " + std::to_string(n) + " is damaged: \"" + RecordBytes(n) + "\"";
    }
  }
  return "";
}

long long HeaderCount(const std::string& bytes) {
  return static_cast<unsigned char>(bytes[4]) | static_cast<unsigned char>(bytes[5]) << 8 |
         static_cast<unsigned char>(bytes[6]) << 16 |
         static_cast<long long>(static_cast<unsigned char>(bytes[7])) << 24;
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

    // Only whole records count. A new record cut at a page boundary by the kill leaves a blank
    // part record at the end, which never counts; the header's count lags by at most the one
    // record whose header write the kill prevented.
    const int64_t size = FileSize("log.dbf");
    const long long count = (size - kHeaderLength) / kRecordLength;
    const int64_t part = (size - kHeaderLength) % kRecordLength;
    const std::string bytes = ReadFile("log.dbf");
    if (part != 0) {
      EXPECT_EQ(size % sysconf(_SC_PAGESIZE), 0) << size;
      EXPECT_EQ(bytes.substr(size - part), std::string(part, ' '));
    }
    const long long header_count = HeaderCount(bytes);
    EXPECT_TRUE(header_count == count || header_count == count - 1)
        << header_count << " of " << count;
    SCOPED_TRACE("file size " + std::to_string(size) + ", header count " +
                 std::to_string(header_count));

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
    // That append wrote its whole record over any part record: the file is whole again.
    EXPECT_EQ(FileSize("log.dbf"), kHeaderLength + (count + 1) * kRecordLength);
    EXPECT_EQ(HeaderCount(ReadFile("log.dbf")), count + 1);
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
                       " (DOS Error " + std::to_string(handler.seen[0].system.code) + ")";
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
                                                   std::to_string(handler.seen[0].system.code) + ")");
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
      seen += record.description + " (DOS Error " + std::to_string(record.system.code) + ") ";
    }
    seen += platform::Exists("ro/new.dbf") ? "created; " : "nothing created; ";
    handler.seen.clear();
    SELECT_AREA(200);
    OPEN_TABLE("libramat", "par1", true);
    seen += AREA_USED() ? "opened " : "not opened ";
    seen += NET_ERROR() ? "(network flag) " : "";
    for (const auto& record : handler.seen) {
      seen += record.description + " (DOS Error " + std::to_string(record.system.code) + ")";
    }
    return seen;
  });
  EXPECT_EQ(result,
            "Create error (DOS Error 5) nothing created; not opened (network flag) Open error "
            "(DOS Error 32)");
  EXPECT_EQ(ReadFile("libramat.dbf"), original);
}

std::string ListedHere() {
  std::vector<std::string> names = platform::ListDirectory(".");
  std::sort(names.begin(), names.end());
  std::string listed;
  for (const std::string& name : names) listed += (listed.empty() ? "" : " ") + name;
  return listed;
}

std::string Seen(const RecordingHandler& handler) {
  std::string seen;
  for (const auto& record : handler.seen) {
    seen += record.description + " (DOS Error " + std::to_string(record.system.code) + "); ";
  }
  return seen;
}

// On a disk that is already full the new table cannot be written: the create is reported and the
// name holds what it held before (nothing, or the old table), never an empty or cut file.
TEST_F(TableFaults, ACreateOnAFullDiskLeavesNoHalfMadeTable) {
  const std::string result = RunOnSmallFileSystem(32 * 1024, [] {
    platform::EnableFileNameRule();
    RecordingHandler handler;
    CREATE_TABLE("old", table_testing::ParameterFields());
    const std::string old_bytes = ReadFile("old.dbf");
    if (std::FILE* fill = std::fopen("fill", "wb")) {
      const std::string block(4096, 'x');
      while (std::fwrite(block.data(), 1, block.size(), fill) == block.size()) {
      }
      std::fclose(fill);
    }
    CREATE_TABLE("libramat", table_testing::ParameterFields());
    CREATE_TABLE("old", {{"OTHER", "C", 200, 0}});
    return Seen(handler) + "old " + (ReadFile("old.dbf") == old_bytes ? "kept" : "changed") + "; " +
           ListedHere();
  });
  EXPECT_EQ(result,
            "Create error (DOS Error 112); Create error (DOS Error 112); old kept; fill old.dbf");
}

// A file-size limit below the table's 131 bytes: the write fails with "file too large" (the
// signal that the limit sends is ignored, as the program ignores it) and nothing cut is left.
TEST_F(TableFaults, ACreateBeyondTheFileSizeLimitLeavesNoCutTable) {
  const std::string result = robustness::RunInChild([] {
    platform::EnableFileNameRule();
    std::signal(SIGXFSZ, SIG_IGN);
    const struct rlimit limit = {100, 100};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("<setrlimit failed>");
    RecordingHandler handler;
    CREATE_TABLE("libramat", table_testing::ParameterFields());
    return Seen(handler) + ListedHere();
  });
  EXPECT_EQ(result, "Create error (DOS Error 223); ");
}

// Stations replace a table over and over while each is killed at a random moment: whoever opens
// the table afterwards finds a whole one, never an empty or cut file.
TEST_F(TableFaults, CreatesKilledAtRandomMomentsAlwaysLeaveAWholeTable) {
  CREATE_TABLE("libramat", table_testing::ParameterFields());
  std::mt19937 random(11);
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::fflush(nullptr);
    const pid_t creator = fork();
    ASSERT_GE(creator, 0);
    if (creator == 0) {
      SetErrorHandler([](const ErrorRecord&) { return ErrorAnswer::kDefault; });
      for (;;) CREATE_TABLE("libramat", table_testing::ParameterFields());
    }
    std::this_thread::sleep_for(std::chrono::microseconds(2000 + random() % 20000));
    ASSERT_EQ(kill(creator, SIGKILL), 0);
    ASSERT_EQ(waitpid(creator, nullptr, 0), creator);
    EXPECT_EQ(FileSize("libramat.dbf"), 131);
    RecordingHandler handler;
    SELECT_AREA(1);
    OPEN_TABLE("libramat", "", true);
    EXPECT_TRUE(AREA_USED());
    CLOSE_TABLE();
    EXPECT_TRUE(handler.seen.empty()) << handler.seen.front().description;
  }
  // At most the one scratch file of the last killed creator is left, and the next create takes
  // it over.
  CREATE_TABLE("libramat", table_testing::ParameterFields());
  EXPECT_EQ(ListedHere(), "libramat.dbf");
}

// Another process keeps swapping a FIFO and the table under the table's name while this one
// opens the name, checks it and opens the table, reads it whole and appends a text file to it:
// every open ends at once, whatever the name held between a check and the open.
TEST_F(TableFaults, ANameSwappedForAFifoNeverHangsAReader) {
  CREATE_TABLE("libramat", table_testing::ParameterFields());
  ASSERT_EQ(mkfifo("fifo", 0666), 0);
  table_testing::WriteFile("notes.txt", "a line\r\n");
  std::fflush(nullptr);
  const pid_t swapper = fork();
  ASSERT_GE(swapper, 0);
  if (swapper == 0) {
    // Each holds the name for a moment, so that checks find the table and opens meet the FIFO.
    for (;;) {
      rename("libramat.dbf", "table");
      rename("fifo", "libramat.dbf");
      std::this_thread::sleep_for(std::chrono::microseconds(100));
      rename("libramat.dbf", "fifo");
      rename("table", "libramat.dbf");
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }
  const std::string result = robustness::RunInChild([] {
    alarm(60);  // a hanging open ends the reader with SIGALRM
    platform::EnableFileNameRule();
    std::map<std::string, int> outcomes;
    SetErrorHandler([&](const ErrorRecord& record) {
      ++outcomes[record.description + " " + std::to_string(record.system.code)];
      return ErrorAnswer::kDefault;
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until &&
           (outcomes["opened"] < 20 || outcomes["FIFO refused"] < 20)) {
      platform::File file = platform::File::Open("libramat.dbf", platform::OpenFlags{});
      if (!file.valid() && file.error() == 222) ++outcomes["FIFO refused"];
      file.Close();
      platform::ReadWholeFile("libramat.dbf");
      tables::FDOKLEJ("libramat.dbf", "notes.txt", 0);
      if (!FILE_X("libramat.dbf")) continue;
      SELECT_AREA(1);
      OPEN_TABLE("libramat", "", true);
      if (AREA_USED()) ++outcomes["opened"];
      CLOSE_TABLE();
    }
    std::string seen;
    for (const auto& [outcome, count] : outcomes) {
      if (count > 0) seen += outcome + ";";
    }
    return seen;
  });
  kill(swapper, SIGKILL);
  waitpid(swapper, nullptr, 0);
  // No hang; the table opened, and the FIFO was refused whenever an open met it. A table open
  // that met the FIFO after the check says so ("Open error" 222).
  std::string rest = result;
  for (const char* allowed : {"FIFO refused;", "Open error 2;", "Open error 222;", "opened;"}) {
    const size_t at = rest.find(allowed);
    if (at != std::string::npos) rest.erase(at, std::string(allowed).size());
  }
  EXPECT_EQ(rest, "") << result;
  EXPECT_NE(result.find("FIFO refused;"), std::string::npos) << result;
  EXPECT_NE(result.find("opened;"), std::string::npos) << result;
}

}  // namespace
