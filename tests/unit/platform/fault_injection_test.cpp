// The fault seam: the nth call of a kind fails with the chosen error, as the suite's system code;
// short transfers and interrupted calls are absorbed by the file layer; a crash ends the process.
#include "platform/testing/fault_injection.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include "platform/files.h"
#include "tests/support/temp_dir.h"

namespace {

using platform::File;
using platform::fault_injection::Call;
using platform::fault_injection::Fault;
namespace faults = platform::fault_injection;

platform::OpenFlags Create() {
  platform::OpenFlags flags;
  flags.write = true;
  flags.create = true;
  return flags;
}

class FaultSeam : public ::testing::Test {
 protected:
  FaultSeam() { faults::Reset(); }
  ~FaultSeam() override { faults::Reset(); }
  testing_support::ScopedWorkDir dir_;
};

TEST_F(FaultSeam, TheNthCallOfAKindFailsWithTheSuitesCode) {
  struct Case {
    const char* what;
    Call call;
    int nth;
    int native_error;
    int code;
    // Runs the calls; returns the code of the failure seen, or 0.
    std::function<int()> run;
  };
  const char kBytes[] = "0123456789";
  const Case cases[] = {
      {"open", Call::kOpen, 1, EIO, 31,
       [] {
         File file = File::Open("a.dbf", Create());
         return file.valid() ? 0 : file.error();
       }},
      {"second write", Call::kWrite, 2, ENOSPC, 112,
       [&] {
         File file = File::Open("a.dbf", Create());
         if (file.WriteAt(kBytes, 10, 0) != 10) return -1;  // the first one goes through
         return file.WriteAt(kBytes, 10, 10) < 0 ? file.error() : 0;
       }},
      {"read", Call::kRead, 1, EIO, 31,
       [&] {
         File file = File::Open("a.dbf", Create());
         char buffer[4];
         return file.ReadAt(buffer, 4, 0) < 0 ? file.error() : 0;
       }},
      {"sync", Call::kSync, 1, EIO, 31,
       [] {
         File file = File::Open("a.dbf", Create());
         return file.Sync() ? 0 : file.error();
       }},
      {"close", Call::kClose, 1, ENOSPC, 112,
       [] {
         File file = File::Open("a.dbf", Create());
         return file.Close() ? 0 : file.error();
       }},
      {"truncate", Call::kTruncate, 1, EFBIG, 223,
       [] {
         File file = File::Open("a.dbf", Create());
         return file.Truncate(5) ? 0 : file.error();
       }},
      {"lock", Call::kLock, 1, ENOLCK, 36,
       [] {
         File file = File::Open("a.dbf", Create());
         return file.Lock(1000000001, 1, platform::LockKind::kExclusive, false) ? 0 : file.error();
       }},
      {"rename", Call::kRename, 1, EXDEV, 31,
       [] {
         File::Open("a.dbf", Create());
         return platform::RenameReplacing("a.dbf", "b.dbf");
       }},
      {"remove", Call::kRemove, 1, EBUSY, 31,
       [] {
         File::Open("a.dbf", Create());
         return platform::RemoveFile("a.dbf");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    faults::Reset();
    faults::Arm(Fault{c.call, c.nth, 1, c.native_error});
    EXPECT_EQ(c.run(), c.code);
    EXPECT_EQ(faults::CallsOf(c.call), c.nth);
    // Only the armed call failed: the same steps work once the seam is quiet.
    faults::Reset();
    EXPECT_EQ(c.run(), 0);
  }
}

TEST_F(FaultSeam, ShortTransfersAndInterruptedCallsAreCarriedOn) {
  faults::Arm(Fault{Call::kWrite, 1, 0, 0, /*short_length=*/3});
  faults::Arm(Fault{Call::kRead, 1, 2, EINTR});
  File file = File::Open("a.dbf", Create());
  EXPECT_EQ(file.WriteAt("0123456789", 10, 0), 10);
  EXPECT_EQ(faults::CallsOf(Call::kWrite), 4);  // 3 + 3 + 3 + 1 bytes
  char buffer[11] = {};
  EXPECT_EQ(file.ReadAt(buffer, 10, 0), 10);
  EXPECT_STREQ(buffer, "0123456789");
  EXPECT_EQ(faults::CallsOf(Call::kRead), 3);  // twice interrupted, then read
}

TEST_F(FaultSeam, ACrashEndsTheProcessBeforeTheCall) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    faults::Arm(Fault{Call::kWrite, 2, 1, 0, -1, /*crash=*/true});
    File file = File::Open("a.dbf", Create());
    file.WriteAt("first", 5, 0);
    file.WriteAt("second", 6, 5);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  EXPECT_EQ(platform::ReadWholeFile("a.dbf").value_or("<none>"), "first");
}

// A hold runs at the chosen call, before it is made, and the call then goes through as if nothing
// were armed; the calls before and after it are not held.
TEST_F(FaultSeam, AHoldWaitsAtTheChosenCallAndThenLetsItThrough) {
  std::string seen;
  Fault hold;
  hold.call = Call::kWrite;
  hold.nth = 2;
  hold.hold = [&] { seen += "held with " + *platform::ReadWholeFile("a.dbf") + ";"; };
  faults::Arm(hold);
  File file = File::Open("a.dbf", Create());
  for (const char* part : {"first", "second", "third"}) {
    ASSERT_EQ(file.Write(part, std::char_traits<char>::length(part)),
              static_cast<int64_t>(std::char_traits<char>::length(part)));
  }
  EXPECT_EQ(seen, "held with first;");
  EXPECT_EQ(*platform::ReadWholeFile("a.dbf"), "firstsecondthird");
}

}  // namespace
