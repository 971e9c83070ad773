// The colour set and the colour strings that change it. A colour string such as
// "W/N,W+/RG" sets up to five slots (standard, enhanced, border, background, unselected); the
// console keeps one set and draws in it. Parsing never fails: characters it does not know are
// ignored.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "console/screen.h"

namespace console {

enum ColorSlot { kStandard = 0, kEnhanced = 1, kBorder = 2, kBackground = 3, kUnselected = 4 };
constexpr int kColorSlots = 5;

struct ColorSet {
  std::array<Attr, kColorSlots> slots;
  bool operator==(const ColorSet&) const = default;

  // W/N, N/W, N/N, N/N, N/W.
  static ColorSet Default();
};

// Applies a colour string to the set. The empty text (or one made only of ignored characters
// such as blanks and quotation marks) restores the default set. An entry that is empty, or holds
// only ignored characters, leaves its slot unchanged, as do slots beyond the last entry. Exactly
// two or three entries also copy the enhanced slot into the unselected slot.
void ApplyColorString(std::string_view color_string, ColorSet& set);

// One colour as letters, e.g. {15, 6} -> "W+/GR", {0, 12} -> "N/R*".
std::string FormatColor(Attr attr);
// The five slots in order, separated by commas; applying it again gives the same set.
std::string FormatColorString(const ColorSet& set);

}  // namespace console
