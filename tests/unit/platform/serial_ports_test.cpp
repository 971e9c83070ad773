// The serial port listing on a tree laid out like /sys, /dev, /proc and /var/lock (two USB
// adapters with stable names, a built-in UART, the console, a serial core port with no UART,
// devices held and locked by fake processes, and a working folder's comN entries), then the
// lookups of one device on this machine itself: a pseudo-terminal locked by a real process, and
// the run's own device for the logical ports.
#include "platform/serial_ports.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "platform/pseudo_terminal.h"
#include "platform/serial.h"
#include "tests/support/device_locker.h"
#include "tests/support/temp_dir.h"

namespace platform {

// Readable failures.
void PrintTo(const SerialHolder& holder, std::ostream* out) {
  *out << holder.command << "(" << holder.pid << (holder.locks ? ", locks)" : ")");
}

void PrintTo(const SerialPortInfo& port, std::ostream* out) {
  const auto list = [](const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) text += item + " ";
    return text;
  };
  *out << port.device << " com: " << list(port.com_entries) << "by-id: " << list(port.by_id)
       << "by-path: " << list(port.by_path) << "driver: " << port.driver << " usb: " << port.usb_id
       << " serial: " << port.serial << " manufacturer: " << port.manufacturer
       << " product: " << port.product << " description: " << port.description
       << (port.console ? " console" : "") << (port.locked ? " locked" : "")
       << (port.missing ? " missing" : "") << " holders:";
  for (const SerialHolder& holder : port.holders) {
    *out << " ";
    PrintTo(holder, out);
  }
}

}  // namespace platform

namespace {

namespace fs = std::filesystem;
using platform::SerialHolder;
using platform::SerialPortInfo;

const char kFtdiById[] = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0";
const char kFtdiByPath[] = "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0";
const char kCh340ById[] = "/dev/serial/by-id/usb-1a86_USB_Serial-if00-port0";

// A folder laid out like the root of a Linux system.
class FakeSystem {
 public:
  explicit FakeSystem(const std::string& root) : root_(root) {}
  const std::string& root() const { return root_; }

  void File(const std::string& path, const std::string& text) const {
    fs::create_directories(fs::path(root_ + path).parent_path());
    std::ofstream(root_ + path, std::ios::binary) << text;
  }
  void Link(const std::string& path, const std::string& target) const {
    fs::create_directories(fs::path(root_ + path).parent_path());
    fs::create_symlink(target, root_ + path);
  }
  // "1: FLOCK ADVISORY WRITE <pid> <major:minor:inode> 0 EOF" for a file of the tree.
  std::string LockLine(int id, const std::string& kind, const std::string& pid,
                       const std::string& path) const {
    struct stat info;
    EXPECT_EQ(stat((root_ + path).c_str(), &info), 0) << path;
    char device[64];
    std::snprintf(device, sizeof device, "%02x:%02x:%llu", major(info.st_dev), minor(info.st_dev),
                  static_cast<unsigned long long>(info.st_ino));
    return std::to_string(id) + ": " + kind + " ADVISORY  WRITE " + pid + " " + device + " 0 EOF\n";
  }

  // A USB serial adapter: the USB device with its identity, the interface, the usb-serial port
  // and its tty, in the kernel's nesting.
  void UsbAdapter(const std::string& usb, const std::string& tty, const std::string& driver,
                  const std::vector<std::pair<std::string, std::string>>& identity) const {
    const std::string device = "/sys/devices/pci0000:00/0000:00:14.0/usb1/" + usb;
    for (const auto& [name, value] : identity) File(device + "/" + name, value + "\n");
    const std::string port = device + "/" + usb + ":1.0/" + tty;
    Link(port + "/driver", "/sys/bus/usb-serial/drivers/" + driver);
    Link(port + "/subsystem", "/sys/bus/usb-serial");
    Tty(port, tty);
  }

  // The tty of a device: its class entry, its uevent and its link back to the device (relative,
  // as sysfs makes them).
  void Tty(const std::string& device, const std::string& tty, const std::string& type = "") const {
    const std::string entry = device + "/tty/" + tty;
    File(entry + "/uevent", "MAJOR=4\nMINOR=64\nDEVNAME=" + tty + "\n");
    if (!type.empty()) File(entry + "/type", type + "\n");
    Link(entry + "/device", "../../../" + fs::path(device).filename().string());
    Link("/sys/class/tty/" + tty, "../.." + entry.substr(4));
    File("/dev/" + tty, "");
  }

 private:
  std::string root_;
};

class SerialPortsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const FakeSystem& s = system_;
    for (const char* driver :
         {"usb-serial/drivers/ftdi_sio", "usb-serial/drivers/ch341-uart", "pnp/drivers/serial",
          "serial-base/drivers/port", "serial-base/drivers/ctrl", "platform/drivers/serial8250"}) {
      fs::create_directories(s.root() + "/sys/bus/" + driver);
    }
    s.UsbAdapter("1-1", "ttyUSB0", "ftdi_sio",
                 {{"idVendor", "0403"},
                  {"idProduct", "6001"},
                  {"serial", "A1B2C3"},
                  {"manufacturer", "FTDI"},
                  {"product", "FT232R USB UART"}});
    s.UsbAdapter("1-2", "ttyUSB1", "ch341-uart",
                 {{"idVendor", "1a86"}, {"idProduct", "7523"}, {"product", "USB Serial"}});
    // The console's UART as newer kernels nest it: the serial core's port and controller
    // devices between the PnP device and the tty.
    const std::string pnp = "/sys/devices/pnp0/00:00";
    s.Link(pnp + "/driver", "/sys/bus/pnp/drivers/serial");
    s.Link(pnp + "/subsystem", "/sys/bus/pnp");
    s.Link(pnp + "/00:00:0/driver", "/sys/bus/serial-base/drivers/ctrl");
    s.Link(pnp + "/00:00:0/subsystem", "/sys/bus/serial-base");
    s.Link(pnp + "/00:00:0/00:00:0.0/driver", "/sys/bus/serial-base/drivers/port");
    s.Link(pnp + "/00:00:0/00:00:0.0/subsystem", "/sys/bus/serial-base");
    s.Tty(pnp + "/00:00:0/00:00:0.0", "ttyS0", "4");
    // A built-in UART as older kernels show it, and a port the serial core keeps with no UART.
    s.Link("/sys/devices/pnp0/00:04/driver", "/sys/bus/pnp/drivers/serial");
    s.Tty("/sys/devices/pnp0/00:04", "ttyS4", "4");
    s.Link("/sys/devices/platform/serial8250/driver", "/sys/bus/platform/drivers/serial8250");
    s.Tty("/sys/devices/platform/serial8250", "ttyS1", "0");
    // Terminals with no device: a virtual console and the console's own entry.
    s.File("/sys/devices/virtual/tty/tty0/uevent", "DEVNAME=tty0\n");
    s.Link("/sys/class/tty/tty0", "../../devices/virtual/tty/tty0");
    s.File("/sys/devices/virtual/tty/console/active", "tty0 ttyS0\n");
    s.Link("/sys/class/tty/console", "../../devices/virtual/tty/console");
    s.File("/proc/consoles", "ttyS0                -W- (EC p a)    4:64\n");
    // udev's stable names.
    s.Link(kFtdiById, "../../ttyUSB0");
    s.Link(kFtdiByPath, "../../ttyUSB0");
    s.Link(kCh340ById, "../../ttyUSB1");
    s.File("/dev/pts/7", "");
    // picocom has ttyUSB1 open and flock-ed (a second flock waits behind it); a simulator holds
    // pts/7 open; minicom holds ttyS4's UUCP lock; ttyUSB0's lock file is stale.
    s.File("/proc/4242/comm", "picocom\n");
    s.Link("/proc/4242/fd/0", "/dev/pts/0");
    s.Link("/proc/4242/fd/3", "/dev/ttyUSB1");
    s.File("/proc/4300/comm", "scalesim\n");
    s.Link("/proc/4300/fd/5", "/dev/pts/7");
    s.File("/proc/5151/comm", "minicom\n");
    s.File("/var/lock/LCK..ttyS4", "      5151\n");
    s.File("/var/lock/LCK..ttyUSB0", "       999\n");
    s.File("/proc/locks", s.LockLine(1, "FLOCK ", "4242", "/dev/ttyUSB1") + "1: -> " +
                              s.LockLine(1, "FLOCK ", "4300", "/dev/ttyUSB1").substr(3) +
                              s.LockLine(2, "OFDLCK", "-1", "/dev/ttyS4") +
                              s.LockLine(3, "POSIX ", "77", "/proc/consoles"));
    // The working folder: entries the program opens, and names it does not use.
    s.Link("/work/com1", kFtdiById);
    s.Link("/work/com2", "/dev/pts/7");
    s.Link("/work/com3", "/dev/ttyUSB9");
    s.Link("/work/com6", "../dev/ttyS4");
    s.Link("/work/COM4", "/dev/ttyUSB1");
    s.Link("/work/com05", "/dev/ttyUSB1");
    s.Link("/work/com12", "/dev/ttyUSB1");
  }

  testing_support::ScopedWorkDir dir_;
  FakeSystem system_{dir_.path() + "/root"};
};

SerialPortInfo Port(const std::string& device) {
  SerialPortInfo port;
  port.device = device;
  return port;
}

TEST_F(SerialPortsTest, ListsEveryDeviceWithItsNamesIdentityAndHolders) {
  SerialPortInfo console = Port("/dev/ttyS0");
  console.driver = "serial";
  console.console = true;

  SerialPortInfo uart = Port("/dev/ttyS4");
  uart.com_entries = {"com6"};
  uart.driver = "serial";
  uart.locked = true;
  uart.holders = {SerialHolder{5151, "minicom", true}};

  SerialPortInfo ftdi = Port("/dev/ttyUSB0");
  ftdi.com_entries = {"com1"};
  ftdi.by_id = {kFtdiById};
  ftdi.by_path = {kFtdiByPath};
  ftdi.driver = "ftdi_sio";
  ftdi.usb_id = "0403:6001";
  ftdi.serial = "A1B2C3";
  ftdi.manufacturer = "FTDI";
  ftdi.product = "FT232R USB UART";

  SerialPortInfo ch340 = Port("/dev/ttyUSB1");
  ch340.by_id = {kCh340ById};
  ch340.driver = "ch341-uart";
  ch340.usb_id = "1a86:7523";
  ch340.product = "USB Serial";
  ch340.locked = true;
  ch340.holders = {SerialHolder{4242, "picocom", true}};

  SerialPortInfo pty = Port("/dev/pts/7");
  pty.com_entries = {"com2"};
  pty.holders = {SerialHolder{4300, "scalesim", false}};

  SerialPortInfo gone = Port("/dev/ttyUSB9");
  gone.com_entries = {"com3"};
  gone.missing = true;

  const std::vector<SerialPortInfo> expected = {console, uart, ftdi, ch340, pty, gone};
  const std::vector<SerialPortInfo> listed = platform::ListSerialPorts(system_.root(), "/work");
  ASSERT_EQ(listed.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(listed[i], expected[i]) << "line " << i << ": " << listed[i].device;
  }
}

TEST_F(SerialPortsTest, ConsoleIsKnownFromEitherListAndSortingIsByNumber) {
  fs::remove(system_.root() + "/proc/consoles");
  system_.Link("/sys/devices/pnp0/00:0a/driver", "/sys/bus/pnp/drivers/serial");
  system_.Tty("/sys/devices/pnp0/00:0a", "ttyS10", "4");
  std::vector<std::string> devices;
  for (const SerialPortInfo& port : platform::ListSerialPorts(system_.root(), "/work")) {
    devices.push_back(port.device);
    EXPECT_EQ(port.console, port.device == "/dev/ttyS0") << port.device;
  }
  EXPECT_EQ(devices,
            (std::vector<std::string>{"/dev/ttyS0", "/dev/ttyS4", "/dev/ttyS10", "/dev/ttyUSB0",
                                      "/dev/ttyUSB1", "/dev/pts/7", "/dev/ttyUSB9"}));
}

TEST(SerialPortsEmptyTest, ATreeWithoutDevicesListsNothing) {
  testing_support::ScopedWorkDir dir;
  fs::create_directories(dir.path() + "/root/sys/class/tty");
  EXPECT_TRUE(platform::ListSerialPorts(dir.path() + "/root", "/work").empty());
  EXPECT_TRUE(platform::ListSerialPorts(dir.path() + "/nothing here", "/").empty());
}

std::string OwnCommand() {
  std::ifstream in("/proc/self/comm");
  std::string command;
  std::getline(in, command);
  return command;
}

TEST(SerialDeviceLookupTest, TellsTheLinksToAPseudoTerminalAndTheProcessThatLocksIt) {
  testing_support::ScopedWorkDir dir;
  platform::PseudoTerminal pty;
  ASSERT_TRUE(pty.Create());
  ASSERT_EQ(pty.LinkAs("com1"), 0);
  fs::create_symlink("com1", "via");
  EXPECT_EQ(platform::SerialLinkChain("com1"), std::vector<std::string>{pty.slave_path()});
  EXPECT_EQ(platform::SerialLinkChain("via"),
            (std::vector<std::string>{dir.path() + "/com1", pty.slave_path()}));
  EXPECT_TRUE(platform::SerialLinkChain(pty.slave_path()).empty());

  // This process holds the pty itself (both ends): it never counts as its own holder.
  SerialPortInfo free_device = platform::DescribeSerialDevice("via");
  EXPECT_EQ(free_device.device, pty.slave_path());
  EXPECT_FALSE(free_device.locked || free_device.console || free_device.missing);
  EXPECT_TRUE(free_device.holders.empty());

  testing_support::DeviceLocker child(pty.slave_path());
  ASSERT_TRUE(child.locked());
  const SerialPortInfo locked = platform::DescribeSerialDevice("com1");
  EXPECT_TRUE(locked.locked);
  EXPECT_EQ(locked.holders,
            std::vector<SerialHolder>{(SerialHolder{child.pid(), OwnCommand(), true})});

  EXPECT_TRUE(platform::DescribeSerialDevice("no-such-device").missing);
}

TEST(PortDeviceTest, TheRunsDeviceStandsForEveryLogicalPortUntilTakenBack) {
  testing_support::ScopedWorkDir dir;
  fs::create_symlink("/dev/null", "com3");
  EXPECT_EQ(platform::SerialDevicePath("com3"), "com3");
  EXPECT_EQ(platform::SerialDevicePath("COM2"), "/dev/ttyS1");
  platform::SetPortDevice("/dev/serial/by-id/usb-x");
  for (const char* name : {"com1", "COM3", "com9"}) {
    EXPECT_EQ(platform::SerialDevicePath(name), "/dev/serial/by-id/usb-x") << name;
  }
  EXPECT_EQ(platform::SerialDevicePath("com0"), "");  // still no port
  EXPECT_EQ(platform::SerialDevicePath("/dev/ttyS2"), "/dev/ttyS2");
  platform::SetPortDevice(std::nullopt);
  EXPECT_EQ(platform::SerialDevicePath("com3"), "com3");
}

}  // namespace
