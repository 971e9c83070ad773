// vat.ini files that no editor would write: binary bytes, a file too big to be a settings file,
// and a file the user may not read. The tool must neither stop nor rewrite the file, and must
// still find what can be found in it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <random>
#include <string>

#include "config/config_store.h"
#include "platform/files.h"
#include "seriallink/port_facade.h"
#include "tests/robustness/fault_env.h"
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
  seriallink::ResetPortFacadeForTests();
  if (!seriallink::COM_OPEN(1, 1000)) return "refused";
  const bool tunnel = seriallink::CurrentLinkMode() == seriallink::LinkMode::kTunnel;
  return std::string(tunnel ? "tunnel" : "serial") + " " + GETCFGVALUE("COM1_ADDR").text();
}

class ConfigFaults : public ::testing::Test {
 protected:
  ConfigFaults() { unsetenv("COMPUTERNAME"); }
  ~ConfigFaults() override { seriallink::ResetPortFacadeForTests(); }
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

// Ten megabytes of sections, one line of 100,000 characters, and the setting at the very end.
TEST_F(ConfigFaults, AHugeFileIsReadWholeInReasonableTime) {
  std::string big;
  for (int i = 0; big.size() < 10'000'000; ++i) {
    if (i % 1000 == 0) big += "[Station" + std::to_string(i / 1000) + "]\r\n";
    big += "Key" + std::to_string(i) + "=value " + std::to_string(i) + "\r\n";
  }
  big += "[Long]\r\nline=" + std::string(100'000, 'v') + "\r\n";
  big += "[System]\r\nSerProxy=YES\r\nCom1IpAddr=proxy.example\r\n";
  WriteFile("vat.ini", big);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ModeAndAddress(), "tunnel proxy.example");
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  // Two reads of the whole file (mode, then address): seconds under a sanitizer on a loaded
  // machine, while a parser that rescanned the file for each of its 400,000 lines would take
  // hours.
  EXPECT_LT(elapsed.count(), 60000);
  EXPECT_TRUE(ReadFile("vat.ini") == big);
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

}  // namespace
