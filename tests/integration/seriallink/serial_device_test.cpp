// Who may open a device: UUCP lock files of other programs, and devices that are not serial
// lines at all.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/files.h"
#include "platform/pseudo_terminal.h"
#include "seriallink/serial_driver.h"
#include "tests/support/temp_dir.h"

namespace seriallink {
namespace {

// A pid that belonged to a process which has ended.
int DeadPid() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return child;
}

class UucpLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSerialDriverForTests();
    ASSERT_TRUE(pty_.Create());
    ASSERT_EQ(pty_.LinkAs("com1"), 0);
    // /dev/pts/7 is locked as LCK..pts_7 (minicom, ser2net).
    std::string below_dev = pty_.slave_path().substr(5);
    below_dev.replace(below_dev.find('/'), 1, "_");
    lock_file_ = "/var/lock/LCK.." + below_dev;
  }
  void TearDown() override {
    std::filesystem::remove(lock_file_);
    ResetSerialDriverForTests();
  }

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
  void SetUp() override { ResetSerialDriverForTests(); }
  void TearDown() override { ResetSerialDriverForTests(); }
  testing_support::ScopedWorkDir dir_;
};

TEST_F(UnusableDeviceTest, NothingButATerminalOpens) {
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
  EXPECT_EQ(INIT_PORT("com5", 9600, 8, 0, 1, 8000), 260);
}

}  // namespace
}  // namespace seriallink
