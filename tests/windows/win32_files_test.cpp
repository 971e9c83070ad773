// Files on Windows: positioned reads and writes that leave the file position alone, byte-range
// locks at the protocol's offsets between two opens, names in code page 852, and a rewrite of a
// file that another open holds.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_name.h"
#include "platform/files.h"
#include "platform/shared_file.h"
#include "platform/system_error.h"
#include "tables/lock_protocol.h"
#include "tables/text_helpers.h"
#include "tests/support/file_helpers.h"
#include "tests/support/temp_dir.h"

namespace {

using platform::File;
using platform::LockKind;
namespace lp = tables::lock_protocol;

File OpenForWriting(const std::string& name) {
  platform::OpenFlags flags;
  flags.write = true;
  flags.create = true;
  return File::Open(name, flags);
}

TEST(Win32Files, PositionedReadsAndWritesLeaveThePositionAlone) {
  testing_support::ScopedWorkDir dir;
  File file = OpenForWriting("data.bin");
  ASSERT_TRUE(file.valid()) << file.error();
  ASSERT_EQ(file.Write("abcdef", 6), 6);
  ASSERT_EQ(file.Seek(2), 2);
  ASSERT_EQ(file.WriteAt("XY", 2, 4), 2);
  char buffer[8] = {};
  ASSERT_EQ(file.ReadAt(buffer, 3, 0), 3);
  EXPECT_EQ(std::string(buffer, 3), "abc");
  EXPECT_EQ(file.Position(), 2);
  ASSERT_EQ(file.Write("z", 1), 1);
  EXPECT_EQ(file.Position(), 3);
  EXPECT_EQ(file.ReadAt(buffer, 8, 0), 6);  // a read past the end gives what there is
  EXPECT_EQ(std::string(buffer, 6), "abzdXY");
  EXPECT_EQ(file.ReadAt(buffer, 4, 100), 0);
  EXPECT_EQ(file.Size(), 6);
  ASSERT_TRUE(file.Truncate(4));
  EXPECT_EQ(file.Size(), 4);
  EXPECT_EQ(file.Position(), 3);
}

TEST(Win32Files, LocksAtTheProtocolOffsetsExcludeAnotherOpen) {
  testing_support::ScopedWorkDir dir;
  File mine = OpenForWriting("libramat.dbf");
  File other = OpenForWriting("libramat.dbf");
  ASSERT_TRUE(mine.valid() && other.valid());
  // Sharing-mode byte: shared beside shared, exclusive refused beside either.
  ASSERT_TRUE(mine.Lock(lp::kShareModeByte, 1, LockKind::kShared, false));
  EXPECT_TRUE(other.Lock(lp::kShareModeByte, 1, LockKind::kShared, false));
  ASSERT_TRUE(other.Unlock(lp::kShareModeByte, 1));
  EXPECT_FALSE(other.Lock(lp::kShareModeByte, 1, LockKind::kExclusive, false));
  EXPECT_EQ(other.error(), platform::system_error::kLockViolation);
  // A record lock keeps the other open from the record and from the whole-file lock.
  ASSERT_TRUE(mine.Lock(lp::RecordByte(7), 1, LockKind::kExclusive, false));
  EXPECT_FALSE(other.Lock(lp::RecordByte(7), 1, LockKind::kExclusive, false));
  EXPECT_FALSE(other.Lock(lp::kFileStart, lp::kFileLength, LockKind::kExclusive, false));
  EXPECT_TRUE(other.Lock(lp::RecordByte(8), 1, LockKind::kExclusive, false));
  ASSERT_TRUE(mine.Unlock(lp::RecordByte(7), 1));
  EXPECT_TRUE(other.Lock(lp::RecordByte(7), 1, LockKind::kExclusive, false));
  // The same open may not lock over its own lock, and unlocks only exact ranges: the reason the
  // table layer keeps its ranges exact and apart.
  EXPECT_FALSE(other.Lock(lp::RecordByte(7), 2, LockKind::kExclusive, false));
  EXPECT_FALSE(other.Unlock(lp::RecordByte(7), 2));
  EXPECT_FALSE(mine.Lock(lp::RecordByte(7), 1, LockKind::kExclusive, false));
}

TEST(Win32Files, NamesAreCodePage852OnTheWayInAndOut) {
  testing_support::ScopedWorkDir dir;
  platform::EnableFileNameRule();
  const std::string name =
      "\x88\xa2"
      "D\xab.TXT";  // "łóDź.TXT" in code page 852
  ASSERT_EQ(platform::ReplaceFileContents(name, "x"), 0);
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(L"\u0142\u00f3d\u017a.txt")));
  const auto names = platform::ListDirectory("");
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0],
            "\x88\xa2"
            "d\xab.txt");
  EXPECT_TRUE(platform::IsRegularFile(name));
}

// Windows refuses to rename over a file that another program holds open (newer systems may allow
// it): the rewrite waits for the holder a little, and a rewrite that still cannot be made leaves
// the old file whole and no temporary file behind.
TEST(Win32Files, ARewriteWaitsForAHolderAndFailsCleanWhenItStays) {
  testing_support::ScopedWorkDir dir;
  testing_support::WriteFile("vat.ini", "old\r\n");
  {
    File held = File::Open("vat.ini", platform::OpenFlags{});
    ASSERT_TRUE(held.valid());
    const auto start = std::chrono::steady_clock::now();
    const int result = platform::ReplaceFileContents("vat.ini", "new\r\n");
    const auto waited = std::chrono::steady_clock::now() - start;
    if (result == 0) {
      EXPECT_EQ(testing_support::ReadFile("vat.ini"), "new\r\n");
    } else {
      EXPECT_EQ(result, platform::system_error::kAccessDenied);
      EXPECT_GE(waited, std::chrono::seconds(1));
      EXPECT_EQ(testing_support::ReadFile("vat.ini"), "old\r\n");
      EXPECT_EQ(platform::ListDirectory(""), std::vector<std::string>{"vat.ini"});
    }
  }
  testing_support::WriteFile("vat.ini", "old\r\n");
  File held = File::Open("vat.ini", platform::OpenFlags{});
  std::thread holder([&held] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    held.Close();
  });
  EXPECT_EQ(platform::ReplaceFileContents("vat.ini", "new\r\n"), 0);
  holder.join();
  EXPECT_EQ(testing_support::ReadFile("vat.ini"), "new\r\n");
}

// The suite's exclusive use is Windows' own share mode 0, which the suite's Windows programs see.
// A save in turn that fails gives the system's own number with its code, for the words the user
// is told.
TEST(Win32Files, AFailedSaveInTurnKeepsTheSystemsNumber) {
  testing_support::ScopedWorkDir dir;
  ASSERT_TRUE(CreateDirectoryW(L"vat.ini", nullptr));
  platform::SystemError failure;
  const int code = platform::UpdateSharedFile(
      "vat.ini", 1 << 16, 0, [](const std::optional<std::string>&) { return std::string("x"); },
      &failure);
  ASSERT_NE(code, 0);
  EXPECT_EQ(failure.code, code);
  EXPECT_NE(failure.native, 0);
  EXPECT_EQ(failure.subject, "vat.ini");
}

TEST(Win32Files, AnOpenThatDeniesOthersKeepsEveryOtherOpenOut) {
  testing_support::ScopedWorkDir dir;
  testing_support::WriteFile("libramat.dbf", "x");
  platform::OpenFlags read_write;
  read_write.write = true;
  platform::OpenFlags exclusive = read_write;
  exclusive.deny_others = true;
  {
    File mine = File::Open("libramat.dbf", exclusive);
    ASSERT_TRUE(mine.valid()) << mine.error();
    for (const platform::OpenFlags& flags : {read_write, platform::OpenFlags{}, exclusive}) {
      File other = File::Open("libramat.dbf", flags);
      EXPECT_FALSE(other.valid());
      EXPECT_EQ(other.error(), platform::system_error::kSharingViolation);
    }
  }
  File shared = File::Open("libramat.dbf", read_write);
  ASSERT_TRUE(shared.valid());
  EXPECT_TRUE(File::Open("libramat.dbf", read_write).valid());
  File refused = File::Open("libramat.dbf", exclusive);
  EXPECT_FALSE(refused.valid());
  EXPECT_EQ(refused.error(), platform::system_error::kSharingViolation);
}

// Names differing only in letter case name one file on Windows, so FILE_X's patterns match so too.
TEST(Win32Files, FileXWildcardsIgnoreLetterCase) {
  testing_support::ScopedWorkDir dir;
  testing_support::WriteFile("LibRamat.Dbf", "x");
  EXPECT_TRUE(platform::FileNamesIgnoreCase());
  for (const char* pattern : {"lib*.dbf", "LIB*.DBF", "l?bRAMAT.*", "*.dBf"}) {
    EXPECT_TRUE(tables::FILE_X(pattern)) << pattern;
  }
  EXPECT_FALSE(tables::FILE_X("lib*.ntx"));
}

TEST(Win32Files, ARenameNeverReplacesAFile) {
  testing_support::ScopedWorkDir dir;
  testing_support::WriteFile("vat.ini", "new\r\n");
  testing_support::WriteFile("other.ini", "x");
  EXPECT_EQ(platform::RenameFile("other.ini", "vat.ini"), platform::system_error::kFileExists);
  EXPECT_EQ(testing_support::ReadFile("vat.ini"), "new\r\n");
  EXPECT_EQ(platform::RenameFile("missing.ini", "none.ini"), platform::system_error::kFileNotFound);
  EXPECT_EQ(platform::RenameFile("other.ini", "none.ini"), 0);
  EXPECT_EQ(testing_support::ReadFile("none.ini"), "x");
}

}  // namespace
