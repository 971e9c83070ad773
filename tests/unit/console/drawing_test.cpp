/*
 * Checks the drawing calls against the 25 by 80 cell model, read back through Row and CellAt,
 * together with the cursor they leave behind. WriteAt stores bytes at a given place and cuts them
 * at the edge, while WriteOnConsole starts at the cursor, acts on control characters, wraps and
 * scrolls. FillScreen first puts an x in colour A(2, 1) everywhere, so that a test can tell drawn
 * cells from those left alone.
 */
#include <gtest/gtest.h>

#include <string>

#include "console/console.h"
#include "console_fixture.h"

namespace console_test {
namespace {

using console::Cell;

using Drawing = ConsoleTest;

// A number is right-aligned in ten columns, so 0 ends in column 9 and the cursor stops at 10. A
// logical value takes one cell here, T or F, unlike the .T. and .F. of WriteOnConsole.
TEST_F(Drawing, WriteAtFormatsValuesInTheStandardColour) {
  console::WriteAt(24, 0, 0);
  EXPECT_EQ(Row(24, 0, 11), "         0 ");
  EXPECT_EQ(console::CursorRow(), 24);
  EXPECT_EQ(console::CursorColumn(), 10);
  console::WriteAt(3, 0, -1234567890123LL);  // wider than the field: shown whole
  EXPECT_EQ(Row(3, 0, 14), "-1234567890123");
  console::SetColor("W+/R");
  console::WriteAt(5, 2, true);
  console::WriteAt(5, 4, false);
  EXPECT_EQ(Row(5, 0, 6), "  T F ");
  EXPECT_EQ(CellAt(5, 2).attr, A(15, 4));
  EXPECT_EQ(CellAt(5, 3).attr, A(7, 0));  // untouched
  EXPECT_EQ(console::CursorColumn(), 5);
}

// The cursor moves by the full length of the text even where cells are cut: 75 + 10 = 85, and 200
// + 4 = 204 with nothing drawn. At column -2 the first two characters are lost and cd starts in
// column 0.
TEST_F(Drawing, WriteAtStoresControlCharactersAndCutsAtTheEdge) {
  console::WriteAt(21, 0, std::string("T\r\n"));
  EXPECT_EQ(CellAt(21, 0).ch, 'T');
  EXPECT_EQ(CellAt(21, 1).ch, 13);
  EXPECT_EQ(CellAt(21, 2).ch, 10);
  EXPECT_EQ(console::CursorRow(), 21);
  EXPECT_EQ(console::CursorColumn(), 3);
  EXPECT_EQ(Row(22), std::string(80, ' '));

  console::WriteAt(3, 75, "abcdefghij");
  EXPECT_EQ(Row(3, 70), "     abcde");
  EXPECT_EQ(Row(4), std::string(80, ' '));
  EXPECT_EQ(console::CursorColumn(), 85);

  console::WriteAt(6, -2, "abcd");
  EXPECT_EQ(Row(6, 0, 3), "cd ");
  console::WriteAt(-1, 0, "lost");  // outside the grid: nothing, no crash
  console::WriteAt(25, 0, "lost");
  console::WriteAt(7, 200, "lost");
  EXPECT_EQ(console::CursorColumn(), 204);
}

// 256 bytes do not fit in an 80-column row, so they go out as four rows of 64; byte 200 is read
// back at row 3, column 8.
TEST_F(Drawing, EveryByteValueIsStoredAsACell) {
  for (int block = 0; block < 4; ++block) {
    std::string text;
    for (int i = 0; i < 64; ++i) text.push_back(static_cast<char>(block * 64 + i));
    console::WriteAt(block, 0, text);
  }
  for (int b = 0; b < 256; ++b) {
    EXPECT_EQ(CellAt(b / 64, b % 64).ch, b) << b;
    EXPECT_EQ(CellAt(b / 64, b % 64).attr, A(7, 0));
  }
}

TEST_F(Drawing, ClearAreaFillsClippedRectangleAndPlacesCursor) {
  FillScreen('x');
  console::SetColor("N/W");
  // The arguments are top, left, bottom and right, with both ends included.
  console::ClearArea(2, 3, 4, 6);
  for (int r = 0; r < 25; ++r) {
    for (int c = 0; c < 80; ++c) {
      const bool inside = r >= 2 && r <= 4 && c >= 3 && c <= 6;
      EXPECT_EQ(CellAt(r, c), inside ? (Cell{' ', A(0, 7)}) : (Cell{'x', A(2, 1)}))
          << r << ',' << c;
    }
  }
  EXPECT_EQ(console::CursorRow(), 2);
  EXPECT_EQ(console::CursorColumn(), 3);

  console::ClearArea(-5, -5, 0, 1);
  EXPECT_EQ(Row(0, 0, 3), "  x");
  console::ClearArea(24, 78, 100, 200);
  EXPECT_EQ(Row(24, 76), "xx  ");
  EXPECT_EQ(Row(23, 76), "xxxx");
}

// Empty means bottom above top, right before left, or wholly outside the grid. Such a call must
// also leave the cursor alone, and the unchanged version shows that the model was not touched.
TEST_F(Drawing, EmptyRectangleChangesNothing) {
  FillScreen('x');
  console::SetCursorPos(7, 7);
  const uint64_t before = console::GetScreen().version();
  console::ClearArea(5, 5, 4, 9);
  console::ClearArea(5, 5, 9, 4);
  console::ClearArea(30, 0, 40, 79);
  EXPECT_EQ(console::GetScreen().version(), before);
  EXPECT_EQ(console::CursorRow(), 7);
  EXPECT_EQ(console::CursorColumn(), 7);

  console::ClearScreen();
  for (int r = 0; r < 25; ++r) EXPECT_EQ(Row(r), std::string(80, ' '));
  EXPECT_EQ(console::CursorRow(), 0);
  EXPECT_EQ(console::CursorColumn(), 0);
}

struct BoxCase {
  int frame_type;
  const char* bytes;  // top-left, top, top-right, right, bottom-right, bottom, bottom-left, left
};

TEST_F(Drawing, BoxesUseTheFrameBytesAndLeaveTheInterior) {
  // Type 2 gives the double frame; the other values tried, 0 and 7 among them, give the single
  // one.
  const BoxCase cases[] = {{2, "\xC9\xCD\xBB\xBA\xBC\xCD\xC8\xBA"},
                           {1, "\xDA\xC4\xBF\xB3\xD9\xC4\xC0\xB3"},
                           {0, "\xDA\xC4\xBF\xB3\xD9\xC4\xC0\xB3"},
                           {7, "\xDA\xC4\xBF\xB3\xD9\xC4\xC0\xB3"}};
  for (const BoxCase& box : cases) {
    SCOPED_TRACE(box.frame_type);
    FillScreen('x');
    console::SetColor("0/7");
    console::DrawBox(15, 30, 19, 72, box.frame_type);
    // The cast gives the stored byte the type of box.bytes; without it, bytes above 0x7F would
    // compare unequal where char is signed.
    auto ch = [](int r, int c) { return static_cast<char>(CellAt(r, c).ch); };
    EXPECT_EQ(ch(15, 30), box.bytes[0]);
    EXPECT_EQ(ch(15, 31), box.bytes[1]);
    EXPECT_EQ(ch(15, 71), box.bytes[1]);
    EXPECT_EQ(ch(15, 72), box.bytes[2]);
    EXPECT_EQ(ch(16, 72), box.bytes[3]);
    EXPECT_EQ(ch(18, 72), box.bytes[3]);
    EXPECT_EQ(ch(19, 72), box.bytes[4]);
    EXPECT_EQ(ch(19, 31), box.bytes[5]);
    EXPECT_EQ(ch(19, 30), box.bytes[6]);
    EXPECT_EQ(ch(16, 30), box.bytes[7]);
    EXPECT_EQ(CellAt(19, 50).attr, A(0, 7));
    EXPECT_EQ(CellAt(17, 31), (Cell{'x', A(2, 1)}));  // interior untouched
    EXPECT_EQ(CellAt(17, 71), (Cell{'x', A(2, 1)}));
    EXPECT_EQ(CellAt(15, 29), (Cell{'x', A(2, 1)}));
    EXPECT_EQ(CellAt(15, 73), (Cell{'x', A(2, 1)}));
    EXPECT_EQ(console::CursorRow(), 16);
    EXPECT_EQ(console::CursorColumn(), 31);
  }
}

// A single row or column has no corners: the plain edge byte fills its whole length. The cursor
// still goes to top + 1, left + 1, although a line has no interior.
TEST_F(Drawing, OneRowAndOneColumnBoxesAreLines) {
  console::SetColor("RG/N");
  console::DrawBox(9, 0, 9, 79, 1);
  EXPECT_EQ(Row(9), std::string(80, '\xC4'));
  EXPECT_EQ(CellAt(9, 40).attr, A(6, 0));
  EXPECT_EQ(console::CursorRow(), 10);
  EXPECT_EQ(console::CursorColumn(), 1);

  console::DrawBox(2, 5, 6, 5, 2);
  for (int r = 2; r <= 6; ++r) EXPECT_EQ(CellAt(r, 5).ch, 0xBA) << r;
  EXPECT_EQ(CellAt(1, 5).ch, ' ');
  EXPECT_EQ(CellAt(7, 5).ch, ' ');

  console::DrawBox(20, 70, 30, 90, 2);  // partly off the screen: drawn where it can be
  EXPECT_EQ(CellAt(20, 70).ch, 0xC9);
  EXPECT_EQ(CellAt(24, 70).ch, 0xBA);
  // This is the top edge and not a corner, since the right side would be at column 90.
  EXPECT_EQ(CellAt(20, 79).ch, 0xCD);
}

TEST_F(Drawing, SaveAndRestoreAreaLeavesTheCursor) {
  console::SetColor("GR+/B");
  console::WriteAt(16, 30, "saved text");
  const console::SavedArea area = console::SaveArea(15, 30, 20, 72);
  // The colour changes before the restore, so the A(14, 1) expected below must come from the saved
  // cells and not from the current colour.
  console::SetColor("");
  console::ClearScreen();
  console::SetCursorPos(3, 4);
  console::RestoreArea(area);
  EXPECT_EQ(Row(16, 30, 10), "saved text");
  EXPECT_EQ(CellAt(16, 30).attr, A(14, 1));
  EXPECT_EQ(CellAt(15, 30).attr, A(7, 0));
  EXPECT_EQ(console::CursorRow(), 3);
  EXPECT_EQ(console::CursorColumn(), 4);

  console::WriteAt(24, 78, "ab");
  // Rows 25 and 26 and columns 80 to 82 do not exist; saving and restoring must cope with them and
  // still bring back the corner.
  const console::SavedArea edge = console::SaveArea(23, 77, 26, 82);
  console::ClearScreen();
  console::RestoreArea(edge);
  EXPECT_EQ(Row(24, 78), "ab");
  console::RestoreArea(console::SaveArea(5, 5, 4, 4));  // empty area: nothing happens
}

// SetCursorState returns the state it replaces, and a fresh console starts at 0.
TEST_F(Drawing, CursorStateAndPosition) {
  EXPECT_EQ(console::SetCursorState(1), 0);
  EXPECT_EQ(console::CursorState(), 1);
  EXPECT_EQ(console::SetCursorState(0), 1);
  EXPECT_EQ(console::CursorState(), 0);
  console::SetCursorPos(12, 34);
  EXPECT_EQ(console::CursorRow(), 12);
  EXPECT_EQ(console::CursorColumn(), 34);
}

struct ConsoleWriteCase {
  const char* name;
  int row, column;
  std::string text;
  int expect_row, expect_column;
  const char* row_text;      // the start of the row the cursor ended on
  const char* previous_row;  // the start of the row above it, or nullptr
};

// Carriage return and backspace move without erasing, so ab, CR, X gives Xb. A line feed also
// returns to column 0, which is why LF and CR LF end alike. From column 78, ab fills the row and
// cd starts row 6. A cursor already at 85, where WriteAt can leave it, wraps before the first
// character.
TEST_F(Drawing, WriteOnConsoleHandlesControlCharactersAndWraps) {
  const ConsoleWriteCase cases[] = {
      {"carriage return", 3, 0, "ab\rX", 3, 1, "Xb  ", nullptr},
      {"line feed", 3, 2, "ab\ncd", 4, 2, "cd  ", "  ab"},
      {"cr lf", 3, 2, "ab\r\ncd", 4, 2, "cd  ", "  ab"},
      {"two carriage returns", 3, 0, "ab\r\rcd", 3, 2, "cd  ", nullptr},
      {"backspace", 3, 0, "abc\bX", 3, 3, "abX ", nullptr},
      {"backspace at column 0", 3, 0, "\bX", 3, 1, "X   ", nullptr},
      {"bell dropped", 3, 0, "a\ab", 3, 2, "ab  ", nullptr},
      {"wrap", 5, 78, "abcd", 6, 2, "cd  ", nullptr},
      {"after write at beyond the edge", 5, 85, "ab", 6, 2, "ab  ", nullptr},
  };
  for (const ConsoleWriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    console::ClearScreen();
    console::SetCursorPos(c.row, c.column);
    console::WriteOnConsole({c.text});
    EXPECT_EQ(console::CursorRow(), c.expect_row);
    EXPECT_EQ(console::CursorColumn(), c.expect_column);
    EXPECT_EQ(Row(c.expect_row, 0, 4), c.row_text);
    if (c.previous_row) {
      EXPECT_EQ(Row(c.expect_row - 1, 0, 4), c.previous_row);
    }
  }
  console::ClearScreen();
  console::SetCursorPos(5, 78);
  console::WriteOnConsole({"ab"});
  EXPECT_EQ(Row(5, 78), "ab");
}

TEST_F(Drawing, WriteOnConsoleScrollsAtTheBottom) {
  for (int r = 0; r < 25; ++r) console::WriteAt(r, 0, "row" + std::to_string(r));
  // The rows above were written in A(7, 0), so this other colour marks the row that the scroll
  // adds.
  console::SetColor("W+/B");
  console::SetCursorPos(24, 79);
  console::WriteOnConsole({"ab\ncd"});
  // "a" went into the corner, the wrap scrolled, "b" started the new bottom row, then one more.
  EXPECT_EQ(Row(0, 0, 5), "row2 ");
  // Two scrolls move each line up by two: row23 is now on row 21, and the a written at 24, 79 is
  // at 22, 79.
  EXPECT_EQ(Row(21, 0, 5), "row23");
  EXPECT_EQ(Row(22, 0, 5), "row24");
  EXPECT_EQ(CellAt(22, 79).ch, 'a');
  EXPECT_EQ(Row(23, 0, 2), "b ");
  EXPECT_EQ(Row(24), "cd" + std::string(78, ' '));
  EXPECT_EQ(CellAt(24, 50).attr, A(15, 1));  // the new row is blank in the current colour
  EXPECT_EQ(console::CursorRow(), 24);
  EXPECT_EQ(console::CursorColumn(), 2);
}

TEST_F(Drawing, ValuesOnTheConsoleAreJoinedByOneBlank) {
  console::SetCursorPos(3, 5);
  // Numbers are not padded here. The empty string still gets its separating blank, so the length
  // is 1 + 1 + 1 + 1 + 3 + 1 + 3 + 1 = 12.
  console::WriteOnConsole({"a", 5, true, false, ""});
  EXPECT_EQ(Row(3, 5, 13), "a 5 .T. .F.  ");
  EXPECT_EQ(console::CursorColumn(), 5 + 12);
  // NewLine goes to column 0 of the next row before it writes its values; without values it just
  // moves.
  console::NewLine({"next", 12});
  EXPECT_EQ(Row(4, 0, 8), "next 12 ");
  EXPECT_EQ(console::CursorRow(), 4);
  console::NewLine();
  EXPECT_EQ(console::CursorRow(), 5);
  EXPECT_EQ(console::CursorColumn(), 0);
}

}  // namespace
}  // namespace console_test
