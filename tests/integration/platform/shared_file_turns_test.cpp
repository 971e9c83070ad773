// Saves of one shared file by several processes: they take turns with a bounded wait, each reads
// the file under its turn (also when a saver before it replaced the file), a save removes what
// dead savers left beside the file and nothing of a live one, and a saver killed at any step
// leaves the old or the new text.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/shared_file.h"
#include "platform/system_error.h"
#include "platform/testing/fault_injection.h"
#include "tests/support/file_helpers.h"
#include "tests/support/forked_child.h"
#include "tests/support/temp_dir.h"
#include "tests/support/time_bounds.h"

namespace platform {
namespace {

using testing_support::ForkedChild;
using testing_support::ReadFile;
using testing_support::WriteFile;
namespace faults = fault_injection;

int64_t MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

// Takes a saver's turn on the file as another station would: its save byte, locked. -1 on failure.
int HoldTurn(const char* name) {
  const int fd = open(name, O_RDWR | O_CLOEXEC);
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = kSaveLockByte;
  lock.l_len = 1;
  if (fd < 0 || fcntl(fd, F_OFD_SETLK, &lock) != 0) return -1;
  return fd;
}

// An update that appends a line to what the file holds, and notes what it was given.
struct Appender {
  std::string line;
  std::optional<std::string>* seen;
  std::string operator()(const std::optional<std::string>& current) const {
    *seen = current;
    return current.value_or("<unreadable>") + line;
  }
};

class SharedFileTurns : public ::testing::Test {
 protected:
  SharedFileTurns() { faults::Reset(); }
  ~SharedFileTurns() override { faults::Reset(); }
  testing_support::ScopedWorkDir dir_;
};

TEST_F(SharedFileTurns, ASaveWaitsForTheTurnAtMostItsLimit) {
  WriteFile("vat.ini", "a\r\n");
  ForkedChild holder([](ForkedChild& child) {
    const int fd = HoldTurn("vat.ini");
    if (fd < 0) return std::string("no turn");
    child.Signal();
    child.Wait();
    close(fd);
    return std::string("held");
  });
  ASSERT_TRUE(holder.Wait());
  std::optional<std::string> seen;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(UpdateSharedFile("vat.ini", 1000, 300, Appender{"b\r\n", &seen}),
            system_error::kLockViolation);
  const int64_t took = MsSince(start);
  holder.Signal();
  EXPECT_EQ(holder.Result(), "held");
  EXPECT_GE(took, 300);
  EXPECT_LT(took, 300 + testing_support::kHangSlackMs);
  EXPECT_FALSE(seen.has_value()) << "read without the turn";
  EXPECT_EQ(ReadFile("vat.ini"), "a\r\n");
}

// The turn's holder saves by renaming a new file over the name while this saver waits on the old
// one: the waiting save must read and extend the new file, or the holder's save would be lost.
TEST_F(SharedFileTurns, AWaitingSaveReadsWhatTheSaverBeforeItSaved) {
  for (bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "the holder renamed a new file in" : "the holder wrote in place");
    WriteFile("vat.ini", "a\r\n");
    ForkedChild holder([replaced](ForkedChild& child) {
      const int fd = HoldTurn("vat.ini");
      if (fd < 0) return std::string("no turn");
      child.Signal();
      usleep(200 * 1000);  // the other saver is waiting by now
      if (replaced) {
        WriteFile("vat.ini.new", "a\r\nholder\r\n");
        if (rename("vat.ini.new", "vat.ini") != 0) return std::string("rename failed");
      } else {
        WriteFile("vat.ini", "a\r\nholder\r\n");
      }
      close(fd);
      return std::string("saved");
    });
    ASSERT_TRUE(holder.Wait());
    std::optional<std::string> seen;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(UpdateSharedFile("vat.ini", 1000, 10000, Appender{"waiter\r\n", &seen}), 0);
    EXPECT_GE(MsSince(start), 150);
    EXPECT_EQ(holder.Result(), "saved");
    EXPECT_EQ(ReadFile("vat.ini"), "a\r\nholder\r\nwaiter\r\n");
  }
}

// Savers at the same moment, each adding its own lines: none is lost.
TEST_F(SharedFileTurns, SaversAtTheSameMomentLoseNoLine) {
  constexpr int kSavers = 4;
  constexpr int kSaves = 50;
  WriteFile("vat.ini", "");
  std::vector<pid_t> savers;
  for (int saver = 0; saver < kSavers; ++saver) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int save = 0; save < kSaves; ++save) {
        std::optional<std::string> seen;
        const std::string line = std::to_string(saver) + ":" + std::to_string(save) + "\r\n";
        if (UpdateSharedFile("vat.ini", 1 << 20, 10000, Appender{line, &seen}) != 0) _exit(3);
      }
      _exit(0);
    }
    savers.push_back(pid);
  }
  for (pid_t pid : savers) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  const std::string saved = ReadFile("vat.ini");
  size_t all_lines = 0;
  for (int saver = 0; saver < kSavers; ++saver) {
    for (int save = 0; save < kSaves; ++save) {
      const std::string line = std::to_string(saver) + ":" + std::to_string(save) + "\r\n";
      EXPECT_NE(saved.find(line), std::string::npos) << line;
      all_lines += line.size();
    }
  }
  EXPECT_EQ(saved.size(), all_lines);
  EXPECT_EQ(testing_support::NamesHere(), std::vector<std::string>{"vat.ini"});
}

TEST_F(SharedFileTurns, ASaveRemovesDeadSaversFilesAndLeavesALiveOnesAlone) {
  WriteFile("vat.ini", "a\r\n");
  WriteFile("vat.ini.tmp-dead01", "half a sav");
  WriteFile("vat.ini.tmp-alive1", "being written");
  WriteFile("vat.ini.tmp-toolong", "not a saver's");
  WriteFile("other.ini.tmp-dead02", "another file's");
  ForkedChild live([](ForkedChild& child) {
    const int fd = HoldTurn("vat.ini.tmp-alive1");  // as a saver holds its own file
    if (fd < 0) return std::string("no lock");
    child.Signal();
    child.Wait();
    close(fd);
    return std::string("held");
  });
  ASSERT_TRUE(live.Wait());
  EXPECT_EQ(SaveSharedFile("vat.ini", "b\r\n"), 0);
  live.Signal();
  EXPECT_EQ(live.Result(), "held");
  EXPECT_EQ(ReadFile("vat.ini"), "b\r\n");
  EXPECT_EQ(testing_support::NamesHere(),
            (std::vector<std::string>{"other.ini.tmp-dead02", "vat.ini", "vat.ini.tmp-alive1",
                                      "vat.ini.tmp-toolong"}));
}

// A saver killed before each step of its save (forced through the fault seam), with the file
// replaced beside it or, hard-linked, rewritten in place from a longer text to a shorter one:
// the file reads as the old text or as the new one followed only by blanks, and the next save
// leaves nothing behind.
TEST_F(SharedFileTurns, ASaverKilledAtAnyStepLeavesTheOldOrTheNewText) {
  const std::string old_text = "[System]\r\nSerProxy=YES\r\nCom1IpAddr=" + std::string(300, '1') +
                               "\r\n\r\n[Station]\r\nMode=long\r\n\r\n";
  const std::string new_text = "[System]\r\nSerProxy=NO\r\n\r\n";
  enum class Where { kBoth, kInPlace, kBeside };
  struct Step {
    const char* what;
    faults::Call call;
    Where where;
  };
  const Step steps[] = {
      {"write", faults::Call::kWrite, Where::kBoth},
      {"cut", faults::Call::kTruncate, Where::kInPlace},
      {"flush", faults::Call::kSync, Where::kBoth},
      {"rename", faults::Call::kRename, Where::kBeside},
  };
  for (bool hard_linked : {false, true}) {
    for (const Step& step : steps) {
      if (step.where == (hard_linked ? Where::kBeside : Where::kInPlace)) continue;
      SCOPED_TRACE(std::string(hard_linked ? "in place" : "beside") + ", killed before the " +
                   step.what);
      for (const std::string& name : testing_support::NamesHere()) std::filesystem::remove(name);
      WriteFile("vat.ini", old_text);
      if (hard_linked) {
        ASSERT_EQ(link("vat.ini", "station.ini"), 0);
      }
      std::fflush(nullptr);
      const pid_t saver = fork();
      ASSERT_GE(saver, 0);
      if (saver == 0) {
        faults::Reset();
        faults::Arm(faults::Fault{step.call, 1, 1, 0, -1, /*crash=*/true});
        SaveSharedFile("vat.ini", new_text);
        _exit(0);
      }
      int status = 0;
      ASSERT_EQ(waitpid(saver, &status, 0), saver);
      ASSERT_TRUE(WIFSIGNALED(status)) << "the step was not reached";
      const std::string left = ReadFile("vat.ini");
      const bool old_whole = left == old_text;
      const bool new_and_blanks = left.substr(0, new_text.size()) == new_text &&
                                  left.find_first_not_of(' ', new_text.size()) == std::string::npos;
      EXPECT_TRUE(old_whole || new_and_blanks) << left;
      if (hard_linked) {
        EXPECT_EQ(ReadFile("station.ini"), left);
      }

      EXPECT_EQ(SaveSharedFile("vat.ini", new_text), 0);
      EXPECT_EQ(ReadFile("vat.ini"), new_text);
      const std::vector<std::string> expected =
          hard_linked ? std::vector<std::string>{"station.ini", "vat.ini"}
                      : std::vector<std::string>{"vat.ini"};
      EXPECT_EQ(testing_support::NamesHere(), expected);
    }
  }
}

// A save and a whole-file write make their new file the same way, every step through the fault
// seam: a step that fails is reported with its code, the old text stays whole and nothing is left
// beside it.
TEST_F(SharedFileTurns, AFailedStepOfASaveOrAWriteIsReportedAndTheOldTextStays) {
  struct Case {
    const char* what;
    std::vector<faults::Fault> faults;
    int code;
  };
  const Case cases[] = {
      {"the new file cannot be made", {{faults::Call::kOpen, 1, 0, EIO}}, 31},
      {"disk full at the write", {{faults::Call::kWrite, 1, 1, ENOSPC}}, 112},
      {"a short write, then a full disk",
       {{faults::Call::kWrite, 1, 1, 0, /*short_length=*/3}, {faults::Call::kWrite, 2, 1, ENOSPC}},
       112},
      {"the flush", {{faults::Call::kSync, 1, 1, EIO}}, 31},
      {"the close reports a lost write", {{faults::Call::kClose, 1, 1, EIO}}, 31},
      {"the rename", {{faults::Call::kRename, 1, 1, EIO}}, 31},
  };
  const std::string old_text = "[System]\r\nCom1IpAddr=old\r\n\r\n";
  const std::string new_text = "[System]\r\nCom1IpAddr=new\r\n\r\n";
  for (bool shared : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(shared ? "save: " : "write: ") + c.what);
      WriteFile("vat.ini", old_text);
      faults::Reset();
      for (const faults::Fault& fault : c.faults) faults::Arm(fault);
      const int code =
          shared ? SaveSharedFile("vat.ini", new_text) : ReplaceFileContents("vat.ini", new_text);
      faults::Reset();
      EXPECT_EQ(code, c.code);
      EXPECT_EQ(ReadFile("vat.ini"), old_text);
      EXPECT_EQ(testing_support::NamesHere(), std::vector<std::string>{"vat.ini"});
    }
  }
}

// The same with real kills at random moments: a hard-linked file rewritten in place, in turn to a
// long and to a short text, by a saver killed with SIGKILL.
TEST_F(SharedFileTurns, AHardLinkedFileRewrittenUntilKilledReadsAsOneOfItsTexts) {
  const std::string long_text = "[System]\r\nCom1IpAddr=" + std::string(2000, 'L') + "\r\n\r\n";
  const std::string short_text = "[System]\r\nCom1IpAddr=S\r\n\r\n";
  std::srand(20261215);
  int seen_short = 0;
  for (int kill = 0; kill < 30; ++kill) {
    WriteFile("vat.ini", long_text);
    ASSERT_EQ(link("vat.ini", "station.ini"), 0);
    std::fflush(nullptr);
    const pid_t saver = fork();
    ASSERT_GE(saver, 0);
    if (saver == 0) {
      for (bool shorter = true;; shorter = !shorter) {
        SaveSharedFile("vat.ini", shorter ? short_text : long_text);
      }
    }
    usleep(static_cast<useconds_t>(1000 + std::rand() % 20000));
    ::kill(saver, SIGKILL);
    ASSERT_EQ(waitpid(saver, nullptr, 0), saver);
    const std::string left = ReadFile("vat.ini");
    const bool whole_long = left == long_text;
    const bool short_and_blanks =
        left.substr(0, short_text.size()) == short_text &&
        left.find_first_not_of(' ', short_text.size()) == std::string::npos;
    EXPECT_TRUE(whole_long || short_and_blanks) << left.substr(0, 80);
    if (short_and_blanks) ++seen_short;
    std::filesystem::remove("station.ini");
  }
  EXPECT_GT(seen_short, 0);
}

}  // namespace
}  // namespace platform
