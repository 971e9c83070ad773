/*
 * Turns what the platform layer reports about serial ports into text: a tab-separated listing on
 * standard output, and short phrases about one numbered port. The listing fetches the devices in
 * one call and formats each as a line; the phrases start from a port number, make its comN name
 * and look up the device path behind it. No state is kept here between calls.
 */
#include "app/port_list.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/environment.h"
#include "platform/file_name.h"
#include "platform/serial.h"

namespace app {
namespace {

// A value as one field: a tab or line end would split the line.
std::string FieldValue(std::string text) {
  for (char& c : text) {
    // Where char is signed, bytes from 128 up would be negative, count as below 32 and be blanked,
    // spoiling UTF-8 text.
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127) c = ' ';
  }
  return text;
}

// The separator depends on the text so far, not the position: with ",", {"", "a"} gives "a" but
// {"a", "", "b"} gives "a,,b".
std::string Joined(const std::vector<std::string>& parts, const std::string& between) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : between) + part;
  return text;
}

// An empty value drops the whole field, so a reader must find fields by name, not by position.
void AddField(std::string* line, const std::string& name, const std::string& value) {
  if (!value.empty()) *line += "\t" + name + "=" + FieldValue(value);
}

std::string PortName(int port) { return "com" + std::to_string(port); }

}  // namespace

std::string PortListLine(const platform::SerialPortInfo& port) {
  std::string line = FieldValue(port.device);
  AddField(&line, "com", Joined(port.com_entries, ","));
  AddField(&line, "by-id", Joined(port.by_id, ","));
  AddField(&line, "by-path", Joined(port.by_path, ","));
  AddField(&line, "driver", port.driver);
  AddField(&line, "usb", port.usb_id);
  AddField(&line, "serial", port.serial);
  AddField(&line, "manufacturer", port.manufacturer);
  AddField(&line, "product", port.product);
  AddField(&line, "description", port.description);
  if (port.console) line += "\tconsole";
  // A locked port is not also marked busy; its known holders still follow in held-by.
  if (port.locked) {
    line += "\tlocked";
  } else if (!port.holders.empty()) {
    line += "\tbusy";
  }
  std::vector<std::string> holders;
  for (const platform::SerialHolder& holder : port.holders) {
    // An empty command leaves just the number: "cat" with 41 and "" with 7 give "cat(41),(7)".
    holders.push_back(holder.command + "(" + std::to_string(holder.pid) + ")");
  }
  AddField(&line, "held-by", Joined(holders, ","));
  if (port.missing) line += "\tmissing";
  return line;
}

int RunListPorts() {
  const std::vector<platform::SerialPortInfo> ports =
      platform::ListSerialPorts("", platform::CurrentFolder());
  for (const platform::SerialPortInfo& port : ports) {
    const std::string line = PortListLine(port) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
  }
  // Said on standard error, so a script reading the list gets empty output; the exit code stays 0.
  if (ports.empty()) std::fprintf(stderr, "scaletest: no serial devices found\n");
  std::fflush(stdout);
  return 0;
}

std::string PortDescription(int port) {
  const std::string name = PortName(port);
  const std::string path = platform::SerialDevicePath(name);
  std::vector<std::string> steps;
  // The comN entry itself is the name already said.
  if (!path.empty() && path != platform::HostPath(name)) steps.push_back(path);
  for (const std::string& step : platform::SerialLinkChain(path)) steps.push_back(step);
  return steps.empty() ? name : name + " -> " + Joined(steps, " -> ");
}

std::string PortHolderNote(int port) {
  const std::string path = platform::SerialDevicePath(PortName(port));
  if (path.empty()) return std::string();
  const platform::SerialPortInfo device = platform::DescribeSerialDevice(path);
  if (device.console) return "it is the system's console";
  // Of a locked device, the programs that hold its lock; the others only have it open.
  const bool lockers_known = std::any_of(device.holders.begin(), device.holders.end(),
                                         [](const platform::SerialHolder& h) { return h.locks; });
  // If one of two holders has the lock, only that one is named; if neither has, both are.
  std::vector<std::string> holders;
  for (const platform::SerialHolder& holder : device.holders) {
    if (lockers_known && !holder.locks) continue;
    holders.push_back((holder.command.empty() ? "a program" : holder.command) + " (pid " +
                      std::to_string(holder.pid) + ")");
  }
  if (!holders.empty()) return "held by " + Joined(holders, ", ");
  return device.locked ? "locked by another program" : std::string();
}

}  // namespace app
