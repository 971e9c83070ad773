#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>

#include "platform/file_name.h"
#include "platform/replace_retry.h"
#include "platform/system_error.h"
#include "tests/support/temp_dir.h"

namespace {

using platform::File;
using platform::LockKind;
using platform::OpenFlags;

OpenFlags ReadWriteCreate() {
  OpenFlags flags;
  flags.write = true;
  flags.create = true;
  return flags;
}

TEST(Files, NamesReachTheFileSystemLowerCased) {
  testing_support::ScopedWorkDir dir;
  platform::EnableFileNameRule();
  File file = File::Open(" MIXED.Txt ", ReadWriteCreate());
  ASSERT_TRUE(file.valid());
  EXPECT_EQ(access("mixed.txt", F_OK), 0);
  EXPECT_TRUE(platform::IsRegularFile("MIXED.TXT"));
  EXPECT_EQ(platform::KindOf("."), platform::FileKind::kDirectory);
  EXPECT_FALSE(platform::Exists("other.txt"));
}

TEST(Files, RenameNeverReplacesAnExistingFile) {
  testing_support::ScopedWorkDir dir;
  ASSERT_TRUE(platform::ReplaceFileContents("a.txt", "A") == 0);
  ASSERT_TRUE(platform::ReplaceFileContents("b.txt", "B") == 0);
  EXPECT_EQ(platform::RenameFile("a.txt", "b.txt"), 80);  // file exists
  EXPECT_EQ(*platform::ReadWholeFile("b.txt"), "B");
  EXPECT_EQ(platform::RenameFile("a.txt", "c.txt"), 0);
  EXPECT_FALSE(platform::Exists("a.txt"));
  EXPECT_EQ(*platform::ReadWholeFile("c.txt"), "A");
  EXPECT_EQ(platform::RenameFile("missing.txt", "d.txt"), 2);  // file not found
}

// Each free file function gives its failure whole: the suite's code, the system's own number, the
// operation and the name, so that a caller can show the system's words.
TEST(Files, FreeFunctionsGiveTheirFailureWhole) {
  testing_support::ScopedWorkDir dir;
  ASSERT_EQ(platform::ReplaceFileContents("four.txt", "four"), 0);
  ASSERT_EQ(platform::MakeDirectory("folder"), 0);
  struct Case {
    const char* what;
    std::function<bool(platform::SystemError*)> fails;
    platform::SystemError expected;
  };
  const Case cases[] = {
      {"remove a missing file",
       [](platform::SystemError* e) { return platform::RemoveFile("missing.txt", e) != 0; },
       {2, ENOENT, "remove", "missing.txt"}},
      {"make a folder that exists",
       [](platform::SystemError* e) { return platform::MakeDirectory("folder", e) != 0; },
       {80, EEXIST, "make directory", "folder"}},
      {"write into a missing folder",
       [](platform::SystemError* e) {
         return platform::ReplaceFileContents("nowhere/x.txt", "x", platform::Links::kFollow, e) !=
                0;
       },
       {2, ENOENT, "save", "nowhere/x.txt"}},
      {"read a missing file",
       [](platform::SystemError* e) {
         return !platform::ReadWholeFile("missing.txt", platform::kAnySize, e);
       },
       {2, ENOENT, "open", "missing.txt"}},
      {"read a file over the bound",
       [](platform::SystemError* e) { return !platform::ReadWholeFile("four.txt", 3, e); },
       {platform::system_error::kFileTooLarge, 0, "read", "four.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::SystemError error;
    ASSERT_TRUE(c.fails(&error));
    EXPECT_EQ(error.code, c.expected.code);
    EXPECT_EQ(error.native, c.expected.native);
    EXPECT_EQ(error.operation, c.expected.operation);
    EXPECT_EQ(error.subject, c.expected.subject);
    if (error.native != 0) {
      EXPECT_EQ(platform::SystemErrorText(error), platform::NativeErrorWords(error.native));
    }
  }
  EXPECT_EQ(platform::ReadWholeFile("four.txt", 4).value_or("<none>"), "four");
}

TEST(Files, TwoOpenFilesOfOneProcessExcludeEachOther) {
  testing_support::ScopedWorkDir dir;
  File first = File::Open("t.dbf", ReadWriteCreate());
  File second = File::Open("t.dbf", ReadWriteCreate());
  ASSERT_TRUE(first.valid() && second.valid());
  const int64_t kRecord1 = 1000000001;
  EXPECT_TRUE(first.Lock(kRecord1, 1, LockKind::kExclusive, false));
  EXPECT_FALSE(second.Lock(kRecord1, 1, LockKind::kExclusive, false));
  // Closing a third descriptor of the same file must not drop the first one's lock.
  { File third = File::Open("t.dbf", OpenFlags{}); }
  EXPECT_FALSE(second.Lock(kRecord1, 1, LockKind::kExclusive, false));
  EXPECT_TRUE(first.Unlock(kRecord1, 1));
  EXPECT_TRUE(second.Lock(kRecord1, 1, LockKind::kExclusive, false));
  // Shared locks coexist; an exclusive one is refused while they stand.
  EXPECT_TRUE(first.Lock(2100000000, 1, LockKind::kShared, false));
  File fourth = File::Open("t.dbf", ReadWriteCreate());
  EXPECT_TRUE(fourth.Lock(2100000000, 1, LockKind::kShared, false));
  EXPECT_FALSE(second.Lock(2100000000, 1, LockKind::kExclusive, false));
}

TEST(Files, ReplaceKeepsPermissionsAndWritesThroughALink) {
  testing_support::ScopedWorkDir dir;
  ASSERT_EQ(platform::ReplaceFileContents("target.ini", "old"), 0);
  ASSERT_EQ(chmod("target.ini", 0640), 0);
  ASSERT_EQ(symlink("target.ini", "vat.ini"), 0);
  ASSERT_EQ(platform::ReplaceFileContents("vat.ini", "new contents"), 0);
  struct stat st;
  ASSERT_EQ(lstat("vat.ini", &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(stat("target.ini", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(*platform::ReadWholeFile("target.ini"), "new contents");
  // Nothing temporary is left beside it.
  EXPECT_EQ(platform::ListDirectory(".").size(), 2u);
}

TEST(Files, ReplaceInAReadOnlyDirectoryFailsAndKeepsTheOldFile) {
  testing_support::ScopedWorkDir dir;
  ASSERT_EQ(platform::ReplaceFileContents("vat.ini", "old"), 0);
  // Root ignores directory permissions, so the attempt runs as an ordinary user.
  const uid_t kNobody = 65534;
  if (geteuid() == 0) {
    ASSERT_EQ(chown(".", kNobody, kNobody), 0);
  }
  ASSERT_EQ(chmod(".", 0555), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(2);
    _exit(platform::ReplaceFileContents("vat.ini", "new") != 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the replace did not fail";
  chmod(".", 0755);
  EXPECT_EQ(*platform::ReadWholeFile("vat.ini"), "old");
  EXPECT_EQ(platform::ListDirectory(".").size(), 1u);
}

// What a shared folder may hold under a name the program writes: a link that someone planted.
// The program can refuse to open through it, tell it from a file, and replace the name itself.
TEST(Files, ALinkIsRefusedOrReplacedWhereTheProgramAsks) {
  testing_support::ScopedWorkDir dir;
  ASSERT_EQ(platform::ReplaceFileContents("target", "theirs"), 0);
  ASSERT_EQ(symlink("target", "error.log"), 0);
  EXPECT_TRUE(platform::IsLink("error.log"));
  EXPECT_FALSE(platform::IsLink("target"));
  EXPECT_FALSE(platform::IsLink("missing"));

  OpenFlags no_follow = ReadWriteCreate();
  no_follow.no_follow = true;
  File refused = File::Open("error.log", no_follow);
  EXPECT_FALSE(refused.valid());
  EXPECT_EQ(refused.error(), platform::system_error::kAccessDenied);

  ASSERT_EQ(platform::ReplaceFileContents("error.log", "ours", platform::Links::kReplace), 0);
  EXPECT_FALSE(platform::IsLink("error.log"));
  EXPECT_EQ(*platform::ReadWholeFile("error.log"), "ours");
  EXPECT_EQ(*platform::ReadWholeFile("target"), "theirs");
}

// IsAt tells whether a name still leads to an open file: not after the file was renamed away,
// removed, or replaced by another of the same name; through a link, yes.
TEST(Files, IsAtFollowsTheFileBehindTheName) {
  testing_support::ScopedWorkDir dir;
  File file = File::Open("a", ReadWriteCreate());
  ASSERT_TRUE(file.valid());
  EXPECT_TRUE(file.IsAt("a"));
  ASSERT_EQ(symlink("a", "link"), 0);
  EXPECT_TRUE(file.IsAt("link"));
  ASSERT_EQ(platform::RenameFile("a", "b"), 0);
  EXPECT_FALSE(file.IsAt("a"));
  EXPECT_TRUE(file.IsAt("b"));
  File other = File::Open("a", ReadWriteCreate());
  EXPECT_FALSE(file.IsAt("a"));
  EXPECT_TRUE(other.IsAt("a"));
  ASSERT_EQ(platform::RemoveFile("b"), 0);
  EXPECT_FALSE(file.IsAt("b"));
}

// Only regular files are opened. A FIFO would block the opener until a writer came, so it must be
// refused at once for every kind of open, and so must a device.
TEST(Files, AFifoOrADeviceIsRefusedAtOnceAndNeverWaitedOn) {
  testing_support::ScopedWorkDir dir;
  ASSERT_EQ(mkfifo("fifo.dbf", 0666), 0);
  ASSERT_EQ(symlink("/dev/null", "null.dbf"), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(10);  // a hanging open ends the child with SIGALRM
    OpenFlags read_only;
    OpenFlags read_write;
    read_write.write = true;
    OpenFlags write_only;
    write_only.read = false;
    write_only.write = true;
    int refused = 0;
    for (const char* name : {"fifo.dbf", "null.dbf"}) {
      for (const OpenFlags& flags : {read_only, read_write, write_only}) {
        File file = File::Open(name, flags);
        if (!file.valid() && file.error() == platform::system_error::kBadFileType) ++refused;
      }
      if (!platform::ReadWholeFile(name)) ++refused;
    }
    _exit(refused);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the open hung or crashed: " << status;
  EXPECT_EQ(WEXITSTATUS(status), 8);
}

TEST(Files, ADirectoryIsAccessDenied) {
  testing_support::ScopedWorkDir dir;
  ASSERT_EQ(mkdir("dir.dbf", 0777), 0);
  File file = File::Open("dir.dbf", OpenFlags{});
  EXPECT_FALSE(file.valid());
  EXPECT_EQ(file.error(), platform::system_error::kAccessDenied);
}

// A rename over a held target is tried again every 50 ms for 2 s; any other outcome ends at once.
TEST(ReplaceRetry, AHeldTargetIsTriedAgainForTwoSecondsAndNothingElseIs) {
  struct Case {
    const char* what;
    int held_attempts;  // attempts that find the target held before the outcome
    int outcome;        // of the attempt after them
    int result;
    int attempts;
  };
  const Case cases[] = {
      {"moved at once", 0, 0, 0, 1},
      {"refused for another reason", 0, 5, 5, 1},
      {"moved once the holder let go", 3, 0, 0, 4},
      {"another reason after a wait", 2, 19, 19, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int attempts = 0;
    const int result = platform::RetryWhileTargetHeld([&](bool* held) {
      *held = attempts++ < c.held_attempts;
      return *held ? 32 : c.outcome;
    });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(attempts, c.attempts);
  }

  int attempts = 0;
  const auto start = std::chrono::steady_clock::now();
  const int result = platform::RetryWhileTargetHeld([&](bool* held) {
    ++attempts;
    *held = true;
    return 32;
  });
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(result, 32);
  EXPECT_EQ(attempts, platform::kReplaceRetryMs / platform::kReplaceRetryStepMs + 1);
  EXPECT_GE(waited, std::chrono::milliseconds(platform::kReplaceRetryMs));
}

}  // namespace
