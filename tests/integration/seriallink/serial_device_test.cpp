// Who may open a device: UUCP lock files of other programs, devices that are not serial lines
// at all, and the device the system uses as its console.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/files.h"
#include "platform/pseudo_terminal.h"
#include "platform/serial.h"
#include "platform/testing/hooks.h"
#include "seriallink/serial_driver.h"
#include "tests/support/process_state.h"
#include "tests/support/temp_dir.h"

namespace seriallink {
namespace {

// A pid that belonged to a process which has ended.
int DeadPid() {
  // The child ends at once through _exit, which skips the exit handlers and the flushing of stdio
  // buffers copied from the test program. The parent must reap it with waitpid before using the
  // number: until then the ended child still occupies its pid as a zombie, and a probe of that pid
  // would find a process.
  const pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return child;
}

// A pseudo-terminal stands in for the serial line, linked as com1 in the work directory. The lock
// file name comes from the terminal's real path and not from the link, so the driver has to follow
// com1 to its target to find the lock.
class UucpLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::ResetSerialLink();
    ASSERT_TRUE(pty_.Create());
    ASSERT_EQ(pty_.LinkAs("com1"), 0);
    // /dev/pts/7 is locked as LCK..pts_7 (minicom, ser2net).
    std::string below_dev = pty_.slave_path().substr(5);
    // Only the first slash is replaced: "/dev/pts/7" loses its five leading characters and "pts/7"
    // becomes "pts_7". A path without a second directory level would make find return npos and
    // replace throw.
    below_dev.replace(below_dev.find('/'), 1, "_");
    lock_file_ = "/var/lock/LCK.." + below_dev;
  }
  void TearDown() override {
    // The lock lies outside the work directory, so it has to be removed by name. remove reports a
    // file that was never written by returning false, not as an error.
    std::filesystem::remove(lock_file_);
    testing_support::ResetSerialLink();
  }

  // Mode "w" empties the file first, so a second call replaces the earlier owner.
  void WriteLock(const std::string& contents) {
    FILE* file = std::fopen(lock_file_.c_str(), "w");
    ASSERT_NE(file, nullptr) << lock_file_;
    std::fputs(contents.c_str(), file);
    std::fclose(file);
  }

  testing_support::ScopedWorkDir dir_;
  platform::PseudoTerminal pty_;
  std::string lock_file_;
};

TEST_F(UucpLockTest, LiveOwnerKeepsThePortAndAStaleLockIsIgnored) {
  char live[16];
  // The parent process is alive and is not this process, so its pid serves as a foreign owner. The
  // text is a pid padded to ten places and a newline, 11 characters and the terminator, which fits
  // the 16 bytes.
  std::snprintf(live, sizeof(live), "%10d\n", static_cast<int>(getppid()));
  WriteLock(live);
  EXPECT_EQ(INIT_PORT("com1", 9600, 8, 0, 1, 8000), 0);

  char stale[16];
  std::snprintf(stale, sizeof(stale), "%10d\n", DeadPid());
  WriteLock(stale);
  EXPECT_NE(INIT_PORT("com1", 9600, 8, 0, 1, 8000), 0);
}

class UnusableDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override { testing_support::ResetSerialLink(); }
  void TearDown() override { testing_support::ResetSerialLink(); }
  testing_support::ScopedWorkDir dir_;
};

TEST_F(UnusableDeviceTest, NothingButATerminalOpens) {
  // One name for each way to fail: a directory, a regular file, a link to nothing, and a character
  // device that is no terminal.
  ASSERT_EQ(platform::MakeDirectory("com1"), 0);
  ASSERT_EQ(platform::ReplaceFileContents("com2", "S S 1.000 kg\r\n"), 0);
  std::filesystem::create_symlink("/nonexistent/ttyUSB9", "com3");
  std::filesystem::create_symlink("/dev/null", "com4");
  for (const char* name : {"com1", "com2", "com3", "com4"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(INIT_PORT(name, 9600, 8, 0, 1, 8000), 0);
  }
  // Each failure used up a handle; none kept a slot.
  platform::PseudoTerminal pty;
  ASSERT_TRUE(pty.Create());
  ASSERT_EQ(pty.LinkAs("com5"), 0);
  // The fifth call since the reset: four failures took 256 to 259.
  EXPECT_EQ(INIT_PORT("com5", 9600, 8, 0, 1, 8000), 260);
}

// The console lists are files the test writes: the real console is never opened here.
class ConsoleDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::ResetSerialLink();
    ASSERT_TRUE(pty_.Create());
    ASSERT_EQ(pty_.LinkAs("com1"), 0);
    struct stat info;
    // stat follows links to the device node. st_rdev holds the numbers of the device itself, while
    // st_dev would give those of the file system the node lies on.
    ASSERT_EQ(stat(pty_.slave_path().c_str(), &info), 0);
    numbers_ = std::to_string(major(info.st_rdev)) + ":" + std::to_string(minor(info.st_rdev));
    name_ = pty_.slave_path().substr(5);  // "pts/7"
  }
  void TearDown() override {
    // The list is set through a free function and outlives the fixture, so it must not go on
    // naming files in this test's directory.
    platform::SetConsoleListFiles({});
    testing_support::ResetSerialLink();
  }

  testing_support::ScopedWorkDir dir_;
  platform::PseudoTerminal pty_;
  std::string numbers_;
  std::string name_;
};

TEST_F(ConsoleDeviceTest, ADeviceListedAsTheConsoleIsRefusedUnopened) {
  struct Case {
    std::string consoles;  // as in /proc/consoles
    std::string active;    // as in /sys/class/tty/console/active
    bool refused;
  };
  // Either list alone is enough for a refusal, by name or by number, and a later entry counts like
  // the first. The last two rows show that another console or empty lists leave the port usable.
  const Case cases[] = {
      {name_ + "                -W- (EC p a)    " + numbers_ + "\n", "", true},
      // Known by its device numbers under another name.
      {"ttyS0                -W- (EC p a)    " + numbers_ + "\n", "", true},
      {"tty0                 -WU (E  p  )    4:1\n" + name_ + " -W- (E) " + numbers_ + "\n", "",
       true},
      {"", "tty0 " + name_ + "\n", true},
      {"tty0                 -WU (E  p  )    4:1\n", "tty0\n", false},
      {"", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.consoles + "|" + c.active);
    ASSERT_EQ(platform::ReplaceFileContents("consoles", c.consoles), 0);
    ASSERT_EQ(platform::ReplaceFileContents("active", c.active), 0);
    platform::SetConsoleListFiles({dir_.path() + "/consoles", dir_.path() + "/active"});
    platform::SerialDevice device;
    EXPECT_EQ(device.Open("com1"), !c.refused);
    if (c.refused) {
      EXPECT_EQ(device.error(), EBUSY);
    }
    // Closed before the driver tries the same line, so that the second check does not meet a
    // device this loop still holds.
    device.Close();
    const int32_t handle = INIT_PORT("com1", 9600, 8, 0, 1, 8000);
    EXPECT_EQ(handle != 0, !c.refused);
    // Gives the port back, so that the next case can open com1 again.
    if (handle != 0) UNINT_PORT(handle);
  }
}

TEST_F(ConsoleDeviceTest, MissingListsRefuseNothing) {
  platform::SetConsoleListFiles({dir_.path() + "/no-such-file", "/nonexistent/active"});
  const int32_t handle = INIT_PORT("com1", 9600, 8, 0, 1, 8000);
  EXPECT_NE(handle, 0);
}

}  // namespace
}  // namespace seriallink
