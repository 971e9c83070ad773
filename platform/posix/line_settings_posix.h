// Shared by the serial device and the pseudo-terminal: the line settings of a tty descriptor.
#pragma once

#include "platform/serial.h"

namespace platform {

// Reads speed, data bits, parity and stop bits of the tty behind fd; false with errno set.
bool ReadLineSettings(int fd, SerialLineSettings* settings);

}  // namespace platform
