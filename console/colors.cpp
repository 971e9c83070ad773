/*
 * Converts colour strings to attributes and back. ApplyColorString cuts the text at commas, and
 * ParseEntry turns each entry that says something into the attribute of the slot at the same
 * position. In a colour number bit 0 is blue, bit 1 green and bit 2 red; bit 3 means bright in the
 * foreground and blinking in the background. FormatColorString writes all the slots in a form that
 * ApplyColorString reads back to the same set.
 */
#include "console/colors.h"

#include <vector>

#include "platform/ascii.h"

namespace console {
namespace {

using platform::ascii::IsDigit;
using platform::ascii::ToUpper;

// Whether a character means anything in a colour string; everything else is skipped.
bool IsColorCharacter(char c) {
  // Signs count as well as letters: an entry of just "U" or "/" is not empty and sets its slot to
  // 0 on 0.
  switch (ToUpper(c)) {
    case 'B':
    case 'G':
    case 'R':
    case 'W':
    case 'N':
    case 'U':
    case '/':
    case '+':
    case '*':
      return true;
    default:
      return IsDigit(c);
  }
}

bool HasColorCharacter(std::string_view text) {
  for (char c : text) {
    if (IsColorCharacter(c)) return true;
  }
  return false;
}

Attr ParseEntry(std::string_view entry) {
  int colour[2] = {0, 0};  // foreground, background
  int side = 0;
  bool bright = false;
  bool blink = false;
  bool in_digits = false;
  for (char raw : entry) {
    const char c = ToUpper(raw);
    if (IsDigit(c)) {
      // A run of digits is one number; only its value modulo 16 matters.
      const int previous = in_digits ? colour[side] : 0;
      // Reducing at each digit gives the same remainder as reducing the whole number and cannot
      // overflow: "23" goes 2, then 23 % 16 = 7. A new run replaces what the side held, while a
      // letter after it is added, so "R1" is 1 but "1R" is 5.
      colour[side] = (previous * 10 + (c - '0')) % 16;
      in_digits = true;
      continue;
    }
    in_digits = false;
    switch (c) {
      case 'B':
        colour[side] |= 1;
        break;
      case 'G':
        colour[side] |= 2;
        break;
      case 'R':
        colour[side] |= 4;
        break;
      case 'W':
        colour[side] = 7;
        break;
      case 'N':
        colour[side] = 0;
        break;
      case '/':
        side = 1;
        break;
      case '+':
        // "+" belongs to the foreground and "*" to the background wherever they stand, so "W/N+"
        // equals "W+/N".
        bright = true;
        break;
      case '*':
        blink = true;
        break;
      default:  // "U" and ignored characters add nothing
        break;
    }
  }
  Attr attr;
  attr.fg = static_cast<uint8_t>(colour[0] | (bright ? 8 : 0));
  attr.bg = static_cast<uint8_t>(colour[1] | (blink ? 8 : 0));
  return attr;
}

// Empty entries are kept, since position selects the slot: "W/N,,N/W" gives three. The views point
// into colors and live no longer than its text.
std::vector<std::string_view> SplitEntries(std::string_view colors) {
  std::vector<std::string_view> entries;
  size_t start = 0;
  while (true) {
    const size_t comma = colors.find(',', start);
    if (comma == std::string_view::npos) {
      entries.push_back(colors.substr(start));
      return entries;
    }
    entries.push_back(colors.substr(start, comma - start));
    start = comma + 1;
  }
}

// Looks at the low three bits; FormatColor adds the sign for bit 3.
std::string ColourLetters(int colour) {
  switch (colour & 7) {
    case 0:
      return "N";
    case 1:
      return "B";
    case 2:
      return "G";
    case 3:
      return "BG";
    case 4:
      return "R";
    case 5:
      return "RB";
    case 6:
      return "GR";
    default:
      return "W";
  }
}

}  // namespace

ColorSet ColorSet::Default() {
  ColorSet set;
  set.slots[kStandard] = Attr{7, 0};
  set.slots[kEnhanced] = Attr{0, 7};
  set.slots[kBorder] = Attr{0, 0};
  set.slots[kBackground] = Attr{0, 0};
  set.slots[kUnselected] = Attr{0, 7};
  return set;
}

void ApplyColorString(std::string_view color_string, ColorSet& set) {
  // A quoted empty text is still the empty text: only meaningful characters and commas count.
  if (color_string.find(',') == std::string_view::npos && !HasColorCharacter(color_string)) {
    set = ColorSet::Default();
    return;
  }
  const std::vector<std::string_view> entries = SplitEntries(color_string);
  for (size_t i = 0; i < entries.size() && i < kColorSlots; ++i) {
    // With "W/N,W+/RG" slot 0 becomes {7, 0} and slot 1 {15, 6}; the rule below then copies {15,
    // 6} to the unselected slot, and the border and background slots keep their values.
    if (HasColorCharacter(entries[i])) set.slots[i] = ParseEntry(entries[i]);
  }
  // Counts empty entries too, so even "," copies the enhanced slot.
  if (entries.size() == 2 || entries.size() == 3) set.slots[kUnselected] = set.slots[kEnhanced];
}

std::string FormatColor(Attr attr) {
  std::string text = ColourLetters(attr.fg);
  if (attr.fg & 8) text += '+';
  text += '/';
  text += ColourLetters(attr.bg);
  if (attr.bg & 8) text += '*';
  return text;
}

// Writing all five entries keeps the rule for two or three entries from applying when the text is
// read back.
std::string FormatColorString(const ColorSet& set) {
  std::string text;
  for (int i = 0; i < kColorSlots; ++i) {
    if (i > 0) text += ',';
    text += FormatColor(set.slots[i]);
  }
  return text;
}

}  // namespace console
