/*
 * Checks colour strings both ways: ApplyColorString parses text into a ColorSet, and FormatColor
 * and FormatColorString write colours back as text. The ColorString tests work on local sets that
 * start from the defaults. The ConsoleColors test goes through SetColor and GetColor, which work
 * on the set that WriteAt draws with. Items in a string stand in the order standard, enhanced,
 * border, background, unselected.
 */
#include "console/colors.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "console/console.h"
#include "console_fixture.h"

namespace console_test {
namespace {

using console::Attr;
using console::ColorSet;

// The background slot has no field here; a separate string at the end of the test checks it.
struct ColorStringCase {
  const char* colors;
  Attr standard;
  Attr enhanced;
  Attr border;
  Attr unselected;
};

// Each specification applied to the default set.
TEST(ColorString, SetsSlotsFromTheDefaultSet) {
  const Attr def_std = A(7, 0), def_enh = A(0, 7), def_bor = A(0, 0), def_uns = A(0, 7);
  // Letters combine as bits, in either order and case: RG is 4 + 2 = 6. A plus anywhere in the
  // item adds 8 to the foreground and a star adds 8 to the background, so *bg+/b gives 11 on 9.
  // Numbers wrap at 16: 17/33 gives 1 on 1. An empty item keeps its slot. Unselected follows
  // enhanced when the list stops before the fourth item, as in R,G, but not in R,G,B,W.
  const ColorStringCase cases[] = {
      {"", def_std, def_enh, def_bor, def_uns},
      {"W+", A(15, 0), def_enh, def_bor, def_uns},
      {"RG/N", A(6, 0), def_enh, def_bor, def_uns},
      {"W/N,W+/RG", A(7, 0), A(15, 6), def_bor, A(15, 6)},
      {"0/7", A(0, 7), def_enh, def_bor, def_uns},
      {"\"W+/N\"", A(15, 0), def_enh, def_bor, def_uns},
      {"W+/R", A(15, 4), def_enh, def_bor, def_uns},
      {"\"RG+/N\"", A(14, 0), def_enh, def_bor, def_uns},
      {"\"R+/N\"", A(12, 0), def_enh, def_bor, def_uns},
      {"R+/N", A(12, 0), def_enh, def_bor, def_uns},
      {"N/W", A(0, 7), def_enh, def_bor, def_uns},
      {"W,W+", A(7, 0), A(15, 0), def_bor, A(15, 0)},
      {"U", A(0, 0), def_enh, def_bor, def_uns},
      {"U+", A(8, 0), def_enh, def_bor, def_uns},
      {"u,U+", A(0, 0), A(8, 0), def_bor, A(8, 0)},
      {"gr/bg", A(6, 3), def_enh, def_bor, def_uns},
      {"RB/B", A(5, 1), def_enh, def_bor, def_uns},
      {"BR/GB", A(5, 3), def_enh, def_bor, def_uns},
      {"bb", A(1, 0), def_enh, def_bor, def_uns},
      {"+W", A(15, 0), def_enh, def_bor, def_uns},
      {"W/N+", A(15, 0), def_enh, def_bor, def_uns},
      {"N/R*", A(0, 12), def_enh, def_bor, def_uns},
      {"*bg+/b", A(11, 9), def_enh, def_bor, def_uns},
      {"12/1", A(12, 1), def_enh, def_bor, def_uns},
      {"17/33", A(1, 1), def_enh, def_bor, def_uns},
      {"4+", A(12, 0), def_enh, def_bor, def_uns},
      {" W / R ", A(7, 4), def_enh, def_bor, def_uns},
      {"W/N,,G/R", A(7, 0), def_enh, A(2, 4), def_enh},
      {",,G/R", def_std, def_enh, A(2, 4), def_enh},
      {"R,G", A(4, 0), A(2, 0), def_bor, A(2, 0)},
      {"R,G,B,W", A(4, 0), A(2, 0), A(1, 0), def_uns},
      {"R,G,B,W,BG", A(4, 0), A(2, 0), A(1, 0), A(3, 0)},
      {"R,G,B,W,BG,RB", A(4, 0), A(2, 0), A(1, 0), A(3, 0)},
      {"W/N, ,G", A(7, 0), def_enh, A(2, 0), def_enh},
  };
  for (const ColorStringCase& c : cases) {
    SCOPED_TRACE(c.colors);
    ColorSet set = ColorSet::Default();
    console::ApplyColorString(c.colors, set);
    EXPECT_EQ(set.slots[console::kStandard], c.standard);
    EXPECT_EQ(set.slots[console::kEnhanced], c.enhanced);
    EXPECT_EQ(set.slots[console::kBorder], c.border);
    EXPECT_EQ(set.slots[console::kUnselected], c.unselected);
  }
  ColorSet set = ColorSet::Default();
  console::ApplyColorString("R,G,B,GR+/B", set);
  EXPECT_EQ(set.slots[console::kBackground], A(14, 1));
}

TEST(ColorString, EmptyTextRestoresDefaultsQuotedOrNot) {
  for (const char* empty : {"", "\"\"", "  "}) {
    SCOPED_TRACE(empty);
    ColorSet set = ColorSet::Default();
    console::ApplyColorString("W/N,W+/RG", set);
    // After this string all five slots differ from their defaults, so the comparison below shows
    // that a blank text resets the whole set, unlike a blank item inside a list.
    console::ApplyColorString("R/B,G/B,B/G,GR/W,W+/B", set);
    console::ApplyColorString(empty, set);
    EXPECT_EQ(set, ColorSet::Default());
  }
}

TEST(ColorString, EveryColourReadsBackToItself) {
  for (int fg = 0; fg < 16; ++fg) {
    for (int bg = 0; bg < 16; ++bg) {
      ColorSet set = ColorSet::Default();
      console::ApplyColorString(console::FormatColor(A(fg, bg)), set);
      EXPECT_EQ(set.slots[console::kStandard], A(fg, bg)) << console::FormatColor(A(fg, bg));
    }
  }
  EXPECT_EQ(console::FormatColorString(ColorSet::Default()), "W/N,N/W,N/N,N/N,N/W");
  EXPECT_EQ(console::FormatColor(A(14, 12)), "GR+/R*");
}

TEST(ColorString, AnyTextKeepsColoursInRange) {
  // ASSERT_LT returns from the lambda only, so the next string is still tried after a failure.
  auto check = [](const std::string& colors) {
    ColorSet set = ColorSet::Default();
    console::ApplyColorString(colors, set);
    for (const Attr& slot : set.slots) {
      ASSERT_LT(slot.fg, 16) << colors;
      ASSERT_LT(slot.bg, 16) << colors;
    }
  };
  for (int b = 0; b < 256; ++b) check(std::string(1, static_cast<char>(b)));
  // Far more digits than an integer type holds; the slots must still end up below 16.
  check("99999999999999999999999999999999/99999999999999999999999999999");
  // The fixed seed gives the same strings on every run, so a failure can be repeated.
  std::mt19937 random(12345);
  const std::string alphabet = "BGRWNU/+*,0123456789 \"x\xff";
  for (int i = 0; i < 2000; ++i) {
    std::string colors(random() % 40, ' ');
    for (char& c : colors) c = alphabet[random() % alphabet.size()];
    check(colors);
  }
}

using ConsoleColors = ConsoleTest;

TEST_F(ConsoleColors, SetColorReturnsPreviousAndReadBackRestoresTheSet) {
  EXPECT_EQ(console::SetColor("W/N,W+/RG"), "W/N,N/W,N/N,N/N,N/W");
  EXPECT_EQ(console::GetColor(), "W/N,W+/GR,N/N,N/N,W+/GR");
  const std::string saved = console::SetColor("B+/R*,RB/G,GR/B,BG/RB,N+/W");
  EXPECT_EQ(saved, "W/N,W+/GR,N/N,N/N,W+/GR");
  // Going back to the defaults first shows that the saved string alone restores the set.
  console::SetColor("");
  console::SetColor(saved);
  EXPECT_EQ(console::GetColor(), saved);
  console::SetColor("B+/R*,RB/G,GR/B,BG/RB,N+/W");
  const std::string five = console::GetColor();
  console::SetColor("W");
  console::SetColor(five);
  EXPECT_EQ(console::GetColor(), five);
  // Drawing shows that the restored set is in use: B+ is 1 + 8 = 9 and R* is 4 + 8 = 12.
  console::WriteAt(0, 0, "x");
  EXPECT_EQ(CellAt(0, 0).attr, A(9, 12));
  EXPECT_TRUE(console::IsColor());
}

}  // namespace
}  // namespace console_test
