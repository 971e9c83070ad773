// Serial devices as Linux shows them: /sys/class/tty for the devices and their drivers, the USB
// device above each for its identity, udev's links in /dev/serial for the stable names, the
// console list, and who holds a device from /proc (open descriptors, /proc/locks) and the UUCP
// lock files of /var/lock. Everything is read below a root folder (serial_ports.h), and links are
// followed inside that tree, so that a test's tree never leads out into the machine's own.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "console_list.h"
#include "platform/ascii.h"
#include "platform/serial.h"
#include "platform/serial_ports.h"

namespace platform {
namespace {

constexpr int kMostLinks = 40;         // the kernel's own limit for one path
constexpr int kHighestPort = 9;        // the port facade's logical ports
constexpr size_t kMostRead = 1 << 20;  // /proc/locks of a busy server

std::string Parent(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

std::vector<std::string> Parts(const std::string& path) {
  std::vector<std::string> parts;
  std::istringstream in(path);
  for (std::string part; std::getline(in, part, '/');) {
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

std::string Joined(const std::vector<std::string>& parts) {
  if (parts.empty()) return "/";
  std::string path;
  for (const std::string& part : parts) path += "/" + part;
  return path;
}

// "." and ".." taken away without looking at the file system.
std::string Normalized(const std::string& path) {
  std::vector<std::string> kept;
  for (const std::string& part : Parts(path)) {
    if (part == ".") continue;
    if (part == "..") {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(part);
  }
  return Joined(kept);
}

std::string Absolute(std::string_view path) {
  if (!path.empty() && path.front() == '/') return Normalized(std::string(path));
  std::string folder(256, '\0');
  while (getcwd(folder.data(), folder.size()) == nullptr) {
    if (errno != ERANGE) return Normalized("/" + std::string(path));
    folder.resize(folder.size() * 2);
  }
  folder.resize(std::strlen(folder.c_str()));
  return Normalized(folder + "/" + std::string(path));
}

// Digit runs compared as numbers: ttyS2 before ttyS10.
bool NaturalLess(const std::string& a, const std::string& b) {
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (ascii::IsDigit(a[i]) && ascii::IsDigit(b[j])) {
      const size_t a_end = a.find_first_not_of("0123456789", i);
      const size_t b_end = b.find_first_not_of("0123456789", j);
      const std::string x = a.substr(i, a_end == std::string::npos ? std::string::npos : a_end - i);
      const std::string y = b.substr(j, b_end == std::string::npos ? std::string::npos : b_end - j);
      const unsigned long long xn = std::strtoull(x.c_str(), nullptr, 10);
      const unsigned long long yn = std::strtoull(y.c_str(), nullptr, 10);
      if (xn != yn) return xn < yn;
      i += x.size();
      j += y.size();
      continue;
    }
    if (a[i] != b[j]) return a[i] < b[j];
    ++i;
    ++j;
  }
  return a.size() - i < b.size() - j;
}

bool AllDigits(const std::string& text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return ascii::IsDigit(c); });
}

// The file system below a root folder; paths are absolute within it.
class Tree {
 public:
  explicit Tree(std::string_view root) : root_(root) {
    while (!root_.empty() && root_.back() == '/') root_.pop_back();
  }

  bool own_system() const { return root_.empty(); }
  std::string Host(const std::string& path) const { return root_ + path; }

  std::optional<std::string> ReadLink(const std::string& path) const {
    const std::string host = Host(path);
    std::string target(256, '\0');
    for (;;) {
      const ssize_t length = readlink(host.c_str(), target.data(), target.size());
      if (length < 0) return std::nullopt;
      if (static_cast<size_t>(length) < target.size()) {
        target.resize(static_cast<size_t>(length));
        return target;
      }
      target.resize(target.size() * 2);
    }
  }

  // The path with every link followed inside the tree (an absolute target starts again at the
  // root); parts that do not exist are kept as they are.
  std::string Resolve(const std::string& path) const {
    std::vector<std::string> done;
    std::vector<std::string> left = Parts(path);
    std::reverse(left.begin(), left.end());
    int links = 0;
    while (!left.empty()) {
      const std::string part = std::move(left.back());
      left.pop_back();
      if (part == ".") continue;
      if (part == "..") {
        if (!done.empty()) done.pop_back();
        continue;
      }
      done.push_back(part);
      const std::optional<std::string> target = ReadLink(Joined(done));
      if (!target || ++links > kMostLinks) continue;
      done.pop_back();
      if (!target->empty() && target->front() == '/') done.clear();
      std::vector<std::string> more = Parts(*target);
      left.insert(left.end(), more.rbegin(), more.rend());
    }
    return Joined(done);
  }

  // True when the path, its links followed, names something.
  bool Exists(const std::string& path) const {
    struct stat info;
    return lstat(Host(Resolve(path)).c_str(), &info) == 0 && !S_ISLNK(info.st_mode);
  }

  std::optional<struct stat> Stat(const std::string& path) const {
    struct stat info;
    if (lstat(Host(Resolve(path)).c_str(), &info) != 0) return std::nullopt;
    return info;
  }

  std::string ReadFile(const std::string& path) const {
    const int fd = ::open(Host(Resolve(path)).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::string();
    std::string text;
    char chunk[4096];
    ssize_t n;
    while (text.size() < kMostRead && (n = ::read(fd, chunk, sizeof(chunk))) > 0) {
      text.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    return text;
  }

  // A one-value file of sysfs or /proc, without its line end and blanks around it.
  std::string ReadValue(const std::string& path) const {
    std::string text = ReadFile(path);
    const size_t end = text.find_last_not_of(" \t\r\n");
    text.erase(end == std::string::npos ? 0 : end + 1);
    return text.substr(std::min(text.size(), text.find_first_not_of(" \t")));
  }

  std::vector<std::string> List(const std::string& folder) const {
    std::vector<std::string> names;
    DIR* dir = opendir(Host(Resolve(folder)).c_str());
    if (dir == nullptr) return names;
    while (const struct dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end(), NaturalLess);
    return names;
  }

 private:
  std::string root_;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The device node's name below /dev: udev's DEVNAME, else the class name with "!" for "/".
std::string DeviceName(const Tree& tree, const std::string& entry, std::string name) {
  for (const std::string& line : Lines(tree.ReadFile(entry + "/uevent"))) {
    if (line.rfind("DEVNAME=", 0) == 0 && line.size() > 8) return line.substr(8);
  }
  std::replace(name.begin(), name.end(), '!', '/');
  return name;
}

// The driver of a tty's device. Newer kernels put the serial core's own port and controller
// devices (bus serial-base) between a UART and its tty: the driver that counts is above them.
std::string DriverOf(const Tree& tree, std::string device) {
  for (int up = 0; up < 4; ++up) {
    if (BaseName(tree.Resolve(device + "/subsystem")) != "serial-base") break;
    device = Parent(device);
  }
  if (!tree.Exists(device + "/driver")) return std::string();
  return BaseName(tree.Resolve(device + "/driver"));
}

// The USB device a tty's device belongs to, if any: the nearest one above it with idVendor.
void ReadUsbIdentity(const Tree& tree, std::string device, SerialPortInfo* info) {
  for (; device.rfind("/sys/devices/", 0) == 0; device = Parent(device)) {
    if (!tree.Exists(device + "/idVendor")) continue;
    info->usb_id =
        tree.ReadValue(device + "/idVendor") + ":" + tree.ReadValue(device + "/idProduct");
    info->serial = tree.ReadValue(device + "/serial");
    info->manufacturer = tree.ReadValue(device + "/manufacturer");
    info->product = tree.ReadValue(device + "/product");
    return;
  }
}

std::vector<SerialPortInfo> ClassDevices(const Tree& tree) {
  std::vector<SerialPortInfo> ports;
  for (const std::string& name : tree.List("/sys/class/tty")) {
    const std::string entry = "/sys/class/tty/" + name;
    // Virtual terminals, pty masters and /dev/tty have no device behind them.
    if (!tree.Exists(entry + "/device/driver")) continue;
    // The serial core reserves ports (ttyS1-ttyS31) that have no UART: their type is 0.
    if (tree.ReadValue(entry + "/type") == "0") continue;
    SerialPortInfo info;
    info.device = "/dev/" + DeviceName(tree, entry, name);
    const std::string device = tree.Resolve(entry + "/device");
    info.driver = DriverOf(tree, device);
    ReadUsbIdentity(tree, device, &info);
    ports.push_back(std::move(info));
  }
  std::sort(ports.begin(), ports.end(), [](const SerialPortInfo& a, const SerialPortInfo& b) {
    return NaturalLess(a.device, b.device);
  });
  return ports;
}

SerialPortInfo* Find(std::vector<SerialPortInfo>* ports, const std::string& device) {
  for (SerialPortInfo& port : *ports) {
    if (port.device == device) return &port;
  }
  return nullptr;
}

void AddStableNames(const Tree& tree, const std::string& folder,
                    std::vector<std::string> SerialPortInfo::*names,
                    std::vector<SerialPortInfo>* ports) {
  for (const std::string& name : tree.List(folder)) {
    const std::string link = folder + "/" + name;
    if (SerialPortInfo* port = Find(ports, tree.Resolve(link))) (port->*names).push_back(link);
  }
}

void MarkConsoles(const Tree& tree, std::vector<SerialPortInfo>* ports) {
  // The system's own lists are the ones its serial devices refuse to open by.
  std::vector<std::string> lines;
  const std::vector<std::string> files =
      tree.own_system()
          ? ConsoleListFilesInForce()
          : std::vector<std::string>{"/proc/consoles", "/sys/class/tty/console/active"};
  for (const std::string& file : files) {
    for (std::string& line : Lines(tree.ReadFile(Absolute(file)))) lines.push_back(std::move(line));
  }
  for (SerialPortInfo& port : *ports) {
    if (port.missing) continue;
    const std::optional<struct stat> info = tree.Stat(port.device);
    // Files of a test's tree are no devices: only their names can match.
    const bool device = info && S_ISCHR(info->st_mode);
    const dev_t number = device ? info->st_rdev : static_cast<dev_t>(-1);
    if (device && number == makedev(5, 1)) port.console = true;  // /dev/console itself
    const std::string name = port.device.rfind("/dev/", 0) == 0 ? port.device.substr(5) : "";
    for (const std::string& line : lines) {
      if (ConsoleListNamesDevice(line, name, number)) port.console = true;
    }
  }
}

void AddHolder(const Tree& tree, int64_t pid, bool locks, SerialPortInfo* port) {
  if (pid <= 0) return;
  for (SerialHolder& holder : port->holders) {
    if (holder.pid != pid) continue;
    holder.locks = holder.locks || locks;
    return;
  }
  const std::string command = tree.ReadValue("/proc/" + std::to_string(pid) + "/comm");
  port->holders.push_back(SerialHolder{pid, command, locks});
}

// Processes with the device open: their descriptors' links name it as the kernel knows it.
void FindOpenDescriptors(const Tree& tree, std::vector<SerialPortInfo>* ports) {
  for (const std::string& process : tree.List("/proc")) {
    if (!AllDigits(process)) continue;
    const int64_t pid = std::strtoll(process.c_str(), nullptr, 10);
    if (tree.own_system() && pid == getpid()) continue;
    const std::string fds = "/proc/" + process + "/fd";
    for (const std::string& fd : tree.List(fds)) {
      const std::optional<std::string> target = tree.ReadLink(fds + "/" + fd);
      if (!target) continue;
      if (SerialPortInfo* port = Find(ports, *target)) AddHolder(tree, pid, false, port);
    }
  }
}

// flock, OFD and POSIX locks on the device node: "1: FLOCK ADVISORY WRITE 1234 00:05:123 0 EOF",
// the device as hexadecimal major:minor and the inode; a waiting lock is marked "->".
void FindLocks(const Tree& tree, std::vector<SerialPortInfo>* ports) {
  for (const std::string& line : Lines(tree.ReadFile("/proc/locks"))) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    if (words.size() < 6 || words[1] == "->") continue;
    unsigned int major_number = 0;
    unsigned int minor_number = 0;
    unsigned long long inode = 0;
    if (std::sscanf(words[5].c_str(), "%x:%x:%llu", &major_number, &minor_number, &inode) != 3) {
      continue;
    }
    for (SerialPortInfo& port : *ports) {
      if (port.missing) continue;
      const std::optional<struct stat> info = tree.Stat(port.device);
      if (!info || major(info->st_dev) != major_number || minor(info->st_dev) != minor_number ||
          info->st_ino != inode) {
        continue;
      }
      port.locked = true;
      AddHolder(tree, std::strtoll(words[4].c_str(), nullptr, 10), true, &port);  // -1: OFD
    }
  }
}

// The process id in a UUCP lock file: ten ASCII digits and a line end, or four binary bytes.
int64_t LockFileOwner(const std::string& text) {
  if (text.size() == 4 && !ascii::IsDigit(text[0]) && text[0] != ' ') {
    int32_t binary;
    std::memcpy(&binary, text.data(), sizeof(binary));
    return binary;
  }
  const int64_t pid = std::strtoll(text.c_str(), nullptr, 10);
  return pid > 0 ? pid : 0;
}

// UUCP lock files of a live process (minicom, ser2net): LCK.. and the path below /dev with "/" as
// "_", or the device's last name.
void FindLockFiles(const Tree& tree, std::vector<SerialPortInfo>* ports) {
  for (SerialPortInfo& port : *ports) {
    if (port.missing) continue;
    std::string below_dev = port.device.rfind("/dev/", 0) == 0 ? port.device.substr(5) : "";
    if (below_dev.empty()) continue;
    const std::string base = BaseName(port.device);
    std::replace(below_dev.begin(), below_dev.end(), '/', '_');
    std::vector<std::string> names = {"LCK.." + below_dev};
    if (base != below_dev) names.push_back("LCK.." + base);
    for (const std::string& name : names) {
      const int64_t pid = LockFileOwner(tree.ReadFile("/var/lock/" + name));
      if (pid <= 0 || !tree.Exists("/proc/" + std::to_string(pid))) continue;  // stale
      port.locked = true;
      AddHolder(tree, pid, true, &port);
    }
  }
}

void FindHolders(const Tree& tree, std::vector<SerialPortInfo>* ports) {
  FindOpenDescriptors(tree, ports);
  FindLocks(tree, ports);
  FindLockFiles(tree, ports);
  for (SerialPortInfo& port : *ports) {
    std::sort(port.holders.begin(), port.holders.end(),
              [](const SerialHolder& a, const SerialHolder& b) { return a.pid < b.pid; });
  }
}

// The folder's "comN" entries, as the program would open them (lower case, no leading zero).
void AddComEntries(const Tree& tree, const std::string& folder,
                   std::vector<SerialPortInfo>* ports) {
  for (const std::string& name : tree.List(folder)) {
    const int number = ComPortNumber(name);
    if (number < 1 || number > kHighestPort || name != "com" + std::to_string(number)) continue;
    const std::string device = tree.Resolve(folder + "/" + name);
    if (SerialPortInfo* port = Find(ports, device)) {
      port->com_entries.push_back(name);
      continue;
    }
    SerialPortInfo info;
    info.device = device;
    info.com_entries.push_back(name);
    info.missing = !tree.Exists(device);
    ports->push_back(std::move(info));
  }
}

}  // namespace

std::vector<SerialPortInfo> ListSerialPorts(std::string_view root, std::string_view folder) {
  const Tree tree(root);
  std::vector<SerialPortInfo> ports = ClassDevices(tree);
  AddStableNames(tree, "/dev/serial/by-id", &SerialPortInfo::by_id, &ports);
  AddStableNames(tree, "/dev/serial/by-path", &SerialPortInfo::by_path, &ports);
  AddComEntries(tree, Normalized(std::string(folder)), &ports);
  MarkConsoles(tree, &ports);
  FindHolders(tree, &ports);
  return ports;
}

SerialPortInfo DescribeSerialDevice(std::string_view path) {
  const Tree tree("");
  std::vector<SerialPortInfo> ports(1);
  ports[0].device = tree.Resolve(Absolute(path));
  ports[0].missing = !tree.Exists(ports[0].device);
  MarkConsoles(tree, &ports);
  FindHolders(tree, &ports);
  return ports[0];
}

std::vector<std::string> SerialLinkChain(std::string_view path) {
  const Tree tree("");
  std::vector<std::string> chain;
  std::string here = Absolute(path);
  for (int links = 0; links < kMostLinks; ++links) {
    const std::optional<std::string> target = tree.ReadLink(here);
    if (!target) break;
    here = Normalized(!target->empty() && target->front() == '/' ? *target
                                                                 : Parent(here) + "/" + *target);
    chain.push_back(here);
  }
  // A folder on the way that is itself a link: the device's own path last.
  if (!chain.empty()) {
    const std::string device = tree.Resolve(chain.back());
    if (device != chain.back()) chain.push_back(device);
  }
  return chain;
}

}  // namespace platform
