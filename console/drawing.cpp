// Colours, clearing, boxes, saved areas, the cursor and both ways of writing text.
#include <algorithm>
#include <string>

#include "console/console.h"
#include "console/console_state.h"

namespace console {
namespace {

// Read afresh on each call, so a colour set by SetColor applies from the next drawing call on.
Attr StandardColor() { return State().colors.slots[kStandard]; }

std::string IntegerText(long long number, size_t width) {
  // Pads on the left and never cuts: 42 at width 10 gets eight blanks before it, a number longer
  // than the width stays whole, and width 0 adds nothing.
  std::string text = std::to_string(number);
  if (text.size() < width) text.insert(0, width - text.size(), ' ');
  return text;
}

// The value as write at shows it.
std::string TextAt(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::kInteger:
      return IntegerText(value.integer(), 10);
    case Value::Kind::kLogical:
      return value.logical() ? "T" : "F";
    default:
      return value.text();
  }
}

// The value as write on console shows it.
std::string TextOnConsole(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::kInteger:
      return IntegerText(value.integer(), 0);
    case Value::Kind::kLogical:
      return value.logical() ? ".T." : ".F.";
    default:
      return value.text();
  }
}

// Column 0 of the next row, scrolling the screen when that row is below the last.
void ConsoleLineFeed(Screen& screen) {
  screen.cursor_column = 0;
  if (screen.cursor_row < screen.rows() - 1) {
    // A row set above the grid comes back to the top: from row -5 the next row is 0, not -4.
    screen.cursor_row = std::max(screen.cursor_row + 1, 0);
    return;
  }
  // Reached on the last row or below it, so the row is set again after scrolling rather than
  // trusted.
  screen.ScrollUp(StandardColor());
  screen.cursor_row = screen.rows() - 1;
}

// Writes at the model's cursor in the standard colour and leaves the cursor after the text, so
// successive calls continue one another. Control characters only move the cursor; every other byte
// fills one cell.
void ConsoleWrite(std::string_view text) {
  Screen& screen = State().screen;
  const Attr attr = StandardColor();
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '\r':
        // CR LF counts as one line feed. A CR on its own returns to column 0 of the same row, so
        // the text after it overwrites what stands there.
        if (i + 1 < text.size() && text[i + 1] == '\n') {
          ++i;
          ConsoleLineFeed(screen);
        } else {
          screen.cursor_column = 0;
        }
        continue;
      case '\n':
        ConsoleLineFeed(screen);
        continue;
      case '\b':
        // The inner min comes first because the cursor may stand past the edge: with 80 columns,
        // column 85 counts as 80 and steps back to 79. At column 0 it stays, without going up a
        // row, and no cell is erased.
        screen.cursor_column = std::max(std::min(screen.cursor_column, screen.columns()) - 1, 0);
        continue;
      case '\a':
        continue;
      default:
        break;
    }
    // A cursor left beyond the edge by write at, or set outside the grid, is brought back in.
    if (screen.cursor_column >= screen.columns()) ConsoleLineFeed(screen);
    if (screen.cursor_column < 0) screen.cursor_column = 0;
    if (screen.cursor_row < 0) screen.cursor_row = 0;
    // Needed when the cursor was set below the grid but within the columns, where no line feed has
    // corrected the row.
    if (screen.cursor_row >= screen.rows()) screen.cursor_row = screen.rows() - 1;
    screen.Put(screen.cursor_row, screen.cursor_column, Cell{c, attr});
    // Wraps as soon as the last column is filled, not at the next character. With 80 columns, 80
    // characters from column 0 leave the cursor at the start of the next row, and a CR LF after
    // them then leaves an empty row.
    if (++screen.cursor_column >= screen.columns()) ConsoleLineFeed(screen);
  }
  screen.Touch();
}

// One blank goes between neighbours, even beside an empty text. No values give an empty string,
// for which ConsoleWrite draws nothing and leaves the cursor alone.
std::string JoinForConsole(const std::vector<Value>& values) {
  std::string text;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) text += ' ';
    text += TextOnConsole(values[i]);
  }
  return text;
}

}  // namespace

// Characters left of column 0 are skipped but still counted: "ABCDE" at column -2 shows "CDE" from
// column 0 and leaves the cursor at column 3. The row is passed on as given.
void PutText(int row, int column, std::string_view text, Attr attr) {
  Screen& screen = State().screen;
  for (size_t i = 0; i < text.size(); ++i) {
    // Summed in 64 bits, so a column near the limits of int cannot overflow.
    const long long c = column + static_cast<long long>(i);
    if (c >= screen.columns()) break;
    if (c >= 0) screen.Put(row, static_cast<int>(c), Cell{static_cast<uint8_t>(text[i]), attr});
  }
  screen.cursor_row = row;
  screen.cursor_column = column + static_cast<int>(text.size());
  screen.Touch();
}

// --- Colours ------------------------------------------------------------------------------------

std::string SetColor(std::string_view color_string) {
  // The previous colours must be formatted before ApplyColorString, which changes the set in
  // place.
  ColorSet& colors = State().colors;
  std::string previous = FormatColorString(colors);
  ApplyColorString(color_string, colors);
  return previous;
}

std::string GetColor() { return FormatColorString(State().colors); }

bool IsColor() { return true; }

// --- Drawing ------------------------------------------------------------------------------------

void ClearArea(int top, int left, int bottom, int right) {
  Screen& screen = State().screen;
  const int first_row = std::max(top, 0);
  const int last_row = std::min(bottom, screen.rows() - 1);
  const int first_column = std::max(left, 0);
  const int last_column = std::min(right, screen.columns() - 1);
  // An area wholly off the screen, or with its corners reversed, is left before the cursor is
  // moved.
  if (last_row < first_row || last_column < first_column) return;
  const Cell blank{' ', StandardColor()};
  for (int r = first_row; r <= last_row; ++r) {
    for (int c = first_column; c <= last_column; ++c) screen.Put(r, c, blank);
  }
  // The cursor takes the corner as the caller gave it, not the clipped one: clearing from row -1
  // leaves it at row -1.
  screen.cursor_row = top;
  screen.cursor_column = left;
  screen.Touch();
}

void ClearScreen() {
  const Screen& screen = State().screen;
  ClearArea(0, 0, screen.rows() - 1, screen.columns() - 1);
}

void DrawBox(int top, int left, int bottom, int right, int frame_type) {
  static constexpr uint8_t kDouble[8] = {0xC9, 0xCD, 0xBB, 0xBA, 0xBC, 0xCD, 0xC8, 0xBA};
  static constexpr uint8_t kSingle[8] = {0xDA, 0xC4, 0xBF, 0xB3, 0xD9, 0xC4, 0xC0, 0xB3};
  // Any frame type other than 2 draws with kSingle.
  const uint8_t* frame = frame_type == 2 ? kDouble : kSingle;
  // Indexes both tables, which therefore have to keep this clockwise order from the top left
  // corner.
  enum { kTopLeft, kTop, kTopRight, kRight, kBottomRight, kBottom, kBottomLeft, kLeft };
  Screen& screen = State().screen;
  const Attr attr = StandardColor();
  auto put = [&](int r, int c, int part) { screen.Put(r, c, Cell{frame[part], attr}); };
  // Tested before the one-column case, so a box of a single cell is drawn as a piece of horizontal
  // line. Reversed columns draw nothing here.
  if (top == bottom) {
    for (int c = left; c <= right; ++c) put(top, c, kTop);
  } else if (left == right) {
    for (int r = top; r <= bottom; ++r) put(r, left, kRight);
  } else if (top < bottom && left < right) {
    // The corners are set here and the loops below run strictly between them, so no cell is
    // written twice; a box of two by two is corners alone.
    put(top, left, kTopLeft);
    put(top, right, kTopRight);
    put(bottom, right, kBottomRight);
    put(bottom, left, kBottomLeft);
    for (int c = left + 1; c < right; ++c) {
      put(top, c, kTop);
      put(bottom, c, kBottom);
    }
    for (int r = top + 1; r < bottom; ++r) {
      put(r, right, kRight);
      put(r, left, kLeft);
    }
  }
  // Puts the cursor on the first cell inside the frame, also when the corners were reversed and
  // nothing was drawn.
  screen.cursor_row = top + 1;
  screen.cursor_column = left + 1;
  screen.Touch();
}

// Copies the cells row by row with the corners as given, the order RestoreArea reads them in. Rows
// 2 to 4 and columns 10 to 19 give 30 cells; reversed corners give an area without cells.
SavedArea SaveArea(int top, int left, int bottom, int right) {
  SavedArea area{top, left, bottom, right, {}};
  if (bottom < top || right < left) return area;
  const Screen& screen = State().screen;
  area.cells.reserve(static_cast<size_t>(bottom - top + 1) * static_cast<size_t>(right - left + 1));
  for (int r = top; r <= bottom; ++r) {
    for (int c = left; c <= right; ++c) area.cells.push_back(screen.At(r, c));
  }
  return area;
}

void RestoreArea(const SavedArea& area) {
  if (area.bottom < area.top || area.right < area.left) return;
  const size_t width = static_cast<size_t>(area.right - area.left + 1);
  // The cell count must match the corners, or the running index below would read past the end of
  // the cells.
  if (area.cells.size() != static_cast<size_t>(area.bottom - area.top + 1) * width) return;
  Screen& screen = State().screen;
  size_t i = 0;
  for (int r = area.top; r <= area.bottom; ++r) {
    for (int c = area.left; c <= area.right; ++c) screen.Put(r, c, area.cells[i++]);
  }
  // Only cells are put back. A caller that wants the old cursor must save and set it separately.
  screen.Touch();
}

// --- Cursor -------------------------------------------------------------------------------------

void SetCursorPos(int row, int column) {
  // Stored without clipping, so CursorRow and CursorColumn return just what was set; ConsoleWrite
  // brings the position into the grid when it next draws a character.
  Screen& screen = State().screen;
  screen.cursor_row = row;
  screen.cursor_column = column;
  screen.Touch();
}

int CursorRow() { return State().screen.cursor_row; }
int CursorColumn() { return State().screen.cursor_column; }

int SetCursorState(int state) {
  Screen& screen = State().screen;
  const int previous = screen.cursor_state;
  // Negative states are stored as 0, and the value returned is the one before the change, ready to
  // be passed back later.
  screen.cursor_state = std::max(state, 0);
  screen.Touch();
  return previous;
}

int CursorState() { return State().screen.cursor_state; }

// --- Writing ------------------------------------------------------------------------------------

void WriteAt(int row, int column, const Value& value) {
  PutText(row, column, TextAt(value), StandardColor());
}

void WriteOnConsole(const std::vector<Value>& values) { ConsoleWrite(JoinForConsole(values)); }

void NewLine(const std::vector<Value>& values) {
  // The line break comes before the values, so the cursor stays behind the last one and a
  // following WriteOnConsole continues on that row.
  ConsoleWrite("\r\n");
  WriteOnConsole(values);
}

}  // namespace console
