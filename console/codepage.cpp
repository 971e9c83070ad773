/*
 * Translates between 8-bit character codes and Unicode through constant tables. GlyphForByte
 * indexes the tables directly; ByteForGlyph goes the other way by binary search in a copy of the
 * high half sorted by glyph, built on first use. UpperCase stays within the byte codes and needs
 * neither glyph table.
 */
#include "console/codepage.h"

#include <algorithm>
#include <array>
#include <utility>

#include "platform/ascii.h"

namespace console {
namespace {

// 0x00-0x1F: the glyphs a PC text screen shows for control codes.
constexpr std::array<char32_t, 32> kControlGlyphs = {
    U' ',      U'\u263A', U'\u263B', U'\u2665', U'\u2666', U'\u2663', U'\u2660', U'\u2022',
    U'\u25D8', U'\u25CB', U'\u25D9', U'\u2642', U'\u2640', U'\u266A', U'\u266B', U'\u263C',
    U'\u25BA', U'\u25C4', U'\u2195', U'\u203C', U'\u00B6', U'\u00A7', U'\u25AC', U'\u21A8',
    U'\u2191', U'\u2193', U'\u2192', U'\u2190', U'\u221F', U'\u2194', U'\u25B2', U'\u25BC',
};

constexpr char32_t kDeleteGlyph = U'\u2302';  // ⌂

// 0x80-0xFF: CP852 (DOS Latin-2).
constexpr std::array<char32_t, 128> kHighGlyphs = {
    // 0x80
    U'\u00C7',
    U'\u00FC',
    U'\u00E9',
    U'\u00E2',
    U'\u00E4',
    U'\u016F',
    U'\u0107',
    U'\u00E7',
    U'\u0142',
    U'\u00EB',
    U'\u0150',
    U'\u0151',
    U'\u00EE',
    U'\u0179',
    U'\u00C4',
    U'\u0106',
    // 0x90
    U'\u00C9',
    U'\u0139',
    U'\u013A',
    U'\u00F4',
    U'\u00F6',
    U'\u013D',
    U'\u013E',
    U'\u015A',
    U'\u015B',
    U'\u00D6',
    U'\u00DC',
    U'\u0164',
    U'\u0165',
    U'\u0141',
    U'\u00D7',
    U'\u010D',
    // 0xA0
    U'\u00E1',
    U'\u00ED',
    U'\u00F3',
    U'\u00FA',
    U'\u0104',
    U'\u0105',
    U'\u017D',
    U'\u017E',
    U'\u0118',
    U'\u0119',
    U'\u00AC',
    U'\u017A',
    U'\u010C',
    U'\u015F',
    U'\u00AB',
    U'\u00BB',
    // 0xB0
    U'\u2591',
    U'\u2592',
    U'\u2593',
    U'\u2502',
    U'\u2524',
    U'\u00C1',
    U'\u00C2',
    U'\u011A',
    U'\u015E',
    U'\u2563',
    U'\u2551',
    U'\u2557',
    U'\u255D',
    U'\u017B',
    U'\u017C',
    U'\u2510',
    // 0xC0
    U'\u2514',
    U'\u2534',
    U'\u252C',
    U'\u251C',
    U'\u2500',
    U'\u253C',
    U'\u0102',
    U'\u0103',
    U'\u255A',
    U'\u2554',
    U'\u2569',
    U'\u2566',
    U'\u2560',
    U'\u2550',
    U'\u256C',
    U'\u00A4',
    // 0xD0
    U'\u0111',
    U'\u0110',
    U'\u010E',
    U'\u00CB',
    U'\u010F',
    U'\u0147',
    U'\u00CD',
    U'\u00CE',
    U'\u011B',
    U'\u2518',
    U'\u250C',
    U'\u2588',
    U'\u2584',
    U'\u0162',
    U'\u016E',
    U'\u2580',
    // 0xE0
    U'\u00D3',
    U'\u00DF',
    U'\u00D4',
    U'\u0143',
    U'\u0144',
    U'\u0148',
    U'\u0160',
    U'\u0161',
    U'\u0154',
    U'\u00DA',
    U'\u0155',
    U'\u0170',
    U'\u00FD',
    U'\u00DD',
    U'\u0163',
    U'\u00B4',
    // 0xF0
    U'\u00AD',
    U'\u02DD',
    U'\u02DB',
    U'\u02C7',
    U'\u02D8',
    U'\u00A7',
    U'\u00F7',
    U'\u00B8',
    U'\u00B0',
    U'\u00A8',
    U'\u02D9',
    U'\u0171',
    U'\u0158',
    U'\u0159',
    U'\u25A0',
    U'\u00A0',
};

// The high half sorted by glyph, for the way back from typed characters.
struct ReverseTable {
  // Pairs of glyph and byte; the glyph comes first because pairs compare by their first member.
  std::array<std::pair<char32_t, uint8_t>, 128> entries;
  ReverseTable() {
    for (int i = 0; i < 128; ++i) {
      entries[i] = {kHighGlyphs[i], static_cast<uint8_t>(0x80 + i)};
    }
    // The binary search in ByteForGlyph relies on this order.
    std::sort(entries.begin(), entries.end());
  }
};

// Lower-case, upper-case: the Polish letters, which CP852 scatters over the high half.
constexpr std::pair<uint8_t, uint8_t> kPolishCases[] = {
    {0xA5, 0xA4}, {0x86, 0x8F}, {0xA9, 0xA8}, {0x88, 0x9D}, {0xE4, 0xE3},
    {0xA2, 0xE0}, {0x98, 0x97}, {0xAB, 0x8D}, {0xBE, 0xBD},
};

}  // namespace

// The four ranges cover every byte, and the last index runs from 0 to 127. 0x7F has to be tested
// before the plain ASCII range, which would otherwise return it as a control code. Byte 0x00 shows
// as a blank.
char32_t GlyphForByte(uint8_t byte) {
  if (byte < 0x20) return kControlGlyphs[byte];
  if (byte == 0x7F) return kDeleteGlyph;
  if (byte < 0x80) return byte;
  return kHighGlyphs[byte - 0x80];
}

// Printable ASCII maps to itself and everything else is looked up in the high half only. So
// U+00A7, which stands in both tables (0x15 and 0xF5), comes back as 0xF5, and the glyph of 0x7F
// gives -1.
int ByteForGlyph(char32_t glyph) {
  if (glyph >= 0x20 && glyph < 0x7F) return static_cast<int>(glyph);
  // Sorted once, at the first call that gets past the ASCII test.
  static const ReverseTable reverse;
  // Byte 0 is lower than any byte in the table, so the search lands on the entry with this glyph
  // if there is one: U+0104 finds {U+0104, 0xA4} and returns 0xA4. Otherwise it stops at the next
  // larger glyph or at the end, which the test below turns into -1.
  auto it = std::lower_bound(reverse.entries.begin(), reverse.entries.end(),
                             std::pair<char32_t, uint8_t>{glyph, 0});
  if (it == reverse.entries.end() || it->first != glyph) return -1;
  return it->second;
}

// In the high half only the listed pairs change: 0xA5 becomes 0xA4, while 0x84 (ä) stays although
// the page has Ä at 0x8E. No upper-case code is also listed as a lower-case one, so a second call
// changes nothing.
uint8_t UpperCase(uint8_t byte) {
  if (byte < 0x80) return platform::ascii::ToUpper(byte);
  for (const auto& [lower, upper] : kPolishCases) {
    if (byte == lower) return upper;
  }
  return byte;
}

}  // namespace console
