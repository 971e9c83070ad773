// Sharing modes and locks between real processes, the lock offsets as the kernel sees them, and
// many processes changing and appending to one table at the same time.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "console/console.h"
#include "platform/clock.h"
#include "platform/file_name.h"
#include "platform/files.h"
#include "tables/lock_protocol.h"
#include "tables/tables.h"
#include "tests/support/forked_child.h"
#include "tests/support/headless_presenter.h"
#include "tests/support/table_fixture.h"

namespace {

using namespace tables;
using table_testing::ParameterFields;
using table_testing::ReadFile;
using testing_support::ForkedChild;
namespace lp = tables::lock_protocol;

// The real default handler and a console without keys: anything that would show a dialog fails
// the test (the headless presenter refuses an unlimited wait with an empty script).
class ProcessLocks : public ::testing::Test {
 protected:
  ProcessLocks() {
    platform::EnableFileNameRule();
    auto presenter = std::make_unique<console::HeadlessPresenter>();
    // The console takes ownership of the presenter; the plain pointer is kept so that a test can
    // still ask it whether a wait ran out of keys.
    presenter_ = presenter.get();
    console::SetPresenter(std::move(presenter));
    CloseAllTables();
    SetNetError(false);
  }
  ~ProcessLocks() override { CloseAllTables(); }

  bool ScreenIsBlank() {
    for (int row = 0; row < console::kRows; ++row) {
      if (console::GetScreen().RowText(row) != std::string(console::kColumns, ' ')) return false;
    }
    return true;
  }

  testing_support::ScopedWorkDir dir_;
  console::HeadlessPresenter* presenter_ = nullptr;
};

// The child opens the table in the given mode, holds it until told, then closes it.
std::string HoldOpen(ForkedChild& child, bool shared) {
  OPEN_TABLE("libramat", "par1", shared);
  // Returning before the signal makes the parent's Wait fail instead of hang, and the parent then
  // prints this text through Result.
  if (!AREA_USED()) return "open failed";
  child.Signal();
  child.Wait();
  CLOSE_TABLE();
  return "held";
}

TEST_F(ProcessLocks, ExclusiveAndSharedOpensExcludeEachOtherSilently) {
  CREATE_TABLE("libramat", ParameterFields());
  {
    ForkedChild other([](ForkedChild& child) { return HoldOpen(child, true); });
    ASSERT_TRUE(other.Wait()) << other.Result();
    SELECT_AREA(200);
    OPEN_TABLE("libramat", "par1", false);
    EXPECT_TRUE(NET_ERROR());
    EXPECT_FALSE(AREA_USED());
    OPEN_TABLE("libramat", "par1", true);  // shared beside shared
    EXPECT_FALSE(NET_ERROR());
    EXPECT_TRUE(AREA_USED());
    // Our own shared open has to end here, or the next child could not get the table exclusively.
    CLOSE_TABLE();
    other.Signal();
    EXPECT_EQ(other.Result(), "held");
  }
  {
    ForkedChild other([](ForkedChild& child) { return HoldOpen(child, false); });
    ASSERT_TRUE(other.Wait()) << other.Result();
    OPEN_TABLE("libramat", "par1", true);
    EXPECT_TRUE(NET_ERROR());
    EXPECT_FALSE(AREA_USED());
    other.Signal();
    // Result returns the child's last word, which comes after its CLOSE_TABLE, so the exclusive
    // open that follows meets no other user.
    EXPECT_EQ(other.Result(), "held");
  }
  // Once the other process is gone, the exclusive open works.
  OPEN_TABLE("libramat", "par1", false);
  EXPECT_FALSE(NET_ERROR());
  EXPECT_TRUE(ScreenIsBlank());
  EXPECT_FALSE(presenter_->starved());
}

TEST_F(ProcessLocks, AHeldRecordLockRefusesOthersButLetsThemAppend) {
  CREATE_TABLE("libramat", ParameterFields());
  // The child stops twice: first with record 1 appended, filled and still locked, then again after
  // unlocking it. The parent checks refusal between the two signals and success after the second.
  ForkedChild other([](ForkedChild& child) {
    OPEN_TABLE("libramat", "par1", true);
    APPEND_BLANK();  // record 1, locked
    if (NET_ERROR() || RECORD_NO() != 1) return std::string("append failed");
    FIELD_PUT("PREDKOSC1", Value(9600));
    child.Signal();
    child.Wait();
    UNLOCK_ALL();
    child.Signal();
    child.Wait();
    return std::string("done");
  });
  ASSERT_TRUE(other.Wait()) << other.Result();
  OPEN_TABLE("libramat", "par1", true);
  GO_TOP();
  EXPECT_EQ(RECORD_COUNT(), 1);
  EXPECT_FALSE(LOCK_RECORD());
  // A file lock covers the lock bytes of the records, so one record locked elsewhere is enough to
  // refuse it.
  EXPECT_FALSE(LOCK_FILE());
  // An append needs the append lock and the lock of the new record 2. The other process holds
  // neither, since its own append is finished.
  APPEND_BLANK();
  EXPECT_FALSE(NET_ERROR());
  EXPECT_EQ(RECORD_NO(), 2);
  FIELD_PUT("PREDKOSC1", Value(4800));
  UNLOCK_ALL();
  other.Signal();
  ASSERT_TRUE(other.Wait());
  GO_TOP();
  // GO_TOP and the lock come after the second signal. Taken earlier, the lock would still be
  // refused.
  ASSERT_TRUE(LOCK_RECORD());
  EXPECT_EQ(FIELD_GET("PREDKOSC1"), Value(9600));  // the other's change arrived with its unlock
  EXPECT_TRUE(LOCK_FILE());
  UNLOCK_ALL();
  other.Signal();
  EXPECT_EQ(other.Result(), "done");
  EXPECT_TRUE(ScreenIsBlank());
  const std::string bytes = ReadFile("libramat.dbf");
  // A header of 130 bytes and two records of 8 bytes each, with no end marker after them.
  ASSERT_EQ(bytes.size(), 130u + 16);
  // Byte 4 is the low byte of the record count in the dbf header.
  EXPECT_EQ(bytes[4], 2);
}

// The OFD locks of the file, as /proc/locks lists them: "start-end KIND". A line names the file by
// "major:minor:inode": an inode number alone may stand for a file of another file system that a
// test running beside this one locks. Only on overlayfs, which shows the locks under the device of
// the file below, does the inode alone decide.
std::vector<std::string> KernelLocks(const std::string& file) {
  struct stat st;
  struct statfs fs;
  if (stat(file.c_str(), &st) != 0 || statfs(file.c_str(), &fs) != 0) return {};
  constexpr long kOverlayMagic = 0x794c7630;
  // With the bare colon the search text is ":1234 ", otherwise it is like " 08:11:1234 " for
  // device 8,17, because the kernel prints the device numbers in hex. The colon in front and the
  // space behind keep inode 1234 from matching 51234 or 12345.
  char device[32] = ":";
  if (fs.f_type != kOverlayMagic) {
    std::snprintf(device, sizeof device, " %02x:%02x:", major(st.st_dev), minor(st.st_dev));
  }
  const std::string inode = device + std::to_string(st.st_ino) + " ";
  std::vector<std::string> locks;
  std::ifstream proc("/proc/locks");
  std::string line;
  while (std::getline(proc, line)) {
    if (line.find("OFDLCK") == std::string::npos || line.find(inode) == std::string::npos) continue;
    // What follows the inode on the line is the first and the last locked byte.
    std::istringstream fields(line.substr(line.find(inode) + inode.size()));
    std::string start, end;
    fields >> start >> end;
    const std::string kind = line.find(" READ ") != std::string::npos ? "READ" : "WRITE";
    locks.push_back(start + "-" + end + " " + kind);
  }
  // The listing's order is not part of the check. Sorted as text, the ranges starting with 1 come
  // before the sharing lock at 2100000000.
  std::sort(locks.begin(), locks.end());
  return locks;
}

TEST_F(ProcessLocks, TheKernelSeesTheLocksAtTheProtocolOffsets) {
  CREATE_TABLE("libramat", ParameterFields());
  OPEN_TABLE("libramat", "par1", true);
  APPEND_BLANK();
  APPEND_BLANK();
  UNLOCK_ALL();
  // With the record locks released, the shared open itself remains visible as a read lock on one
  // byte. Read locks on that byte can stand side by side, so several shared users fit.
  EXPECT_EQ(KernelLocks("libramat.dbf"), std::vector<std::string>{"2100000000-2100000000 READ"});
  GO_TO(2);
  ASSERT_TRUE(LOCK_RECORD());
  // A record's lock byte is 1000000000 plus its number, so record 2 is locked at 1000000002.
  EXPECT_EQ(KernelLocks("libramat.dbf"), (std::vector<std::string>{"1000000002-1000000002 WRITE",
                                                                   "2100000000-2100000000 READ"}));
  ASSERT_TRUE(LOCK_FILE());
  // The file lock spans the bytes from record 1 up to 2000000000. It swallows the separate lock of
  // record 2, which is no longer listed, and ends below the sharing byte.
  EXPECT_EQ(KernelLocks("libramat.dbf"), (std::vector<std::string>{"1000000001-2000000000 WRITE",
                                                                   "2100000000-2100000000 READ"}));
  CLOSE_TABLE();
  OPEN_TABLE("libramat", "par1", false);
  APPEND_BLANK();
  EXPECT_TRUE(LOCK_RECORD());
  // An exclusive open takes the sharing byte with a write lock, which conflicts with any other
  // user's lock there. LOCK_RECORD succeeds without a lock of its own in the kernel's list, as
  // nobody else can have the table open.
  EXPECT_EQ(KernelLocks("libramat.dbf"), std::vector<std::string>{"2100000000-2100000000 WRITE"});
}

TEST_F(ProcessLocks, AnAppendWaitsForTheAppendLock) {
  CREATE_TABLE("libramat", ParameterFields());
  platform::OpenFlags flags;
  flags.write = true;
  platform::File holder = platform::File::Open("libramat.dbf", flags);
  // Taken before the fork, so the child cannot append before the lock is in place.
  ASSERT_TRUE(holder.Lock(lp::kAppendByte, 1, platform::LockKind::kExclusive, false));
  ForkedChild other([](ForkedChild& child) {
    OPEN_TABLE("libramat", "par1", true);
    child.Signal();
    // The clock starts after the signal, so a late child may miss part of the parent's 300 ms
    // pause. The limit of 250 ms leaves 50 ms for that.
    const int64_t start = platform::GetClock().MonotonicMs();
    APPEND_BLANK();
    const int64_t waited = platform::GetClock().MonotonicMs() - start;
    return std::string(NET_ERROR() ? "failed" : "appended") + " " +
           (waited >= 250 ? "after waiting" : "without waiting " + std::to_string(waited));
  });
  ASSERT_TRUE(other.Wait());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // 130 bytes of header and one end marker. The first append puts its 8-byte record in the
  // marker's place, which gives the 138 bytes checked below.
  EXPECT_EQ(ReadFile("libramat.dbf").size(), 131u);  // nothing appended while we hold it
  // The child inherited a copy of this descriptor, and an open file description lock lasts while
  // any copy is open. Unlocking explicitly releases it for both.
  holder.Unlock(lp::kAppendByte, 1);
  EXPECT_EQ(other.Result(), "appended after waiting");
  EXPECT_EQ(ReadFile("libramat.dbf").size(), 138u);
}

// Four processes, each incrementing one counter field under the record lock.
TEST_F(ProcessLocks, ConcurrentLockedIncrementsLoseNothing) {
  constexpr int kProcesses = 4;
  constexpr int kCycles = 2000;
  CREATE_TABLE("counter", {{"N", "N", 10, 0}, {"LAST", "N", 3, 0}});
  OPEN_TABLE("counter", "", false);
  APPEND_BLANK();
  FIELD_PUT("N", Value(0));
  // Closed before the children are forked, because an exclusive open still held here would refuse
  // their shared ones.
  CLOSE_TABLE();
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::unique_ptr<ForkedChild>> children;
  for (int id = 1; id <= kProcesses; ++id) {
    children.push_back(std::make_unique<ForkedChild>([id](ForkedChild&) {
      OPEN_TABLE("counter", "", true);
      if (!AREA_USED()) return std::string("open failed");
      GO_TOP();
      long long refused = 0;
      for (int cycle = 0; cycle < kCycles; ++cycle) {
        // A refused lock is simply tried again. The short sleep lets the holder run, and the
        // refusals are counted only for the printed figure.
        while (!LOCK_RECORD()) {
          ++refused;
          std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        // The old value must be read after the lock is granted. Read before it, two processes
        // could both see 41 and both write 42, and one increment would be lost.
        FIELD_PUT("N", Value(FIELD_GET("N").AsInteger() + 1));
        FIELD_PUT("LAST", Value(id));
        UNLOCK_ALL();
      }
      CLOSE_TABLE();
      return "ok " + std::to_string(refused);
    }));
  }
  long long refused = 0;
  for (auto& child : children) {
    const std::string result = child->Result();
    // The prefix is checked first, because "open failed" would otherwise reach stoll as text
    // without a number.
    ASSERT_EQ(result.substr(0, 3), "ok ") << result;
    refused += std::stoll(result.substr(3));
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  OPEN_TABLE("counter", "", true);
  GO_TOP();
  // 4 processes with 2000 cycles each make 8000, still in the one record.
  EXPECT_EQ(FIELD_GET("N"), Value(kProcesses * kCycles));
  EXPECT_EQ(RECORD_COUNT(), 1);
  std::printf("%d locked increments in %.2f s, %lld refused lock attempts\n", kProcesses * kCycles,
              seconds, refused);
}

// Four processes appending at the same time: every record lands once, whole and readable.
TEST_F(ProcessLocks, ConcurrentAppendsLoseNothing) {
  constexpr int kProcesses = 4;
  constexpr int kAppends = 1000;
  CREATE_TABLE("log", {{"WHO", "N", 1, 0}, {"SEQ", "N", 5, 0}, {"TEXT", "C", 6, 0}});
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::unique_ptr<ForkedChild>> children;
  for (int id = 1; id <= kProcesses; ++id) {
    children.push_back(std::make_unique<ForkedChild>([id](ForkedChild&) {
      OPEN_TABLE("log", "", true);
      if (!AREA_USED()) return std::string("open failed");
      for (int seq = 1; seq <= kAppends; ++seq) {
        APPEND_BLANK();
        // The flag is read right after the append, before any field is written, so a failed append
        // ends the child with the number at which it stopped.
        if (NET_ERROR()) return "append " + std::to_string(seq) + " failed";
        // APPEND_BLANK leaves the new record locked, so the three fields are filled before another
        // process can lock it. UNLOCK_ALL then ends the step.
        FIELD_PUT("WHO", Value(id));
        FIELD_PUT("SEQ", Value(seq));
        FIELD_PUT("TEXT", Value("rec"));
        UNLOCK_ALL();
      }
      CLOSE_TABLE();
      return std::string("ok");
    }));
  }
  for (auto& child : children) EXPECT_EQ(child->Result(), "ok");
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  const std::string bytes = ReadFile("log.dbf");
  // 32 bytes of fixed header, 32 for each of the three fields and 2 closing bytes make 130.
  const size_t header = 32 + 3 * 32 + 2;
  // One byte for the deletion mark, then the field widths: 13 bytes. With 4000 records the file
  // must be 130 + 52000 = 52130 bytes long.
  const size_t record = 1 + 1 + 5 + 6;
  EXPECT_EQ(bytes.size(), header + kProcesses * kAppends * record);  // no marker, no torn record
  uint32_t stored = 0;
  // The count is stored with its low byte first, so the loop starts at byte 7 and works down to
  // byte 4. For 4000 the bytes are A0 0F 00 00.
  for (int i = 3; i >= 0; --i) stored = (stored << 8) | static_cast<uint8_t>(bytes[4 + i]);
  EXPECT_EQ(stored, static_cast<uint32_t>(kProcesses * kAppends));
  OPEN_TABLE("log", "", true);
  EXPECT_EQ(RECORD_COUNT(), kProcesses * kAppends);
  std::map<int, std::vector<int>> sequences;
  for (GO_TOP(); !AT_EOF(); SKIP()) {
    // A character field is padded with blanks to its width of 6. A record that was appended but
    // never filled would fail here.
    ASSERT_EQ(FIELD_GET("TEXT"), Value("rec   ")) << "record " << RECORD_NO();
    sequences[static_cast<int>(FIELD_GET("WHO").AsInteger())].push_back(
        static_cast<int>(FIELD_GET("SEQ").AsInteger()));
  }
  ASSERT_EQ(sequences.size(), static_cast<size_t>(kProcesses));
  for (const auto& [who, seqs] : sequences) {
    ASSERT_EQ(seqs.size(), static_cast<size_t>(kAppends)) << "process " << who;
    // The processes' records may be mixed in any way, but each process appends its next record
    // only after finishing the last. Its own numbers must therefore stand in file order as 1 to
    // 1000, without a gap or a repeat.
    for (int i = 0; i < kAppends; ++i) EXPECT_EQ(seqs[i], i + 1) << "process " << who;
  }
  std::printf("%d appends from %d processes in %.2f s\n", kProcesses * kAppends, kProcesses,
              seconds);
}

}  // namespace
