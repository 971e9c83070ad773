#include "console/codepage.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using console::ByteForGlyph;
using console::GlyphForByte;

TEST(Codepage, ShowsControlCodesDeleteAsciiAndCp852Glyphs) {
  struct Case {
    int byte;
    char32_t glyph;
  };
  const Case cases[] = {
      {0x00, U' '},
      {0x01, U'\u263A'},
      {0x07, U'\u2022'},
      {0x0A, U'\u25D9'},
      {0x0D, U'\u266A'},
      {0x1B, U'\u2190'},
      {0x1F, U'\u25BC'},
      {0x20, U' '},
      {0x41, U'A'},
      {0x7E, U'~'},
      {0x7F, U'\u2302'},
      // Polish letters
      {0xA5, U'ą'},
      {0xA4, U'Ą'},
      {0x86, U'ć'},
      {0x8F, U'Ć'},
      {0xA9, U'ę'},
      {0xA8, U'Ę'},
      {0x88, U'ł'},
      {0x9D, U'Ł'},
      {0xE4, U'ń'},
      {0xE3, U'Ń'},
      {0xA2, U'ó'},
      {0xE0, U'Ó'},
      {0x98, U'ś'},
      {0x97, U'Ś'},
      {0xAB, U'ź'},
      {0x8D, U'Ź'},
      {0xBE, U'ż'},
      {0xBD, U'Ż'},
      // the single and double box frames
      {0xC9, U'╔'},
      {0xCD, U'═'},
      {0xBB, U'╗'},
      {0xBA, U'║'},
      {0xBC, U'╝'},
      {0xC8, U'╚'},
      {0xDA, U'┌'},
      {0xC4, U'─'},
      {0xBF, U'┐'},
      {0xB3, U'│'},
      {0xD9, U'┘'},
      {0xC0, U'└'},
      {0xDB, U'█'},
      {0xFE, U'■'},
      {0xFF, U'\u00A0'},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GlyphForByte(static_cast<uint8_t>(c.byte)), c.glyph) << std::hex << c.byte;
  }
}

// Nothing a device sends may reach the terminal as a control character: every byte must show as a
// printable glyph, and no two bytes may look the same, except the blank of NUL and the § that
// both 0x15 and CP852's 0xF5 show.
TEST(Codepage, EveryByteShowsAsADistinctPrintableGlyph) {
  std::set<char32_t> seen;
  for (int b = 1; b < 256; ++b) {
    const char32_t glyph = GlyphForByte(static_cast<uint8_t>(b));
    EXPECT_FALSE(glyph < 0x20 || (glyph >= 0x7F && glyph < 0xA0)) << "byte " << b;
    if (b == 0xF5) continue;
    EXPECT_TRUE(seen.insert(glyph).second) << "byte " << b << " repeats a glyph";
  }
  EXPECT_EQ(GlyphForByte(0x15), GlyphForByte(0xF5));
}

TEST(Codepage, TypedCharactersMapBackToTheirCode) {
  for (int b = 0x20; b < 256; ++b) {
    if (b == 0x7F) continue;
    EXPECT_EQ(ByteForGlyph(GlyphForByte(static_cast<uint8_t>(b))), b) << b;
  }
  EXPECT_EQ(ByteForGlyph(U'\u266A'), -1);  // ♪ stands for CR; it is not typed
  EXPECT_EQ(ByteForGlyph(U'€'), -1);
  EXPECT_EQ(ByteForGlyph(U'\x1b'), -1);
}

}  // namespace
