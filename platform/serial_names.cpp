/*
 * Turns a "comN" name into its number digit by digit: "COM10" gives 10, "com1a" gives -1.
 */
#include "platform/ascii.h"
#include "platform/serial.h"

namespace platform {

int ComPortNumber(std::string_view name) {
  if (name.size() < 4 || name.size() > 8) return -1;
  if (!ascii::EqualIgnoringCase(name.substr(0, 3), "com")) return -1;
  int number = 0;
  for (char c : name.substr(3)) {
    if (!ascii::IsDigit(c)) return -1;
    number = number * 10 + (c - '0');
  }
  return number;
}

}  // namespace platform
