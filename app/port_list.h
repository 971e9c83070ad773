// The serial ports as the technician is told of them: the listing of --list-ports, one device a
// line, and the names a message gives a logical port (the device behind its "comN" entry, and the
// program that keeps a busy one).
//
// A line of the listing is the device, then fields separated by tabs, each "name=value" or a bare
// flag, in this order and only where known: com= (the working folder's comN entries that lead
// there, separated by commas), by-id= and by-path= (the stable names, separated by commas),
// driver=, usb= (vendor:product), serial=, manufacturer=, product=, description= (the system's
// friendly name), then the flags console (the system's console, never opened), locked (another
// program has taken it for itself: opening it is refused) or busy (another program has it open),
// held-by= (those programs as command(pid), separated by commas) and missing (a comN entry that
// leads to nothing). Values hold no tab or line end.
#pragma once

#include <string>

#include "platform/serial_ports.h"

namespace app {

std::string PortListLine(const platform::SerialPortInfo& port);

// Prints the listing of this system and the working folder on standard output (a listing that
// finds nothing says so on standard error). Returns the exit code.
int RunListPorts();

// "com1 -> /dev/serial/by-id/usb-... -> /dev/ttyUSB0": the logical port and what it opens.
std::string PortDescription(int port);

// Why the port's device may be refused, where the system tells: "held by picocom (pid 1234)" (of
// a locked device, the programs holding the lock), "locked by another program", "it is the
// system's console"; empty when nothing is known.
std::string PortHolderNote(int port);

}  // namespace app
