// vat.ini files that no editor would write: binary bytes, a file too big to be a settings file,
// and a file the user may not read. The tool must neither stop nor rewrite the file, and must
// still find what can be found in it.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <string>

#include "config/config_store.h"
#include "config/ini_file.h"
#include "platform/files.h"
#include "seriallink/port_facade.h"
#include "tests/robustness/fault_env.h"
#include "tests/support/process_state.h"
#include "tests/support/table_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

using config::GETCFGVALUE;
using table_testing::ReadFile;
using table_testing::WriteFile;

std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// The mode the port facade settles from the file, and the proxy address it would use.
std::string ModeAndAddress() {
  testing_support::ResetSerialLink();
  if (!seriallink::COM_OPEN(1, 1000)) return "refused";
  const bool tunnel = seriallink::CurrentLinkMode() == seriallink::LinkMode::kTunnel;
  return std::string(tunnel ? "tunnel" : "serial") + " " + GETCFGVALUE("COM1_ADDR").text();
}

class ConfigFaults : public ::testing::Test {
 protected:
  ConfigFaults() { unsetenv("COMPUTERNAME"); }
  ~ConfigFaults() override { testing_support::ResetSerialLink(); }
  testing_support::ScopedWorkDir dir_;
};

TEST_F(ConfigFaults, BinaryFilesAreReadAsTextAndLeftAsTheyAre) {
  const std::string all_bytes = [] {
    std::string bytes;
    for (int round = 0; round < 4; ++round) {
      for (int c = 0; c < 256; ++c) bytes += static_cast<char>(c);
    }
    return bytes;
  }();
  const std::string settings = "[System]\r\nSerProxy=YES\r\nCom1IpAddr=CLIENT\r\n";
  struct Case {
    const char* what;
    std::string bytes;
    const char* expected;
  };
  const Case cases[] = {
      {"random bytes", RandomBytes(64 * 1024, 1), "serial "},
      {"every byte value", all_bytes, "serial "},
      // Zero bytes and garbage around good lines do not hide them.
      {"settings after binary lines", RandomBytes(5000, 2) + "\r\n" + settings, "tunnel CLIENT"},
      {"settings with a zero byte line between",
       "[System]\r\nSerProxy=YES\r\n" + std::string("\0\0\xff\r\n", 5) + "Com1IpAddr=CLIENT\r\n",
       "tunnel CLIENT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile("vat.ini", c.bytes);
    EXPECT_EQ(ModeAndAddress(), c.expected);
    EXPECT_TRUE(ReadFile("vat.ini") == c.bytes) << "vat.ini was changed";
  }
}

// Sections up to a size, one line of 100,000 characters, and the setting at the very end: a file
// just under the bound is read whole in reasonable time; ten megabytes are no settings file and
// read like an unreadable one (serial mode), left as they are.
TEST_F(ConfigFaults, BigFilesAreReadWholeUpToTheBoundAndRefusedBeyondIt) {
  struct Case {
    size_t size;
    const char* expected;
  };
  const Case cases[] = {{config::kMaxIniFileBytes - 200'000, "tunnel proxy.example"},
                        {10'000'000, "serial "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    std::string big;
    for (int i = 0; big.size() < c.size; ++i) {
      if (i % 1000 == 0) big += "[Station" + std::to_string(i / 1000) + "]\r\n";
      big += "Key" + std::to_string(i) + "=value " + std::to_string(i) + "\r\n";
    }
    big += "[Long]\r\nline=" + std::string(100'000, 'v') + "\r\n";
    big += "[System]\r\nSerProxy=YES\r\nCom1IpAddr=proxy.example\r\n";
    WriteFile("vat.ini", big);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ModeAndAddress(), c.expected);
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    // Two reads of the whole file (mode, then address): seconds under a sanitizer on a loaded
    // machine, while a parser that rescanned the file for each of its lines would take hours.
    EXPECT_LT(elapsed.count(), 60000);
    EXPECT_TRUE(ReadFile("vat.ini") == big);
  }
}

// A file the user may not read counts as empty: serial mode. It is not replaced by an empty one.
TEST_F(ConfigFaults, AnUnreadableFileMeansSerialModeAndIsNotReplaced) {
  const std::string settings = "[System]\r\nSerProxy=YES\r\nCom1IpAddr=CLIENT\r\n";
  WriteFile("vat.ini", settings);
  ASSERT_EQ(chmod("vat.ini", 0000), 0);
  EXPECT_EQ(robustness::RunUnprivileged([] { return ModeAndAddress(); }), "serial ");
  ASSERT_EQ(chmod("vat.ini", 0644), 0);
  EXPECT_EQ(ReadFile("vat.ini"), settings);
}

// --- Saving a vat.ini that several users share --------------------------------------------------

constexpr uid_t kNobody = 65534;
constexpr gid_t kSharedGroup = 4242;  // a group of its own, that only the test's users are in

// Runs the body as nobody, in the group nobody and, when `in_shared_group`, also in kSharedGroup.
std::string RunAsNobody(bool in_shared_group, const std::function<std::string()>& body) {
  return robustness::RunInChild([&]() -> std::string {
    const gid_t groups[] = {kSharedGroup};
    if (setgroups(in_shared_group ? 1 : 0, groups) != 0 || setgid(kNobody) != 0 ||
        setuid(kNobody) != 0) {
      return "<cannot become nobody>";
    }
    return body();
  });
}

// Changes one key and saves; returns the failure told (and anything that went to standard error,
// where nothing should).
std::string SaveProxyAddress(const std::string& address) {
  auto ini = config::TIniFile_X::New("vat.ini");
  ini->WriteString("System", "Com1IpAddr", address);
  testing::internal::CaptureStderr();
  const config::IniError failure = ini->UpdateFile();
  return testing::internal::GetCapturedStderr() + config::IniErrorText(failure);
}

struct FileFacts {
  ino_t inode;
  uid_t owner;
  gid_t group;
  unsigned mode;
  nlink_t links;
};

FileFacts Facts(const char* name) {
  struct stat st = {};
  EXPECT_EQ(stat(name, &st), 0) << name;
  return {st.st_ino, st.st_uid, st.st_gid, st.st_mode & 07777u, st.st_nlink};
}

class SharedSaves : public ::testing::Test {
 protected:
  SharedSaves() {
    unsetenv("COMPUTERNAME");
    if (geteuid() != 0) ADD_FAILURE() << "these faults need root: files of other owners and groups";
  }
  void Make(const std::string& bytes, uid_t owner, gid_t group, unsigned mode) {
    WriteFile("vat.ini", bytes);
    ASSERT_EQ(chown("vat.ini", owner, group), 0);
    ASSERT_EQ(chmod("vat.ini", mode), 0);
  }
  testing_support::ScopedWorkDir dir_;
  const std::string old_ = "[System]\r\nCom1IpAddr=old\r\n\r\n";
  const std::string new_ = "[System]\r\nCom1IpAddr=new\r\n\r\n";
};

// The user may write vat.ini but not its folder: no file can be made beside it, so it is
// rewritten in place. When neither can be written, the failed save is reported.
TEST_F(SharedSaves, AFolderTheUserMayNotWriteFallsBackToRewritingInPlace) {
  ASSERT_EQ(chmod(".", 0755), 0);
  struct Case {
    const char* what;
    uid_t owner;
    const char* reported;
    const std::string* stored;
  };
  const Case cases[] = {
      {"vat.ini writable", kNobody, "", &new_},
      {"vat.ini read-only", 0, "Cannot write vat.ini: Permission denied", &old_},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Make(old_, c.owner, c.owner, 0644);
    const FileFacts before = Facts("vat.ini");
    EXPECT_EQ(RunAsNobody(false, [] { return SaveProxyAddress("new"); }), c.reported);
    EXPECT_EQ(ReadFile("vat.ini"), *c.stored);
    const FileFacts after = Facts("vat.ini");
    EXPECT_EQ(after.inode, before.inode);
    EXPECT_EQ(after.owner, c.owner);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."),
                            std::filesystem::directory_iterator()),
              1);
  }
}

// A group-writable vat.ini of the stations' group stays theirs whoever saves it: the owner and
// group are kept (a saver that may not give the new file the old owner rewrites in place).
TEST_F(SharedSaves, AGroupSharedFileKeepsItsOwnerGroupAndMode) {
  ASSERT_EQ(chown(".", 0, kSharedGroup), 0);
  ASSERT_EQ(chmod(".", 02775), 0);
  struct Case {
    const char* what;
    uid_t owner;
    bool saver_is_root;
    bool replaced;  // atomically, by a new file renamed over the old one
  };
  const Case cases[] = {
      {"root's file saved by a member of the group", 0, false, false},
      {"nobody's file saved by root", kNobody, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Make(old_, c.owner, kSharedGroup, 0664);
    const FileFacts before = Facts("vat.ini");
    const std::string reported = c.saver_is_root
                                     ? SaveProxyAddress("new")
                                     : RunAsNobody(true, [] { return SaveProxyAddress("new"); });
    EXPECT_EQ(reported, "");
    EXPECT_EQ(ReadFile("vat.ini"), new_);
    const FileFacts after = Facts("vat.ini");
    EXPECT_EQ(after.owner, c.owner);
    EXPECT_EQ(after.group, kSharedGroup);
    EXPECT_EQ(after.mode, 0664u);
    EXPECT_EQ(after.inode != before.inode, c.replaced);
  }
}

// Two names for one file (a station's own name linked to the shared file): both see the save.
TEST_F(SharedSaves, AHardLinkedFileIsRewrittenInPlace) {
  Make(old_, 0, 0, 0644);
  ASSERT_EQ(link("vat.ini", "station2.ini"), 0);
  EXPECT_EQ(SaveProxyAddress("new"), "");
  EXPECT_EQ(ReadFile("vat.ini"), new_);
  EXPECT_EQ(ReadFile("station2.ini"), new_);
  EXPECT_EQ(Facts("vat.ini").links, 2u);
  EXPECT_EQ(Facts("vat.ini").inode, Facts("station2.ini").inode);
}

}  // namespace
