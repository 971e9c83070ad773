// The port options on the command line, the lines of the port listing, and the names a message
// gives a port: the device behind its comN entry or the run's own device, and who keeps a busy one
// (a real process holding a pseudo-terminal's lock, the console list naming it).
#include "app/port_list.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "platform/pseudo_terminal.h"
#include "platform/serial.h"
#include "platform/testing/hooks.h"
#include "tests/support/device_locker.h"
#include "tests/support/temp_dir.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using platform::SerialHolder;
using platform::SerialPortInfo;

// Compares the results of ParseCommandLine, PortListLine, PortDescription and PortHolderNote with
// exact expected values. The first two tests are tables fed to plain functions and need no device.
// The last two share a fixture that links a real pseudo-terminal as com1 in a temporary working
// directory, so relative names such as com2 resolve there. They also change settings kept outside
// the fixture, which TearDown puts back.
TEST(PortOptionsTest, ListPortsStandsAloneAndDeviceGoesWithEveryMode) {
  struct Case {
    std::vector<std::string_view> arguments;
    RunMode mode;
    std::string device;
  };
  const Case cases[] = {
      {{"--list-ports"}, RunMode::kListPorts, ""},
      {{"--device", "/dev/serial/by-id/usb-FTDI_A1-if00-port0"},
       RunMode::kScreen,
       "/dev/serial/by-id/usb-FTDI_A1-if00-port0"},
      {{"--send", "SI", "--device", "COM12", "--port", "1"}, RunMode::kSend, "COM12"},
      {{"--device", "/dev/pts/3", "--find-speed"}, RunMode::kFindSpeed, "/dev/pts/3"},
  };
  for (const Case& c : cases) {
    std::string error;
    const std::optional<CommandLine> line = ParseCommandLine(c.arguments, &error);
    ASSERT_TRUE(line) << error;
    EXPECT_EQ(line->mode, c.mode);
    EXPECT_EQ(line->device, c.device);
  }
  // An empty device is what a line without --device yields, so an explicit empty value has to be
  // refused rather than taken as none given.
  const std::vector<std::vector<std::string_view>> wrong = {
      {"--list-ports", "--device", "/dev/ttyUSB0"},
      {"--send", "SI", "--list-ports"},
      {"--device"},
      {"--device", ""},
  };
  // back() labels a failure and needs at least one argument in each row.
  for (const auto& arguments : wrong) {
    std::string error;
    EXPECT_FALSE(ParseCommandLine(arguments, &error)) << arguments.back();
    EXPECT_FALSE(error.empty());
  }
}

// Tabs separate the fields and commas join several values of one field. A field with no value is
// left out, name and all, so a reader must go by the names, not by column position.
TEST(PortListLineTest, FieldsInTheirOrderOnlyWhereKnown) {
  SerialPortInfo adapter;
  adapter.device = "/dev/ttyUSB0";
  adapter.com_entries = {"com1", "com3"};
  adapter.by_id = {"/dev/serial/by-id/usb-FTDI_A1-if00-port0", "/dev/serial/by-id/other"};
  adapter.by_path = {"/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0"};
  adapter.driver = "ftdi_sio";
  adapter.usb_id = "0403:6001";
  adapter.serial = "A1";
  adapter.manufacturer = "FTDI";
  adapter.product = "FT232R USB UART";

  SerialPortInfo console;
  console.device = "/dev/ttyS0";
  console.driver = "serial";
  console.console = true;

  // The two holders differ in their last member, yet the line prints both alike, in the order
  // given.
  SerialPortInfo locked;
  locked.device = "/dev/ttyUSB1";
  locked.locked = true;
  locked.holders = {SerialHolder{77, "cat", false}, SerialHolder{4242, "picocom", true}};

  // Holders without a lock give "busy"; with a lock, "locked" stands in its place.
  SerialPortInfo open_only;
  open_only.device = "/dev/pts/7";
  open_only.com_entries = {"com2"};
  open_only.holders = {SerialHolder{4300, "scalesim", false}};

  // A lock whose holder is not known still shows "locked", with no empty held-by field.
  SerialPortInfo lock_of_unknown;
  lock_of_unknown.device = "/dev/ttyS4";
  lock_of_unknown.locked = true;

  SerialPortInfo missing;
  missing.device = "/dev/ttyUSB9";
  missing.com_entries = {"com9"};
  missing.missing = true;

  // A raw tab or line end would break the listing's format, so each becomes one blank: "\r\n"
  // leaves two at the end of the product. A holder without a name keeps its number, as "(12)".
  SerialPortInfo odd_strings;
  odd_strings.device = "/dev/ttyACM0";
  odd_strings.product = "Scale\tbridge\r\n";
  odd_strings.holders = {SerialHolder{12, "", false}};

  SerialPortInfo windows;
  windows.device = "COM12";
  windows.driver = "FTDIBUS";
  windows.usb_id = "0403:6001";
  windows.manufacturer = "FTDI";
  windows.description = "USB Serial Port (COM12)";

  const std::pair<SerialPortInfo, std::string> cases[] = {
      {adapter,
       "/dev/ttyUSB0\tcom=com1,com3\tby-id=/dev/serial/by-id/usb-FTDI_A1-if00-port0,"
       "/dev/serial/by-id/other\tby-path=/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0"
       "\tdriver=ftdi_sio\tusb=0403:6001\tserial=A1\tmanufacturer=FTDI\tproduct=FT232R USB UART"},
      {console, "/dev/ttyS0\tdriver=serial\tconsole"},
      {locked, "/dev/ttyUSB1\tlocked\theld-by=cat(77),picocom(4242)"},
      {open_only, "/dev/pts/7\tcom=com2\tbusy\theld-by=scalesim(4300)"},
      {lock_of_unknown, "/dev/ttyS4\tlocked"},
      {missing, "/dev/ttyUSB9\tcom=com9\tmissing"},
      {odd_strings, "/dev/ttyACM0\tproduct=Scale bridge  \tbusy\theld-by=(12)"},
      {windows,
       "COM12\tdriver=FTDIBUS\tusb=0403:6001\tmanufacturer=FTDI\t"
       "description=USB Serial Port (COM12)"},
  };
  for (const auto& [port, line] : cases) EXPECT_EQ(PortListLine(port), line);
}

class PortNamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty_.Create());
    ASSERT_EQ(pty_.LinkAs("com1"), 0);
  }
  // Runs even when an assertion ended the test early, so the next test does not inherit these
  // settings.
  void TearDown() override {
    platform::SetPortDevice(std::nullopt);
    platform::SetConsoleListFiles({});
  }

  // Declared before pty_, so the directory exists before the terminal and outlives it.
  testing_support::ScopedWorkDir dir_;
  platform::PseudoTerminal pty_;
};

// Links are followed step by step, and com2's relative target appears as a full path. A plain file
// (com3) gets no arrow, and an absent entry falls back to the system's device, numbered one lower:
// port 4 gives ttyS3.
TEST_F(PortNamesTest, APortIsNamedWithTheDeviceItOpens) {
  fs::create_symlink("com1", "com2");
  std::ofstream("com3") << "not a link";
  EXPECT_EQ(PortDescription(1), "com1 -> " + pty_.slave_path());
  EXPECT_EQ(PortDescription(2), "com2 -> " + dir_.path() + "/com1 -> " + pty_.slave_path());
  EXPECT_EQ(PortDescription(3), "com3");
  EXPECT_EQ(PortDescription(4), "com4 -> /dev/ttyS3");
  // The run's own device now replaces the ttyS3 fallback, and its links are followed too.
  platform::SetPortDevice("com2");
  EXPECT_EQ(PortDescription(4), "com4 -> com2 -> " + dir_.path() + "/com1 -> " + pty_.slave_path());
}

TEST_F(PortNamesTest, ABusyPortNamesTheProcessHoldingItsLockOrTheConsole) {
  EXPECT_EQ(PortHolderNote(1), "");  // this process's own hold never counts
  {
    // The lock must belong to another process to be reported; the block's end releases it, so the
    // note is empty again afterwards.
    testing_support::DeviceLocker locker(pty_.slave_path());
    ASSERT_TRUE(locker.locked());
    std::string command;
    // Read from /proc because the kernel cuts long command names there.
    std::getline(std::ifstream("/proc/" + std::to_string(locker.pid()) + "/comm"), command);
    EXPECT_EQ(PortHolderNote(1),
              "held by " + command + " (pid " + std::to_string(locker.pid()) + ")");
  }
  EXPECT_EQ(PortHolderNote(1), "");
  // substr(5) drops "/dev/", so /dev/pts/7 is listed as "pts/7", the form the console list uses.
  std::ofstream("consoles") << "tty0 " + pty_.slave_path().substr(5) + "\n";
  platform::SetConsoleListFiles({"consoles"});
  EXPECT_EQ(PortHolderNote(1), "it is the system's console");
}

}  // namespace
}  // namespace app
