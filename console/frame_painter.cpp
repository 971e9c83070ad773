/*
 * Brings the terminal to the state of a frame by writing only the cells that differ from shown_,
 * the record of what the terminal holds. Paint keeps a copy of each frame, so Repaint can draw it
 * again without the caller. While the terminal is smaller than the frame a notice stands in its
 * place, and the first paint with enough room clears the terminal and starts the record afresh.
 */
#include "console/frame_painter.h"

#include <algorithm>
#include <span>
#include <string>

namespace console {
namespace {

using platform::TerminalCell;

// Its colours are also the ones passed to Clear, so the record matches a cleared terminal.
constexpr TerminalCell kBlank = {U' ', 7, 0};
// Stands for a cell whose picture on the terminal is not known: it equals no cell of a frame.
constexpr TerminalCell kUnknown = {0xFFFFFFFF, 0xFF, 0xFF};

constexpr int kNoticeRows = 2;

}  // namespace

void FramePainter::Paint(const TerminalFrame& frame) {
  if (have_frame_ && (frame.rows != frame_.rows || frame.columns != frame_.columns)) {
    // The record is indexed by row and column count, so after a change of size its entries would
    // belong to other places.
    shown_valid_ = false;
  }
  // Repaint passes frame_ itself, which needs no copy.
  if (&frame != &frame_) frame_ = frame;
  have_frame_ = true;
  if (terminal_.rows() < frame_.rows || terminal_.columns() < frame_.columns) {
    // Written once, not on each paint; the new frame has been kept all the same.
    if (notice_rows_ == 0) PaintNotice();
    return;
  }
  if (!shown_valid_ || notice_rows_ > 0) {
    const bool blank = terminal_.Clear(kBlank.fg, kBlank.bg);
    // When Clear returns false the cells count as unknown, so each one differs from the frame and
    // is written.
    shown_.assign(frame_.cells.size(), blank ? kBlank : kUnknown);
    shown_valid_ = true;
    notice_rows_ = 0;
  }
  for (int row = 0; row < frame_.rows; ++row) PaintRow(frame_, row);
  // The inner max keeps the upper bound from falling below the lower one, which std::clamp does
  // not allow.
  const int row = std::clamp(frame_.cursor_row, 0, std::max(0, frame_.rows - 1));
  const int column = std::clamp(frame_.cursor_column, 0, std::max(0, frame_.columns - 1));
  terminal_.SetCursor(row, column, frame_.cursor_visible);
  terminal_.Flush();
}

void FramePainter::PaintRow(const TerminalFrame& frame, int row) {
  const size_t base = static_cast<size_t>(row) * static_cast<size_t>(frame.columns);
  auto same = [&](int column) {
    return frame.cells[base + static_cast<size_t>(column)] ==
           shown_[base + static_cast<size_t>(column)];
  };
  int column = 0;
  while (column < frame.columns) {
    if (same(column)) {
      ++column;
      continue;
    }
    // A run of changed cells, carried over short stretches of unchanged ones.
    int end = column + 1;
    while (end < frame.columns) {
      int next = end;
      while (next < frame.columns && same(next)) ++next;
      // With columns 3 and 6 changed, the gap is 2: if kLongestBridge allows it, one write covers
      // columns 3 to 6, otherwise there are two. Unchanged cells at the end of the row are never
      // carried along.
      if (next == frame.columns || next - end > kLongestBridge) break;
      end = next + 1;
    }
    const auto first = frame.cells.begin() + static_cast<std::ptrdiff_t>(base + column);
    const auto last = frame.cells.begin() + static_cast<std::ptrdiff_t>(base + end);
    terminal_.Write(row, column,
                    std::span<const TerminalCell>(&*first, static_cast<size_t>(end - column)));
    std::copy(first, last, shown_.begin() + static_cast<std::ptrdiff_t>(base + column));
    column = end;
  }
}

void FramePainter::PaintNotice() {
  terminal_.Clear(kBlank.fg, kBlank.bg);
  // The notice has overwritten the picture, so the next full paint must not compare with the old
  // record.
  shown_valid_ = false;
  const std::string size =
      std::to_string(terminal_.columns()) + "x" + std::to_string(terminal_.rows());
  const std::string lines[kNoticeRows] = {
      "Terminal za maly (" + size + "): powieksz go do 80x25.",
      "Terminal too small (" + size + "): enlarge it to 80x25.",
  };
  // One column is left free: some terminals wrap at once after the last one.
  const size_t width = static_cast<size_t>(std::max(1, terminal_.columns() - 1));
  for (int row = 0; row < kNoticeRows && row < terminal_.rows(); ++row) {
    std::vector<TerminalCell> cells;
    for (char c : lines[row].substr(0, width)) cells.push_back({static_cast<char32_t>(c), 7, 0});
    terminal_.Write(row, 0, cells);
  }
  terminal_.SetCursor(0, 0, false);
  terminal_.Flush();
  notice_rows_ = kNoticeRows;
}

// Forgetting the notice as well makes Paint write it again, with the terminal's current size, if
// there is still too little room.
void FramePainter::Repaint() {
  shown_valid_ = false;
  notice_rows_ = 0;
  if (have_frame_) Paint(frame_);
}

int FramePainter::RowBelow() const {
  if (notice_rows_ > 0) return notice_rows_;
  return have_frame_ ? frame_.rows : 0;
}

}  // namespace console
