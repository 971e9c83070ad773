// The serial devices of the machine as a technician knows them: the device, the stable names that
// lead to it, its driver and USB identity, whether it is the system's console, who holds it, and
// which "comN" entries of the working folder lead to it. Nothing here opens a device: opening a
// serial port raises its modem lines, and the console must never be touched.
//
// Linux reads /sys/class/tty, /dev/serial, /proc and /var/lock; every path is read below a root
// folder, which is "" for the system itself and a folder laid out like it in the tests. Windows
// lists the COM ports of its registry, with the names and identity that SetupAPI gives.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct SerialHolder {
  int64_t pid = 0;
  std::string command;  // the process's name as the system keeps it; empty when unknown
  bool locks = false;   // holds the device's lock, not only a descriptor
  bool operator==(const SerialHolder&) const = default;
};

struct SerialPortInfo {
  std::string device;                    // "/dev/ttyUSB0", "/dev/pts/3", "COM3"
  std::vector<std::string> com_entries;  // "com1": entries of the working folder leading here
  std::vector<std::string> by_id;        // stable names by the adapter's identity
  std::vector<std::string> by_path;      // stable names by the socket it is plugged into
  std::string driver;                    // "ftdi_sio", "cdc_acm", "serial"
  std::string usb_id;                    // vendor:product, "0403:6001"
  std::string serial;                    // the USB serial number
  std::string manufacturer;              // the USB strings
  std::string product;
  std::string description;            // the system's friendly name (Windows)
  bool console = false;               // the system's console: never opened
  bool locked = false;                // taken for exclusive use (flock, a UUCP lock file)
  bool missing = false;               // a comN entry leads to nothing
  std::vector<SerialHolder> holders;  // the processes that have it open or locked
  bool operator==(const SerialPortInfo&) const = default;
};

// Every serial device of the system below root (a device with a driver, less the serial core's
// ports with no UART behind them), then the devices that only the folder's "comN" entries (ports
// 1-9) lead to, such as a simulator's pseudo-terminal. folder is a path within the root's tree.
// Holders are found where the system lets this process see them; a device it cannot inspect is
// simply not marked.
std::vector<SerialPortInfo> ListSerialPorts(std::string_view root, std::string_view folder);

// What the system tells of one device path of this system (a link is followed): the device it
// leads to, whether it is the console, locked, and by whom it is held.
SerialPortInfo DescribeSerialDevice(std::string_view path);

// The steps from a device path to the device: each link's target in turn, as absolute paths, the
// device last; empty when the path is no link (as Windows ports never are).
std::vector<std::string> SerialLinkChain(std::string_view path);

}  // namespace platform
