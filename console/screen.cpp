/*
 * Keeps the grid as one row-major vector, so row 2, column 5 of an 80-column screen is cell 165;
 * positions outside the grid are turned away before that index is used.
 */
#include "console/screen.h"

#include <algorithm>

namespace console {

Screen::Screen(int rows, int columns)
    : rows_(rows), columns_(columns), cells_(static_cast<size_t>(rows * columns)) {}

Cell Screen::At(int row, int column) const {
  if (!Contains(row, column)) return Cell{};
  return cells_[static_cast<size_t>(row * columns_ + column)];
}

void Screen::Put(int row, int column, Cell cell) {
  if (!Contains(row, column)) return;
  cells_[static_cast<size_t>(row * columns_ + column)] = cell;
  ++version_;
}

std::string Screen::RowText(int row, int column, int length) const {
  if (length < 0) length = columns_ - column;
  std::string text;
  for (int c = column; c < column + length; ++c) text.push_back(static_cast<char>(At(row, c).ch));
  return text;
}

// Moving the cells forward by one row's width shifts the whole picture up; the cursor position
// stays as it was.
void Screen::ScrollUp(Attr blank) {
  std::move(cells_.begin() + columns_, cells_.end(), cells_.begin());
  std::fill(cells_.end() - columns_, cells_.end(), Cell{' ', blank});
  ++version_;
}

}  // namespace console
