// COM ports as Windows knows them: the names in HKLM\HARDWARE\DEVICEMAP\SERIALCOMM (every port a
// driver has made and not taken away), and for the ports of the Plug and Play class "Ports" the
// friendly name, manufacturer, driver service and USB identity that SetupAPI gives. Windows puts
// no console on a COM port, does not tell who holds one, and makes no port of a folder's names.
#include <windows.h>
// after windows.h, whose types it uses
#include <setupapi.h>

#include <algorithm>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/ascii.h"
#include "platform/serial.h"
#include "platform/serial_ports.h"
#include "win32_util.h"

namespace platform {
namespace {

// {4D36E978-E325-11CE-BFC1-08002BE10318}: serial and parallel ports.
const GUID kPortsClass = {
    0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

std::wstring RegistryText(HKEY key, const wchar_t* value_name) {
  wchar_t text[256] = {};
  DWORD size = sizeof(text) - sizeof(wchar_t);
  DWORD type = 0;
  if (RegQueryValueExW(key, value_name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) !=
          ERROR_SUCCESS ||
      type != REG_SZ) {
    return std::wstring();
  }
  return std::wstring(text, wcsnlen(text, size / sizeof(wchar_t)));
}

std::vector<SerialPortInfo> RegistryPorts() {
  std::vector<SerialPortInfo> ports;
  HKEY key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
      ERROR_SUCCESS) {
    return ports;
  }
  for (DWORD index = 0;; ++index) {
    wchar_t value_name[256];
    DWORD name_length = 256;
    wchar_t data[64] = {};
    DWORD data_size = sizeof(data) - sizeof(wchar_t);
    DWORD type = 0;
    const LONG result = RegEnumValueW(key, index, value_name, &name_length, nullptr, &type,
                                      reinterpret_cast<BYTE*>(data), &data_size);
    if (result == ERROR_NO_MORE_ITEMS) break;
    if (result != ERROR_SUCCESS || type != REG_SZ) continue;
    SerialPortInfo port;
    port.device = win32::Cp852FromWide(std::wstring_view(data, wcsnlen(data, data_size / 2)));
    if (!port.device.empty()) ports.push_back(std::move(port));
  }
  RegCloseKey(key);
  return ports;
}

// A property of a device; of a list, its first entry.
std::string DeviceProperty(HDEVINFO set, SP_DEVINFO_DATA* device, DWORD property) {
  wchar_t text[512] = {};
  DWORD type = 0;
  if (!SetupDiGetDeviceRegistryPropertyW(set, device, property, &type,
                                         reinterpret_cast<BYTE*>(text),
                                         sizeof(text) - 2 * sizeof(wchar_t), nullptr)) {
    return std::string();
  }
  return win32::Cp852FromWide(text);
}

// "USB\VID_0403&PID_6001&REV_0600" gives "0403:6001".
std::string UsbId(const std::string& hardware_id) {
  const size_t vendor = hardware_id.find("VID_");
  const size_t product = hardware_id.find("PID_");
  if (vendor == std::string::npos || product == std::string::npos ||
      vendor + 8 > hardware_id.size() || product + 8 > hardware_id.size()) {
    return std::string();
  }
  return ascii::LowerCase(hardware_id.substr(vendor + 4, 4) + ":" +
                          hardware_id.substr(product + 4, 4));
}

void AddPlugAndPlayDetails(std::vector<SerialPortInfo>* ports) {
  HDEVINFO set = SetupDiGetClassDevsW(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) return;
  SP_DEVINFO_DATA device = {};
  device.cbSize = sizeof device;
  for (DWORD index = 0; SetupDiEnumDeviceInfo(set, index, &device); ++index) {
    HKEY key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE) continue;
    const std::string name = win32::Cp852FromWide(RegistryText(key, L"PortName"));
    RegCloseKey(key);
    for (SerialPortInfo& port : *ports) {
      if (name.empty() || !ascii::EqualIgnoringCase(port.device, name)) continue;
      port.description = DeviceProperty(set, &device, SPDRP_FRIENDLYNAME);
      port.manufacturer = DeviceProperty(set, &device, SPDRP_MFG);
      port.driver = DeviceProperty(set, &device, SPDRP_SERVICE);
      port.usb_id = UsbId(DeviceProperty(set, &device, SPDRP_HARDWAREID));
    }
  }
  SetupDiDestroyDeviceInfoList(set);
}

// "\\.\COM10" as the port's own name.
std::string PortName(std::string_view path) {
  if (path.substr(0, 4) == "\\\\.\\") path.remove_prefix(4);
  return std::string(path);
}

}  // namespace

std::vector<SerialPortInfo> ListSerialPorts(std::string_view /*root*/,
                                            std::string_view /*folder*/) {
  std::vector<SerialPortInfo> ports = RegistryPorts();
  AddPlugAndPlayDetails(&ports);
  std::sort(ports.begin(), ports.end(), [](const SerialPortInfo& a, const SerialPortInfo& b) {
    const int x = ComPortNumber(a.device);
    const int y = ComPortNumber(b.device);
    return x != y ? x < y : a.device < b.device;
  });
  return ports;
}

SerialPortInfo DescribeSerialDevice(std::string_view path) {
  SerialPortInfo port;
  port.device = PortName(path);
  return port;
}

std::vector<std::string> SerialLinkChain(std::string_view /*path*/) { return {}; }

}  // namespace platform
