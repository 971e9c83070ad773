// The screen model: a grid of cells (one OEM character byte and one colour attribute each), the
// cursor position and the cursor state. Every drawing operation works on this model; a presenter
// shows it, and tests read it directly.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace console {

constexpr int kRows = 25;
constexpr int kColumns = 80;

struct Attr {
  uint8_t fg = 7;  // 0-15
  uint8_t bg = 0;  // 0-15
  bool operator==(const Attr&) const = default;
};

struct Cell {
  uint8_t ch = ' ';
  Attr attr;
  bool operator==(const Cell&) const = default;
};

class Screen {
 public:
  Screen(int rows = kRows, int columns = kColumns);

  int rows() const { return rows_; }
  int columns() const { return columns_; }

  bool Contains(int row, int column) const {
    return row >= 0 && row < rows_ && column >= 0 && column < columns_;
  }
  // Cells outside the grid read as a blank and ignore writes.
  Cell At(int row, int column) const;
  void Put(int row, int column, Cell cell);

  // The characters of one row (or part of it) as bytes, for tests and captures.
  std::string RowText(int row, int column = 0, int length = -1) const;

  // Scrolls rows up by one; the new bottom row is blank in the given attribute.
  void ScrollUp(Attr blank);

  int cursor_row = 0;
  int cursor_column = 0;   // may stand beyond the right edge after a write
  int cursor_state = 0;    // 0 hidden, 1 normal (underline)

  // Bumped on every change, so a presenter can skip work when nothing changed.
  uint64_t version() const { return version_; }
  void Touch() { ++version_; }

 private:
  int rows_;
  int columns_;
  std::vector<Cell> cells_;
  uint64_t version_ = 0;
};

}  // namespace console
