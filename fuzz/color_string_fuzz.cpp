// Any text is a colour string that never fails, and the set it gives reads back as a colour
// string that restores exactly that set.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "console/colors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view colors(reinterpret_cast<const char*>(data), size);
  console::ColorSet set = console::ColorSet::Default();
  console::ApplyColorString(colors, set);
  for (const console::Attr& attr : set.slots) {
    if (attr.fg > 15 || attr.bg > 15) std::abort();
  }
  console::ColorSet restored;
  restored.slots.fill(console::Attr{1, 2});
  console::ApplyColorString(console::FormatColorString(set), restored);
  if (!(restored == set)) std::abort();
  return 0;
}
