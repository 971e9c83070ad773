// Any bytes read as an INI file give a model, and the written form of that model reads back as
// the same written form: normalisation happens once and then holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config/ini_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string once = config::FormatIni(config::ParseIni(bytes));
  if (config::FormatIni(config::ParseIni(once)) != once) std::abort();
  const double number = config::IniTextToNumber(bytes);
  if (number != number) std::abort();  // never NaN
  return 0;
}
